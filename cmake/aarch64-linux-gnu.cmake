# Cross-building for arm64 Debian (and Raspberry Pi OS) from an x86-64
# Debian with the arm64 architecture added: Debian's cross compiler, the
# arm64 libraries installed beside the native ones under their multiarch
# folders, and qemu-user to run what was built, for CTest and for the
# programs that the tests start themselves (see tests/denoise/tool_harness.cpp).
# `make test-arm64` installs the packages and uses this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The arm64 .pc files only, never the native ones.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# By absolute path: the tests' helpers hand it to execv, which searches no PATH.
find_program(MURMEX_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MURMEX_QEMU_AARCH64})
