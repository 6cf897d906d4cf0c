// The card context menu's header for a minimised window, a full-screen window with
// two other displays, a browser window, a playing application and a bare card.

#include "Gallery.h"
#include "WidgetPalette.h"
#include "views/CardMenuHeaderView.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>

using namespace ambrellis;
using Kind = CardMenuItem::Kind;

namespace {

QImage appIcon()
{
    QImage img(128, 128, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so the margin and corners that the tile leaves
    // uncovered have to be cleared first.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 128);
    g.setColorAt(0, QColor(255, 170, 60));
    g.setColorAt(1, QColor(230, 90, 40));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(8, 8, 112, 112), 26, 26);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(36, 40, 56, 8));
    p.drawRect(QRectF(36, 60, 56, 8));
    p.drawRect(QRectF(36, 80, 36, 8));
    return img;
}

// Paints a window with a title strip, a sidebar and twelve text lines. The first fill covers the
// whole image, so it needs no clearing, and the sidebar fills the height left under the strip: 60
// + 544 = 604.
QImage capture()
{
    QImage img(968, 604, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.fillRect(img.rect(), QColor(250, 250, 250));
    p.fillRect(QRect(0, 0, 968, 60), QColor(220, 222, 226));
    p.fillRect(QRect(0, 60, 220, 544), QColor(236, 238, 242));
    for (int i = 0; i < 12; ++i)
        p.fillRect(QRect(260, 100 + i * 38, 500 + (i * 37) % 160, 14), QColor(120, 124, 130));
    return img;
}

DisplayInfo display(int number, QString name)
{
    DisplayInfo d;
    d.number = number;
    d.name = std::move(name);
    return d;
}

std::vector<CardMenuItem> tiles(std::initializer_list<WindowTile> list)
{
    std::vector<CardMenuItem> out;
    for (WindowTile t : list)
        out.push_back(CardMenuItem::tileWindow(t));
    return out;
}

// Shows the header as a real widget and returns a picture of it. The view is given a pointer to
// the hover model, so the model is declared first and destroyed last.
QImage render(CardMenuHeaderView::Content content, const std::optional<CardMenuItem>& hovered, bool paused = false)
{
    CardMenuHoverModel hover;
    if (hovered)
        hover.setHovered(*hovered, true);
    hover.setPlaybackPaused(paused);
    CardMenuHeaderView view(std::move(content), &hover, nullptr);
    view.setAutoFillBackground(true);
    view.show();
    // Showing a widget queues layout and paint events; they are handled here so that the grab
    // comes after them.
    QApplication::processEvents();
    const QImage image = view.grab().toImage();
    view.close();
    return image;
}

// Widgets take their colours from the application palette, which is shared by the whole program,
// so it is swapped before the first render and put back at the end.
void writeHeaderPages(gallery::Writer& w, ColorScheme s, SimulatedBackdrop&)
{
    const QString scheme = s == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
    const QPalette previous = QApplication::palette();
    QApplication::setPalette(gallery::widgetPalette(s));
    const std::vector<CardMenuItem> controls{CardMenuItem::of(Kind::minimizeWindow),
                                             CardMenuItem::of(Kind::closeWindow)};
    const auto halves =
        tiles({WindowTile::leftHalf, WindowTile::rightHalf, WindowTile::topHalf, WindowTile::bottomHalf});
    const auto arrange =
        tiles({WindowTile::fill, WindowTile::leftTwoThirds, WindowTile::rightTwoThirds, WindowTile::topLeft});
    // Both values go into a single arg() call, giving names such as card-menu-header-bare-dark;
    // the writer adds the .png.
    const auto page = [&](const char* name, const QImage& img) {
        w.write(QStringLiteral("card-menu-header-%1-%2").arg(QLatin1String(name), scheme), img);
    };

    CardDetails notes;
    notes.title = QStringLiteral("Quarterly report <draft> & notes");
    notes.applicationName = QStringLiteral("Text Editor");
    notes.source = notes.applicationName;
    notes.rows = {{QStringLiteral("Window"), QStringLiteral("2 of 3")},
                  {QStringLiteral("State"), QStringLiteral("Minimized")}};
    // Members left out here, such as the thumbnail, keep their defaults. Those named must follow
    // the order in which Content declares them, as C++ requires of designated initialisers.
    page("minimized", render({.details = notes, .icon = appIcon(), .windowControls = controls},
                             CardMenuItem::of(Kind::closeWindow)));

    CardDetails full = notes;
    full.rows = {{QStringLiteral("Window"), QStringLiteral("1 of 1")},
                 {QStringLiteral("State"), QStringLiteral("Full screen")}};
    // The hovered display item is built apart from the one in placement, so both need the same
    // number and name to agree.
    page("full-screen",
         render({.details = full,
                 .thumbnail = capture(),
                 .icon = appIcon(),
                 .windowControls = controls,
                 .placement = {CardMenuItem::of(Kind::exitFullScreen),
                               CardMenuItem::moveToDisplay(display(2, QStringLiteral("Tom & Jerry's Monitor"))),
                               CardMenuItem::moveToDisplay(display(3, QStringLiteral("DELL U2720Q")))}},
                CardMenuItem::moveToDisplay(display(3, QStringLiteral("DELL U2720Q")))));

    CardDetails browser;
    browser.title = QStringLiteral(
        "A very long page title that goes on and on so that it needs two lines or more to be shown at all");
    browser.applicationName = QStringLiteral("Web Browser");
    browser.source = QStringLiteral("example.com");
    browser.identifyingSource = QStringLiteral("example.com");
    browser.rows = {{QStringLiteral("Tabs"), QStringLiteral("12")},
                    {QStringLiteral("Window"), QStringLiteral("1 of 2")}};
    // The 12 in the search item repeats the Tabs row above; change both together.
    page("browser", render({.details = browser,
                            .thumbnail = capture(),
                            .icon = appIcon(),
                            .windowControls = controls,
                            .contents = {CardMenuItem::searchWindowTabs(12)},
                            .moveResize = halves,
                            .fillArrange = arrange,
                            .placement = {CardMenuItem::of(Kind::enterFullScreen)}},
                           CardMenuItem::tileWindow(WindowTile::leftHalf)));

    CardDetails music;
    music.title = QStringLiteral("Music");
    music.applicationName = QStringLiteral("Music");
    music.source = music.applicationName;
    music.rows = {{QStringLiteral("Audio"), QStringLiteral("Playing")}};
    // The last argument sets the paused flag in the hover model, while the media list still holds
    // the pausePlayback item, which is also the hovered one.
    page("playing", render({.details = music,
                            .icon = appIcon(),
                            .windowControls = controls,
                            .media = {CardMenuItem::of(Kind::previousTrack), CardMenuItem::of(Kind::pausePlayback),
                                      CardMenuItem::of(Kind::nextTrack)},
                            .moveResize = halves},
                           CardMenuItem::of(Kind::pausePlayback), true));

    CardDetails bare;
    bare.title = QStringLiteral("Terminal");
    bare.applicationName = QStringLiteral("Terminal");
    bare.source = bare.applicationName;
    page("bare", render({.details = bare}, std::nullopt));

    QApplication::setPalette(previous);
}

} // namespace

// Registers during static initialisation. C++ does not fix the order of that between source files,
// so these pages can't count on another file's pages having run before them.
GALLERY_PAGES(writeHeaderPages);
