# Instruction set of the whole build. The default is generic x86-64 (SSE2),
# with the network kernels chosen at run time; ORVANE_ARCH compiles every
# file for a newer level (x86-64-v3: AVX2, BMI2, POPCNT), which also turns on
# the hardware popcount. ORVANE_PEXT indexes the sliding attacks by PEXT:
# fast on Intel since Haswell and AMD since Zen 3, slow on Zen 1 and Zen 2.
# ORVANE_ARCH=native builds for the processor that compiles; PEXT is then
# taken by default where that processor has it fast.
set(ORVANE_ARCH "" CACHE STRING "Target processor level for -march (empty: generic x86-64)")

# True when this machine's processor has BMI2 and a fast PEXT: Intel, and AMD
# from Zen 3 (family 0x19) on; Zen 1 and Zen 2 (0x17) and older AMD families
# take microcode loops for it.
function(orvane_fast_pext_here result)
  set(fast OFF)
  if(EXISTS /proc/cpuinfo)
    file(STRINGS /proc/cpuinfo vendor REGEX "^vendor_id" LIMIT_COUNT 1)
    file(STRINGS /proc/cpuinfo family REGEX "^cpu family" LIMIT_COUNT 1)
    file(STRINGS /proc/cpuinfo flags REGEX "^flags" LIMIT_COUNT 1)
    string(REGEX REPLACE "[^0-9]" "" family "${family}")
    if(flags MATCHES " bmi2( |$)")
      if(vendor MATCHES "GenuineIntel")
        set(fast ON)
      elseif(vendor MATCHES "AuthenticAMD" AND family GREATER_EQUAL 25)
        set(fast ON)
      endif()
    endif()
  endif()
  set(${result} ${fast} PARENT_SCOPE)
endfunction()

set(orvane_pext_default OFF)
if(ORVANE_ARCH STREQUAL "native" AND NOT DEFINED ORVANE_PEXT)
  orvane_fast_pext_here(orvane_pext_default)
endif()
option(ORVANE_PEXT "Sliding-attack lookups by PEXT (needs BMI2 from ORVANE_ARCH)" ${orvane_pext_default})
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
