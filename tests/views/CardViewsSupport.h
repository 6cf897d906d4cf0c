/*
 * Gives the view suites sample window entries and ways to look into a laid-out tree. A test lays
 * out a view, finds a node by its identifier, and reads its text or drawing through payload(),
 * which uses along() to step down through wrapping nodes. The lookups pass null on, so a missing
 * node reaches the test as null or as a marker text.
 */
#pragma once

// Tree inspection and cards shared by the card, row, preview and arrangement suites.

#include "views/OverlayEnvironment.h"
#include "views/kit/Layout.h"
#include "windows/WindowEntry.h"

#include <QImage>

namespace ambrellis::test {

inline const kit::LayoutNode* node(const kit::LayoutNode& tree, const char* id)
{
    return tree.find(QString::fromUtf8(id));
}

// The first node of kind T at or below `n`, following single children only.
template <class T>
const kit::LayoutNode* along(const kit::LayoutNode* n)
{
    while (n) {
        if (n->node->is<T>())
            return n;
        if (n->children.empty())
            return nullptr;
        // Goes to the first child even where there are several. To search another branch, a caller
        // passes that child itself.
        n = &n->children[0];
    }
    return nullptr;
}

template <class T>
const T* payload(const kit::LayoutNode* n)
{
    const kit::LayoutNode* found = along<T>(n);
    return found ? found->node->as<T>() : nullptr;
}

inline QString textOf(const kit::LayoutNode& tree, const char* id)
{
    const auto* t = payload<kit::TextContent>(node(tree, id));
    // The marker makes a failed comparison show that the text node is absent.
    return t ? t->string : QStringLiteral("<none>");
}

// The paint must hold a plain colour; for a gradient std::get throws.
inline kit::Color colorOf(const kit::ShapeDrawing* d) { return std::get<kit::Color>(d->paint); }

inline QImage solidImage(int w, int h, QColor c = QColor(200, 40, 40))
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(c);
    return img;
}

inline WindowEntry window(const QString& app, const QString& title, Rect frame = {0, 0, 800, 600})
{
    WindowEntry e;
    e.windowID = 7;
    e.processID = 70;
    e.applicationName = app;
    e.title = title;
    e.frame = frame;
    return e;
}

inline WindowEntry tab(const QString& title, const QString& url)
{
    WindowEntry e;
    e.applicationName = QStringLiteral("Chrome");
    BrowserTab t;
    t.title = title;
    t.url = url;
    e.tab = t;
    return e;
}

inline WindowEntry application(const QString& name)
{
    WindowEntry e;
    e.applicationName = name;
    LaunchableApplication a;
    a.name = name;
    a.bundleURL = QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/") + name + QStringLiteral(".desktop"));
    e.launchableApplication = a;
    return e;
}

inline WindowEntry webResult(const QString& query)
{
    WindowEntry e;
    e.applicationName = QStringLiteral("Web");
    e.webSearch = WebSearchTarget{query, WebSearch::Destination{}};
    return e;
}

inline const EnvironmentValues& darkEnvironment()
{
    // Built on first use and shared from then on, so callers get a const reference that stays
    // valid.
    static const EnvironmentValues e = EnvironmentValues::forScheme(ColorScheme::dark);
    return e;
}

} // namespace ambrellis::test
