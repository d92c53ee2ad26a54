// True colour's scan lines as red, green and blue bytes a pixel, from each way the era's
// programs stored them: chunky lines of three, four or two bytes a pixel, blue first, or TIMG's
// fifteen bit planes.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "kovrin/bit_cast.hpp"
#include "kovrin/pack.hpp"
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
// Eight pixels at a time: each plane byte's bits spread to a byte a pixel, shifted to bit b.
void timg_pixels(std::span<const std::uint8_t> line, std::size_t width, std::uint8_t* out) {
  const std::size_t plane_bytes = line.size() / 15;
  // Eight pixels' three components, into `pixels`, of which the first `count` are kept.
  const auto eight = [&](std::size_t at, std::array<std::uint8_t, 24>& pixels) {
    for (std::size_t c = 0; c < 3; ++c) {
      const std::uint8_t* const plane = line.data() + c * 5 * plane_bytes + at;
      std::uint64_t values = 0;
#pragma GCC unroll 5
      for (std::size_t b = 0; b < 5; ++b) values |= SPREAD_BITS[plane[b * plane_bytes]] << b;
      const auto value = kovrin_bit_cast<std::array<std::uint8_t, 8>>(values);
#pragma GCC unroll 8
      for (std::size_t k = 0; k < 8; ++k) pixels[3 * k + c] = LEVELS<5>[value[k]];
    }
  };
  std::array<std::uint8_t, 24> pixels;
  const std::size_t whole = width / 8;
  for (std::size_t at = 0; at < whole; ++at) {
    eight(at, pixels);
    std::memcpy(out + 24 * at, pixels.data(), pixels.size());
  }
  if (width % 8 != 0) {
    eight(whole, pixels);
    std::memcpy(out + 24 * whole, pixels.data(), 3 * (width % 8));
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
