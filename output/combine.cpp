// Plane combination: each pixel's palette index has bit k set where plane k's bit is set, and
// the index gives its colour. The fixed palette: planes 0, 1, 2 drive red, green, blue, plane 3
// dims. Expanded plane bytes are 0 or 1, so shifting plane k's by k stays inside each byte,
// and or-ing the planes gives a byte a pixel that is its index.
#include <array>
#include <cstdlib>
#include <cstring>

#include "kovrin/bit_cast.hpp"
#include "output/row_loop.hpp"

#if defined(KOVRIN_SSE2)
#include <emmintrin.h>
#endif

namespace {

constexpr pixel palette_colour(unsigned index) {
  const std::array<int, 3> levels = fixed_colour(index);
  return pixel{static_cast<std::uint32_t>(levels[0]), static_cast<std::uint32_t>(levels[1]),
               static_cast<std::uint32_t>(levels[2])};
}

// The widest expanded line, all clear: it stands in for the planes a file does not have, which
// add nothing to an index.
constexpr std::size_t WIDEST_LINE = 32768;
constexpr std::array<std::uint8_t, WIDEST_LINE> no_plane{};

std::uint64_t load8(const std::uint8_t* at) {
  std::uint64_t value;
  std::memcpy(&value, at, 8);
  return value;
}

// Eight pixels' indices from `planes` plane lines at `x`, a byte each in memory order.
std::array<std::uint8_t, 8> indices_at(const std::array<const std::uint8_t*, 8>& plane,
                                       std::size_t planes, std::size_t x) {
  std::uint64_t word = 0;
  for (std::size_t k = 0; k < planes; ++k) word |= load8(plane[k] + x) << k;
  return kovrin_bit_cast<std::array<std::uint8_t, 8>>(word);
}

// One to four planes, padded to four with clear ones, through the table of pairs.
void combine_pairs(const std::array<const std::uint8_t*, 8>& plane, std::size_t count,
                   const std::array<pixel_pair, 256>& pairs, pixel* out) {
  std::size_t x = 0;
#if defined(KOVRIN_SSE2)
  // Sixteen pixels at a time; each 16-bit lane of `both` holds the pair index of two pixels
  // and becomes that pair's byte offset in the table.
  constexpr int PAIR_SHIFT = std::countr_zero(sizeof(pixel_pair));  // pair index to byte offset
  static_assert(std::has_single_bit(sizeof(pixel_pair)));
  const __m128i low_byte = _mm_set1_epi16(0x00FF);
  const auto* const table = reinterpret_cast<const unsigned char*>(pairs.data());
  for (; x + 16 <= count; x += 16) {
    const auto load = [x](const std::uint8_t* at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + x));
    };
    const __m128i index = _mm_or_si128(
        _mm_or_si128(load(plane[0]), _mm_slli_epi16(load(plane[1]), 1)),
        _mm_or_si128(_mm_slli_epi16(load(plane[2]), 2), _mm_slli_epi16(load(plane[3]), 3)));
    const __m128i both = _mm_and_si128(_mm_or_si128(index, _mm_srli_epi16(index, 4)), low_byte);
    alignas(16) std::array<std::uint16_t, 8> offsets;
    _mm_store_si128(reinterpret_cast<__m128i*>(offsets.data()), _mm_slli_epi16(both, PAIR_SHIFT));
#pragma GCC unroll 8
    for (std::size_t k = 0; k < 8; ++k) {
      std::memcpy(out + x + 2 * k, table + offsets[k], sizeof(pixel) * 2);
    }
  }
#endif
  for (; x < count; x += 8) {
    const std::array<std::uint8_t, 8> index = indices_at(plane, 4, x);
    const std::size_t n = count - x < 8 ? count - x : 8;
    for (std::size_t k = 0; k < n; ++k) out[x + k] = pairs[index[k]].colours[0];
  }
}

// Five to eight planes, padded to eight with clear ones, a colour at a time.
void combine_colours(const std::array<const std::uint8_t*, 8>& plane, std::size_t count,
                     const std::array<table_colour, 256>& colours, pixel* out) {
  std::size_t x = 0;
#if defined(KOVRIN_SSE2)
  // Sixteen pixels at a time. Each colour goes out as its whole 16-byte table entry, whose last
  // four bytes the next pixel's store overwrites; the sixteenth is copied exactly.
  for (; x + 16 <= count; x += 16) {
    __m128i index = _mm_setzero_si128();
#pragma GCC unroll 8
    for (std::size_t k = 0; k < 8; ++k) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane[k] + x));
      index = _mm_or_si128(index, _mm_sll_epi16(bytes, _mm_cvtsi32_si128(static_cast<int>(k))));
    }
    alignas(16) std::array<std::uint8_t, 16> indices;
    _mm_store_si128(reinterpret_cast<__m128i*>(indices.data()), index);
#pragma GCC unroll 15
    for (std::size_t i = 0; i < 15; ++i) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + i),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(&colours[indices[i]])));
    }
    out[x + 15] = colours[indices[15]].colour;
  }
#endif
  for (; x < count; x += 8) {
    const std::array<std::uint8_t, 8> index = indices_at(plane, 8, x);
    const std::size_t n = count - x < 8 ? count - x : 8;
    for (std::size_t k = 0; k < n; ++k) out[x + k] = colours[index[k]].colour;
  }
}

