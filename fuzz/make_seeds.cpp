// Writes the seed corpus: every damaged file of the test table, a few small valid images, a
// small file of each kind of GEM file the stored reading tells apart with a few cut or clipped,
// and two long ones near the fuzzer's 64 KiB limit (wide lines, many rows), each with an
// options byte appended (bit 0 -debug, bit 1 -plain, bit 2 through a descriptor, bit 3
// -palette, bit 4 -png, bit 5 -json or -info), and a few small PNGs for gemenc's target, into
// the folder named.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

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

// A header of the words given, as stored, for the kinds that a plain header() cannot make.
gem words(std::initializer_list<int> values) {
  gem g;
  for (const int v : values) g.word(v);
  return g;
}

constexpr int TAG_XI = 'X' << 8 | 'I', TAG_MG = 'M' << 8 | 'G', TAG_TI = 'T' << 8 | 'I',
              TAG_ST = 'S' << 8 | 'T', TAG_TT = 'T' << 8 | 'T';

// A small valid file of each kind the stored reading tells apart, and a few damaged ones, each
// named by what it holds.
std::vector<std::pair<std::string, gem>> kinds() {
  std::vector<std::pair<std::string, gem>> out;
  // 24-plane XIMG, 20 pixels wide: lines of 3 x 24 bytes (rounded to 8), or of 3 x 32 (to 16),
  // each a pattern run of red and a solid run of padding; the last line a repeat.
  const auto chunky24 = [](int padding) {
    gem g = words({1, 11, 24, 3, 85, 85, 20, 3, TAG_XI, TAG_MG, 0});
    g.pattern(20, {0xFF, 0, 0}).solid(padding);
    g.repeat(2).pattern(10, {0, 0x80, 0xFF}).bits({1, 2, 3, 4, 5, 6}).pattern(8, {9, 9, 9});
    return g.solid(padding);
  };
  out.emplace_back("kind_xrgb24_rounded_to_8", chunky24(0x0C));
  out.emplace_back("kind_xrgb24_rounded_to_16", chunky24(0x24));
  // Atari ST colour words: the STTT tag (16 entries for 4 planes) and the 25-word header (2
  // planes, of whose 16 words the first 4 are used), each with ST levels (bits 0 to 2) and with
  // STe levels (bit 3 in a used entry; the unused ones set it either way).
  const auto sttt = [](int low_bit) {
    gem g = words({1, 27, 4, 1, 85, 85, 16, 2, TAG_ST, TAG_TT, 16});
    for (int i = 0; i < 16; ++i) g.word((i & 7) * 0x111 | (i == 5 ? low_bit * 0x800 : 0));
    g.bits({0x55, 0x55}).bits({0x33, 0x33}).bits({0x0F, 0x0F}).bits({0x00, 0xFF});
    return g.repeat(1).solid(0x82).pattern(2, {0xA5}).solid(0x02).bits({1, 2});
  };
  out.emplace_back("kind_sttt_st_levels", sttt(0));
  out.emplace_back("kind_sttt_ste_levels", sttt(1));
  const auto st25 = [](int low_bit) {
    gem g = words({1, 25, 2, 1, 85, 85, 12, 2, 0x0080});
    for (const int colour : {0x000, 0x700 | low_bit * 8, 0x070, 0x007}) g.word(colour);
    for (int i = 4; i < 16; ++i) g.word(0x888);
    return g.bits({0x55, 0xAA}).bits({0x33, 0xCC}).repeat(1).solid(0x82).solid(0x02);
  };
  out.emplace_back("kind_st_header_st_levels", st25(0));
  out.emplace_back("kind_st_header_ste_levels", st25(1));
  // XIMG version 2: 8 planes and 256 triples (779 words).
  std::vector<int> levels(3 * 256);
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<int>(i * 37 % 1001);
  gem version2 = ximg_header(8, 9, 2, levels);
  version2.data[1] = 2;
  for (int plane = 0; plane < 8; ++plane) version2.bits({plane * 31, 0x80});
  for (int plane = 0; plane < 8; ++plane) version2.solid(plane % 2 == 0 ? 0x82 : 0x02);
  out.emplace_back("kind_ximg_version_2", version2);
  // 16 planes (RGB565, pattern length 2) and 32 planes (x R G B, pattern length 4).
  gem rgb565 = words({1, 11, 16, 2, 85, 85, 3, 2, TAG_XI, TAG_MG, 0});
  rgb565.bits({0xF8, 0, 0x07, 0xE0, 0, 0x1F}).solid(0x0A);
  rgb565.pattern(3, {0x84, 0x10}).solid(0x8A);
  out.emplace_back("kind_rgb565", rgb565);
  gem xrgb32 = words({1, 11, 32, 4, 85, 85, 2, 2, TAG_XI, TAG_MG, 0});
  xrgb32.bits({0, 0xFF, 0x80, 0, 0, 0, 0, 0xFF}).solid(0x18);
  xrgb32.pattern(2, {0x11, 0x22, 0x33, 0x44}).solid(0x98);
  out.emplace_back("kind_xrgb32", xrgb32);
  // TIMG, 8 pixels wide (scan lines of 15 bytes): a line of red, then a copy of the line before;
  // then 256 literal bytes (17 lines and a byte), the rest of that line, and a copy standing
  // for two rows.
  gem timg = words({3, 14, 15, 1, 0x116, 0x116, 8, 22, TAG_TI, TAG_MG, 3, 5, 5, 5});
  timg.solid(0x85).solid(0x0A).raw({0, 0, 0x0E}).raw({0x80, 0});
  for (int i = 0; i < 256; ++i) timg.raw({(i * 73 + 11) & 0xFF});
  timg.solid(0x8E).repeat(2).raw({0, 0, 0x0E});
  out.emplace_back("kind_timg", timg);
  // The 9-word headers: true colour (blue, green, red; counts in pixels), grey and colour.
  gem nine_rgb = words({1, 9, 1, 3, 85, 85, 2, 2, 3});
  nine_rgb.raw({0x80, 2, 0, 0, 0xFF, 0, 0xFF, 0}).pattern(1, {0x10, 0x20, 0x30}).solid(0x81);
  out.emplace_back("kind_nine_word_true_colour", nine_rgb);
  for (const int flag : {0, 1}) {
    gem g = words({1, 9, 2, 1, 85, 85, 8, 2, flag});
    g.bits({0x55}).bits({0x33}).repeat(1).solid(0x81).pattern(1, {0xF0});
    out.emplace_back("kind_nine_word_flag_" + std::to_string(flag), g);
  }
  gem nine_grey4 = words({1, 9, 4, 1, 85, 85, 16, 1, 1});
  nine_grey4.bits({0x55, 0x55}).bits({0x33, 0x33}).bits({0x0F, 0x0F}).bits({0, 0xFF});
  out.emplace_back("kind_nine_word_grey_four_planes", nine_grey4);
  // XIMG levels above 1000: eight-bit levels times 4.
  std::vector<int> wide(3 * 16);
  for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = 1020 - static_cast<int>(i % 16) * 64;
  gem levels1020 = ximg_header(4, 8, 1, wide);
  levels1020.bits({0x01}).bits({0x23}).bits({0x45}).bits({0x67});
  out.emplace_back("kind_ximg_levels_to_1020", levels1020);
  // Eight planes under the XIMG tag with no palette: grey levels in ink sense.
  gem grey8 = words({1, 11, 8, 1, 85, 85, 8, 1, TAG_XI, TAG_MG, 0});
  grey8.raw({1, 1, 1, 1, 1, 1, 0x81, 1});
  out.emplace_back("kind_ximg_grey_eight_planes", grey8);
  // Damage: cut files, and records past their line's end, which the stored reading clips and
  // counts where the classic reading stops (four planes, a solid run 2 bytes too long at each
  // plane's end as real writers have it; a chunky line's bit string too long).
  gem cut_timg = timg;
  cut_timg.data.resize(40);
  out.emplace_back("cut_timg", cut_timg);
  gem cut24 = chunky24(0x24);
  cut24.data.resize(cut24.data.size() - 6);
  out.emplace_back("cut_xrgb24", cut24);
  gem clipped4 = header(4, 16, 2);
  for (int plane = 0; plane < 4; ++plane) clipped4.solid(plane % 2 == 0 ? 0x84 : 0x04);
  full_line(clipped4, 4, 16);
  out.emplace_back("clipped_four_planes", clipped4);
  gem clipped24 = words({1, 11, 24, 3, 85, 85, 4, 2, TAG_XI, TAG_MG, 0});
  clipped24.pattern(4, {0x40, 0x80, 0xC0}).bits({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
  clipped24.solid(0x98);
  out.emplace_back("clipped_xrgb24", clipped24);
  gem clipped_sttt = sttt(0);
  clipped_sttt.data.resize(11 * 2 + 16 * 2);
  clipped_sttt.bits({0x55, 0x55, 0x55}).bits({0x33, 0x33}).solid(0x84).bits({0, 0xFF});
  clipped_sttt.solid(0x82).solid(0x82).solid(0x82).solid(0x82);
  out.emplace_back("clipped_sttt", clipped_sttt);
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
    for (const int options : {0, 8, 16, 40}) write_seed(folder, f.name, f.content, options);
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
  // Each kind with the options that reach it: for fuzz_convert no option, -palette (compared
  // with the classic reading), -palette -plain, -png, -json and -info beside -palette (bits 3,
  // 5 and 2); for fuzz_api the stored and the classic readings, a trace and -square, and the
  // PNG's write failing.
  for (const auto& [name, g] : kinds()) {
    for (const int options : {0, 8, 10, 16, 40, 44, 1, 66})
      write_seed(folder, name, g.data, options);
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
