// Row packing. The pixel row is red, green, blue 32-bit samples in order, so sixteen pixels
// are twelve 16-byte loads whose saturating packs keep that order.
#include "kovrin/pack.hpp"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// bit_of_third[k]: bits 2, 5, 8, 11 of the 12-bit k (the blue lanes of four pixels), as the
// high nibble order of P4: the first pixel in bit 3.
constexpr auto bit_of_third = [] {
  std::array<std::uint8_t, 4096> table{};
  for (unsigned k = 0; k < 4096; ++k) {
    unsigned nibble = 0;
    for (unsigned p = 0; p < 4; ++p) nibble |= (k >> (3 * p + 2) & 1) << (3 - p);
    table[k] = static_cast<std::uint8_t>(nibble);
  }
  return table;
}();

#if defined(__SSE2__)
// Sixteen pixels, twelve 16-byte loads, each 32-bit lane turned by `lane` into a value the
// saturating packs keep exactly (0 to 255 with the unsigned last pack, -1 and 0 with the
// signed one), packed to 48 bytes in three registers.
template <bool UnsignedBytes, typename Lane>
inline void pack_sixteen(const pixel* in, __m128i bytes[3], Lane lane) {
  const auto* p = reinterpret_cast<const __m128i*>(in);
  for (int i = 0; i < 3; ++i) {
    const __m128i a =
        _mm_packs_epi32(lane(_mm_loadu_si128(p + 4 * i)), lane(_mm_loadu_si128(p + 4 * i + 1)));
    const __m128i b =
        _mm_packs_epi32(lane(_mm_loadu_si128(p + 4 * i + 2)), lane(_mm_loadu_si128(p + 4 * i + 3)));
    bytes[i] = UnsignedBytes ? _mm_packus_epi16(a, b) : _mm_packs_epi16(a, b);
  }
}
#endif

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
#if defined(__SSE2__)
  // The low byte of each sample, as the scalar cast takes it.
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  for (; x + 16 <= row.size(); x += 16, out += 48) {
    __m128i bytes[3];
    pack_sixteen<true>(&row[x], bytes, [&](__m128i v) { return _mm_and_si128(v, low_byte); });
    for (int i = 0; i < 3; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + i, bytes[i]);
  }
#endif
  pack_pixmap_bytes_scalar(row.subspan(x), out);
}

void pack_bitmap_bits_scalar(std::span<const pixel> row, std::uint8_t* out) {
  const std::size_t full = row.size() / 8;
  for (std::size_t i = 0; i < full; ++i) {
    unsigned byte = 0;
    for (unsigned k = 0; k < 8; ++k)
      byte |= static_cast<unsigned>(row[i * 8 + k].b == 0) << (7 - k);
    out[i] = static_cast<std::uint8_t>(byte);
  }
  if (row.size() % 8 != 0) {
    unsigned byte = 0;
    for (std::size_t k = 0; k < row.size() % 8; ++k) {
      byte |= static_cast<unsigned>(row[full * 8 + k].b == 0) << (7 - k);
    }
    out[full] = static_cast<std::uint8_t>(byte);
  }
}

void pack_bitmap_bits(std::span<const pixel> row, std::uint8_t* out) {
  std::size_t x = 0;
#if defined(__SSE2__)
  // Each sample becomes -1 where it is 0, else 0; the packs keep both, and the byte masks
  // hold one bit a sample, of which every third is a blue one.
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= row.size(); x += 16, out += 2) {
    __m128i bytes[3];
    pack_sixteen<false>(&row[x], bytes, [&](__m128i v) { return _mm_cmpeq_epi32(v, zero); });
    std::uint64_t zeros = 0;
    for (int i = 0; i < 3; ++i) {
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(bytes[i]));
      zeros |= static_cast<std::uint64_t>(mask) << (16 * i);
    }
    out[0] = static_cast<std::uint8_t>(bit_of_third[zeros & 0xFFF] << 4 |
                                       bit_of_third[zeros >> 12 & 0xFFF]);
    out[1] = static_cast<std::uint8_t>(bit_of_third[zeros >> 24 & 0xFFF] << 4 |
                                       bit_of_third[zeros >> 36 & 0xFFF]);
  }
#endif
  pack_bitmap_bits_scalar(row.subspan(x), out);
}
