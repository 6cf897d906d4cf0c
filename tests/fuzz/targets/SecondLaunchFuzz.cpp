#include "fuzz/FuzzTarget.h"
#include "platform/linux/dbus/InstanceChannel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// What any process of the user may send to the running copy's second-launch socket:
// the input's first byte sets the size of the pieces it arrives in. Whatever comes,
// a request handed on is one short line, and every connection is answered or closed.
namespace {

struct Listening {
    QTemporaryDir dir;
    ambrellis::InstanceChannel channel;
    QString path;
    bool ok = false;
};

Listening* listening()
{
    static Listening* l = [] {
        auto* made = new Listening;
        made->path = made->dir.filePath(QStringLiteral("instance.socket"));
        made->ok = made->channel.listen(made->path);
        made->channel.onRequest = [](const QByteArray& request) {
            if (request.size() > 64 || request.contains('\n'))
                std::abort();
            return request == ambrellis::InstanceChannel::kShowSettings;
        };
        return made;
    }();
    return l;
}

} // namespace

AMBRELLIS_FUZZ_TARGET(SecondLaunch)
{
    Listening* l = listening();
    if (!l->ok)
        return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = l->path.toLocal8Bit();
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::abort();
    const std::size_t piece = size ? 1 + data[0] % 32 : 1;
    for (std::size_t at = size ? 1 : 0; at < size; at += piece) {
        if (::send(fd, data + at, std::min(piece, size - at), MSG_NOSIGNAL) < 0)
            break;
        QCoreApplication::processEvents();
    }
    ::shutdown(fd, SHUT_WR);
    // Until the running copy answers or closes (it always does, at the latest when the
    // connection times out; bounded here well before that).
    for (int round = 0; round < 400; ++round) {
        QCoreApplication::processEvents();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
            char answer[16];
            if (::recv(fd, answer, sizeof answer, MSG_DONTWAIT) <= 0)
                break;
        }
    }
    ::close(fd);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
