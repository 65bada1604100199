# Link-time and profile-guided optimisation of the Release program.
#
# ORVANE_LTO compiles the engine libraries with link-time information (fat
# objects, so the tests and tools still link the ordinary code quickly) and
# links the program with it. ORVANE_PGO first builds an instrumented program
# in <build>/pgo-train, runs a short bench with it, and compiles the engine
# libraries with the profile it leaves in <build>/pgo-profile. Both fall back
# to a plain build, with a message, when the compiler cannot do them.
#
# orvane_optimise_engine(<program> <library>...) applies them.

set(ORVANE_PGO_BENCH_DEPTH 9 CACHE STRING "Bench depth of the training run for the profile-guided build")
set(ORVANE_PGO_JOBS 4 CACHE STRING "Parallel jobs of the instrumented build")
# Set by the outer build on the instrumented one; never by hand.
set(ORVANE_PGO_STAGE "" CACHE INTERNAL "generate: this tree is the instrumented build of a profile-guided build")

set(orvane_optimising OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(orvane_optimising ON)
endif()
option(ORVANE_LTO "Link-time optimisation of the Release program" ${orvane_optimising})
option(ORVANE_PGO "Profile-guided optimisation of the Release program, trained on bench" ${orvane_optimising})
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR ORVANE_SANITIZE OR ORVANE_FUZZ)
  set(ORVANE_LTO OFF)
  set(ORVANE_PGO OFF)
endif()

set(orvane_lto_ok OFF)
if(ORVANE_LTO AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT orvane_lto_ok OUTPUT orvane_lto_output LANGUAGES CXX)
  if(NOT orvane_lto_ok)
    message(STATUS "Link-time optimisation not available, plain build: ${orvane_lto_output}")
  endif()
elseif(ORVANE_LTO)
  message(STATUS "Link-time optimisation is set up for GCC only, plain build")
endif()

# The profile needs a program that runs here: a cross build is trained under
# CMAKE_CROSSCOMPILING_EMULATOR (wine for the Windows builds) when one is
# given, and stays plain otherwise.
set(orvane_pgo_ok OFF)
set(orvane_pgo_runs_here ON)
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(orvane_pgo_runs_here OFF)
endif()
if(ORVANE_PGO AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND orvane_pgo_runs_here
   AND NOT CMAKE_CXX_COMPILER_VERSION VERSION_LESS 11)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-fprofile-generate -fprofile-update=prefer-atomic")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-fprofile-generate")
  check_cxx_source_compiles("int main() { return 0; }" ORVANE_HAVE_PROFILE_GENERATE)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  set(orvane_pgo_ok ${ORVANE_HAVE_PROFILE_GENERATE})
endif()
if(ORVANE_PGO AND NOT orvane_pgo_ok)
  message(STATUS "Profile-guided optimisation not available (needs GCC 11 or later, and a cross build needs "
                 "CMAKE_CROSSCOMPILING_EMULATOR), plain build")
endif()

function(orvane_optimise_engine program)
  set(libraries ${ARGN})
  if(ORVANE_PGO_STAGE STREQUAL "generate")
    # The instrumented build: counters written under the outer build's profile
    # folder, named by the object path relative to this tree.
    foreach(target ${program} ${libraries})
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:
        -fprofile-generate=${ORVANE_PGO_PROFILE_DIR} -fprofile-update=prefer-atomic
        -fprofile-prefix-path=${CMAKE_BINARY_DIR}>)
    endforeach()
    target_link_options(${program} PRIVATE -fprofile-generate)
    return()
  endif()

  if(orvane_lto_ok)
    foreach(target ${program} ${libraries})
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-flto=auto -ffat-lto-objects>)
    endforeach()
    target_link_options(${program} PRIVATE -flto=auto)
    message(STATUS "Link-time optimisation: on")
  endif()

  if(orvane_pgo_ok)
    set(profile_dir ${CMAKE_BINARY_DIR}/pgo-profile)
    set(train_dir ${CMAKE_BINARY_DIR}/pgo-train)
    set(stamp ${CMAKE_BINARY_DIR}/pgo-profile.stamp)
    # The profile is taken again whenever a source of the program changes.
    set(inputs ${CMAKE_SOURCE_DIR}/CMakeLists.txt ${CMAKE_SOURCE_DIR}/cmake/optimise.cmake
               ${CMAKE_SOURCE_DIR}/cmake/pgo-train.cmake ${ORVANE_NETWORK_FILE})
    foreach(target ${program} ${libraries})
      get_target_property(sources ${target} SOURCES)
      list(APPEND inputs ${sources})
    endforeach()
    foreach(dir platform board eval nnue tablebases learning livebook search uci)
      file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.h)
      list(APPEND inputs ${headers})
    endforeach()
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND}
        -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DTRAIN_DIR=${train_dir} -DPROFILE_DIR=${profile_dir}
        -DSTAMP=${stamp} -DPROFILE_ID=${CMAKE_BINARY_DIR}/pgo-profile.id -DDEPTH=${ORVANE_PGO_BENCH_DEPTH} -DJOBS=${ORVANE_PGO_JOBS}
        -DCXX=${CMAKE_CXX_COMPILER} -DC=${CMAKE_C_COMPILER}
        -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE} -DGENERATOR=${CMAKE_GENERATOR} -DARCH=${ORVANE_ARCH} -DPEXT=${ORVANE_PEXT}
        "-DPREFIX_PATH=${CMAKE_PREFIX_PATH}" "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
        -DPROGRAM=orvane${CMAKE_EXECUTABLE_SUFFIX}
        -P ${CMAKE_SOURCE_DIR}/cmake/pgo-train.cmake
      DEPENDS ${inputs}
      COMMENT "Training the profile of the profile-guided build (bench, depth ${ORVANE_PGO_BENCH_DEPTH})"
      VERBATIM)
    add_custom_target(orvane_profile DEPENDS ${stamp})
    # The objects depend on a file the training rewrites but no rule names, so
    # that only orvane_profile runs the training; the libraries are built after
    # it and see the new time (make generators read it when they get there).
    set(profile_id ${CMAKE_BINARY_DIR}/pgo-profile.id)
    if(NOT EXISTS ${profile_id})
      file(TOUCH ${profile_id})
    endif()
    foreach(target ${program} ${libraries})
      add_dependencies(${target} orvane_profile)
      # A missing profile is normal for code the bench never reaches. With a
      # profile GCC also unrolls and peels loops and duplicates block tails:
      # that makes the program's code a quarter larger, its hottest functions
      # a fifth, and the search slower than without the profile
      # (docs/speed.md), so those three stay off.
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:
        -fprofile-use=${profile_dir} -fprofile-partial-training
        -fno-unroll-loops -fno-peel-loops -fno-tracer
        -fprofile-prefix-path=${CMAKE_BINARY_DIR} -Wno-missing-profile>)
      get_target_property(sources ${target} SOURCES)
      set_property(SOURCE ${sources} APPEND PROPERTY OBJECT_DEPENDS ${profile_id})
    endforeach()
    message(STATUS "Profile-guided optimisation: on (bench depth ${ORVANE_PGO_BENCH_DEPTH})")
  endif()
endfunction()
