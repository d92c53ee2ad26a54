// Plane splitting, the reverse of output/'s plane combination: a scan line's indices become its
// plane lines. SSE2 sixteen pixels at a time where the target has it; the scalar form handles
// the tails and every other target (both are tested to give the same bytes).
#include <cstring>

#include "input/picture.hpp"

#if defined(KOVRIN_SSE2)
#include <emmintrin.h>
#endif

namespace {

// Eight pixels' indices as a word, the first in the low byte, whatever the machine's byte
// order.
std::uint64_t eight_indices(const std::uint8_t* at, std::size_t count,
                            const std::array<std::uint8_t, 256>& index_of) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i) word |= std::uint64_t{index_of[at[i]]} << (8 * i);
  return word;
}

// Plane bytes from `first` on, as split_planes describes.
void split_from(const std::uint8_t* row, std::size_t width, std::size_t first, std::size_t line,
                std::size_t planes, const std::array<std::uint8_t, 256>& index_of,
                std::uint8_t* out) {
  for (std::size_t byte = first; byte < line; ++byte) {
    const std::size_t x = 8 * byte;
    const std::uint64_t word = eight_indices(row + x, width - x < 8 ? width - x : 8, index_of);
    for (std::size_t k = 0; k < planes; ++k) {
      // Bit k of each byte gathered into one byte, the first byte's at the top.
      const std::uint64_t bits = word >> k & 0x0101010101010101ull;
      out[k * line + byte] = static_cast<std::uint8_t>((bits * 0x8040201008040201ull) >> 56);
    }
  }
}

}  // namespace

void split_planes_scalar(const indexed_picture& picture, int y, std::size_t line,
                         std::vector<std::uint8_t>& planes) {
  const auto width = static_cast<std::size_t>(picture.width);
  const auto count = static_cast<std::size_t>(picture.planes);
  planes.resize(line * count);
  split_from(picture.indices.data() + static_cast<std::size_t>(y) * width, width, 0, line, count,
             index_at(picture, y), planes.data());
}

void split_planes(const indexed_picture& picture, int y, std::size_t line,
                  std::vector<std::uint8_t>& planes) {
  const auto width = static_cast<std::size_t>(picture.width);
  const auto count = static_cast<std::size_t>(picture.planes);
  const std::uint8_t* const row = picture.indices.data() + static_cast<std::size_t>(y) * width;
  const std::array<std::uint8_t, 256>& index_of = index_at(picture, y);
  planes.resize(line * count);
  std::size_t byte = 0;
#if defined(KOVRIN_SSE2)
  // Sixteen pixels' indices, each group of eight in reverse order: shifted so that bit k is
  // each byte's top bit, their movemask is plane k's two bytes, the first pixel at the top.
  for (; 8 * byte + 16 <= width; byte += 2) {
    alignas(16) std::array<std::uint8_t, 16> reversed;
    for (std::size_t i = 0; i < 16; ++i) {
      reversed[i] = index_of[row[8 * byte + (i & 8) + 7 - (i & 7)]];
    }
    const __m128i indices = _mm_load_si128(reinterpret_cast<const __m128i*>(reversed.data()));
    for (std::size_t k = 0; k < count; ++k) {
      const __m128i top = _mm_sll_epi16(indices, _mm_cvtsi32_si128(7 - static_cast<int>(k)));
      const auto bits = static_cast<unsigned>(_mm_movemask_epi8(top));
      planes[k * line + byte] = static_cast<std::uint8_t>(bits);
      planes[k * line + byte + 1] = static_cast<std::uint8_t>(bits >> 8);
    }
  }
#endif
  split_from(row, width, byte, line, count, index_of, planes.data());
}
