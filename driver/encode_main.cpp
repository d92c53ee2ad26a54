// gemenc: writes a GEM raster image (.IMG) from one PNM image on standard output.
#include "driver/encode_run.hpp"
#include "driver/program.hpp"

int main(int argc, char** argv) {
  return program_main(argc, argv, run_gemenc);
}
