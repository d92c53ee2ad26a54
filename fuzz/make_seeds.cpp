// Writes the seed corpus: every damaged file of the test table and a few valid images, each
// with an options byte appended (0: none, 1: -debug, 2: -plain), into the folder named.
#include <filesystem>
#include <fstream>

#include "damaged_files.hpp"

namespace {

void write_seed(const std::filesystem::path& folder, std::string name, bytes content, int options) {
  for (char& c : name) {
    if (c == ' ' || c == ',') c = '_';
  }
  content.push_back(static_cast<std::uint8_t>(options));
  std::ofstream(folder / (name + "." + std::to_string(options)), std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()),
             static_cast<std::streamsize>(content.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  for (const damaged_file& f : damaged_files()) write_seed(folder, f.name, f.content, 0);
  const gem valid[] = {
      header(1, 10, 2).bits({0xF0, 0x0F}).repeat(1).solid(0x82),
      header(4, 16, 2, 2)
          .pattern(1, {0xAA, 0x55})
          .solid(0x82)
          .bits({1, 2})
          .repeat(1)
          .solid(0x02)
          .solid(0x82)
          .solid(0x82)
          .solid(0x82)
          .solid(0x82),
      header(1, 9, 3, 1, 10).repeat(3).pattern(2, {0x3C}),
  };
  int n = 0;
  for (const gem& g : valid) {
    for (const int options : {0, 1, 2})
      write_seed(folder, "valid_" + std::to_string(n), g.data, options);
    ++n;
  }
  return 0;
}
