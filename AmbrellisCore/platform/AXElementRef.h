#pragma once

#include <memory>

namespace ambrellis {

// An Accessibility element of another application. Cards and caches hold it by
// shared reference; the platform layer defines what it can do.
class AXElement;
using AXElementRef = std::shared_ptr<AXElement>;

} // namespace ambrellis
