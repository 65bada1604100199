# Toolchain for the 32-bit Linux build: i686 with MMX and no SSE, linked with Debian's i386 libraries.
# The programs run natively on an x86-64 host, so this is not treated as a cross build.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(ORVANE_32BIT_FLAGS "-m32 -march=i686 -mmmx -mno-sse -mno-sse2")
set(CMAKE_C_FLAGS_INIT "${ORVANE_32BIT_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ORVANE_32BIT_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
add_compile_definitions(ORVANE_32BIT)

# libcurl and GoogleTest come from the i386 packages in the multiarch folders.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
