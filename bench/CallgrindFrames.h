#pragma once

// Under valgrind --tool=callgrind --collect-atstart=no, only the frames a benchmark
// marks with a CountedFrame are counted: a first frame's benchmark repeats its setup
// on every run, and the frames after a run's first are the steady figure. The
// "countedFrames" counter says how many the process counted so far (all runs), so
// the profile's total over it is the instructions of one frame.

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define AMBRELLIS_BENCH_TOGGLE_COLLECT CALLGRIND_TOGGLE_COLLECT
#else
#define AMBRELLIS_BENCH_TOGGLE_COLLECT
#endif

namespace ambrellis::bench {

inline int& countedFrames()
{
    static int n = 0;
    return n;
}

class CountedFrame {
public:
    explicit CountedFrame(bool counts) : counts_(counts)
    {
        if (counts_) {
            ++countedFrames();
            AMBRELLIS_BENCH_TOGGLE_COLLECT;
        }
    }
    ~CountedFrame()
    {
        if (counts_)
            AMBRELLIS_BENCH_TOGGLE_COLLECT;
    }
    CountedFrame(const CountedFrame&) = delete;
    CountedFrame& operator=(const CountedFrame&) = delete;

private:
    bool counts_;
};

} // namespace ambrellis::bench
