// Plane combination. Four planes: planes 0, 1, 2 drive red, green, blue, plane 3 dims; the
// palette index is s0 + 2*s1 + 4*s2 + 8*s3, with s = 1 where the file's bit is set.
#include <array>
#include <bit>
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

// pairs[i | j << 4]: the colours of palette indices i and j side by side, so that one lookup
// and one 24-byte copy fill two pixels. Entries are padded to 32 bytes for a shift-only index.
struct alignas(32) pixel_pair {
  pixel colours[2];
};
constexpr auto pairs = [] {
  std::array<pixel_pair, 256> table{};
  for (unsigned k = 0; k < 256; ++k) table[k] = {{palette_colour(k & 15), palette_colour(k >> 4)}};
  return table;
}();

// quads[k]: four one-plane pixels (0, 0, v) whose plane bytes v are the bits of k, the first
// pixel in bit 0.
constexpr auto quads = [] {
  std::array<std::array<pixel, 4>, 16> table{};
  for (unsigned k = 0; k < 16; ++k) {
    for (unsigned i = 0; i < 4; ++i) table[k][i] = pixel{0, 0, k >> i & 1};
  }
  return table;
}();

std::uint64_t load8(const std::uint8_t* at) {
  std::uint64_t value;
  std::memcpy(&value, at, 8);
  return value;
}

// Gathers eight plane bytes, each 0 or 1, into the bits of one byte, the first in bit 0: on
// little-endian targets one multiply moves byte i's bit to bit 56 + i with no carries below.
unsigned gather_bits(const std::uint8_t* at) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<unsigned>((load8(at) * 0x0102040810204080ull) >> 56);
  }
  unsigned bits = 0;
  for (unsigned i = 0; i < 8; ++i) bits |= static_cast<unsigned>(at[i]) << i;
  return bits;
}

void combine_one_plane(const std::uint8_t* plane, std::size_t count, pixel* out) {
  std::size_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const unsigned bits = gather_bits(plane + x);
    std::memcpy(out + x, quads[bits & 15].data(), sizeof(pixel) * 4);
    std::memcpy(out + x + 4, quads[bits >> 4].data(), sizeof(pixel) * 4);
  }
  for (; x < count; ++x) out[x] = pixel{0, 0, plane[x]};
}

// Eight pixels at a time: plane bytes are 0 or 1, so shifting by up to three stays inside each
// byte, and flipping the low nibble turns "clear" bits into the palette's "set" bits.
void combine_four_planes(std::span<const std::vector<std::uint8_t>> plane_rows, std::size_t count,
                         pixel* out) {
  const std::uint8_t *p0 = plane_rows[0].data(), *p1 = plane_rows[1].data(),
                     *p2 = plane_rows[2].data(), *p3 = plane_rows[3].data();
  for (std::size_t x = 0; x < count; x += 8) {
    const std::uint64_t set =
        (load8(p0 + x) | load8(p1 + x) << 1 | load8(p2 + x) << 2 | load8(p3 + x) << 3) ^
        0x0F0F0F0F0F0F0F0Full;
    std::array<std::uint8_t, 8> index;
    std::memcpy(index.data(), &set, 8);
    if (count - x < 8) {
      for (std::size_t k = 0; k < count - x; ++k) out[x + k] = palette_colour(index[k]);
    } else if constexpr (std::endian::native == std::endian::little) {
      // Byte 2k of `both` is index 2k in its low nibble and index 2k + 1 in its high one.
      const std::uint64_t both = set | set >> 4;
      const auto put_pair = [&](unsigned k) {
        std::memcpy(out + x + 2 * k, pairs[both >> (16 * k) & 0xFF].colours, sizeof(pixel) * 2);
      };
      put_pair(0);
      put_pair(1);
      put_pair(2);
      put_pair(3);
    } else {
      for (std::size_t k = 0; k < 8; k += 2) {
        std::memcpy(out + x + k, pairs[index[k] | index[k + 1] << 4].colours, sizeof(pixel) * 2);
      }
    }
  }
}

}  // namespace

void combine_planes(std::span<const std::vector<std::uint8_t>> plane_rows, int width,
                    std::span<pixel> out) {
  const auto count = static_cast<std::size_t>(width);
  if (plane_rows.size() == 1) {
    combine_one_plane(plane_rows[0].data(), count, out.data());
  } else {
    combine_four_planes(plane_rows, count, out.data());
  }
}
