// Which wide vector instructions the processor has, found once at start-up, for the network's vector code.
#pragma once

namespace orvane::platform {

// 64-bit POSIX builds carry AVX2 and VNNI forms of the network code and pick
// them at run time. (Windows compilers do not align the stack for 32-byte
// spills, so those builds keep SSE2.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define ORVANE_WIDE_VECTORS 1

inline const bool CpuHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

inline const bool CpuHasVnni = [] {
    __builtin_cpu_init();
    return CpuHasAvx2 && __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512vnni") != 0;
}();
#endif

}  // namespace orvane::platform
