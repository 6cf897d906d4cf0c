/*
 * Hands the call straight to QApplication and keeps no state.
 */
#include "platform/linux/qt/QtSystemSound.h"

#include <QApplication>

namespace ambrellis {

void QtSystemSound::beep() { QApplication::beep(); }

} // namespace ambrellis
