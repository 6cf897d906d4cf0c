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
