// The strip, grid and list arrangements with a handful of cards, in window and icon
// view: a selected and a hovered card, counts, audio, a minimized window, a tab, an
// installed application and a title full of markup (drawn as written).

#include "Gallery.h"
#include "overlay/OverlayState.h"
#include "platform/Clock.h"
#include "platform/InMemoryConfigStore.h"
#include "platform/simulated/StaticAXElement.h"
#include "views/EffectBackgrounds.h"
#include "views/OverlayArrangements.h"
#include "views/kit/Render.h"

#include <QPainter>
#include <QPainterPath>

using namespace ambrellis;
using namespace ambrellis::kit;
using ambrellis::gallery::Writer;

namespace {

constexpr double kScale = 2;

// Draws a stand-alone icon: a gradient tile 8 pixels in from each edge, with the letter centred on
// the same rectangle. The corners stay transparent.
QImage appIcon(QColor top, QColor bottom, const QString& letter)
{
    QImage img(128, 128, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 128);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    QPainterPath path;
    path.addRoundedRect(QRectF(8, 8, 112, 112), 26, 26);
    p.fillPath(path, g);
    QFont f(QStringLiteral("Inter"));
    f.setPixelSize(64);
    f.setWeight(QFont::Bold);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(8, 8, 112, 112), Qt::AlignCenter, letter);
    return img;
}

// A window picture: title bar, side bar and lines of "text".
QImage capture(QColor accent, bool dark, int lines)
{
    // 832 by 520 has the same 8:5 shape as the 1280 by 800 frame that load gives its windows.
    QImage img(832, 520, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = dark ? QColor(34, 36, 40) : QColor(246, 245, 243);
    const QColor ink = dark ? QColor(200, 200, 205) : QColor(70, 70, 80);
    // A new QImage holds undefined pixels, so this opaque fill of the whole area has to come
    // before the other drawing.
    p.fillRect(img.rect(), base);
    p.fillRect(QRect(0, 0, 832, 44), dark ? QColor(50, 52, 58) : QColor(226, 224, 222));
    for (int i = 0; i < 3; ++i) {
        p.setBrush(QColor::fromHsv(i * 40, 180, 230));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(24 + i * 22, 22), 7, 7);
    }
    // The side bar takes the card's accent, dimmed to a brightness of 1/2.5 in a dark window but
    // only 1/1.1 in a light one.
    p.fillRect(QRect(0, 44, 180, 476), accent.darker(dark ? 250 : 110));
    p.setPen(Qt::NoPen);
    for (int i = 0; i < lines; ++i) {
        p.setBrush(i % 4 == 0 ? accent : ink);
        // The remainder varies the line lengths without randomness, so each run draws the same
        // picture: 560, 493, 426, 359, then 532 as 268 wraps to 28. At 34 pixels a line, 13 lines
        // fit the height.
        p.drawRoundedRect(QRectF(210, 76 + i * 34, 560 - (i * 67) % 240, 14), 7, 7);
    }
    return img;
}

// Members are constructed in this order and destroyed in reverse, so defaults and clock exist
// before state is built from them and outlast it.
struct Scene {
    InMemoryConfigStore defaults;
    ManualClock clock;
    OverlayState state{defaults, clock};
};

