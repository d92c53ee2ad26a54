// Plane combination. Four planes: planes 0, 1, 2 drive red, green, blue, plane 3 dims; the
// palette index is s0 + 2*s1 + 4*s2 + 8*s3, with s = 1 where the file's bit is set. One
// plane: every pixel is (0, 0, v), v the plane byte. Indexed kinds (stored palettes, two and
// three planes) look the index s0 + 2*s1 + ... + 128*s7 up in their colour table.
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "output/row_loop.hpp"

#if defined(KOVRIN_SSE2)
#include <emmintrin.h>
#endif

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
static_assert(std::has_single_bit(sizeof(pixel_pair)));
constexpr int PAIR_SHIFT = std::countr_zero(sizeof(pixel_pair));  // pair index to byte offset

constexpr auto pairs = [] {
  std::array<pixel_pair, 256> table{};
  for (unsigned k = 0; k < 256; ++k) table[k] = {{palette_colour(k & 15), palette_colour(k >> 4)}};
  return table;
}();

// octets[k]: eight one-plane pixels (0, 0, v) whose plane bytes v are the bits of k, the first
// pixel in bit 0 (24 KiB, of which a picture uses few entries at a time).
constexpr auto octets = [] {
  std::array<std::array<pixel, 8>, 256> table{};
  for (unsigned k = 0; k < 256; ++k) {
    for (unsigned i = 0; i < 8; ++i) table[k][i] = pixel{0, 0, k >> i & 1};
  }
  return table;
}();

std::uint64_t load8(const std::uint8_t* at) {
  std::uint64_t value;
  std::memcpy(&value, at, 8);
  return value;
}

void combine_one_plane(const std::uint8_t* plane, std::size_t count, pixel* out) {
  std::size_t x = 0;
#if defined(KOVRIN_SSE2)
  // Plane bytes are 0 or 1: shifted to the top bit, one mask gives sixteen of them as bits.
  for (; x + 16 <= count; x += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + x));
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(bytes, 7)));
    std::memcpy(out + x, octets[bits & 0xFF].data(), sizeof(pixel) * 8);
    std::memcpy(out + x + 8, octets[bits >> 8].data(), sizeof(pixel) * 8);
  }
#endif
  for (; x < count; ++x) out[x] = pixel{0, 0, plane[x]};
}

// Plane bytes are 0 or 1, so shifting them by up to three stays inside each byte, and
// flipping the low nibble turns "clear" bits into the palette's "set" bits: each byte of
// `set` is then a palette index.
void combine_four_planes(std::span<const std::vector<std::uint8_t>> plane_rows, std::size_t count,
                         pixel* out) {
  const std::uint8_t *p0 = plane_rows[0].data(), *p1 = plane_rows[1].data(),
                     *p2 = plane_rows[2].data(), *p3 = plane_rows[3].data();
  std::size_t x = 0;
#if defined(KOVRIN_SSE2)
  // Sixteen pixels at a time; each 16-bit lane of `both` holds the pair index of two pixels
  // and becomes that pair's byte offset in the table.
  const __m128i flip = _mm_set1_epi8(0x0F);
  const __m128i low_byte = _mm_set1_epi16(0x00FF);
  const auto* const table = reinterpret_cast<const unsigned char*>(pairs.data());
  for (; x + 16 <= count; x += 16) {
    const auto load = [x](const std::uint8_t* plane) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + x));
    };
    const __m128i clear =
        _mm_or_si128(_mm_or_si128(load(p0), _mm_slli_epi16(load(p1), 1)),
                     _mm_or_si128(_mm_slli_epi16(load(p2), 2), _mm_slli_epi16(load(p3), 3)));
    const __m128i set = _mm_xor_si128(clear, flip);
    const __m128i both = _mm_and_si128(_mm_or_si128(set, _mm_srli_epi16(set, 4)), low_byte);
    alignas(16) std::array<std::uint16_t, 8> offsets;
    _mm_store_si128(reinterpret_cast<__m128i*>(offsets.data()), _mm_slli_epi16(both, PAIR_SHIFT));
#pragma GCC unroll 8
    for (std::size_t k = 0; k < 8; ++k) {
      std::memcpy(out + x + 2 * k, table + offsets[k], sizeof(pixel) * 2);
    }
  }
#endif
  for (; x < count; x += 8) {
    const std::uint64_t set =
        (load8(p0 + x) | load8(p1 + x) << 1 | load8(p2 + x) << 2 | load8(p3 + x) << 3) ^
        0x0F0F0F0F0F0F0F0Full;
    std::array<std::uint8_t, 8> index;
    std::memcpy(index.data(), &set, 8);
    const std::size_t n = count - x < 8 ? count - x : 8;
    for (std::size_t k = 0; k < n; ++k) out[x + k] = pairs[index[k]].colours[0];
  }
}

