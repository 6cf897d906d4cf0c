/*
 * Runs a TLS server on loopback with a certificate authority made afresh at each start. The
 * authority signs the server's certificate and is written to a PEM file, which a client can load
 * to trust the server. One thread accepts connections and gives each its own thread, which does
 * the handshake, records the request and sends the handler's reply. A mutex guards the request
 * record, the thread list and the stop flag, and a pipe wakes the accepting thread when the server
 * stops.
 */
#include "support/LocalHttpsServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ambrellis::test {

namespace {

// Turns an OpenSSL free function into a stateless deleter, so the early returns below release keys
// and certificates.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

QString lastTlsError()
{
    char buffer[256] = {};
    // Takes the oldest entry from the calling thread's OpenSSL error queue and removes it, so a
    // second call reports the next one.
    ERR_error_string_n(ERR_get_error(), buffer, sizeof buffer);
    return QString::fromLatin1(buffer);
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer must be given for the "keyid" value, which is copied from the issuer's own
    // subject key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext() stores a copy, so the extension is freed here whether or not it was added.
    X509_EXTENSION_free(ext);
    return ok;
}

// With a null issuer and issuer key the certificate is signed by its own key, which is how the
// authority is made. Returns null when an extension or the signature fails.
CertPtr makeCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey,
                        bool authority)
{
    CertPtr cert(X509_new());
    if (!cert)
        return nullptr;
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starting an hour in the past allows for small clock differences; the end is a day ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok = true;
    if (authority) {
        ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        ok = ok && addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        // "hash" is computed from the public key, so the key has to be set before this.
        ok = ok && addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        ok = ok && addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        ok = ok && addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        ok = ok && addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers every field and extension set above.
    if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0)
        return nullptr;
    return cert;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

// Owns the context from which each connection's SSL object is made.
struct LocalHttpsServer::Tls {
    SSL_CTX* context = nullptr;
    ~Tls()
    {
        if (context)
            SSL_CTX_free(context);
    }
};

// Tells a missing header from an empty one, which header() cannot. The name must be lower-case
// already, as the stored ones are.
bool LocalHttpsServer::Request::hasHeader(const QByteArray& lowerName) const
{
    for (const auto& [k, v] : headers) {
        if (k == lowerName)
            return true;
    }
    return false;
}

QByteArray LocalHttpsServer::Request::header(const QByteArray& lowerName) const
{
    for (const auto& [k, v] : headers) {
        if (k == lowerName)
            return v;
    }
    return {};
}

LocalHttpsServer::LocalHttpsServer(Handler handler) : handler_(std::move(handler)) {}

LocalHttpsServer::~LocalHttpsServer()
{
    // The threads use this object's members, so they must have ended before those are destroyed.
    stop();
    if (!tempDir_.isEmpty())
        QDir(tempDir_).removeRecursively();
}

// Prepares keys, certificates, files and sockets in turn, and starts the thread last. On failure
// it returns false with a reason, if error is not null; a directory or socket already obtained
// stays in the members for the destructor to release.
bool LocalHttpsServer::start(QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // A client that hangs up mid-answer must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);

    KeyPtr caKey(EVP_EC_gen("P-256"));
    KeyPtr serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey)
        return fail(QStringLiteral("key generation: ") + lastTlsError());
    CertPtr ca = makeCertificate(caKey.get(), "Ambrellis Test Authority", 1, nullptr, nullptr, true);
    if (!ca)
        return fail(QStringLiteral("authority: ") + lastTlsError());
    CertPtr cert = makeCertificate(serverKey.get(), "127.0.0.1", 2, ca.get(), caKey.get(), false);
    if (!cert)
        return fail(QStringLiteral("certificate: ") + lastTlsError());

    QTemporaryDir dir;
    // Otherwise the directory, and the PEM file in it, would vanish when this local object goes
    // out of scope.
    dir.setAutoRemove(false);
    if (!dir.isValid())
        return fail(QStringLiteral("no temporary directory"));
    tempDir_ = dir.path();
    caPath_ = dir.filePath(QStringLiteral("ca.pem"));
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, ca.get());
        char* data = nullptr;
        // The pointer refers to memory owned by the BIO, so the file is written before BIO_free().
        const long length = BIO_get_mem_data(bio, &data);
        QFile f(caPath_);
        const bool written = f.open(QIODevice::WriteOnly) && f.write(data, length) == length;
        BIO_free(bio);
        if (!written)
            return fail(QStringLiteral("cannot write ") + caPath_);
    }

    tls_ = std::make_unique<Tls>();
    tls_->context = SSL_CTX_new(TLS_server_method());
    // The context takes its own references to the certificates and key, so the local pointers may
    // free theirs on return.
    if (!tls_->context || SSL_CTX_use_certificate(tls_->context, cert.get()) != 1
        || SSL_CTX_use_PrivateKey(tls_->context, serverKey.get()) != 1
        || SSL_CTX_add1_chain_cert(tls_->context, ca.get()) != 1)
        return fail(QStringLiteral("TLS context: ") + lastTlsError());

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        return fail(QStringLiteral("socket"));
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 64) != 0)
        return fail(QStringLiteral("bind/listen"));
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The accepting thread polls the read end along with the socket, so a single byte can end its
    // unlimited wait.
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0)
        return fail(QStringLiteral("pipe"));
    // Started once the port, context and pipe are in place, since the loop and its connections
    // read them without a lock.
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

