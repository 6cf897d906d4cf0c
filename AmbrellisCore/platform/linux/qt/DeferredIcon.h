#pragma once

#include <QIcon>

#include <functional>

namespace ambrellis {

// An icon made (looked up in the theme, decoded) when something first asks for its
// pixels, once for all its copies. Asking whether it is null does not make it.
QIcon deferredIcon(std::function<QIcon()> make);

} // namespace ambrellis
