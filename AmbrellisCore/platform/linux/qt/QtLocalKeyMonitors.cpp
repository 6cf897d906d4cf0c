#include "platform/linux/qt/QtLocalKeyMonitors.h"

#include "common/Log.h"
#include "platform/InputTaps.h"
#include "platform/linux/x11/KeyCodeTable.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QObject>

#include <algorithm>
#include <utility>
#include <vector>

namespace ambrellis {

namespace {

// X's Lock modifier bit; Qt reports no Caps Lock modifier of its own.
constexpr quint32 kXLockMask = 0x2;

bool isModifierOnly(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch: return true;
    default: return false;
    }
}

} // namespace

struct QtLocalKeyMonitors::Filter final : QObject {
    struct Installed {
        quint64 id;
        Handler handler;
    };
    std::vector<Installed> monitors; // in installation order
    quint64 next = 1;

    // The press whose shortcut-override query was answered, so that the key press
    // that follows it is decided the same way instead of being asked again. Every
    // press from the window system is preceded by its own query, so a stale answer
    // (one whose press a shortcut took) is replaced before it could be used.
    struct Answered {
        quint32 scanCode;
        int key;
        bool swallowed;
    };
    std::optional<Answered> answered;

    bool ask(const QKeyEvent& event)
    {
        const std::optional<LocalKeyPress> press = translate(event);
        if (!press)
            return false;
        if (!press->keyCode)
            Log::app().info(QStringLiteral("Key press with X keycode %1 has no key code").arg(event.nativeScanCode()));
        // A handler may remove monitors while it runs; walk a copy.
        const auto current = monitors;
        for (auto it = current.rbegin(); it != current.rend(); ++it) {
            const bool installed =
                std::any_of(monitors.begin(), monitors.end(), [&](const Installed& m) { return m.id == it->id; });
            if (installed && it->handler(*press) == LocalKeyDecision::swallow)
                return true;
        }
        return false;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        const Answered id{key->nativeScanCode(), key->key(), false};
        if (type == QEvent::KeyPress) {
            // The handler that answered the query may have removed its monitor since;
            // the press still goes where the query sent it.
            const std::optional<Answered> earlier = std::exchange(answered, std::nullopt);
            if (earlier && earlier->scanCode == id.scanCode && earlier->key == id.key)
                return earlier->swallowed;
        }
        if (monitors.empty())
            return QObject::eventFilter(watched, event);
        const bool swallowed = ask(*key);
        if (type == QEvent::ShortcutOverride) {
            answered = Answered{id.scanCode, id.key, swallowed};
            if (swallowed)
                key->accept(); // no shortcut takes it
        }
        return swallowed;
    }
};

namespace {

class QtMonitor final : public LocalKeyMonitor {
public:
    QtMonitor(std::weak_ptr<QtLocalKeyMonitors::Filter> filter, quint64 id) : filter_(std::move(filter)), id_(id) {}
    ~QtMonitor() override
    {
        if (auto f = filter_.lock())
            std::erase_if(f->monitors, [this](const auto& m) { return m.id == id_; });
    }

private:
    std::weak_ptr<QtLocalKeyMonitors::Filter> filter_;
    quint64 id_;
};

} // namespace

QtLocalKeyMonitors::QtLocalKeyMonitors() : filter_(std::make_shared<Filter>())
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(filter_.get());
}

QtLocalKeyMonitors::~QtLocalKeyMonitors()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(filter_.get());
}

std::unique_ptr<LocalKeyMonitor> QtLocalKeyMonitors::addKeyDownMonitor(Handler handler)
{
    if (!handler || !QCoreApplication::instance())
        return nullptr;
    const quint64 id = filter_->next++;
    filter_->monitors.push_back({id, std::move(handler)});
    return std::make_unique<QtMonitor>(filter_, id);
}

std::optional<LocalKeyPress> QtLocalKeyMonitors::translate(const QKeyEvent& event)
{
    std::optional<quint16> keyCode = KeyCodeTable::keyCodeForXKeycode(event.nativeScanCode());
    if (isModifierOnly(event.key()) || (keyCode && KeyCodeTable::isModifierKey(*keyCode)))
        return std::nullopt;
    LocalKeyPress press;
    press.keyCode = keyCode;
    const Qt::KeyboardModifiers mods = event.modifiers();
    if (mods & Qt::ShiftModifier)
        press.modifierFlags |= EventFlag::shift;
    if (mods & Qt::ControlModifier)
        press.modifierFlags |= EventFlag::control;
    if (mods & Qt::AltModifier)
        press.modifierFlags |= EventFlag::option;
    if (mods & Qt::MetaModifier)
        press.modifierFlags |= EventFlag::command;
    if (event.nativeModifiers() & kXLockMask)
        press.modifierFlags |= EventFlag::capsLock;
    press.characters = event.text();
    press.isAutorepeat = event.isAutoRepeat();
    return press;
}

} // namespace ambrellis
