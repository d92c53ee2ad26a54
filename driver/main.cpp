// gemconv: converts one GEM raster image (.IMG) to PNM or PNG on standard output, or many
// into a folder.
#include "driver/program.hpp"
#include "driver/run.hpp"

int main(int argc, char** argv) {
  return program_main(argc, argv, run_gemconv);
}
