#pragma once

#include "platform/HttpTransport.h"

#include <QString>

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

    HttpResult get(const HttpRequest& request) override;

private:
    Options options_;
};

} // namespace ambrellis
