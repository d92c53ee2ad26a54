// True colour's scan lines as red, green and blue bytes a pixel, from each way the era's
// programs stored them: chunky lines of three, four or two bytes a pixel, blue first, or TIMG's
// fifteen bit planes.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "output/row_loop.hpp"

namespace {

// Levels of `bits` bits as eight bits, rounded to the nearest.
template <int bits>
constexpr std::array<std::uint8_t, 1 << bits> LEVELS = [] {
  std::array<std::uint8_t, 1 << bits> table{};
  constexpr int most = (1 << bits) - 1;
  for (int v = 0; v <= most; ++v)
    table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>((v * 255 + most / 2) / most);
  return table;
}();

// TIMG: plane c * 5 + b holds bit b of component c (red, green, blue), least significant first.
void timg_pixels(std::span<const std::uint8_t> line, std::size_t width, std::uint8_t* out) {
  const std::size_t plane_bytes = line.size() / 15;
  for (std::size_t x = 0; x < width; ++x) {
    const std::size_t at = x / 8;
    const unsigned shift = 7 - static_cast<unsigned>(x % 8);
    for (std::size_t c = 0; c < 3; ++c) {
      unsigned value = 0;
      for (std::size_t b = 0; b < 5; ++b) {
        value |= (line[(c * 5 + b) * plane_bytes + at] >> shift & 1u) << b;
      }
      out[3 * x + c] = LEVELS<5>[value];
    }
  }
}

}  // namespace

void true_colour_row(const img_header& header, std::span<const std::uint8_t> line,
                     std::uint8_t* out) {
  const auto width = static_cast<std::size_t>(header.width);
  if (line.size() < segment_bytes(header)) std::abort();  // a caller's bug
  switch (header.format) {
    case pixel_format::rgb24:
      std::copy_n(line.begin(), 3 * width, out);
      return;
    case pixel_format::bgr24:
      for (std::size_t x = 0; x < width; ++x) {
        out[3 * x] = line[3 * x + 2];
        out[3 * x + 1] = line[3 * x + 1];
        out[3 * x + 2] = line[3 * x];
      }
      return;
    case pixel_format::xrgb32:
      for (std::size_t x = 0; x < width; ++x)
        std::copy_n(line.begin() + static_cast<std::ptrdiff_t>(4 * x + 1), 3, out + 3 * x);
      return;
    case pixel_format::rgb565:
      for (std::size_t x = 0; x < width; ++x) {
        const unsigned v = static_cast<unsigned>(line[2 * x] << 8 | line[2 * x + 1]);
        out[3 * x] = LEVELS<5>[v >> 11];
        out[3 * x + 1] = LEVELS<6>[v >> 5 & 63];
        out[3 * x + 2] = LEVELS<5>[v & 31];
      }
      return;
    case pixel_format::timg15:
      timg_pixels(line, width, out);
      return;
    case pixel_format::planes:
      break;
  }
  std::abort();  // planes are no true colour
}
