/*
 * Names key codes and modifier masks in two styles: stored names with glyphs, such as "⌃⌥Space",
 * and desktop names with words, such as "Ctrl+Alt+Space". Both take key labels from keyLabel(),
 * which tries a table of special keys, the keyboard layout, a table of standard characters and at
 * last a numbered text. The desktop style then translates the label through desktopLabelOf().
 * desktopName() starts from a stored name instead and keeps its label and modifier order where it
 * can.
 */
#include "triggers/KeyNaming.h"

#include "platform/InputTaps.h"
#include "platform/KeyboardLayout.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <vector>

#include <unordered_map>
#include <unordered_set>

namespace ambrellis::KeyNaming {

namespace {

// Labels that a layout cannot override, since keyLabel() looks here first. They become part of
// stored names, and desktopLabels() matches their exact text, so a changed label must be changed
// there too.
const std::unordered_map<quint32, QString>& specialKeys()
{
    static const std::unordered_map<quint32, QString> table = {
        {49, QStringLiteral("Space")},  {36, QStringLiteral("Return")},   {76, QStringLiteral("Enter")},
        {48, QStringLiteral("Tab")},    {51, QStringLiteral("Delete")},   {117, QStringLiteral("⌦")},
        {53, QStringLiteral("Escape")}, {123, QStringLiteral("←")},       {124, QStringLiteral("→")},
        {126, QStringLiteral("↑")},     {125, QStringLiteral("↓")},       {115, QStringLiteral("Home")},
        {119, QStringLiteral("End")},   {116, QStringLiteral("Page Up")}, {121, QStringLiteral("Page Down")},
        {114, QStringLiteral("Help")},  {122, QStringLiteral("F1")},      {120, QStringLiteral("F2")},
        {99, QStringLiteral("F3")},     {118, QStringLiteral("F4")},      {96, QStringLiteral("F5")},
        {97, QStringLiteral("F6")},     {98, QStringLiteral("F7")},       {100, QStringLiteral("F8")},
        {101, QStringLiteral("F9")},    {109, QStringLiteral("F10")},     {103, QStringLiteral("F11")},
        {111, QStringLiteral("F12")},   {105, QStringLiteral("F13")},     {107, QStringLiteral("F14")},
        {113, QStringLiteral("F15")},   {106, QStringLiteral("F16")},     {64, QStringLiteral("F17")},
        {79, QStringLiteral("F18")},    {80, QStringLiteral("F19")},      {90, QStringLiteral("F20")},
    };
    return table;
}

// The codes labelled F1 to F20 in specialKeys(); the two lists must stay in step.
// HotKeyShortcut::from() accepts these keys without modifiers.
const std::unordered_set<quint32>& functionKeys()
{
    static const std::unordered_set<quint32> codes = {122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                                      103, 111, 105, 107, 113, 106, 64, 79,  80,  90};
    return codes;
}

// Fallback characters for when the layout gives no usable answer. They are lower case here;
// keyLabel() raises them.
const std::unordered_map<quint32, QString>& standardKeys()
{
    static const std::unordered_map<quint32, QString> table = [] {
        const std::pair<quint32, char> pairs[] = {
            {0, 'a'},   {11, 'b'}, {8, 'c'},   {2, 'd'},  {14, 'e'}, {3, 'f'},  {5, 'g'},  {4, 'h'},
            {34, 'i'},  {38, 'j'}, {40, 'k'},  {37, 'l'}, {46, 'm'}, {45, 'n'}, {31, 'o'}, {35, 'p'},
            {12, 'q'},  {15, 'r'}, {1, 's'},   {17, 't'}, {32, 'u'}, {9, 'v'},  {13, 'w'}, {7, 'x'},
            {16, 'y'},  {6, 'z'},  {29, '0'},  {18, '1'}, {19, '2'}, {20, '3'}, {21, '4'}, {23, '5'},
            {22, '6'},  {26, '7'}, {28, '8'},  {25, '9'}, {27, '-'}, {24, '='}, {33, '['}, {30, ']'},
            {42, '\\'}, {41, ';'}, {39, '\''}, {43, ','}, {47, '.'}, {44, '/'}, {50, '`'},
        };
        std::unordered_map<quint32, QString> t;
        for (const auto& [code, ch] : pairs)
            t.emplace(code, QString(QLatin1Char(ch)));
        return t;
    }();
    return table;
}

bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no thread to compare with, so the answer is false and
    // the layout is not asked.
    return app && QThread::currentThread() == app->thread();
}

// A layout may translate a key to a control character (Escape, Clear, ...), which
// is no label to show; such answers count as none.
bool isShowable(const QString& text)
{
    // One printable character is enough; an empty text has none and gives false.
    for (const QChar c : text) {
        if (c.isPrint())
            return true;
    }
    return false;
}

std::optional<QString> layoutCharacter(quint32 keyCode, const KeyboardLayout* layout)
{
    // Layout translation works on 16-bit codes; larger ones must not reach it.
    if (!layout || keyCode > 0xFFFF || !onMainThread())
        return std::nullopt;
    std::optional<QString> text = layout->character(quint16(keyCode));
    // Giving nullopt for such answers lets keyLabel() go on to its standard table instead of
    // showing a blank label.
    if (!text || text->isEmpty() || !isShowable(*text))
        return std::nullopt;
    return text;
}

// The stored labels of special keys that Linux desktops name otherwise.
const std::unordered_map<QString, QString>& desktopLabels()
{
    static const std::unordered_map<QString, QString> table = {
        {QStringLiteral("Delete"), QStringLiteral("Backspace")},
        {QStringLiteral("⌦"), QStringLiteral("Delete")},
        {QStringLiteral("←"), QStringLiteral("Left")},
        {QStringLiteral("→"), QStringLiteral("Right")},
        {QStringLiteral("↑"), QStringLiteral("Up")},
        {QStringLiteral("↓"), QStringLiteral("Down")},
        {QStringLiteral("Help"), QStringLiteral("Insert")},
    };
    return table;
}

struct Modifier {
    quint32 mask;
    QChar glyph;
    const char* word;
};

// In the order both forms write them.
constexpr Modifier kModifiers[] = {
    {CarbonModifier::control, QChar(0x2303), "Ctrl"},
    {CarbonModifier::option, QChar(0x2325), "Alt"},
    {CarbonModifier::shift, QChar(0x21E7), "Shift"},
    {CarbonModifier::command, QChar(0x2318), "Super"},
};

// Meant to be applied once to a stored label: "⌦" becomes "Delete", and a second pass would turn
// that into "Backspace". Labels outside the table come back unchanged.
QString desktopLabelOf(const QString& storedLabel)
{
    const auto& table = desktopLabels();
    if (auto it = table.find(storedLabel); it != table.end())
        return it->second;
    return storedLabel;
}

// Each word brings its own plus sign, so a key label can be appended directly; an empty list gives
// an empty text.
QString words(const std::vector<const Modifier*>& modifiers)
{
    QString text;
    for (const Modifier* m : modifiers)
        text += QLatin1String(m->word) + QLatin1Char('+');
    return text;
}

// The pointers lead into the static kModifiers table, so they stay valid after the call. Mask bits
// that the table does not list are ignored.
std::vector<const Modifier*> modifiersOf(quint32 carbonModifiers)
{
    std::vector<const Modifier*> present;
    for (const Modifier& m : kModifiers) {
        if (carbonModifiers & m.mask)
            present.push_back(&m);
    }
    return present;
}

} // namespace

