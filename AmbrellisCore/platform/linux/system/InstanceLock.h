#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace ambrellis {

// Keeps a second copy of the program from running beside the first on the same X
// display (two sets of input grabs would compete there; another display is another
// desktop and gets its own copy). The lock is an flock on a file under
// $XDG_RUNTIME_DIR: the kernel drops it when the holder ends however it ends, so a
// crash leaves nothing stale behind.
class InstanceLock final {
public:
    enum class Outcome { acquired, heldElsewhere, failed };

    struct Attempt {
        Outcome outcome = Outcome::failed;
        std::unique_ptr<InstanceLock> lock; // set when acquired
        QString reason;                     // why it failed; empty otherwise
    };

    // $XDG_RUNTIME_DIR/ambrellis-<display>.lock for the display named (":0",
    // ":0.1" and "localhost:0" are one display, so one lock). When that variable is
    // unset or names a folder others may enter, the same name in a folder only this
    // user may enter: <temporary directory>/ambrellis-<uid>, else <cache>/ambrellis,
    // made 0700 and checked with lstat (logged). Empty when neither is ours alone.
    // No display: ambrellis.lock.
    static QString defaultPath(const QString& display = qEnvironmentVariable("DISPLAY"));
    // The part of a lock's name that stands for the display: the host (none for a
    // local display, also one reached over TCP on this machine) and the display
    // number, without the screen, in characters that are safe in a file name. Empty
    // for no display.
    static QString displayKey(const QString& display);
    // The running copy's local socket, beside its lock.
    static QString channelPath(const QString& lockPath);
    static Attempt acquire(const QString& path);

    // Who holds the lock at `path`, read from the kernel's table of locks
    // (`locksTable`, /proc/locks) by the file's device and inode, so that nothing is
    // taken, not even for a moment a starting copy could meet. `held` false when no
    // process holds it (or the file is not there).
    struct Holder {
        bool held = false;
        std::optional<qint64> pid; // absent when the table names none we can see
    };
    static Holder holder(const QString& path, const QString& locksTable = QStringLiteral("/proc/locks"));

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    const QString& path() const { return path_; }

private:
    InstanceLock(QString path, int fd) : path_(std::move(path)), fd_(fd) {}
    QString path_;
    int fd_ = -1;
};

} // namespace ambrellis
