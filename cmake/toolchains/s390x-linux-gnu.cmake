# Big-endian s390x Linux (g++-s390x-linux-gnu), tested under qemu-s390x.
set(CROSS_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
