// The GEM image header: eight big-endian 16-bit words, then header_words - 8 words skipped.
//
//   word 0 version (1)     1 header_words (> 7)    2 planes (1 or 4)   3 pattern_length (1-8)
//   word 4 pixel_width     5 pixel_height          6 width (>= 0)      7 height (>= 0)
//
// With -palette the words from 8 on tell the kinds of file the era's programs wrote apart
// (the first that matches):
//
//   "TIMG" at word 8, 14+ words    10 components (3)  11-13 bits of red, green, blue (5, 5, 5)
//   "STTT" at word 8               10 colours n       11 on: n Atari ST colour words
//   "XIMG" at word 8, 11+ words    10 colour model (0, RGB)   11 on: 2^planes x (red, green,
//                                  blue), each 0 to 1000 (or 1020); 16, 24 or 32 planes:
//                                  chunky true colour; no room for a palette: grey levels
//   25 words, word 8 = 0x0080      9-24: 16 Atari ST colour words
//   9 words, word 8 = 3, 1 plane   chunky blue, green, red, counts in pixels
//   9 words, word 8 = 1            grey levels (0 is colour, as the plain header)
//
// The tags take any version word; every other header is version 1.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "img/img_reader.hpp"
#include "kovrin/kovrin.hpp"

namespace {

constexpr int XIMG_RGB = 0;
constexpr int TAG_WORD = 8;            // the tag's first word, and the 9-word headers' flag
constexpr int XIMG_PALETTE_WORD = 11;  // the first palette word
constexpr int XIMG_LARGEST_VALUE = 1000;
constexpr int XIMG_WIDE_LARGEST = 1020;  // eight-bit levels times 4, as one writer stores them
constexpr int ST_HEADER_WORDS = 25;
constexpr int ST_HEADER_FLAG = 0x0080;
constexpr int ST_HEADER_PALETTE_WORD = 9;
constexpr int NINE_WORDS = 9;
constexpr int NINE_COLOUR = 0, NINE_GREY = 1, NINE_TRUE_COLOUR = 3;
constexpr int TIMG_WORDS = 14;
constexpr int TIMG_PLANES = 15;

int read_word(pm_input& input) {
  std::int16_t value = 0;
  if (pm_readbigshort(input, &value) == -1) pm_error("EOF / read error");
  return value;
}

// The reading without -palette: one or four planes, nothing past word 7 read.
img_header read_classic_header(pm_input& input) {
  const int version = read_word(input);
  if (version != 1) pm_error("unknown version number (%d)", version);
  const int header_words = read_word(input);
  if (header_words <= 7) pm_error("short header (%d)", header_words);
  const int planes = read_word(input);
  if (planes != 4 && planes != 1) pm_error("This program only supports IMGs with 1 or 4 planes");
  const int pattern_length = read_word(input);
  if (static_cast<std::uint16_t>(pattern_length - 1) > 7) {
    pm_error("illegal pattern length (%d)", pattern_length);
  }
  const int pixel_width = read_word(input);  // in microns
  const int pixel_height = read_word(input);
  const int width = read_word(input);
  const int height = read_word(input);
  if (width < 0) pm_error("illegal width (%d)", width);
  if (height < 0) pm_error("illegal height (%d)", height);
  // End of input within the extra words is met by the first record read.
  for (int word = 8; word < header_words; ++word) {
    pm_getc(input);
    pm_getc(input);
  }
  return {width, height, -width & 7, pattern_length, planes, pixel_width, pixel_height};
}

// The header's bytes as the input holds them: the first two words, then the rest of the length
// the second gives, or fewer where the input ends first. The input is left after them.
std::vector<std::uint8_t> header_bytes(pm_input& input) {
  std::vector<std::uint8_t> bytes;
  const auto take = [&](std::size_t count) {
    while (count > 0) {
      const std::size_t wanted = std::min<std::size_t>(count, 4096);
      const std::span<const std::uint8_t> got = pm_readbytes(input, wanted);
      bytes.insert(bytes.end(), got.begin(), got.end());
      if (got.size() != wanted) return;
      count -= wanted;
    }
  };
  take(4);
  if (bytes.size() == 4) {
    const int words = static_cast<std::int16_t>(bytes[2] << 8 | bytes[3]);
    if (words > 2) take(2 * static_cast<std::size_t>(words) - 4);
  }
  return bytes;
}

// Word `index` of the header as a signed word, where the input held it.
std::optional<int> word_of(const std::vector<std::uint8_t>& bytes, int index) {
  const auto at = 2 * static_cast<std::size_t>(index);
  if (at + 2 > bytes.size()) return std::nullopt;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]));
}

// The same where it must be there: a header cut short ends the run.
int needed_word(const std::vector<std::uint8_t>& bytes, int index) {
  const std::optional<int> word = word_of(bytes, index);
  if (!word) pm_error("EOF / read error");
  return *word;
}

