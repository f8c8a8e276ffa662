# The phone's recipe for this machine: every library linked statically and
# the same minimal libcurl with c-ares, so that the phone configuration's
# memory and instructions can be measured natively.
#   VANDRELL_CURL_PREFIX  the static libcurl that scripts/build-phone --host builds
#   VANDRELL_QRENCODE_PREFIX  the static libqrencode it builds
set(CMAKE_C_COMPILER gcc-12)
set(CMAKE_CXX_COMPILER g++-12)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANDRELL_CURL_PREFIX VANDRELL_QRENCODE_PREFIX)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_PREFIX_PATH ${VANDRELL_CURL_PREFIX} ${VANDRELL_QRENCODE_PREFIX})
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
set(ENV{PKG_CONFIG_PATH} ${VANDRELL_CURL_PREFIX}/lib/pkgconfig)
set(VANDRELL_FULLY_STATIC ON)
