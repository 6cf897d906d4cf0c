#pragma once

namespace ambrellis {

// The program idles in the tray for days and its workers come and go in bursts:
// glibc would give each of the many worker threads an arena of its own, each keeping
// what it once held. Two arenas. The mapping and trimming thresholds stay glibc's
// own: fixed low, every large picture would be a fresh mapping, and a presentation
// took twice the page faults.
// Called first thing in main(), by the program and by the benchmarks alike.
void tuneAllocator();

} // namespace ambrellis
