#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ambrellis::test {

// A unix socket that the kernel accepts connections on and nobody ever answers: a
// stuck daemon, as a client sees it.
class SilentUnixSocket {
public:
    SilentUnixSocket();
    ~SilentUnixSocket();
    SilentUnixSocket(const SilentUnixSocket&) = delete;
    SilentUnixSocket& operator=(const SilentUnixSocket&) = delete;

    bool isListening() const { return fd_ >= 0; }
    QString path() const { return path_; }

private:
    QTemporaryDir dir_;
    QString path_;
    int fd_ = -1;
};

// A unix socket that talks like a session bus up to a point and no further, on a
// thread of its own: the buses that half work.
class HalfWorkingBus {
public:
    enum class Mode {
        fullQueue,       // listens, never accepts, and its listen queue is full
        authThenSilence, // answers the AUTH line with OK, then nothing
        neverHello,      // goes through AUTH and NEGOTIATE_UNIX_FD, never answers Hello
        flood,           // sends bytes without a line end for as long as they are read
    };
    explicit HalfWorkingBus(Mode mode);
    ~HalfWorkingBus();
    HalfWorkingBus(const HalfWorkingBus&) = delete;
    HalfWorkingBus& operator=(const HalfWorkingBus&) = delete;

    bool isListening() const { return listener_ >= 0; }
    QString address() const { return QStringLiteral("unix:path=") + path_; }
    // Connections accepted (or, for a full queue, attempts the kernel refused is not
    // counted): how often a client came.
    int connections() const { return connections_.load(); }

private:
    void serve();

    Mode mode_;
    QTemporaryDir dir_;
    QString path_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::vector<int> fillers_; // the connections that fill a full queue
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A dbus-daemon of its own on a temporary socket, ended (by its pid) with the object.
// Empty address when dbus-daemon is missing or did not start.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    QString address() const { return address_; }
    QString failure() const { return failure_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    QString failure_;
};

// A stand-in for the desktop's settings portal on a bus: org.freedesktop.portal.Desktop
// at /org/freedesktop/portal/desktop with Settings.ReadAll and Read over the values it
// holds, and SettingChanged sent by set(). Answers come from the bus's own thread.
class StandInSettingsPortal final : public QDBusVirtualObject {
public:
    // Registers on the bus at `address`; false from isRegistered() when it could not.
    explicit StandInSettingsPortal(const QString& address);
    ~StandInSettingsPortal() override;

    bool isRegistered() const { return registered_; }
    // Holds the value and signals the change.
    void set(const QString& settingsNamespace, const QString& key, const QVariant& value);
    // Holds it without a signal (before anyone reads).
    void hold(const QString& settingsNamespace, const QString& key, const QVariant& value);
    int reads() const { return reads_; }
    // From now on ReadAll is answered with these arguments, whatever their shape.
    void answerReadAllWith(QVariantList arguments);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString name_;
    QDBusConnection connection_;
    mutable std::mutex mutex_; // the bus may call in on its own thread
    QMap<QString, QVariantMap> values_;
    std::optional<QVariantList> readAllAnswer_;
    bool registered_ = false;
    std::atomic<int> reads_{0};
};

} // namespace ambrellis::test
