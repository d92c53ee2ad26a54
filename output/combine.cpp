// Plane combination. Four planes: planes 0, 1, 2 drive red, green, blue, plane 3 dims; the
// palette index is s0 + 2*s1 + 4*s2 + 8*s3, with s = 1 where the file's bit is set.
#include <array>
#include <cstring>

#include "output/row_loop.hpp"

namespace {

constexpr pixel palette_colour(unsigned index) {
  const unsigned s0 = index & 1, s1 = index >> 1 & 1, s2 = index >> 2 & 1, s3 = index >> 3 & 1;
  if (s0 == s1 && s1 == s2) {
    // Greys: black, light grey, dark grey, white.
    const unsigned v = s0 == 1 ? (s3 == 1 ? 0 : 2) : (s3 == 1 ? 1 : PNM_MAXVAL);
    return pixel{v, v, v};
  }
  const unsigned level = s3 == 1 ? 2 : PNM_MAXVAL;
  return pixel{s0 * level, s1 * level, s2 * level};
}

constexpr auto palette = [] {
  std::array<pixel, 16> colours{};
  for (unsigned i = 0; i < 16; ++i) colours[i] = palette_colour(i);
  return colours;
}();

std::uint64_t load8(const std::uint8_t* at) {
  std::uint64_t value;
  std::memcpy(&value, at, 8);
  return value;
}

}  // namespace

void combine_planes(std::span<const std::vector<std::uint8_t>> plane_rows, int width,
                    std::span<pixel> out) {
  const auto count = static_cast<std::size_t>(width);
  if (plane_rows.size() == 1) {
    const std::uint8_t* plane = plane_rows[0].data();
    for (std::size_t x = 0; x < count; ++x) out[x] = pixel{0, 0, plane[x]};
    return;
  }
  // Eight pixels at a time: plane bytes are 0 or 1, so shifting by up to three stays inside
  // each byte, and flipping the low nibble turns "clear" bits into the palette's "set" bits.
  const std::uint8_t *p0 = plane_rows[0].data(), *p1 = plane_rows[1].data(),
                     *p2 = plane_rows[2].data(), *p3 = plane_rows[3].data();
  for (std::size_t x = 0; x < count; x += 8) {
    const std::uint64_t clear =
        load8(p0 + x) | load8(p1 + x) << 1 | load8(p2 + x) << 2 | load8(p3 + x) << 3;
    std::array<std::uint8_t, 8> index;
    const std::uint64_t set = clear ^ 0x0F0F0F0F0F0F0F0Full;
    std::memcpy(index.data(), &set, 8);
    const std::size_t n = count - x < 8 ? count - x : 8;
    for (std::size_t k = 0; k < n; ++k) out[x + k] = palette[index[k]];
  }
}
