// The GEM image header: eight big-endian 16-bit words, then header_words - 8 words skipped.
//
//   word 0 version (1)     1 header_words (> 7)    2 planes (1 or 4)   3 pattern_length (1-8)
//   word 4 pixel_width     5 pixel_height          6 width (>= 0)      7 height (>= 0)
//
// With -palette, 1 to 8 planes, and an XIMG extension is read where the header has room:
//
//   word 8-9 "XIMG"        10 colour model (0, RGB)    11 on: 2^planes x (red, green, blue),
//                                                      each 0 to 1000
//
// 24 planes (true colour) are read with -palette where words 8 to 10 are such a tag and model;
// they store no palette.
#include <array>

#include "img/img_reader.hpp"
#include "kovrin/kovrin.hpp"

namespace {

constexpr int XIMG_RGB = 0;
constexpr int XIMG_PALETTE_WORD = 11;  // the first palette word
constexpr int XIMG_LARGEST_VALUE = 1000;

int read_word(pm_input& input) {
  std::int16_t value = 0;
  if (pm_readbigshort(input, &value) == -1) pm_error("EOF / read error");
  return value;
}

// Whether the next four bytes are the XIMG tag. A file that ends before them has no tag: it
// then converts as it would without -palette, which leaves the end to the first record.
bool read_ximg_tag(pm_input& input) {
  bool matched = true;
  for (const char expected : {'X', 'I', 'M', 'G'}) {
    const int byte = pm_getc(input);
    if (byte == EOF) return false;
    matched = matched && byte == expected;
  }
  return matched;
}

// Word 10 of an XIMG header: only the RGB model is read.
void read_colour_model(pm_input& input) {
  const int model = read_word(input);
  if (model != XIMG_RGB) pm_error("unsupported XIMG colour model (%d)", model);
}

// Reads the XIMG extension from word 8 on if the header has room for its tag, colour model
// and palette, into `header`. Returns the number of the first word not read.
int read_ximg_palette(pm_input& input, int header_words, img_header& header) {
  if (header_words < XIMG_PALETTE_WORD) return 8;
  if (!read_ximg_tag(input)) return 10;

  read_colour_model(input);
  const int entries = 1 << header.planes;
  const int end = XIMG_PALETTE_WORD + 3 * entries;  // at most 11 + 3 * 256
  if (header_words < end) pm_error("short XIMG palette (%d)", header_words);
  for (int entry = 0; entry < entries; ++entry) {
    for (int& value : header.palette[static_cast<std::size_t>(entry)]) {
      value = read_word(input);
      if (value < 0 || value > XIMG_LARGEST_VALUE) pm_error("bad XIMG palette value (%d)", value);
    }
  }
  header.palette_entries = entries;
  return end;
}

}  // namespace

img_header read_img_header(pm_input& input, bool palette) {
  const int version = read_word(input);
  if (version != 1) pm_error("unknown version number (%d)", version);

  const int header_words = read_word(input);
  if (header_words <= 7) pm_error("short header (%d)", header_words);

  const int planes = read_word(input);
  const bool true_colour =
      palette && planes == TRUE_COLOUR_PLANES && header_words >= XIMG_PALETTE_WORD;
  if (!palette) {
    if (planes != 4 && planes != 1) pm_error("This program only supports IMGs with 1 or 4 planes");
  } else if (!true_colour && (planes < 1 || planes > 8)) {
    pm_error("illegal number of planes (%d)", planes);
  }

  // Words 3 to 7, each checked as it is read. For 24 planes they are all read first, with the
  // XIMG tag after them: until the tag confirms 24 planes, those are refused as any other count
  // is, whatever the words say and wherever the file ends.
  std::array<int, 5> early{};
  if (true_colour) {
    for (int& value : early) {
      std::int16_t stored = 0;
      if (pm_readbigshort(input, &stored) == -1) pm_error("illegal number of planes (%d)", planes);
      value = stored;
    }
    if (!read_ximg_tag(input)) pm_error("illegal number of planes (%d)", planes);
  }
  std::size_t taken = 0;
  const auto next_word = [&] { return true_colour ? early[taken++] : read_word(input); };

  const int pattern_length = next_word();
  if (static_cast<std::uint16_t>(pattern_length - 1) > 7) {
    pm_error("illegal pattern length (%d)", pattern_length);
  }

  const int pixel_width = next_word();  // in microns
  const int pixel_height = next_word();
  const int width = next_word();
  const int height = next_word();
  if (width < 0) pm_error("illegal width (%d)", width);
  if (height < 0) pm_error("illegal height (%d)", height);

  img_header header{width, height, -width & 7, pattern_length, planes, pixel_width, pixel_height};
  int word = 8;
  if (true_colour) {
    read_colour_model(input);  // and no palette
    word = XIMG_PALETTE_WORD;
  } else if (palette) {
    word = read_ximg_palette(input, header_words, header);
    // Two and three planes take the start of the fixed palette; more need their own.
    if (header.palette_entries == 0 && planes > 4) {
      pm_error("no stored palette for %d planes", planes);
    }
  }
  // End of input within the extra words is met by the first record read.
  for (; word < header_words; ++word) {
    pm_getc(input);
    pm_getc(input);
  }
  return header;
}
