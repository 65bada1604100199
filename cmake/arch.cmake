# Instruction set of the whole build. The default is generic x86-64 (SSE2),
# with the network kernels chosen at run time; ORVANE_ARCH compiles every
# file for a newer level (x86-64-v3: AVX2, BMI2, POPCNT), which also turns on
# the hardware popcount. ORVANE_PEXT indexes the sliding attacks by PEXT:
# fast on Intel since Haswell and AMD since Zen 3, slow on Zen 1 and Zen 2.
set(ORVANE_ARCH "" CACHE STRING "Target processor level for -march (empty: generic x86-64)")
option(ORVANE_PEXT "Sliding-attack lookups by PEXT (needs BMI2 from ORVANE_ARCH)" OFF)
if(ORVANE_ARCH)
  # No fused multiply-add contraction: the portable logarithm and exponential
  # must round exactly as in the generic and 32-bit builds.
  add_compile_options(-march=${ORVANE_ARCH} -ffp-contract=off)
  message(STATUS "Instruction set: -march=${ORVANE_ARCH}")
endif()
if(ORVANE_PEXT)
  add_compile_definitions(ORVANE_PEXT)
  message(STATUS "Sliding-attack lookups: PEXT")
endif()
