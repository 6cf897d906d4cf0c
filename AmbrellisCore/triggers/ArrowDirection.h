/*
 * Defines the four arrow directions as a scoped enumeration type.
 */
#pragma once

namespace ambrellis {

enum class ArrowDirection { left, right, up, down };

} // namespace ambrellis
