# Toolchain for the 32-bit Windows build: MinGW-w64 with POSIX threads, i686 with MMX and no SSE, static runtime libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ORVANE_MINGW_TRIPLET i686-w64-mingw32)
set(ORVANE_MINGW_FLAGS "-march=i686 -mmmx -mno-sse -mno-sse2")
add_compile_definitions(ORVANE_32BIT)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
# The whole 4 GiB address space on 64-bit Windows, so that the largest
# "Hash" (2048 MiB) can be allocated.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--large-address-aware")
