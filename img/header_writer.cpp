// The GEM image header as bytes: big-endian words, the XIMG tag and palette after the eight.
#include "img/img_writer.hpp"

namespace {

void put_word(std::vector<std::uint8_t>& out, int value) {
  const auto word = static_cast<std::uint16_t>(value);
  out.push_back(static_cast<std::uint8_t>(word >> 8));
  out.push_back(static_cast<std::uint8_t>(word));
}

}  // namespace

std::vector<std::uint8_t> img_header_bytes(const img_header& header) {
  std::vector<std::uint8_t> out;
  const int entries = header.palette_entries;
  // True colour has the XIMG tag and model, and no palette.
  const bool ximg = entries != 0 || header.planes == TRUE_COLOUR_PLANES;
  put_word(out, 1);                            // version
  put_word(out, ximg ? 11 + 3 * entries : 8);  // header words
  put_word(out, header.planes);
  put_word(out, header.pattern_length);
  put_word(out, header.pixel_width);
  put_word(out, header.pixel_height);
  put_word(out, header.width);
  put_word(out, header.height);
  if (ximg) {
    for (const char c : {'X', 'I', 'M', 'G'}) out.push_back(static_cast<std::uint8_t>(c));
    put_word(out, 0);  // colour model: RGB
    for (int entry = 0; entry < entries; ++entry) {
      for (const int value : header.palette[static_cast<std::size_t>(entry)]) put_word(out, value);
    }
  }
  return out;
}
