/*
 * Gives the whole application a dark palette while the desktop asks for dark, and puts the
 * desktop's own back afterwards. The constructor and the change observer both go through apply(),
 * where applied_ tells whether ours is set, so a repeated notice changes nothing. The desktop's
 * palette is kept in a static, which lets desktopPaletteIsDark() answer without an instance.
 */
#include "platform/linux/qt/QtWidgetPalette.h"

#include <QApplication>

#include <optional>

namespace ambrellis {

namespace {
// The desktop's palette, kept when ours first replaces it.
std::optional<QPalette>& desktopPalette()
{
    static std::optional<QPalette> palette;
    return palette;
}
} // namespace

QPalette QtWidgetPalette::dark()
{
    QPalette p;
    const QColor window(40, 40, 42), base(30, 30, 32), text(235, 235, 235), button(58, 58, 60);
    const QColor disabled(128, 128, 130);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, button);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(64, 156, 255));
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    p.setColor(QPalette::Light, QColor(80, 80, 82));
    p.setColor(QPalette::Midlight, QColor(70, 70, 72));
    p.setColor(QPalette::Mid, QColor(70, 70, 72));
    p.setColor(QPalette::Dark, QColor(20, 20, 22));
    p.setColor(QPalette::Shadow, Qt::black);
    // Must follow the calls above: setColor without a group sets the colour for all groups and
    // would overwrite these.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

bool QtWidgetPalette::desktopPaletteIsDark()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return true;
    // The kept palette goes first, since the application's current one may be ours.
    const QPalette& p = desktopPalette() ? *desktopPalette() : QGuiApplication::palette();
    // Lightness runs from 0 to 255. Our own window colour (40, 40, 42) has 41 and would pass as
    // dark.
    return p.color(QPalette::Window).lightness() < 128;
}

QtWidgetPalette::QtWidgetPalette(std::shared_ptr<DesktopAppearance> appearance) : appearance_(std::move(appearance))
{
    if (!appearance_)
        return;
    // The callback holds a bare this, so the destructor has to remove it.
    token_ = appearance_->observeChanges([this] { apply(); });
    apply();
}

QtWidgetPalette::~QtWidgetPalette()
{
    if (appearance_)
        appearance_->removeChangeObserver(token_);
}

void QtWidgetPalette::apply()
{
    // Setting a widget palette needs a QApplication, not merely a GUI one.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    const bool wantsDark = appearance_->prefersDark();
    if (wantsDark && !applied_) {
        if (!desktopPalette())
            desktopPalette() = QGuiApplication::palette();
        // Already dark: the desktop's own palette suits it better than ours.
        if (desktopPalette()->color(QPalette::Window).lightness() < 128)
            return;
        applied_ = true;
        QApplication::setPalette(dark());
    } else if (!wantsDark && applied_) {
        applied_ = false;
        // applied_ is set only after the desktop's palette has been kept, so there is a value
        // here.
        QApplication::setPalette(*desktopPalette());
    }
}

} // namespace ambrellis
