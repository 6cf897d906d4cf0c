/*
 * Puts off making an icon until it is needed. deferredIcon() stores the function in a shared State
 * and wraps that in a QIcon engine; drawing, pixmap, size and name requests go through icon(),
 * which fills the State on first use and answers from it afterwards. Cloned engines hold the same
 * State, so whichever is asked first makes the icon for them all.
 */
#include "platform/linux/qt/DeferredIcon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <memory>
#include <optional>

namespace ambrellis {

namespace {

// Pixmaps belong to the main thread, and so do these engines.
class DeferredIconEngine final : public QIconEngine {
public:
    struct State {
        std::function<QIcon()> make;
        std::optional<QIcon> icon;
    };

    explicit DeferredIconEngine(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    QString iconName() override { return icon().name(); }
    // False until the icon is made, even when make would give a null one; afterwards the made
    // icon's own answer.
    bool isNull() override { return state_->icon && state_->icon->isNull(); }
    QString key() const override { return QStringLiteral("AmbrellisDeferredIcon"); }
    QIconEngine* clone() const override { return new DeferredIconEngine(state_); }

private:
    const QIcon& icon()
    {
        // A null result is kept too, so make is not run again after it; if make throws, nothing is
        // kept and the next request retries.
        if (!state_->icon)
            state_->icon = state_->make();
        return *state_->icon;
    }

    std::shared_ptr<State> state_;
};

} // namespace

QIcon deferredIcon(std::function<QIcon()> make)
{
    auto state = std::make_shared<DeferredIconEngine::State>();
    state->make = std::move(make);
    return QIcon(new DeferredIconEngine(std::move(state)));
}

} // namespace ambrellis