// Fills the state with eight entries: six windows, one browser tab and one installed application.
// The positions used further down depend on the order of the cards and on where the tab is
// inserted.
void load(Scene& s, OverlayLayoutStyle style, OverlayViewMode mode, Size available)
{
    struct Card {
        const char* app;
        const char* title;
        QColor top, bottom;
        bool dark;
    };
    const Card cards[] = {
        {"Firefox", "Ambrellis - design notes", QColor(255, 149, 0), QColor(220, 40, 90), false},
        {"Terminal", "~/src/ambrellis - ninja", QColor(70, 70, 80), QColor(20, 20, 24), true},
        {"Music", "Now playing: Nocturne in E-flat", QColor(255, 70, 110), QColor(190, 20, 60), true},
        {"Firefox", "Release checklist", QColor(255, 149, 0), QColor(220, 40, 90), false},
        {"Notes", "<b>Groceries</b> & <i>more</i>", QColor(255, 214, 10), QColor(230, 160, 0), false},
        {"Mail", "Inbox (3 unread)", QColor(40, 150, 255), QColor(10, 80, 220), false},
    };
    std::vector<WindowEntry> entries;
    WindowID id = 500;
    for (const Card& c : cards) {
        WindowEntry e;
        // IDs run from 501 to 506. The process ID is derived from the application name, so both
        // Firefox cards share one, and the added 100 keeps it above zero.
        e.windowID = ++id;
        // One process per application.
        e.processID = ProcessID(qHash(QString::fromUtf8(c.app)) % 30000 + 100);
        e.applicationName = QString::fromUtf8(c.app);
        e.bundleIdentifier = QStringLiteral("org.example.") + e.applicationName;
        e.title = QString::fromUtf8(c.title);
        e.frame = {40, 40, 1280, 800};
        e.applicationIcon = appIcon(c.top, c.bottom, e.applicationName.left(1));
        e.axElement = StaticAXElement::make();
        entries.push_back(e);
    }
    // This is the second Firefox card. The tab is inserted after it, so it stays at index 3.
    entries[3].isMinimized = true;
    WindowEntry tab;
    // The tab belongs to the Firefox process and borrows its icon, but gets no window ID of its
    // own.
    tab.processID = entries[0].processID;
    tab.applicationName = QStringLiteral("Firefox");
    tab.applicationIcon = entries[0].applicationIcon;
    BrowserTab t;
    t.title = QStringLiteral("Qt 6 reference");
    t.url = QStringLiteral("https://doc.qt.io/qt-6/qpainter.html");
    tab.tab = t;
    // Moves Notes from index 4 to 5 and Mail from 5 to 6, so from here on entries and cards no
    // longer line up past index 3.
    entries.insert(entries.begin() + 4, tab);
    // An installed application that is not running: it has a name, an icon and a launch location,
    // but no window or process is set.
    WindowEntry app;
    LaunchableApplication la;
    la.name = QStringLiteral("Calculator");
    la.bundleURL = QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/calculator.desktop"));
    app.applicationName = la.name;
    app.applicationIcon = appIcon(QColor(120, 120, 130), QColor(60, 60, 70), QStringLiteral("="));
    app.launchableApplication = la;
    entries.push_back(app);

    s.state.setLayoutStyle(style);
    s.state.setViewMode(mode);
    s.state.setAvailableContentWidth(available.width);
    s.state.setAvailableContentHeight(available.height);
    s.state.setPresentationID(s.state.presentationID() + 1);
    s.state.setIsVisible(true);
    s.state.load(entries, std::nullopt, 1);
    s.state.setCanCloseWindows(true);
    // Index 2 is Music, which lies before the inserted tab and so has not moved.
    s.state.setAudioActivity({{entries[2].processID}, {}});
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const WindowEntry& e = entries[i];
        // Index 5 is Notes, left without a thumbnail. Entries 0 to 3 match their cards directly,
        // while Mail at index 6 is clamped to 5, which is its own card because the tab shifted it
        // by one.
        if (e.isWindow() && i != 5)
            s.state.setThumbnail(e.windowID, capture(cards[std::min<std::size_t>(i, 5)].top,
                                                     cards[std::min<std::size_t>(i, 5)].dark, 9));
    }
}

// Each page builds its own scene, so nothing set for one style or mode carries over to the next.
void writeArrangement(Writer& w, ColorScheme scheme, SimulatedBackdrop& desk, OverlayLayoutStyle style,
                      OverlayViewMode mode)
{
    Scene s;
    const Size available = style == OverlayLayoutStyle::grid ? Size{1100, 600} : Size{900, 520};
    load(s, style, mode, available);
    const EnvironmentValues env = EnvironmentValues::forScheme(scheme);
    // The arrangements are built from the loaded state, so load comes first. The size read from
    // them then sets both the piece of desktop cut out and the size of the finished image.
    const OverlayArrangements a(s.state, 2, env);
    const Size size = a.frameSize();
    View content;
    switch (style) {
    case OverlayLayoutStyle::strip: content = a.strip(); break;
    case OverlayLayoutStyle::grid: content = a.grid(); break;
    default:
        // The list lies on the panel backdrop.
        content = a.list().background(VisualEffectBackground{VisualEffectMaterial::hudWindow, 16}.body(env).overlay(
            strokeBorder(Shape::roundedRectangle(16), env.overlayPalette.border, 1)));
        break;
    }
    const Point origin{120, 80};
    // Origin and size are in points, so the cut starts at pixel (240, 160). Fractions of a pixel
    // are dropped here, and the stretch mode below fits the cut to the full size again.
    const QImage under = desk.picture(kScale).copy(
        QRect(int(origin.x * kScale), int(origin.y * kScale), int(size.width * kScale), int(size.height * kScale)));
    // The content lies over the desktop cut. The same origin is passed along with the desktop, so
    // both refer to one place on it.
    const QImage img =
        renderImage(image(under, true, ContentMode::stretch).overlay(content), size, {&desk, origin, kScale});
    // Any style other than strip or grid is named list, in step with the default case of the
    // switch above.
    const QString styleName = style == OverlayLayoutStyle::strip  ? QStringLiteral("strip")
                              : style == OverlayLayoutStyle::grid ? QStringLiteral("grid")
                                                                  : QStringLiteral("list");
    // Gives names such as cards-grid-icon-dark, distinct for each combination, so no page
    // overwrites another.
    w.write(QStringLiteral("cards-%1-%2-%3")
                .arg(styleName, mode == OverlayViewMode::window ? QStringLiteral("window") : QStringLiteral("icon"),
                     scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light")),
            img);
}

} // namespace

// Three styles in two view modes make six pages for each colour scheme.
GALLERY_PAGES([](Writer& w, ColorScheme scheme, SimulatedBackdrop& desk) {
    for (OverlayLayoutStyle style : {OverlayLayoutStyle::strip, OverlayLayoutStyle::grid, OverlayLayoutStyle::list})
        for (OverlayViewMode mode : {OverlayViewMode::window, OverlayViewMode::icon})
            writeArrangement(w, scheme, desk, style, mode);
});
