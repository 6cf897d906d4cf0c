#pragma once

// A parser of outside input, driven with arbitrary bytes. Each file under targets/
// defines one with AMBRELLIS_FUZZ_TARGET(Name) { ... data, size ... }. Built with
// AMBRELLIS_FUZZ_MAIN it becomes libFuzzer's entry point (scripts/fuzz.sh); otherwise
// it registers itself with the regression suite, which replays corpus/<Name>/.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ambrellis::fuzz {

using Entry = void (*)(const std::uint8_t* data, std::size_t size);

struct Target {
    const char* name;
    Entry entry;
};

std::vector<Target>& targets();

struct Registration {
    Registration(const char* name, Entry entry) { targets().push_back({name, entry}); }
};

} // namespace ambrellis::fuzz

#ifdef AMBRELLIS_FUZZ_MAIN
#define AMBRELLIS_FUZZ_TARGET(name)                                                                                    \
    static void ambrellisFuzz_##name(const std::uint8_t*, std::size_t);                                                \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)                                  \
    {                                                                                                                  \
        ambrellisFuzz_##name(data, size);                                                                              \
        return 0;                                                                                                      \
    }                                                                                                                  \
    static void ambrellisFuzz_##name(const std::uint8_t* data, std::size_t size)
#else
#define AMBRELLIS_FUZZ_TARGET(name)                                                                                    \
    static void ambrellisFuzz_##name(const std::uint8_t*, std::size_t);                                                \
    static const ::ambrellis::fuzz::Registration ambrellisFuzzRegistration_##name(#name, &ambrellisFuzz_##name);       \
    static void ambrellisFuzz_##name(const std::uint8_t* data, std::size_t size)
#endif
