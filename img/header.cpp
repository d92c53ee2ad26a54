// The GEM image header: eight big-endian 16-bit words, then header_words - 8 words skipped.
//
//   word 0 version (1)     1 header_words (> 7)    2 planes (1 or 4)   3 pattern_length (1-8)
//   word 4 pixel_width     5 pixel_height          6 width (>= 0)      7 height (>= 0)
#include "img/img_reader.hpp"
#include "kovrin/kovrin.hpp"

namespace {

int read_word(pm_input& input) {
  std::int16_t value = 0;
  if (pm_readbigshort(input, &value) == -1) pm_error("EOF / read error");
  return value;
}

}  // namespace

img_header read_img_header(pm_input& input) {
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

  read_word(input);  // pixel_width, in microns: not used
  read_word(input);  // pixel_height
  const int width = read_word(input);
  const int height = read_word(input);
  if (width < 0) pm_error("illegal width (%d)", width);
  if (height < 0) pm_error("illegal height (%d)", height);

  // End of input within the extra words is met by the first record read.
  for (int word = 8; word < header_words; ++word) {
    pm_getc(input);
    pm_getc(input);
  }
  return img_header{width, height, -width & 7, pattern_length, planes};
}
