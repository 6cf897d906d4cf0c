/*
 * Answers display queries from Qt's screen list and tells observers when that list or a screen's
 * geometry or DPI changes. Nothing is cached: both queries rebuild their data through entries(),
 * which numbers the screens and marks duplicates, so ids from the two match only while Qt's list
 * stays the same. activeDisplays() keeps mirrors and top-left coordinates, while screens() drops
 * mirrors, flips to bottom-left and puts the primary first. The signals connected in the
 * constructor end in notify(), which passes no details, so an observer has to query again.
 */
#include "platform/linux/qt/QtScreens.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

namespace ambrellis {

namespace {

// One screen during a single query; the pointer is Qt's and is not kept beyond it. A mirrors value
// of 0 means the screen duplicates no other.
struct Entry {
    DisplayID id;
    QScreen* screen;
    Rect bounds; // top-left, primary at the origin
    DisplayID mirrors;
};

Rect toRect(const QRect& r, const QPoint& origin)
{
    return Rect(r.x() - origin.x(), r.y() - origin.y(), r.width(), r.height());
}

std::vector<Entry> entries()
{
    std::vector<Entry> out;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return out;
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QPoint origin = primary ? primary->geometry().topLeft() : QPoint();
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        // Ids are list positions plus one, which keeps 0 free for "no mirror". Removing an earlier
        // screen therefore renumbers the later ones.
        Entry e{DisplayID(i + 1), screens[i], toRect(screens[i]->geometry(), origin), 0};
        for (const Entry& earlier : out) {
            // Matching only non-mirrors avoids chains: three screens with equal bounds get mirrors
            // 0, 1, 1.
            if (earlier.mirrors == 0 && earlier.bounds == e.bounds) {
                e.mirrors = earlier.id;
                break;
            }
        }
        out.push_back(e);
    }
    return out;
}

bool isBuiltInOutput(const QString& name)
{
    // Prefixes of internal panel connectors: "eDP-1" matches, "DP-1" does not.
    for (const char* prefix : {"eDP", "LVDS", "DSI"}) {
        if (name.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

// context_ is the receiver of each connection, so destroying it disconnects the lambdas that
// capture this.
QtScreens::QtScreens() : context_(std::make_unique<QObject>())
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    QObject::connect(app, &QGuiApplication::screenAdded, context_.get(), [this](QScreen* s) {
        watch(s);
        notify();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, context_.get(), [this](QScreen*) { notify(); });
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, context_.get(), [this](QScreen*) { notify(); });
    for (QScreen* s : QGuiApplication::screens())
        watch(s);
}

QtScreens::~QtScreens() = default;

void QtScreens::watch(QScreen* screen)
{
    QObject::connect(screen, &QScreen::geometryChanged, context_.get(), [this] { notify(); });
    QObject::connect(screen, &QScreen::availableGeometryChanged, context_.get(), [this] { notify(); });
    QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, context_.get(), [this] { notify(); });
}

void QtScreens::notify()
{
    // Callbacks may add or remove observers, so a copy is walked: one removed meanwhile is
    // skipped, one added waits for the next change.
    const auto observers = observers_;
    for (const auto& [token, callback] : observers) {
        if (observers_.count(token))
            callback();
    }
}

ScreenList::ObserverToken QtScreens::observeScreenChanges(std::function<void()> callback)
{
    const ObserverToken token = next_++;
    observers_.emplace(token, std::move(callback));
    return token;
}

void QtScreens::removeScreenObserver(ObserverToken token) { observers_.erase(token); }

std::optional<std::vector<ActiveDisplay>> QtScreens::activeDisplays() const
{
    // No GUI application gives nullopt, distinct from an empty list.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::nullopt;
    std::vector<ActiveDisplay> out;
    for (const Entry& e : entries())
        out.push_back({e.id, e.bounds, isBuiltInOutput(e.screen->name()), e.mirrors});
    return out;
}

std::vector<ScreenInfo> QtScreens::screens() const
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    const std::vector<Entry> all = entries();
    double mainHeight = 0;
    for (const Entry& e : all) {
        if (e.screen == primary)
            mainHeight = e.bounds.height();
    }
    const QPoint origin = primary ? primary->geometry().topLeft() : QPoint();
    // Top-left y to bottom-left y: the main display's height flips the axis.
    auto flipped = [mainHeight](const Rect& r) { return Rect(r.minX(), mainHeight - r.maxY(), r.width(), r.height()); };

    std::vector<ScreenInfo> out;
    for (const Entry& e : all) {
        if (e.mirrors != 0)
            continue;
        ScreenInfo s;
        s.displayID = e.id;
        const QString model = (e.screen->manufacturer() + QLatin1Char(' ') + e.screen->model()).trimmed();
        s.localizedName = model.isEmpty() ? e.screen->name() : model;
        // With a main height of 1080, a 900-high screen directly below has maxY 1980 and lands at
        // y -900.
        s.frame = flipped(e.bounds);
        s.visibleFrame = flipped(toRect(e.screen->availableGeometry(), origin));
        s.backingScaleFactor = e.screen->devicePixelRatio();
        if (e.screen == primary)
            out.insert(out.begin(), s);
        else
            out.push_back(s);
    }
    return out;
}

} // namespace ambrellis
