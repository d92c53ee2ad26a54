// gemconv: converts one GEM raster image (.IMG) to PNM on standard output.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "kovrin/kovrin.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> words = pm_utf8args(argc, argv);
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  return run_gemconv(static_cast<int>(words.size()), args.data(), stdin, stdout, stderr);
}