// Ends the server and waits for its threads; a repeated call returns at once. It must not be
// called from the handler, whose thread would then try to join itself.
void LocalHttpsServer::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        // Set under the mutex, so a stalled connection cannot check the flag, miss the
        // notification and then sleep for good.
        stopping_ = true;
    }
    stopped_.notify_all();
    if (wakePipe_[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const auto n = ::write(wakePipe_[1], &byte, 1);
    }
    // Joined before the connections, so no new thread can be added to the list after it is taken.
    if (acceptThread_.joinable())
        acceptThread_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        // Moved out so that the joins run without the mutex, which a connection still needs to
        // record its request.
        connections.swap(connections_);
    }
    for (auto& t : connections)
        t.join();
    // Closed after the joins, when nothing polls them any more.
    for (int fd : {listenFd_, wakePipe_[0], wakePipe_[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
    listenFd_ = wakePipe_[0] = wakePipe_[1] = -1;
}

QString LocalHttpsServer::url(const QString& path) const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(path);
}

std::vector<LocalHttpsServer::Request> LocalHttpsServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void LocalHttpsServer::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Checked before the socket, so a stop takes precedence over waiting connections.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Bounds a client that connects and then says nothing.
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // Finished threads also stay in this list until stop() joins them.
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void LocalHttpsServer::serve(int fd)
{
    SSL* ssl = SSL_new(tls_->context);
    SSL_set_fd(ssl, fd);
    // Every exit goes through this. The socket needs its own close, because SSL_free() does not
    // close a descriptor set with SSL_set_fd().
    auto finish = [&] {
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(fd);
    };
    // A handshake that fails, for instance because the client does not trust the authority, leaves
    // no recorded request.
    if (SSL_accept(ssl) != 1) {
        finish();
        return;
    }
    QByteArray head;
    char buffer[4096];
    // Stops at the blank line or once 64 KiB have arrived; body bytes read along with the headers
    // are ignored.
    while (!head.contains("\r\n\r\n") && head.size() < 64 * 1024) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) {
            finish();
            return;
        }
        head.append(buffer, n);
    }
    Request request;
    const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const auto colon = line.indexOf(':');
        if (colon > 0)
            request.headers.emplace_back(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    // Runs without the mutex, so the handler may call requests(). Connections can call it at the
    // same moment, so state it shares needs its own lock.
    const Reply reply = handler_ ? handler_(request) : Reply{404, {}, {}, true, false};
    if (reply.stall) {
        // Holds the connection open and silent until stop(); other connections go on, having their
        // own threads.
        std::unique_lock lock(mutex_);
        stopped_.wait(lock, [this] { return stopping_; });
        finish();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    // Without the length, the client learns where the body ends from the closing connection.
    if (reply.announceLength)
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n";
    // These are added to the headers above and replace none of them.
    for (const auto& [k, v] : reply.headers)
        out += k + ": " + v + "\r\n";
    out += "\r\n";
    out += reply.body;
    qsizetype written = 0;
    while (written < out.size()) {
        // SSL_write() takes an int length, so the data goes out in pieces of at most 65536 bytes:
        // 150000 bytes are sent as 65536, 65536 and 18928.
        const int n = SSL_write(ssl, out.constData() + written, int(std::min<qsizetype>(out.size() - written, 1 << 16)));
        if (n <= 0)
            break;
        written += n;
    }
    finish();
}

} // namespace ambrellis::test
