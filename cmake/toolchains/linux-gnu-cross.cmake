# Linux on another processor with Debian's cross compilers; tests run under qemu-user. The
# file that includes this one sets CROSS_ARCH (aarch64, s390x, ...).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CROSS_ARCH})
set(CMAKE_C_COMPILER ${CROSS_ARCH}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_ARCH}-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_ARCH}-linux-gnu)
# zlib for the target: Debian's zlib1g-dev and zlib1g of its architecture unpacked (dpkg -x)
# into GEMCONV_ZLIB_ROOT, as .ci/run does, and linked statically.
if(GEMCONV_ZLIB_ROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${GEMCONV_ZLIB_ROOT})
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CROSS_ARCH} -L /usr/${CROSS_ARCH}-linux-gnu)
