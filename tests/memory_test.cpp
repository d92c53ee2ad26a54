// Peak memory of whole runs: it depends on the width of the image, not its height or size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "damaged_files.hpp"
#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;

// Peak resident memory in KiB of one gemconv run on `input`, output to /dev/null, as the
// small peak_rss launcher sees it.
long peak_memory_kib(const fs::path& dir, const std::string& input) {
  const std::string command = "'" PEAK_RSS_BINARY "' " GEMCONV_COMMAND " '" + input +
                              "' > /dev/null 2> '" + (dir / "rss").string() + "'";
  if (std::system(command.c_str()) != 0) return -1;
  return std::stol(read_file(dir / "rss"));
}

TEST(Memory, GrowsWithWidthNotWithHeightOrInput) {
  const fs::path dir = fs::temp_directory_path() / ("gemconv_memory_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The same four-plane line 10 and 30000 times (every line in the file), at two widths.
  for (const int width : {8, 32000}) {
    for (const int height : {10, 30000}) {
      gem g = header(4, width, height);
      for (int row = 0; row < height; ++row) full_line(g, 4, width);
      write_file(dir / (std::to_string(width) + "x" + std::to_string(height) + ".img"), g.data);
    }
  }
  const long narrow = peak_memory_kib(dir, (dir / "8x30000.img").string());
  const long small = peak_memory_kib(dir, (dir / "32000x10.img").string());
  const long tall = peak_memory_kib(dir, (dir / "32000x30000.img").string());
  ASSERT_GT(narrow, 0);
  // The row buffers of a 32000-pixel line take some 300 KiB more than those of an 8-pixel one: the
  // figure must see them.
  EXPECT_GT(small, narrow + 128) << "KiB at width 8: " << narrow << ", at 32000: " << small;
  EXPECT_LE(tall, small + small / 20 + 256)
      << "KiB for 10 rows: " << small << ", for 30000: " << tall;
  fs::remove_all(dir);
}

}  // namespace
