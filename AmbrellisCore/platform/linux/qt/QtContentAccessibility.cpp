/*
 * Gives Qt's accessibility layer a tree of interfaces for what a content window draws. Once the
 * factory is installed, Qt gets a ContentWindowInterface for such a window; its child queries
 * first call refresh(), which rebuilds the element tree if the window has painted since the last
 * build. Elements are copied into the tree with their children, so they answer from that snapshot,
 * while their screen position follows the live window. A rebuild deletes the old tree, so child
 * pointers must not be kept across paints.
 */
#include "platform/linux/qt/QtContentAccessibility.h"

#include "platform/linux/qt/QtContentWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

#include <memory>
#include <vector>

namespace ambrellis {

namespace {

// One element of the content, owned by its window's interface. Its parent outlives
// it: the window's interface deletes its children before itself.
class ElementInterface final : public QAccessibleInterface {
public:
    ElementInterface(QAccessibleInterface* parent, QPointer<QWidget> window, HostedAccessibilityElement element)
        : parent_(parent), window_(std::move(window)), element_(std::move(element))
    {
        // Builds the whole subtree at once, depth first: an element's descendants are registered
        // before the element itself is.
        for (const HostedAccessibilityElement& child : element_.children)
            children_.push_back(registered(this, window_, child));
    }
    ~ElementInterface() override { releaseChildren(children_); }

    static QAccessibleInterface* registered(QAccessibleInterface* parent, const QPointer<QWidget>& window,
                                            const HostedAccessibilityElement& e)
    {
        auto* iface = new ElementInterface(parent, window, e);
        // With no QObject behind it, the interface is known to Qt only by the id given here; Qt's
        // cache then holds it until it is deleted by that id.
        QAccessible::registerAccessibleInterface(iface);
        return iface;
    }
    static void releaseChildren(std::vector<QAccessibleInterface*>& children)
    {
        // Deleted through the cache, not with a plain delete, which would leave the id pointing at
        // freed memory. Each destructor releases its own children, so the subtree goes too.
        for (QAccessibleInterface* c : children)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(c));
        children.clear();
    }

    // The window can be destroyed while an element still exists; the guarded pointer then turns
    // null and the element reports itself invalid.
    bool isValid() const override { return !window_.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return window_ ? window_->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return parent_; }
    QAccessibleInterface* child(int index) const override
    {
        return index >= 0 && index < int(children_.size()) ? children_[std::size_t(index)] : nullptr;
    }
    int childCount() const override { return int(children_.size()); }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (std::size_t i = 0; i < children_.size(); ++i) {
            if (children_[i] == child)
                return int(i);
        }
        return -1;
    }
    // Looks at direct children only; where frames overlap, the first in content order wins.
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (QAccessibleInterface* c : children_) {
            if (c->rect().contains(x, y))
                return c;
        }
        return nullptr;
    }
    // Labels are plain text from other applications: handed on as they are.
    QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? element_.label : QString(); }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!window_)
            return {};
        // Frames are relative to the window's top left corner with y downwards, so they are only
        // shifted, and fractions are cut off: origin (100, 50) and a frame at (10.6, 4.2) sized
        // 20.9 by 8 give (110, 54) sized 20 by 8.
        const QPoint origin = window_->mapToGlobal(QPoint(0, 0));
        const Rect& f = element_.frame;
        return QRect(origin.x() + int(f.minX()), origin.y() + int(f.minY()), int(f.width()), int(f.height()));
    }
    QAccessible::Role role() const override
    {
        // The container role is tested first, so a container marked as a button is still a
        // grouping.
        if (element_.role == HostedAccessibilityElement::Role::container)
            return QAccessible::Grouping;
        return element_.isButton ? QAccessible::Button : QAccessible::ListItem;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.selectable = element_.role == HostedAccessibilityElement::Role::element;
        s.selected = element_.isSelected;
        return s;
    }

private:
    QAccessibleInterface* parent_;
    QPointer<QWidget> window_;
    HostedAccessibilityElement element_;
    std::vector<QAccessibleInterface*> children_;
};

// The content window itself: its children are the content's elements as last drawn.
class ContentWindowInterface final : public QAccessibleWidget {
public:
    explicit ContentWindowInterface(QtContentWindow* w) : QAccessibleWidget(w, QAccessible::Window) {}
    ~ContentWindowInterface() override { ElementInterface::releaseChildren(children_); }

    int childCount() const override
    {
        refresh();
        return int(children_.size());
    }
    QAccessibleInterface* child(int index) const override
    {
        refresh();
        return index >= 0 && index < int(children_.size()) ? children_[std::size_t(index)] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // A pointer from before a rebuild is compared by address only, never followed.
        refresh();
        for (std::size_t i = 0; i < children_.size(); ++i) {
            if (children_[i] == child)
                return int(i);
        }
        return -1;
    }

private:
    void refresh() const
    {
        auto* w = static_cast<QtContentWindow*>(widget());
        const int paints = w->paintCount();
        // While the count stands still the same pointers are returned, so a caller can take
        // childCount() and then walk the indexes. The starting -1 lets the first query build even
        // at paint count 0; a tree built at 7 is replaced by the first query after paint 8.
        if (paints == builtAtPaint_ && builtAtPaint_ >= 0)
            return;
        builtAtPaint_ = paints;
        ElementInterface::releaseChildren(children_);
        QPointer<QWidget> guard(w);
        for (const HostedAccessibilityElement& e : w->content().accessibilityElements())
            children_.push_back(ElementInterface::registered(const_cast<ContentWindowInterface*>(this), guard, e));
    }

    mutable std::vector<QAccessibleInterface*> children_;
    mutable int builtAtPaint_ = -1;
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (className == QLatin1String("ambrellis::QtContentWindow")) {
        if (auto* w = qobject_cast<QtContentWindow*>(object))
            return new ContentWindowInterface(w);
    }
    // Null tells Qt this factory does not handle the class, and it goes on looking elsewhere.
    return nullptr;
}

} // namespace

void installContentAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(factory);
}

} // namespace ambrellis
