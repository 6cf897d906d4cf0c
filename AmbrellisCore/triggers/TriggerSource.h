#pragma once

namespace ambrellis {

// Where a trigger press came from: the trigger mouse button (button tap or raw HID
// monitor) or the keyboard shortcut (overlay tap or global hot key).
enum class TriggerSource { mouse, keyboard };

} // namespace ambrellis
