# clang with LLVM's libc++, the compiler and standard library of macOS and the BSDs, on this
# system (Debian's clang and libc++-dev); GoogleTest is built from its sources against it.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -stdlib=libc++)
