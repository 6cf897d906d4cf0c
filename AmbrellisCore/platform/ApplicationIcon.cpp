/*
 * Decodes an icon file at most once, however many copies of the icon exist and whichever thread
 * asks first. Copies point to one Shared; image() checks its `decoded` flag without the lock, and
 * only a caller that finds it unset takes the mutex, checks again and reads the file. Failure is
 * kept like success, as a null image with the flag set.
 */
#include "platform/ApplicationIcon.h"

#include "common/Log.h"
#include "platform/RegularFile.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <atomic>
#include <mutex>

namespace ambrellis {

struct ApplicationIcon::Shared {
    QString path;
    std::mutex mutex;
    std::atomic<bool> decoded{false};
    QImage image; // written once, under the mutex, before `decoded`
};

ApplicationIcon::ApplicationIcon(QImage image)
{
    if (image.isNull())
        return;
    d_ = std::make_shared<Shared>();
    d_->image = std::move(image);
    d_->decoded.store(true);
}

ApplicationIcon ApplicationIcon::file(QString path)
{
    ApplicationIcon icon;
    if (path.isEmpty())
        return icon;
    icon.d_ = std::make_shared<Shared>();
    icon.d_->path = std::move(path);
    return icon;
}

QString ApplicationIcon::path() const { return d_ ? d_->path : QString(); }

bool ApplicationIcon::isDecoded() const { return !d_ || d_->decoded.load(std::memory_order_acquire); }

QImage ApplicationIcon::image() const
{
    if (!d_)
        return {};
    // The acquire load pairs with the release store in MarkDecoded: a thread that sees true also
    // sees the finished image.
    if (d_->decoded.load(std::memory_order_acquire))
        return d_->image;
    Shared* d = d_.get();
    std::lock_guard lock(d->mutex);
    if (d->decoded.load(std::memory_order_relaxed))
        return d->image;
    // Marked first: whatever happens below, the file is read at most once.
    struct MarkDecoded {
        Shared* d;
        // Declared after the lock, mark is destroyed before it, so the flag is set while the mutex
        // is still held, on the early return and on an exception as well.
        ~MarkDecoded() { d->decoded.store(true, std::memory_order_release); }
    } mark{d};
    {
        const RegularFile::Read file = RegularFile::read(d->path, kMaximumFileBytes);
        if (!file.ok) {
            Log::registry().debug([&] { return QStringLiteral("icon %1 cannot be read: %2").arg(d->path, file.error); });
            return {};
        }
        QBuffer buffer;
        buffer.setData(file.contents);
        buffer.open(QIODevice::ReadOnly);
        // The format the name gives, without asking every image plugin first.
        const QByteArray format = QFileInfo(d->path).suffix().toLower().toLatin1();
        QImageReader reader(&buffer, format);
        // Only a name without a suffix leaves the format to be found from the contents.
        reader.setAutoDetectImageFormat(format.isEmpty());
        const QSize natural = reader.size();
        const bool scalable = d->path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)
                              || d->path.endsWith(QLatin1String(".svgz"), Qt::CaseInsensitive);
        if (scalable) {
            reader.setScaledSize(QSize(kDisplayPixels, kDisplayPixels));
        } else if (natural.isValid() && (natural.width() > kDisplayPixels || natural.height() > kDisplayPixels)) {
            // Only larger pictures are reduced: 1024 by 512 becomes 256 by 128, while 48 by 48
            // stays as it is. A format that cannot tell its size beforehand is decoded at full
            // size.
            reader.setScaledSize(natural.scaled(kDisplayPixels, kDisplayPixels, Qt::KeepAspectRatio));
        }
        d->image = reader.read();
        if (d->image.isNull())
            Log::registry().debug(
                [&] { return QStringLiteral("icon %1 cannot be decoded: %2").arg(d->path, reader.errorString()); });
    }
    return d->image;
}

} // namespace ambrellis