// The tag at word 8, where the header's length and the input give one.
bool has_tag(const std::vector<std::uint8_t>& bytes, int header_words, const char* tag) {
  return header_words >= TAG_WORD + 2 && bytes.size() >= 20 &&
         std::memcmp(bytes.data() + 2 * TAG_WORD, tag, 4) == 0;
}

gem_variant variant_of(const std::vector<std::uint8_t>& bytes, int header_words, int planes) {
  if (has_tag(bytes, header_words, "TIMG") && header_words >= TIMG_WORDS) {
    return gem_variant::timg;
  }
  if (has_tag(bytes, header_words, "STTT")) return gem_variant::st_tag;
  // A tag without the colour model's word reads as a plain header.
  if (has_tag(bytes, header_words, "XIMG") && header_words >= XIMG_PALETTE_WORD) {
    if (planes == 16 || planes == 24 || planes == 32) return gem_variant::ximg_true_colour;
    const int entries = planes >= 1 && planes <= 8 ? 1 << planes : 0;
    return header_words >= XIMG_PALETTE_WORD + 3 * entries ? gem_variant::ximg
                                                           : gem_variant::ximg_grey;
  }
  const std::optional<int> flag = word_of(bytes, TAG_WORD);
  if (header_words == ST_HEADER_WORDS && flag == ST_HEADER_FLAG && planes >= 1 && planes <= 4) {
    return gem_variant::st_header;
  }
  if (header_words == NINE_WORDS && flag == NINE_TRUE_COLOUR && planes == 1) {
    return gem_variant::nine_true_colour;
  }
  if (header_words == NINE_WORDS && flag == NINE_GREY) return gem_variant::nine_grey;
  if (header_words == NINE_WORDS && flag == NINE_COLOUR) return gem_variant::nine_colour;
  return gem_variant::plain;
}

bool is_tagged(gem_variant variant) {
  return variant == gem_variant::timg || variant == gem_variant::st_tag ||
         variant == gem_variant::ximg || variant == gem_variant::ximg_true_colour ||
         variant == gem_variant::ximg_grey;
}

// Whether the variant takes `planes`.
bool planes_fit(gem_variant variant, int planes) {
  switch (variant) {
    case gem_variant::timg:
      return planes == TIMG_PLANES;
    case gem_variant::ximg_true_colour:
      return true;  // told apart by its planes
    default:
      return planes >= 1 && planes <= 8;
  }
}

std::uint8_t scaled(int value, int largest) {
  return static_cast<std::uint8_t>(std::min(255, (value * 255 + largest / 2) / largest));
}

// The XIMG palette from word 11: levels 0 to 1000, or scaled by 1020 where any is above 1000.
void read_ximg_palette(const std::vector<std::uint8_t>& bytes, img_header& header) {
  const int entries = 1 << header.planes;
  int largest = 0;
  for (int entry = 0; entry < entries; ++entry) {
    for (int c = 0; c < 3; ++c) {
      const int value = needed_word(bytes, XIMG_PALETTE_WORD + 3 * entry + c);
      if (value < 0) pm_error("bad XIMG palette value (%d)", value);
      header.palette[static_cast<std::size_t>(entry)][static_cast<std::size_t>(c)] = value;
      largest = std::max(largest, value);
    }
  }
  const bool wide = largest > XIMG_LARGEST_VALUE;
  header.source = wide ? palette_source::ximg_1020 : palette_source::ximg_1000;
  const int scale = wide ? XIMG_WIDE_LARGEST : XIMG_LARGEST_VALUE;
  for (std::size_t entry = 0; entry < static_cast<std::size_t>(entries); ++entry) {
    for (std::size_t c = 0; c < 3; ++c) {
      header.palette8[entry][c] = scaled(header.palette[entry][c], scale);
    }
  }
  header.palette_entries = entries;
  header.colours = entries;
}

// `count` Atari ST colour words from word `first`: 0x0RGB, each nibble's bits 0 to 2 the ST's
// level and bit 3 the STe's extra low bit. With no bit 3 anywhere the levels are the ST's 0 to
// 7, else the STe's 0 to 15.
void read_st_palette(const std::vector<std::uint8_t>& bytes, int first, int stored,
                     img_header& header) {
  const int entries = 1 << header.planes;
  bool ste = false;
  for (int entry = 0; entry < stored; ++entry) {
    const int word = needed_word(bytes, first + entry);
    for (std::size_t c = 0; c < 3; ++c) {
      const int nibble = word >> (8 - 4 * static_cast<int>(c)) & 15;
      header.palette[static_cast<std::size_t>(entry)][c] = nibble;
      ste = ste || (entry < entries && (nibble & 8) != 0);
    }
  }
  header.palette_entries = stored;
  header.source = ste ? palette_source::ste : palette_source::st;
  for (std::size_t entry = 0; entry < static_cast<std::size_t>(entries); ++entry) {
    for (std::size_t c = 0; c < 3; ++c) {
      const int n = header.palette[entry][c];
      header.palette8[entry][c] =
          ste ? static_cast<std::uint8_t>(((n & 7) << 1 | n >> 3) * 17) : scaled(n & 7, 7);
    }
  }
  header.colours = entries;
}

