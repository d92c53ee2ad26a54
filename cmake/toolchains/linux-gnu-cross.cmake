# Linux on another processor with Debian's cross compilers; tests run under qemu-user. The
# file that includes this one sets CROSS_ARCH (aarch64, s390x, ...).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CROSS_ARCH})
set(CMAKE_C_COMPILER ${CROSS_ARCH}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_ARCH}-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_ARCH}-linux-gnu)
# zlib and libspng for the target: Debian's zlib1g-dev, zlib1g, libspng-dev and libspng0 of its
# architecture unpacked (dpkg -x) into GEMCONV_ZLIB_ROOT, as .ci/run does, and beside them
# libjpeg62-turbo(-dev) and libgif(7, -dev), found and loaded as libspng is. zlib is linked
# statically; libspng, which Debian ships only as a shared library, is found at run time (under
# qemu, whose -L root does not hold it) through the programs' RPATH into that folder, which
# also gives libspng its own libz.so.1 (an RPATH, unlike a RUNPATH, serves the libraries' own
# dependencies too).
if(GEMCONV_ZLIB_ROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${GEMCONV_ZLIB_ROOT})
  set(ZLIB_USE_STATIC_LIBS ON)
  set(CMAKE_BUILD_RPATH ${GEMCONV_ZLIB_ROOT}/usr/lib/${CROSS_ARCH}-linux-gnu
                        ${GEMCONV_ZLIB_ROOT}/lib/${CROSS_ARCH}-linux-gnu)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--disable-new-dtags -Wl,-rpath-link,${GEMCONV_ZLIB_ROOT}/lib/${CROSS_ARCH}-linux-gnu")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CROSS_ARCH} -L /usr/${CROSS_ARCH}-linux-gnu)
