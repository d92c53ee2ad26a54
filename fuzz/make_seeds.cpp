// Writes the seed corpus: every damaged file of the test table, a few small valid images and two
// long ones near the fuzzer's 64 KiB limit (wide lines, many rows), each with an options byte
// appended (bit 0 -debug, bit 1 -plain, bit 2 through a descriptor, bit 3 -palette, bit 4 -png),
// and a few small PNGs for gemenc's target, into the folder named.
#include <filesystem>
#include <fstream>

#include "damaged_files.hpp"
#include "png_builder.hpp"

namespace {

// `rows` scan lines of `planes` planes `width` wide, each plane line noise in bit strings.
gem noise(int planes, int width, int rows) {
  gem g = header(planes, width, rows);
  std::uint32_t seed = 99;
  for (int line = 0; line < rows * planes; ++line) {
    for (int left = (width + 7) / 8; left > 0; left -= 255) {
      const int count = left < 255 ? left : 255;
      g.raw({0x80, count});
      for (int i = 0; i < count; ++i)
        g.raw({static_cast<int>((seed = seed * 1103515245u + 12345u) >> 24)});
    }
  }
  return g;
}

// A PNG for gemenc's fuzz target: the header's fields, the chunks before the image data, and
// the filtered rows (filter bytes included), stored uncompressed in one zlib stream. Its
// first byte (odd) has the target hand the rest to gemenc as it is.
bytes png_seed(std::uint32_t width, std::uint32_t height, int depth, int colour_type, int interlace,
               const std::vector<std::pair<const char*, bytes>>& chunks, const bytes& rows) {
  bytes out = png_start(width, height, depth, colour_type, interlace);
  for (const auto& [type, data] : chunks) put_chunk(out, type, data);
  put_chunk(out, "IDAT", zlib_stored(rows));
  put_chunk(out, "IEND", {});
  out.insert(out.begin(), 1);
  return out;
}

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
  for (const damaged_file& f : damaged_files()) {
    for (const int options : {0, 16}) write_seed(folder, f.name, f.content, options);
  }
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
    for (const int options : {0, 1, 2, 6, 16, 17})
      write_seed(folder, "valid_" + std::to_string(n), g.data, options);
    ++n;
  }
  // Stored palettes for -palette: two planes, and eight with a repeat in the last plane.
  std::vector<int> colours(3 * 256);
  for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<int>(i * 13 % 1001);
  gem two = ximg_header(2, 12, 2, std::vector<int>(colours.begin(), colours.begin() + 12));
  two.bits({0xF0, 0x0F}).solid(0x82).repeat(2).pattern(2, {0x3C}).solid(0x02);
  gem eight = ximg_header(8, 16, 3, colours, 1);
  for (int plane = 0; plane < 7; ++plane) eight.solid(0x82);
  eight.repeat(3).bits({0xAA, 0x55});
  for (const int options : {8, 10, 12, 16, 20}) {
    write_seed(folder, "palette_two_planes", two.data, options);
    write_seed(folder, "palette_eight_planes", eight.data, options);
  }
  // True colour: every record kind in a line of 3 x 16 bytes, a repeat, a cut in the last line.
  gem true_colour = true_colour_header(13, 5);
  true_colour.pattern(6, {0xA0, 0xA1, 0xA2}).bits({1, 2, 3}).pattern(6, {4, 5, 6}).solid(0x09);
  true_colour.repeat(2).solid(0xB0).pattern(16, {7, 8, 9});
  true_colour.bits({9, 10, 11});
  for (const int options : {8, 10, 12, 16, 20, 0}) {
    write_seed(folder, "true_colour", true_colour.data, options);
  }
  // For fuzz_api, whose bit 6 makes the PNG's write fail partway (beside 1 a trace, 2 -square, 4
  // padded rows, 8 the classic reading); fuzz_convert reads bits 0 to 5 alone.
  for (const int options : {64, 70, 75}) {
    for (std::size_t i = 0; i < std::size(valid); ++i) {
      write_seed(folder, "api_valid_" + std::to_string(i), valid[i].data, options);
    }
    write_seed(folder, "api_palette_eight_planes", eight.data, options);
    write_seed(folder, "api_true_colour", true_colour.data, options);
  }
  write_seed(folder, "long_colour_noise", noise(4, 2000, 30).data, 4);
  write_seed(folder, "long_colour_noise", noise(4, 2000, 30).data, 16);
  write_seed(folder, "long_wide_mono_noise", noise(1, 32000, 15).data, 2);
  // PNG for gemenc: RGBA with every filter, a palette of two bits with tRNS and pHYs, 16-bit
  // grey and alpha interlaced (Adam7 over 3 x 3: passes 1, 4, 5, 6 and 7 hold pixels).
  write_seed(folder, "png_rgba",
             png_seed(2, 5, 8, 6, 0, {},
                      {0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 9, 9, 9, 0, 1, 1, 1, 1,   2,   1,   2,   3, 4,
                       5, 6, 7, 8, 3, 9, 8, 7, 6, 5, 4, 3, 2, 4, 0, 0, 0, 255, 255, 255, 255, 0}),
             0);
  write_seed(folder, "png_palette_trns_phys",
             png_seed(5, 2, 2, 3, 0,
                      {{"pHYs", {0, 0, 11, 137, 0, 0, 11, 137, 1}},
                       {"PLTE", {0, 0, 0, 255, 0, 0, 0, 0, 255, 250, 250, 250}},
                       {"tRNS", {255, 0, 128}}},
                      {0, 0x1B, 0x40, 0, 0xE4, 0x00}),
             0);
  bytes adam7;
  for (const int pixels : {1, 1, 2, 1, 1, 3}) {  // the rows of passes 1, 4, 5, 6 (two), 7
    adam7.push_back(0);
    for (int i = 0; i < pixels * 4; ++i) adam7.push_back(static_cast<std::uint8_t>(i * 37));
  }
  write_seed(folder, "png_adam7_grey_alpha16", png_seed(3, 3, 16, 4, 1, {}, adam7), 0);
  return 0;
}
