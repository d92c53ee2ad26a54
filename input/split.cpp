// Plane splitting, the reverse of output/'s plane combination: a scan line's indices become its
// plane lines. SSE2 sixteen pixels at a time where the target has it; the scalar form handles
// the tails and every other target (both are tested to give the same bytes). A true-colour
// scan line is already its one line, and so is a bitmap's once it is packed.
#include <cstring>

#include "input/picture.hpp"

#if defined(KOVRIN_SSE2)
#include <emmintrin.h>
#endif

namespace {

// Eight pixels' indices as a word, the first in the low byte, whatever the machine's byte
// order.
std::uint64_t eight_indices(const std::uint8_t* at, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i) word |= std::uint64_t{at[i]} << (8 * i);
  return word;
}

// Plane bytes from `first` on, as split_planes describes.
void split_from(const std::uint8_t* row, std::size_t width, std::size_t first, std::size_t line,
                std::size_t planes, std::uint8_t* out) {
  for (std::size_t byte = first; byte < line; ++byte) {
    const std::size_t x = 8 * byte;
    const std::uint64_t word = eight_indices(row + x, width - x < 8 ? width - x : 8);
    for (std::size_t k = 0; k < planes; ++k) {
      // Bit k of each byte gathered into one byte, the first byte's at the top.
      const std::uint64_t bits = word >> k & 0x0101010101010101ull;
      out[k * line + byte] = static_cast<std::uint8_t>((bits * 0x8040201008040201ull) >> 56);
    }
  }
}

// A scan line that is already its one line: the row's bytes as they are, the padding clear.
void copy_line(const indexed_picture& picture, int y, std::size_t line,
               std::vector<std::uint8_t>& planes) {
  const std::size_t bytes = row_bytes(picture);
  planes.assign(line, 0);
  std::memcpy(planes.data(), picture.indices.data() + static_cast<std::size_t>(y) * bytes, bytes);
}

bool one_line(const indexed_picture& picture) {
  return picture.kind == gem_kind::true_colour || picture.kind == gem_kind::bitmap;
}

// The plane lines of a row of `width` indices, `line` bytes each, into `out`.
void split_row(const std::uint8_t* row, std::size_t width, std::size_t line, std::size_t count,
               std::uint8_t* out) {
  std::size_t byte = 0;
#if defined(KOVRIN_SSE2)
  // Sixteen pixels' indices, each group of eight put in reverse order (the bytes of each 16-bit
  // word swapped, then the four words of each half): shifted so that bit k is each byte's top
  // bit, their movemask is plane k's two bytes, the first pixel at the top.
  for (; 8 * byte + 16 <= width; byte += 2) {
    const __m128i loaded = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8 * byte));
    const __m128i swapped = _mm_or_si128(_mm_slli_epi16(loaded, 8), _mm_srli_epi16(loaded, 8));
    const __m128i indices =
        _mm_shufflehi_epi16(_mm_shufflelo_epi16(swapped, 0x1B), 0x1B);  // words 3 2 1 0
    for (std::size_t k = 0; k < count; ++k) {
      const __m128i top = _mm_sll_epi16(indices, _mm_cvtsi32_si128(7 - static_cast<int>(k)));
      const auto bits = static_cast<unsigned>(_mm_movemask_epi8(top));
      out[k * line + byte] = static_cast<std::uint8_t>(bits);
      out[k * line + byte + 1] = static_cast<std::uint8_t>(bits >> 8);
    }
  }
#endif
  split_from(row, width, byte, line, count, out);
}

}  // namespace

void split_planes_scalar(const indexed_picture& picture, int y, std::size_t line,
                         std::vector<std::uint8_t>& planes) {
  if (one_line(picture)) return copy_line(picture, y, line, planes);
  const auto width = static_cast<std::size_t>(picture.width);
  const auto count = static_cast<std::size_t>(picture.planes);
  planes.resize(line * count);
  split_from(picture.indices.data() + static_cast<std::size_t>(y) * width, width, 0, line, count,
             planes.data());
}

void split_planes(const indexed_picture& picture, int y, std::size_t line,
                  std::vector<std::uint8_t>& planes) {
  if (one_line(picture)) return copy_line(picture, y, line, planes);
  const auto width = static_cast<std::size_t>(picture.width);
  const auto count = static_cast<std::size_t>(picture.planes);
  planes.resize(line * count);
  split_row(picture.indices.data() + static_cast<std::size_t>(y) * width, width, line, count,
            planes.data());
}

void pack_bitmap(indexed_picture& picture) {
  const auto width = static_cast<std::size_t>(picture.width);
  const std::size_t line = row_bytes(picture);
  if (line == 0) return;  // no columns: no lines, nor bytes to move
  std::vector<std::uint8_t> packed(line);
  // Row y's line ends before row y + 1's indices begin, so each row is read before any line
  // is written over it.
  std::uint8_t* const at = picture.indices.data();
  for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height); ++y) {
    split_row(at + y * width, width, line, 1, packed.data());
    std::memcpy(at + y * line, packed.data(), line);
  }
  picture.indices.resize(line * static_cast<std::size_t>(picture.height));
}
