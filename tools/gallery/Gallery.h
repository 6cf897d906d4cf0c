#pragma once
// Shared by the gallery's page files: each file registers its pages with
// GALLERY_PAGES, and main() runs them all for both colour schemes.

#include "platform/simulated/SimulatedBackdrop.h"
#include "views/OverlayPalette.h"

#include <QDir>
#include <QImage>
#include <QTextStream>

#include <functional>
#include <vector>

namespace ambrellis::gallery {

struct Writer {
    QDir dir;
    int written = 0;
    bool failed = false;
    void write(const QString& name, const QImage& img)
    {
        const QString path = dir.filePath(name + QStringLiteral(".png"));
        if (!img.save(path)) {
            QTextStream(stderr) << "could not write " << path << "\n";
            failed = true;
            return;
        }
        ++written;
    }
};

using PageWriter = std::function<void(Writer&, ColorScheme, SimulatedBackdrop&)>;

inline std::vector<PageWriter>& pages()
{
    static std::vector<PageWriter> all;
    return all;
}

struct PageRegistration {
    explicit PageRegistration(PageWriter w) { pages().push_back(std::move(w)); }
};

} // namespace ambrellis::gallery

#define GALLERY_PAGES_CAT2(a, b) a##b
#define GALLERY_PAGES_CAT(a, b) GALLERY_PAGES_CAT2(a, b)
// GALLERY_PAGES([](Writer& w, ColorScheme s, SimulatedBackdrop& desk) { ... });
#define GALLERY_PAGES(fn)                                                                                              \
    static const ::ambrellis::gallery::PageRegistration GALLERY_PAGES_CAT(galleryPages_, __LINE__) { fn }
