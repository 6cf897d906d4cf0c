#pragma once

#include "platform/HttpTransport.h"

#include <QString>

class QProcessEnvironment;

namespace ambrellis {

// libcurl, one blocking transfer per call, a fresh handle each time so nothing
// (cookies, connections, credentials) carries over between requests.
class CurlHttpTransport final : public HttpTransport {
public:
    struct Options {
        QString caBundlePath; // extra trust anchors (tests); empty: the system store
    };

    CurlHttpTransport();
    explicit CurlHttpTransport(Options options);

    // The certificate bundle the environment names, as curl and OpenSSL read it
    // (CURL_CA_BUNDLE, else SSL_CERT_FILE); empty when it names none, or one that
    // cannot be read (said in the log): the system store then.
    static QString trustAnchors(const QProcessEnvironment& environment);

    HttpResult get(const HttpRequest& request) override;

private:
    Options options_;
};

} // namespace ambrellis