QString desktopKeyLabel(quint32 keyCode, const KeyboardLayout* layout)
{
    return desktopLabelOf(keyLabel(keyCode, layout));
}

QString desktopDescription(quint32 keyCode, quint32 carbonModifiers, const KeyboardLayout* layout)
{
    return words(modifiersOf(carbonModifiers)) + desktopKeyLabel(keyCode, layout);
}

QString desktopName(const QString& storedName, quint32 keyCode, quint32 carbonModifiers)
{
    std::vector<const Modifier*> named;
    qsizetype i = 0;
    // Takes modifier glyphs off the front and stops at the first other character. For "⌃⌥Space" it
    // stops at i = 2, which leaves "Space" as the label.
    for (; i < storedName.size(); ++i) {
        const Modifier* match = nullptr;
        for (const Modifier& m : kModifiers) {
            if (storedName[i] == m.glyph)
                match = &m;
        }
        if (!match)
            break;
        named.push_back(match);
    }
    const QString label = storedName.mid(i);
    std::vector<const Modifier*> present = modifiersOf(carbonModifiers);
    // Order does not matter but repeats do, so a name with a doubled glyph does not match the
    // mask. Comparing pointers works because both lists point into the same table.
    const bool sameModifiers = std::is_permutation(named.begin(), named.end(), present.begin(), present.end());
    // On a match the name's own order is kept, so "⌘⇧K" gives "Super+Shift+K" although the table
    // puts shift first. Otherwise the mask decides. A name with no label left, such as an empty
    // one, gets its label from the key code without a layout.
    return words(sameModifiers ? named : present) + (label.isEmpty() ? desktopKeyLabel(keyCode) : desktopLabelOf(label));
}

QString keyLabel(quint32 keyCode, const KeyboardLayout* layout)
{
    const auto& special = specialKeys();
    if (auto it = special.find(keyCode); it != special.end())
        return it->second;
    // Asked before the standard table, so that the label follows the layout where one is given and
    // the call is on the main thread.
    if (auto text = layoutCharacter(keyCode, layout))
        return text->toUpper();
    const auto& standard = standardKeys();
    if (auto it = standard.find(keyCode); it != standard.end())
        return it->second.toUpper();
    // Ensures that no code is left without a label: 200 gives "Key 200" when the layout has no
    // answer.
    return QStringLiteral("Key %1").arg(keyCode);
}

QString description(quint32 keyCode, quint32 carbonModifiers, const KeyboardLayout* layout)
{
    // The order must stay that of kModifiers. These names are stored and count in HotKeyShortcut
    // equality, so another order would make the same pair compare unequal to one saved earlier.
    QString text;
    if (carbonModifiers & CarbonModifier::control)
        text += QStringLiteral("⌃");
    if (carbonModifiers & CarbonModifier::option)
        text += QStringLiteral("⌥");
    if (carbonModifiers & CarbonModifier::shift)
        text += QStringLiteral("⇧");
    if (carbonModifiers & CarbonModifier::command)
        text += QStringLiteral("⌘");
    return text + keyLabel(keyCode, layout);
}

bool isFunctionKey(quint32 keyCode) { return functionKeys().count(keyCode) != 0; }

// Translates bit by bit from the event's mask to the Carbon one. Other event flags are dropped, so
// they cannot disturb a comparison with a stored shortcut.
quint32 carbonModifiers(quint64 eventFlags)
{
    quint32 mods = 0;
    if (eventFlags & EventFlag::control)
        mods |= CarbonModifier::control;
    if (eventFlags & EventFlag::option)
        mods |= CarbonModifier::option;
    if (eventFlags & EventFlag::shift)
        mods |= CarbonModifier::shift;
    if (eventFlags & EventFlag::command)
        mods |= CarbonModifier::command;
    return mods;
}

} // namespace ambrellis::KeyNaming
