#pragma once

#include <QImage>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace ambrellis {

// A key combination captured by the key dialog, in the stored numbering.
struct CapturedKeyCombination {
    quint16 keyCode = 0;
    quint32 carbonModifiers = 0;
    QString displayName;
    friend bool operator==(const CapturedKeyCombination&, const CapturedKeyCombination&) = default;
};

// One installed application offered by the chooser.
struct ApplicationChoiceItem {
    QString name;
    QUrl location; // its desktop entry
    QImage icon;
};

// The three small modal dialogs that ask what to pin to a slot, shown in front of
// every other window with the buttons "Pin" and "Cancel". Main thread only; each
// blocks until it is answered.
class PinDialogs {
public:
    virtual ~PinDialogs() = default;
    // The text typed into the link field; none when cancelled.
    virtual std::optional<QString> askForLinkText() = 0;
    // The last combination pressed in the capture field; none when cancelled or when
    // nothing was pressed.
    virtual std::optional<CapturedKeyCombination> askForKeys() = 0;
    // The chosen application's location; none when cancelled.
    virtual std::optional<QUrl> chooseApplication(const std::vector<ApplicationChoiceItem>& applications) = 0;
};

} // namespace ambrellis