// Grey levels in ink sense: 0 white, every plane set black. One plane is a plain bitmap.
void grey_levels(img_header& header) {
  if (header.planes == 1) return;
  const int entries = 1 << header.planes;
  const int most = entries - 1;
  for (int v = 0; v < entries; ++v) {
    const auto level = static_cast<std::uint8_t>(255 - (v * 255 + most / 2) / most);
    header.palette8[static_cast<std::size_t>(v)] = {level, level, level};
  }
  header.source = palette_source::grey;
  header.colours = entries;
}

// The words past the eighth that the variant reads.
void read_variant_words(const std::vector<std::uint8_t>& bytes, img_header& header) {
  switch (header.variant) {
    case gem_variant::timg: {
      const int components = needed_word(bytes, 10);
      if (components != 3) pm_error("unsupported TIMG components (%d)", components);
      const int red = needed_word(bytes, 11), green = needed_word(bytes, 12);
      const int blue = needed_word(bytes, 13);
      if (red != 5 || green != 5 || blue != 5) {
        pm_error("unsupported TIMG colour bits (%d, %d, %d)", red, green, blue);
      }
      header.format = pixel_format::timg15;
      return;
    }
    case gem_variant::st_tag: {
      const int stored = needed_word(bytes, 10);
      const int header_words = needed_word(bytes, 1);
      if (stored < (1 << header.planes) || stored > 256 ||
          header_words < XIMG_PALETTE_WORD + stored) {
        pm_error("short ST palette (%d)", stored);
      }
      read_st_palette(bytes, XIMG_PALETTE_WORD, stored, header);
      return;
    }
    case gem_variant::ximg:
    case gem_variant::ximg_grey:
    case gem_variant::ximg_true_colour: {
      const int model = needed_word(bytes, 10);
      if (model != XIMG_RGB) pm_error("unsupported XIMG colour model (%d)", model);
      if (header.variant == gem_variant::ximg) {
        read_ximg_palette(bytes, header);
      } else if (header.variant == gem_variant::ximg_grey) {
        grey_levels(header);
      } else {
        header.format = header.planes == 16   ? pixel_format::rgb565
                        : header.planes == 24 ? pixel_format::rgb24
                                              : pixel_format::xrgb32;
      }
      return;
    }
    case gem_variant::st_header:
      read_st_palette(bytes, ST_HEADER_PALETTE_WORD, ST_HEADER_WORDS - ST_HEADER_PALETTE_WORD,
                      header);
      return;
    case gem_variant::nine_true_colour:
      header.format = pixel_format::bgr24;
      header.rounding = 1;
      return;
    case gem_variant::nine_grey:
      grey_levels(header);
      return;
    case gem_variant::plain:
    case gem_variant::nine_colour:
      return;
  }
}

// The reading with -palette: every kind above.
img_header read_stored_header(pm_input& input) {
  const std::vector<std::uint8_t> bytes = header_bytes(input);
  const int version = needed_word(bytes, 0);
  const std::optional<int> length = word_of(bytes, 1);
  const std::optional<int> plane_word = word_of(bytes, 2);
  const gem_variant variant =
      length && plane_word ? variant_of(bytes, *length, *plane_word) : gem_variant::plain;
  if (version != 1 && !is_tagged(variant)) pm_error("unknown version number (%d)", version);

  const int header_words = needed_word(bytes, 1);
  if (header_words <= 7) pm_error("short header (%d)", header_words);
  const int planes = needed_word(bytes, 2);
  if (!planes_fit(variant, planes)) pm_error("illegal number of planes (%d)", planes);
  const int pattern_length = needed_word(bytes, 3);
  if (static_cast<std::uint16_t>(pattern_length - 1) > 7) {
    pm_error("illegal pattern length (%d)", pattern_length);
  }
  const int pixel_width = needed_word(bytes, 4);  // in microns
  const int pixel_height = needed_word(bytes, 5);
  const int width = needed_word(bytes, 6);
  const int height = needed_word(bytes, 7);
  if (width < 0) pm_error("illegal width (%d)", width);
  if (height < 0) pm_error("illegal height (%d)", height);

  img_header header{width, height, -width & 7, pattern_length, planes, pixel_width, pixel_height};
  header.variant = variant;
  header.clip = true;
  read_variant_words(bytes, header);
  // Two and three planes take the start of the fixed palette; more need colours of their own.
  if (header.colours == 0 && !is_true_colour(header) && planes > 4) {
    pm_error("no stored palette for %d planes", planes);
  }
  return header;
}

}  // namespace

img_header read_img_header(pm_input& input, bool palette) {
  return palette ? read_stored_header(input) : read_classic_header(input);
}
