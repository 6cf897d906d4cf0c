#pragma once

namespace ambrellis {

// Makes the content windows' accessibility elements visible to assistive
// technology through Qt's accessibility interfaces. Call once, after the
// application object exists; calling again does nothing.
void installContentAccessibility();

} // namespace ambrellis
