#pragma once

#include "triggers/HotKeyShortcut.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace ambrellis {

class ConfigStore;

// One pinned slot of the radial overlay: a web link, an application bundle, or a key
// combination sent to the front application.
class PinnedShortcut {
public:
    enum class Kind { link, app, keys };

    static constexpr int maximumCount = 10;
    static constexpr const char* defaultsKey = "pinnedShortcuts";

    static PinnedShortcut link(QUrl url) { return PinnedShortcut(Kind::link, std::move(url), {}); }
    static PinnedShortcut app(QUrl bundleURL) { return PinnedShortcut(Kind::app, std::move(bundleURL), {}); }

    // The text a URL payload is stored as. Fully encoded, except that delimiters stay
    // as they are: encoding them would write a raw "#" inside a fragment as "%23",
    // which parses back to a different URL.
    static QString storedText(const QUrl& url);
    static PinnedShortcut keys(HotKeyShortcut shortcut) { return PinnedShortcut(Kind::keys, {}, std::move(shortcut)); }

    Kind kind() const { return kind_; }
    // The address of a link or the bundle location of an application; empty for keys.
    const QUrl& url() const { return url_; }
    // The combination of a keys shortcut; absent for the other kinds.
    std::optional<HotKeyShortcut> shortcut() const
    {
        return kind_ == Kind::keys ? std::optional<HotKeyShortcut>(shortcut_) : std::nullopt;
    }

    friend bool operator==(const PinnedShortcut& a, const PinnedShortcut& b)
    {
        if (a.kind_ != b.kind_)
            return false;
        return a.kind_ == Kind::keys ? a.shortcut_ == b.shortcut_ : a.url_ == b.url_;
    }

    // What the slot menu's "Open " row names: a link's host (a leading "www." kept),
    // else its whole address; an application's file name without its extension; the
    // keys' display name.
    QString name() const;

    // The link a person typed into the pin dialog: spaces and tabs trimmed, "https://"
    // put in front when there is no "://"; none unless it parses with a host.
    static std::optional<PinnedShortcut> linkFromTypedText(const QString& text);

    // The stored list: null elements dropped, at most the first ten kept. A missing
    // value, or one that does not decode as a whole, reads as an empty list.
    static std::vector<PinnedShortcut> load(const ConfigStore& defaults);
    // Replaces the stored list with this one, in order.
    static void save(const std::vector<PinnedShortcut>& shortcuts, ConfigStore& defaults);

    // The stored element form: {"link"|"app"|"keys": {"_0": payload}}.
    QJsonValue toJson() const;
    // One element; absent (with the reason) when it does not decode. Null is not an
    // element: callers skip it before decoding.
    static std::optional<PinnedShortcut> fromJson(const QJsonValue& value, QString* error = nullptr);

    // The whole stored array: absent when any element fails, so no partial list survives.
    static std::optional<std::vector<PinnedShortcut>> decodeList(const QByteArray& json, QString* error = nullptr);
    static QByteArray encodeList(const std::vector<PinnedShortcut>& shortcuts);

private:
    PinnedShortcut(Kind kind, QUrl url, HotKeyShortcut shortcut, QString text = {})
        : kind_(kind), url_(std::move(url)), shortcut_(std::move(shortcut)), text_(std::move(text))
    {}

    Kind kind_;
    QUrl url_;
    HotKeyShortcut shortcut_;
    // The stored text a loaded URL came from, written back as it was (the parser
    // normalises some spellings, such as "%7e"); empty for shortcuts made here.
    QString text_;
};

} // namespace ambrellis
