/*
 * Holds the strings that AXElement requests take as plain QString, so the compiler cannot tell an
 * attribute from an action or a role. Each inline constant is one object across the program, and
 * copies share its characters.
 */
#pragma once

#include <QString>

namespace ambrellis::AXName {

// Accessibility attribute, role and action names, spelled once.
inline const QString children = QStringLiteral("AXChildren");
inline const QString closeButton = QStringLiteral("AXCloseButton");
inline const QString description = QStringLiteral("AXDescription");
inline const QString focused = QStringLiteral("AXFocused");
inline const QString main = QStringLiteral("AXMain");
inline const QString minimized = QStringLiteral("AXMinimized");
inline const QString position = QStringLiteral("AXPosition");
// Press and raise name actions, for performAction(); attributeValue() takes attribute names.
inline const QString press = QStringLiteral("AXPress");
inline const QString raise = QStringLiteral("AXRaise");
inline const QString role = QStringLiteral("AXRole");
inline const QString size = QStringLiteral("AXSize");
inline const QString subrole = QStringLiteral("AXSubrole");
inline const QString tabButton = QStringLiteral("AXTabButton");
inline const QString title = QStringLiteral("AXTitle");
inline const QString window = QStringLiteral("AXWindow");
inline const QString windows = QStringLiteral("AXWindows");

} // namespace ambrellis::AXName
