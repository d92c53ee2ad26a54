// Square pixels: how many times a picture's columns or rows are repeated so that its pixels
// look square, and the repetition of each column of a row.
#include <algorithm>

#include "output/row_loop.hpp"

pixel_repeats square_repeats(const img_header& header) {
  // 0 and words past 32767 (negative) give no pixel size: the picture stays as it is.
  if (header.pixel_width < 1 || header.pixel_height < 1) return {};
  const int larger = std::max(header.pixel_width, header.pixel_height);
  const int smaller = std::min(header.pixel_width, header.pixel_height);
  // The nearest whole factor, halves up: 2 from a ratio of 1.5 on, 1 below.
  const int factor = (2 * larger + smaller) / (2 * smaller);
  if (factor > MAX_SQUARE_FACTOR) return {};
  if (header.pixel_width > header.pixel_height) return {factor, 1};  // wide pixels: more columns
  return {1, factor};
}

void widen_samples(std::span<const std::uint8_t> row, int width, int bits, int factor,
                   std::span<std::uint8_t> out) {
  if (bits % 8 == 0) {  // whole bytes a pixel: true colour
    const auto size = static_cast<std::size_t>(bits / 8);
    auto to = out.begin();
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
      for (int copy = 0; copy < factor; ++copy) {
        to = std::copy_n(row.begin() + static_cast<std::ptrdiff_t>(x * size), size, to);
      }
    }
    return;
  }
  const unsigned mask = (1U << bits) - 1;
  const auto step = static_cast<unsigned>(bits);
  unsigned gathered = 0;  // samples not yet written, in the low bits
  unsigned filled = 0;    // bits in `gathered`
  std::size_t at = 0;
  for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
    const std::size_t bit = x * step;
    const unsigned sample = static_cast<unsigned>(row[bit / 8]) >> (8 - step - bit % 8) & mask;
    for (int copy = 0; copy < factor; ++copy) {
      gathered = gathered << step | sample;
      filled += step;
      if (filled == 8) {
        out[at++] = static_cast<std::uint8_t>(gathered);
        gathered = 0;
        filled = 0;
      }
    }
  }
  if (filled > 0) out[at] = static_cast<std::uint8_t>(gathered << (8 - filled));
}

void widen_pixels(std::span<const pixel> row, int width, int factor, std::span<pixel> out) {
  auto to = out.begin();
  for (const pixel& p : row.first(static_cast<std::size_t>(width))) {
    to = std::fill_n(to, factor, p);
  }
}
