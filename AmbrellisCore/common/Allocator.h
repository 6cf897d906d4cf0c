#pragma once

namespace ambrellis {

// The program idles in the tray for days and its workers come and go in bursts:
// glibc would give each of the many worker threads an arena of its own, each keeping
// what it once held. Two arenas. The mapping and trimming thresholds stay glibc's
// own: fixed low, every large picture would be a fresh mapping, and a presentation
// took twice the page faults.
// Called first thing in main(), by the program and by the benchmarks alike.
void tuneAllocator();

// How long what a hidden overlay keeps only for a quick next showing outlives the
// hide, in seconds: 30, or AMBRELLIS_HIDDEN_KEEP_SECONDS when that is a number from 0
// to a day (the latency script stands in for long pauses between presses with it).
double hiddenKeepSeconds();

} // namespace ambrellis
