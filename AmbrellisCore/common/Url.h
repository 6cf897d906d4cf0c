#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace ambrellis::url {

// Strict parse of an absolute or relative URL reference: text with spaces,
// control characters or malformed escapes does not parse. A bare
// "example.com/path" parses as a relative path and has no host.
std::optional<QUrl> parse(const QString& text);

// The host as the URL reports it (empty when none).
QString host(const QUrl& u);

// Lower-cased scheme.
QString scheme(const QUrl& u);

// The URL's encoded text as it would be written.
QString text(const QUrl& u);

} // namespace ambrellis::url
