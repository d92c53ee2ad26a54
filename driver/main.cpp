// gemconv: converts one GEM raster image (.IMG, one or four planes) to PNM on standard output.
// On POSIX systems every stream is already binary: bytes pass unchanged.
#include <cstdio>

#include "driver/run.hpp"

int main(int argc, char** argv) {
  return run_gemconv(argc, argv, stdin, stdout, stderr);
}
