// Row packing. A pixel row is red, green, blue 32-bit samples in order, so sixteen pixels are
// twelve 16-byte loads, and packing them keeps that order.
#include "kovrin/pack.hpp"

#include <array>

#if defined(KOVRIN_SSE2)
#include <emmintrin.h>
#endif

namespace {

// reversed_bits[b]: b with its bit order reversed.
constexpr auto reversed_bits = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = 0;
    for (unsigned i = 0; i < 8; ++i) r |= (b >> i & 1) << (7 - i);
    table[b] = static_cast<std::uint8_t>(r);
  }
  return table;
}();

}  // namespace

void pack_pixmap_bytes_scalar(std::span<const pixel> row, std::uint8_t* out) {
  for (const pixel& p : row) {
    *out++ = static_cast<std::uint8_t>(p.r);
    *out++ = static_cast<std::uint8_t>(p.g);
    *out++ = static_cast<std::uint8_t>(p.b);
  }
}

void pack_pixmap_bytes(std::span<const pixel> row, std::uint8_t* out) {
  std::size_t x = 0;
#if defined(KOVRIN_SSE2)
  // Sixteen pixels are twelve loads; the low byte of each sample, as the scalar cast takes
  // it, passes both saturating packs unchanged, leaving 48 bytes in three stores.
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  for (; x + 16 <= row.size(); x += 16, out += 48) {
    const auto* in = reinterpret_cast<const __m128i*>(&row[x]);
    const auto sample = [&](int i) { return _mm_and_si128(_mm_loadu_si128(in + i), low_byte); };
    for (int i = 0; i < 3; ++i) {
      const __m128i low = _mm_packs_epi32(sample(4 * i), sample(4 * i + 1));
      const __m128i high = _mm_packs_epi32(sample(4 * i + 2), sample(4 * i + 3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + i, _mm_packus_epi16(low, high));
    }
  }
#endif
  pack_pixmap_bytes_scalar(row.subspan(x), out);
}

void pack_bitmap_bits_scalar(std::span<const pixel> row, std::uint8_t* out) {
  for (std::size_t x = 0; x < row.size(); x += 8) {
    unsigned byte = 0;
    for (std::size_t k = 0; k < 8 && x + k < row.size(); ++k) {
      byte |= static_cast<unsigned>(row[x + k].b == 0) << (7 - k);
    }
    *out++ = static_cast<std::uint8_t>(byte);
  }
}

void pack_bitmap_bits(std::span<const pixel> row, std::uint8_t* out) {
  std::size_t x = 0;
#if defined(KOVRIN_SSE2)
  // Four pixels are three registers, [r0 g0 b0 r1] [g1 b1 r2 g2] [b2 r3 g3 b3]; three
  // shuffles gather [b0 b1 b2 b3]. Sixteen blue samples compared with 0 pack to one byte mask
  // whose bit i is pixel i; P4 wants the first pixel in the high bit, hence the reversal.
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= row.size(); x += 16, out += 2) {
    const auto* p = reinterpret_cast<const float*>(&row[x]);
    __m128i black[4];
    for (int q = 0; q < 4; ++q) {
      const __m128 a = _mm_loadu_ps(p + 12 * q), b = _mm_loadu_ps(p + 12 * q + 4),
                   c = _mm_loadu_ps(p + 12 * q + 8);
      const __m128 b0b1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2));
      const __m128 b2b3 = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 0, 3, 0));
      const __m128 blue = _mm_shuffle_ps(b0b1, b2b3, _MM_SHUFFLE(1, 0, 2, 0));
      black[q] = _mm_cmpeq_epi32(_mm_castps_si128(blue), zero);
    }
    const __m128i bytes =
        _mm_packs_epi16(_mm_packs_epi32(black[0], black[1]), _mm_packs_epi32(black[2], black[3]));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    out[0] = reversed_bits[mask & 0xFF];
    out[1] = reversed_bits[mask >> 8];
  }
#endif
  pack_bitmap_bits_scalar(row.subspan(x), out);
}
