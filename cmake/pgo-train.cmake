# Training run of the profile-guided build, called by the build as a script:
# builds the instrumented program in TRAIN_DIR, clears the old counters in
# PROFILE_DIR, runs bench at DEPTH on one thread (through EMULATOR when it is
# set, for a cross build) and touches PROFILE_ID and STAMP.
set(toolchain "")
if(TOOLCHAIN)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
if(PREFIX_PATH)
  list(APPEND toolchain "-DCMAKE_PREFIX_PATH=${PREFIX_PATH}")
endif()
if(NOT PROGRAM)
  set(PROGRAM orvane)
endif()
file(REMOVE_RECURSE ${PROFILE_DIR})
file(MAKE_DIRECTORY ${PROFILE_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${TRAIN_DIR} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Release ${toolchain} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${C}
    -DORVANE_PGO=OFF -DORVANE_LTO=OFF -DORVANE_TESTS=OFF -DORVANE_TOOLS=OFF
    -DORVANE_PGO_STAGE=generate -DORVANE_PGO_PROFILE_DIR=${PROFILE_DIR}
    -DORVANE_ARCH=${ARCH} -DORVANE_PEXT=${PEXT}
  OUTPUT_QUIET
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the instrumented build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${TRAIN_DIR} --target orvane --parallel ${JOBS}
  OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the instrumented program failed")
endif()
# The emulator may be a command with arguments (a list).
execute_process(COMMAND ${EMULATOR} ${TRAIN_DIR}/${PROGRAM} bench 16 1 ${DEPTH}
  OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the training bench failed")
endif()
file(TOUCH ${PROFILE_ID})
file(TOUCH ${STAMP})
