/*
 * Converts pinned shortcuts between typed text, values in memory and the JSON array kept in the
 * config store. Reading goes from `load` through `decodeList` to `fromJson`; saving runs the other
 * way through `encodeList` and `toJson`. Both directions share the same key constants. A list
 * decodes as a whole or not at all, and the reason travels outwards through optional error strings
 * until `load` logs it. A URL read from JSON also carries its source text, which takes precedence
 * when it is written again.
 */
#include "overlay/PinnedShortcut.h"

#include "common/Log.h"
#include "common/Url.h"
#include "platform/ConfigStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace ambrellis {

namespace {

// These strings are part of the stored format: changing one makes lists saved earlier undecodable,
// so their pins would show as none.
const QString kLink = QStringLiteral("link");
const QString kApp = QStringLiteral("app");
const QString kKeys = QStringLiteral("keys");
const QString kPayload = QStringLiteral("_0");

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// A payload URL: its absolute form must parse strictly, as a stored address was
// written that way; anything else is not a URL.
std::optional<QUrl> decodedURL(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    // Refusing empty text also keeps `text_` non-empty for a decoded link or app, which is how
    // `toJson` tells it from one made in memory.
    if (text.isEmpty())
        return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace

QString PinnedShortcut::name() const
{
    switch (kind_) {
    case Kind::link: {
        const QString host = url_.host(QUrl::FullyDecoded);
        // Decoded as a person reads it ("My Notes.txt", "été"); the display form keeps
        // control characters and a separator that was escaped encoded, and shows no
        // password.
        return host.isEmpty() ? url_.toDisplayString() : host;
    }
    case Kind::app: {
        QString file = url_.fileName();
        // For "/Apps/Notes.app/" the first `fileName()` is empty, as it takes what follows the
        // last slash; without that slash it gives "Notes.app".
        if (file.isEmpty()) // a folder location ends in "/"
            file = QUrl(url_.toString(QUrl::StripTrailingSlash)).fileName();
        // Just the last extension goes: "My.Tool.app" gives "My.Tool". A dot at position 0, as in
        // ".tool", belongs to the name, and -1 (no dot) keeps the name whole too.
        const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
        return dot > 0 ? file.left(dot) : file;
    }
    case Kind::keys: return shortcut_.desktopName();
    }
    return {};
}

std::optional<PinnedShortcut> PinnedShortcut::linkFromTypedText(const QString& text)
{
    qsizetype start = 0, end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    QString address = text.mid(start, end - start);
    if (!address.contains(QStringLiteral("://")))
        address.prepend(QStringLiteral("https://"));
    const std::optional<QUrl> parsed = url::parse(address);
    if (!parsed || parsed->host().isEmpty())
        return std::nullopt;
    return link(*parsed);
}

QString PinnedShortcut::storedText(const QUrl& url)
{
    return url.toString(QUrl::EncodeSpaces | QUrl::EncodeUnicode | QUrl::EncodeReserved);
}

QJsonValue PinnedShortcut::toJson() const
{
    QJsonObject payload;
    QString key;
    switch (kind_) {
    case Kind::link:
        key = kLink;
        // `operator==` ignores the kept text, so two pins that compare equal can still be written
        // with different spellings.
        payload.insert(kPayload, text_.isEmpty() ? storedText(url_) : text_);
        break;
    case Kind::app:
        key = kApp;
        payload.insert(kPayload, text_.isEmpty() ? storedText(url_) : text_);
        break;
    case Kind::keys:
        key = kKeys;
        payload.insert(kPayload, shortcut_.toJson());
        break;
    }
    QJsonObject element;
    element.insert(key, payload);
    return element;
}

std::optional<PinnedShortcut> PinnedShortcut::fromJson(const QJsonValue& value, QString* error)
{
    if (!value.isObject()) {
        setError(error, QStringLiteral("Expected an object."));
        return std::nullopt;
    }
    const QJsonObject element = value.toObject();
    // Other keys are ignored; exactly one of the three case keys must be present.
    int present = 0;
    QString key;
    for (const QString& candidate : {kLink, kApp, kKeys}) {
        if (element.contains(candidate)) {
            ++present;
            key = candidate;
        }
    }
    // With "link" and "app" both present nothing says which is meant, so the element is refused
    // instead of one being picked.
    if (present != 1) {
        setError(error, QStringLiteral("Invalid number of keys found, expected one."));
        return std::nullopt;
    }
    const QJsonValue wrapper = element.value(key);
    // `value()` answers undefined for a missing key, which would be reported further down as a bad
    // payload; testing here gives the more exact reason.
    if (!wrapper.isObject() || !wrapper.toObject().contains(kPayload)) {
        setError(error, QStringLiteral("No value associated with key \"_0\" under \"%1\".").arg(key));
        return std::nullopt;
    }
    const QJsonValue payload = wrapper.toObject().value(kPayload);
    if (key == kKeys) {
        if (!payload.isObject()) {
            setError(error, QStringLiteral("Expected a keyed shortcut under \"keys\"."));
            return std::nullopt;
        }
        auto shortcut = HotKeyShortcut::fromJson(payload.toObject());
        if (!shortcut) {
            setError(error, QStringLiteral("The keyboard shortcut under \"keys\" is incomplete."));
            return std::nullopt;
        }
        return keys(std::move(*shortcut));
    }
    auto url = decodedURL(payload);
    if (!url) {
        setError(error, QStringLiteral("Invalid URL string under \"%1\".").arg(key));
        return std::nullopt;
    }
    // Built with the constructor directly because `link` and `app` have no parameter for the
    // original text.
    return PinnedShortcut(key == kLink ? Kind::link : Kind::app, std::move(*url), {}, payload.toString());
}

std::optional<std::vector<PinnedShortcut>> PinnedShortcut::decodeList(const QByteArray& json, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        setError(error, parseError.errorString());
        return std::nullopt;
    }
    if (!document.isArray()) {
        setError(error, QStringLiteral("Expected an array."));
        return std::nullopt;
    }
    std::vector<PinnedShortcut> list;
    const QJsonArray array = document.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue value = array.at(i);
        // Skipped nulls still count in `i`, so an error names the position in the stored array: in
        // [null, 5] it is element 1.
        if (value.isNull())
            continue;
        QString reason;
        auto shortcut = fromJson(value, &reason);
        if (!shortcut) {
            // `reason` goes in last, so a percent sequence inside it cannot be taken for a place
            // marker.
            setError(error, QStringLiteral("element %1: %2").arg(i).arg(reason));
            return std::nullopt;
        }
        list.push_back(std::move(*shortcut));
    }
    return list;
}