// A caller's bug, never the file's: a plane count out of range, or a row too short.
void check_rows(std::span<const std::vector<std::uint8_t>> plane_rows, int width) {
  const auto count = static_cast<std::size_t>(width);
  if (plane_rows.empty() || plane_rows.size() > 8 || width < 0 || count > WIDEST_LINE - 1) {
    std::abort();
  }
  for (const std::vector<std::uint8_t>& row : plane_rows) {
    if (row.size() < (count + 7) / 8 * 8) std::abort();
  }
}

void check_rows(std::span<const std::vector<std::uint8_t>> plane_rows, int width,
                std::span<pixel> out) {
  check_rows(plane_rows, width);
  if (out.size() < static_cast<std::size_t>(width)) std::abort();
}

}  // namespace

output_kind choose_output(const img_header& header, output_format format) {
  const bool png = format == output_format::png;
  output_kind kind{png ? row_kind::png_indices : row_kind::colours, PNM_MAXVAL, 8, {}, {}, {}};
  if (is_true_colour(header)) {
    kind.rows = png ? row_kind::png_rgb : row_kind::rgb;
    kind.maxval = STORED_MAXVAL;
    return kind;
  }
  if (header.colours > 0) {
    kind.maxval = STORED_MAXVAL;
    for (std::size_t i = 0; i < static_cast<std::size_t>(header.colours); ++i) {
      const std::array<std::uint8_t, 3>& rgb = header.palette8[i];
      kind.colours[i].colour = {rgb[0], rgb[1], rgb[2]};
    }
    if (header.planes == 1) kind.rows = png ? row_kind::png_plane : row_kind::colours;
  } else if (header.planes == 1) {
    kind.rows = png ? row_kind::png_grey : row_kind::bitmap;
  } else {
    // Four planes, or two and three, which take the fixed palette's first entries.
    for (unsigned i = 0; i < 256; ++i) kind.colours[i].colour = palette_colour(i & 15);
  }
  for (std::size_t k = 0; k < 256; ++k) {
    kind.pairs[k] = {{kind.colours[k & 15].colour, kind.colours[k >> 4].colour}};
  }
  // PNG's depths: 1, 2, 4, 4, 8, 8, 8, 8 bits for 1 to 8 planes.
  kind.bit_depth = header.planes <= 2 ? header.planes : header.planes <= 4 ? 4 : 8;
  return kind;
}

void pack_indices(std::span<const std::vector<std::uint8_t>> plane_rows, int width, int bit_depth,
                  std::span<std::uint8_t> out) {
  check_rows(plane_rows, width);
  const auto count = static_cast<std::size_t>(width);
  const std::size_t per_byte = 8 / static_cast<std::size_t>(bit_depth);
  if ((per_byte != 1 && per_byte != 2 && per_byte != 4) ||
      out.size() < (count + 7) / 8 * 8 / per_byte) {
    std::abort();  // a caller's bug
  }
  std::array<const std::uint8_t*, 8> plane;
  plane.fill(no_plane.data());
  for (std::size_t k = 0; k < plane_rows.size(); ++k) plane[k] = plane_rows[k].data();
  const std::size_t planes = plane_rows.size();
  std::uint8_t* at = out.data();
  for (std::size_t x = 0; x < count; x += 8) {
    const std::array<std::uint8_t, 8> index = indices_at(plane, planes, x);
    if (per_byte == 1) {
      std::memcpy(at, index.data(), 8);
      at += 8;
    } else if (per_byte == 2) {
      for (std::size_t k = 0; k < 8; k += 2)
        *at++ = static_cast<std::uint8_t>(index[k] << 4 | index[k + 1]);
    } else {
      for (std::size_t k = 0; k < 8; k += 4) {
        *at++ = static_cast<std::uint8_t>(index[k] << 6 | index[k + 1] << 4 | index[k + 2] << 2 |
                                          index[k + 3]);
      }
    }
  }
}

void combine_planes(std::span<const std::vector<std::uint8_t>> plane_rows, int width,
                    const output_kind& kind, std::span<pixel> out) {
  // The fast paths read plane bytes eight at a time, so up to 7 past the width (combined but
  // never written): safe because every row holds the width rounded up to a multiple of 8, as
  // decoded plane rows do. Sixteen-byte reads start only where sixteen pixels remain.
  check_rows(plane_rows, width, out);
  std::array<const std::uint8_t*, 8> plane;
  plane.fill(no_plane.data());
  for (std::size_t k = 0; k < plane_rows.size(); ++k) plane[k] = plane_rows[k].data();
  const auto count = static_cast<std::size_t>(width);
  if (plane_rows.size() <= 4) {
    combine_pairs(plane, count, kind.pairs, out.data());
  } else {
    combine_colours(plane, count, kind.colours, out.data());
  }
}

void combine_planes_scalar(std::span<const std::vector<std::uint8_t>> plane_rows, int width,
                           const output_kind& kind, std::span<pixel> out) {
  check_rows(plane_rows, width, out);
  for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
    unsigned index = 0;
    for (std::size_t k = 0; k < plane_rows.size(); ++k) index |= (plane_rows[k][x] & 1u) << k;
    out[x] = kind.colours[index].colour;
  }
}
