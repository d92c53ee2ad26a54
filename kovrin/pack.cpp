// Row packing. A pixel row is red, green, blue 32-bit samples in order, so sixteen pixels are
// twelve 16-byte loads, and packing them keeps that order.
#include "kovrin/pack.hpp"

#if defined(KOVRIN_SSE2)
#include <emmintrin.h>
#endif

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
