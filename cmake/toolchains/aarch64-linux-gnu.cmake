# 64-bit ARM Linux (g++-aarch64-linux-gnu), tested under qemu-aarch64.
set(CROSS_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