// No limit is applied here or in `save`: a longer list is stored whole and cut to `maximumCount`
// by the next `load`.
QByteArray PinnedShortcut::encodeList(const std::vector<PinnedShortcut>& shortcuts)
{
    QJsonArray array;
    for (const PinnedShortcut& s : shortcuts)
        array.append(s.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::vector<PinnedShortcut> PinnedShortcut::load(const ConfigStore& defaults)
{
    const QString key = QString::fromLatin1(defaultsKey);
    if (!defaults.contains(key))
        return {};
    const auto data = defaults.data(key);
    // This text survives if the entry exists but yields no bytes; a failing `decodeList`
    // overwrites it with its own reason.
    QString error = QStringLiteral("the stored value is not data");
    auto list = data ? decodeList(*data, &error) : std::nullopt;
    if (!list) {
        // Left as stored: the next save replaces it.
        Log::overlay().error(QStringLiteral("pinned shortcuts could not be read (%1); showing none").arg(error));
        return {};
    }
    // The size check also guards the iterator: `begin() + maximumCount` would run past the end of
    // a shorter list.
    if (list->size() > std::size_t(maximumCount))
        list->erase(list->begin() + maximumCount, list->end());
    // The list sits inside an optional, so returning `*list` without the move would copy the
    // vector.
    return std::move(*list);
}

void PinnedShortcut::save(const std::vector<PinnedShortcut>& shortcuts, ConfigStore& defaults)
{
    defaults.set(QString::fromLatin1(defaultsKey), encodeList(shortcuts));
}

} // namespace ambrellis
