#pragma once

#include <QImage>
#include <QString>

#include <memory>

namespace ambrellis {

// An application's icon: a picture in memory, or an icon file decoded the first time
// someone draws it. Installed applications are many and few are ever shown, so their
// icons stay files until then. Copies share one decode; safe on any thread.
class ApplicationIcon {
public:
    // The largest side an icon is drawn at (the icon view's cards on a 2x display):
    // a file is decoded to fit it, a scalable one drawn at it.
    static constexpr int kDisplayPixels = 256;
    // An icon file above this is refused, never read.
    static constexpr qint64 kMaximumFileBytes = 8 * 1024 * 1024;

    ApplicationIcon() = default;
    // An icon already decoded (a window's own, a test's); a null image is no icon.
    ApplicationIcon(QImage image); // NOLINT(google-explicit-constructor): a picture is an icon
    static ApplicationIcon file(QString path);

    // No picture and no file.
    bool isNull() const { return !d_; }
    // Decodes on the first call; null when the file cannot be read or decoded (logged once).
    QImage image() const;
    // The icon file; empty for a picture in memory.
    QString path() const;
    // Whether the file has been decoded (always for a picture in memory).
    bool isDecoded() const;

private:
    struct Shared;
    std::shared_ptr<Shared> d_;
};

} // namespace ambrellis