// Any number of planes through a colour table. Plane bytes are 0 or 1, so shifting plane k's
// by k stays inside each byte, and flipping the low `planes` bits turns them into "set" bits:
// each byte is then a pixel's index.
void combine_indexed(std::span<const std::vector<std::uint8_t>> plane_rows, std::size_t count,
                     const std::array<table_colour, 256>& colours, pixel* out) {
  const std::size_t planes = plane_rows.size();
  std::array<const std::uint8_t*, 8> plane{};
  for (std::size_t k = 0; k < planes; ++k) plane[k] = plane_rows[k].data();
  const unsigned flip = (1u << planes) - 1;
  std::size_t x = 0;
#if defined(KOVRIN_SSE2)
  // Sixteen pixels at a time. Each colour goes out as its whole 16-byte table entry, whose last
  // four bytes the next pixel's store overwrites; the sixteenth is copied exactly.
  const __m128i flip_bytes = _mm_set1_epi8(static_cast<char>(flip));
  for (; x + 16 <= count; x += 16) {
    const auto load = [x](const std::uint8_t* at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + x));
    };
    __m128i clear = load(plane[0]);
    for (std::size_t k = 1; k < planes; ++k) {
      clear = _mm_or_si128(clear,
                           _mm_sll_epi16(load(plane[k]), _mm_cvtsi32_si128(static_cast<int>(k))));
    }
    alignas(16) std::array<std::uint8_t, 16> index;
    _mm_store_si128(reinterpret_cast<__m128i*>(index.data()), _mm_xor_si128(clear, flip_bytes));
#pragma GCC unroll 15
    for (std::size_t i = 0; i < 15; ++i) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + i),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(&colours[index[i]])));
    }
    out[x + 15] = colours[index[15]].colour;
  }
#endif
  // Eight pixels at a time, in 64-bit words.
  const std::uint64_t flip_word = flip * 0x0101010101010101ull;
  for (; x < count; x += 8) {
    std::uint64_t clear = 0;
    for (std::size_t k = 0; k < planes; ++k) clear |= load8(plane[k] + x) << k;
    const std::uint64_t set = clear ^ flip_word;
    std::array<std::uint8_t, 8> index;
    std::memcpy(index.data(), &set, 8);
    const std::size_t n = count - x < 8 ? count - x : 8;
    for (std::size_t k = 0; k < n; ++k) out[x + k] = colours[index[k]].colour;
  }
}

// 0 to 1000 as 0 to 255, halves rounded up.
std::uint32_t eight_bit_sample(int stored) {
  return static_cast<std::uint32_t>((stored * STORED_MAXVAL + 500) / 1000);
}

}  // namespace

output_kind choose_output(const img_header& header) {
  output_kind kind{PPM_FORMAT, PNM_MAXVAL, false, {}};
  if (header.palette_entries > 0) {
    kind.maxval = STORED_MAXVAL;
    kind.indexed = true;
    for (std::size_t i = 0; i < static_cast<std::size_t>(header.palette_entries); ++i) {
      const std::array<int, 3>& rgb = header.palette[i];
      kind.colours[i].colour = {eight_bit_sample(rgb[0]), eight_bit_sample(rgb[1]),
                                eight_bit_sample(rgb[2])};
    }
  } else if (header.planes == 1) {
    kind.format = PBM_FORMAT;
  } else if (header.planes != 4) {
    kind.indexed = true;  // two or three planes: the fixed palette's first entries
    for (unsigned i = 0; i < 256; ++i) kind.colours[i].colour = palette_colour(i & 15);
  }
  return kind;
}

void combine_planes(std::span<const std::vector<std::uint8_t>> plane_rows, int width,
                    const output_kind& kind, std::span<pixel> out) {
  const auto count = static_cast<std::size_t>(width);
  // The fast paths read plane bytes eight at a time, so up to 7 past the width (combined but
  // never written): safe because every row holds the width rounded up to a multiple of 8, as
  // decoded plane rows do. Sixteen-byte reads start only where sixteen pixels remain.
  const std::size_t padded = (count + 7) / 8 * 8;
  for (const std::vector<std::uint8_t>& row : plane_rows) {
    if (row.size() < padded) std::abort();  // a caller's bug
  }
  if (out.size() < count) std::abort();
  if (kind.indexed) {
    combine_indexed(plane_rows, count, kind.colours, out.data());
  } else if (plane_rows.size() == 1) {
    combine_one_plane(plane_rows[0].data(), count, out.data());
  } else {
    combine_four_planes(plane_rows, count, out.data());
  }
}

void combine_planes_scalar(std::span<const std::vector<std::uint8_t>> plane_rows, int width,
                           const output_kind& kind, std::span<pixel> out) {
  for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
    unsigned index = 0;
    for (std::size_t k = 0; k < plane_rows.size(); ++k) {
      index |= (plane_rows[k][x] == PLANE_SET ? 1u : 0u) << k;
    }
    if (kind.indexed) {
      out[x] = kind.colours[index].colour;
    } else if (plane_rows.size() == 1) {
      out[x] = pixel{0, 0, plane_rows[0][x]};
    } else {
      out[x] = palette_colour(index);
    }
  }
}
