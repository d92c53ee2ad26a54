// Peak memory of whole runs: gemconv's depends on the width of the image, not its height or
// size; gemenc's on the rows the file holds, not the rows its header claims, for PNM and PNG.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "damaged_files.hpp"
#include "fixture.hpp"
#include "png/png_reader.hpp"
#include "png_builder.hpp"

namespace {

namespace fs = std::filesystem;

// Peak resident memory in KiB of a run of `program` (gemconv unless named) on `input`, output
// to /dev/null, as the small peak_rss launcher sees it: the least of five runs, since the
// shared libraries' pages a run happens to fault in vary by a hundred KiB or so from run to
// run, and only ever add; -1 unless every run ends with `status`.
long peak_memory_kib(const fs::path& dir, const std::string& input,
                     const std::string& program = GEMCONV_COMMAND, int status = 0) {
  const std::string command = "'" PEAK_RSS_BINARY "' " + program + " '" + input +
                              "' > /dev/null 2> '" + (dir / "rss").string() + "'";
  long least = -1;
  for (int run = 0; run < 5; ++run) {
    const int ended = std::system(command.c_str());
    if (!WIFEXITED(ended) || WEXITSTATUS(ended) != status) return -1;
    const std::string said = read_file(dir / "rss");  // the run's messages, then the figure
    const std::size_t last = said.find_last_of('\n', said.size() - 2);
    const long kib = std::stol(last == std::string::npos ? said : said.substr(last + 1));
    if (least < 0 || kib < least) least = kib;
  }
  return least;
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
  // figure must see them. The shared libraries' pages a run faults in move each figure by up to
  // some 200 KiB (the least of a few runs by less), hence the margin.
  EXPECT_GT(small, narrow + 64) << "KiB at width 8: " << narrow << ", at 32000: " << small;
  EXPECT_LE(tall, small + small / 20 + 256)
      << "KiB for 10 rows: " << small << ", for 30000: " << tall;
  fs::remove_all(dir);
}

TEST(Memory, GemencTakesMemoryForTheRowsThereAreNotTheRowsClaimed) {
  const fs::path dir = fs::temp_directory_path() / ("gemenc_memory_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // 32767 x 32767 claimed (1 GiB of indices), one byte there; and a picture of one pixel.
  const std::string huge = "P5 32767 32767 255\n";
  bytes claimed(huge.begin(), huge.end());
  claimed.push_back(0);
  write_file(dir / "huge.pgm", claimed);
  const std::string tiny = "P5 1 1 255\n";
  bytes one(tiny.begin(), tiny.end());
  one.push_back(0);
  write_file(dir / "tiny.pgm", one);
  const long small = peak_memory_kib(dir, (dir / "tiny.pgm").string(), GEMENC_COMMAND);
  const long cut = peak_memory_kib(dir, (dir / "huge.pgm").string(), GEMENC_COMMAND, 1);
  ASSERT_GT(small, 0);
  ASSERT_GT(cut, 0) << "huge.pgm did not end with status 1";
  // Rows of 32767 bytes read in chunks of four: a few hundred KiB at most beside the program.
  EXPECT_LE(cut, small + 1024) << "KiB for one pixel: " << small << ", for the cut raster: " << cut;
  fs::remove_all(dir);
}

TEST(Memory, GemencTakesMemoryForThePngDataThereIsNotTheSizeClaimed) {
  if (!png_reading_available()) GTEST_SKIP() << "this build reads no PNG";
  const fs::path dir = fs::temp_directory_path() / ("gemenc_png_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // 32767 x 32767 of 16-bit RGBA claimed (8 GiB decoded), 4 MiB of zero scan lines there, cut
  // inside the image data; for an interlaced file they are the first pass's first 128 rows,
  // which reach row 1016 of the image (260 MiB of it, kept in place).
  for (const int interlace : {0, 1}) {
    png_bytes file = png_start(32767, 32767, 16, 6, interlace);
    const png_bytes zlib = zlib_stored(png_bytes(std::size_t{4} << 20), true);
    put32(file, 0x7FFFFFFF);  // an IDAT chunk that is never finished
    file.insert(file.end(), {'I', 'D', 'A', 'T'});
    file.insert(file.end(), zlib.begin(), zlib.end());
    write_file(dir / ("claimed" + std::to_string(interlace) + ".png"), file);
  }
  write_file(dir / "tiny.png", png_start(1, 1, 8, 0, 0));
  const long small = peak_memory_kib(dir, (dir / "tiny.png").string(), GEMENC_COMMAND, 1);
  ASSERT_GT(small, 0) << "tiny.png did not end with status 1";
  for (const int interlace : {0, 1}) {
    const std::string name = "claimed" + std::to_string(interlace) + ".png";
    const long cut = peak_memory_kib(dir, (dir / name).string(), GEMENC_COMMAND, 1);
    ASSERT_GT(cut, 0) << name << " did not end with status 1";
    // The 4 MiB decoded and a row or two: not the rows they reach.
    EXPECT_LE(cut, small + 16 * 1024)
        << name << ": KiB for a header alone: " << small << ", for the cut image data: " << cut;
  }
  fs::remove_all(dir);
}

}  // namespace
