#pragma once

namespace ambrellis {

// The program idles in the tray for days and draws large pictures in bursts. glibc's
// defaults suit neither: each of the many worker threads would get its own arena,
// and freeing the desktop's capture would raise the mapping and trimming thresholds
// so that later pictures stay in the heap after they are freed. Two arenas, and
// every picture above 128 KiB mapped on its own and returned when freed (so its
// first touch costs page faults: drawing keeps large scratch pictures few).
// Called first thing in main(), by the program and by the benchmarks alike.
void tuneAllocator();

} // namespace ambrellis
