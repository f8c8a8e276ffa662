# Cross build for the phone: ARMv7 Cortex-A8 with NEON, softfp float ABI
# (Debian's armel ABI; hard-float objects cannot run there), every library
# linked statically from the sysroot that scripts/build-phone unpacks.
#   VANDRELL_SYSROOT      the unpacked Debian armel packages
#   VANDRELL_CURL_PREFIX  the static libcurl built for it
#   VANDRELL_QRENCODE_PREFIX  the static libqrencode built for it
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc-12)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++-12)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANDRELL_SYSROOT VANDRELL_CURL_PREFIX
                                           VANDRELL_QRENCODE_PREFIX)

set(CMAKE_SYSROOT ${VANDRELL_SYSROOT})
set(_libdir ${VANDRELL_SYSROOT}/usr/lib/arm-linux-gnueabi)
# -Wno-psabi: hundreds of notes that GCC 7 changed the passing of some
# types, which concerns nobody linking only objects of one compiler.
set(CMAKE_CXX_FLAGS_INIT
    "-march=armv7-a -mtune=cortex-a8 -mfpu=neon -mfloat-abi=softfp -mthumb -Wno-psabi")
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mtune=cortex-a8 -mfpu=neon -mfloat-abi=softfp -mthumb")
# The cross compiler's own glibc comes first otherwise, an older copy
# without Debian's later fixes. libcrypto's 64-bit atomics need libatomic.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -B${_libdir} -L${_libdir}")
set(CMAKE_CXX_STANDARD_LIBRARIES "-latomic")

set(CMAKE_FIND_ROOT_PATH ${VANDRELL_CURL_PREFIX} ${VANDRELL_QRENCODE_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${VANDRELL_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} "${_libdir}/pkgconfig:${VANDRELL_SYSROOT}/usr/share/pkgconfig")
set(VANDRELL_FULLY_STATIC ON)

# Programs built here run under user-mode qemu on the build machine (the
# trust-anchor generator, the tests), with the phone's kernel version
# reported so that libraries take the paths they take there.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -r 2.6.32 -L ${VANDRELL_SYSROOT})
