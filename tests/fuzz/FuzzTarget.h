// Fuzz targets: one function per parser that takes arbitrary bytes and must
// end in an error or a result, never in a crash or an out-of-bounds access.
//
// QUIRAVEL_FUZZ_TARGET(name) { ... } defines a target. In the fuzzing build
// (`make fuzz`, clang with -fsanitize=fuzzer) each harness file is its own
// libFuzzer program; in the ordinary build the targets register themselves
// and FuzzReplayTest feeds them every file of tests/fuzz/corpus/<name>/, so a
// crash once found stays fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace quiravel {
namespace fuzz {

using Target = void (*)(const uint8_t* data, size_t size);

inline std::map<std::string, Target>& targets() {
    static std::map<std::string, Target> t;
    return t;
}

struct Registration {
    Registration(const char* name, Target t) { targets()[name] = t; }
};

} // namespace fuzz
} // namespace quiravel

#ifdef QUIRAVEL_LIBFUZZER
#define QUIRAVEL_FUZZ_TARGET(name)                                                                           \
    static void qvFuzz_##name(const uint8_t* data, size_t size);                                             \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {                                \
        qvFuzz_##name(data, size);                                                                           \
        return 0;                                                                                            \
    }                                                                                                        \
    static void qvFuzz_##name(const uint8_t* data, size_t size)
#else
#define QUIRAVEL_FUZZ_TARGET(name)                                                                           \
    static void qvFuzz_##name(const uint8_t* data, size_t size);                                             \
    static ::quiravel::fuzz::Registration qvFuzzRegistration_##name(#name, qvFuzz_##name);                   \
    static void qvFuzz_##name(const uint8_t* data, size_t size)
#endif
