#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace ambrellis {

// Keeps a second copy of the program from running beside the first (two sets of
// input grabs would compete). The lock is an flock on a file under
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

    // $XDG_RUNTIME_DIR/ambrellis.lock; without that variable a per-user file in the
    // temporary directory.
    static QString defaultPath();
    static Attempt acquire(const QString& path);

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
