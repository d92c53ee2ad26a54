// How often each colour is used, which only a stored palette needs (its commonest colour comes
// first): a pass of its own over the picture's numbers, the two halves at once.
#include <algorithm>

#include "input/reading.hpp"
#include "kovrin/tasks.hpp"

namespace {

// Each reader's numbers into tables of their own, four at a time into four tables so that a run
// of one colour does not wait on each increment before the next.
using count_tables = std::array<std::array<std::array<std::uint64_t, MOST_COLOURS>, 4>, 2>;

void count_rows(const std::uint8_t* numbers, std::size_t width, const numbered_chunks& chunks,
                int first, int end, count_tables& counts) {
  for (int y = first; y < end;) {
    // The rest of this chunk: one reader's numbers.
    const int chunk = y / chunks.chunk_rows;
    const int chunk_end = std::min(end, (chunk + 1) * chunks.chunk_rows);
    auto& part = counts[chunks.reader_of[static_cast<std::size_t>(chunk)]];
    std::size_t i = static_cast<std::size_t>(y) * width;
    const std::size_t stop = static_cast<std::size_t>(chunk_end) * width;
    for (; i + 4 <= stop; i += 4) {
      ++part[0][numbers[i]];
      ++part[1][numbers[i + 1]];
      ++part[2][numbers[i + 2]];
      ++part[3][numbers[i + 3]];
    }
    for (; i < stop; ++i) ++part[0][numbers[i]];
    y = chunk_end;
  }
}

}  // namespace

std::vector<std::uint64_t> colours_counted(const pm_picture_bytes& numbers, std::size_t width,
                                           const numbered_chunks& chunks, const number_maps& joined,
                                           bool threads) {
  const int height = width == 0 ? 0 : static_cast<int>(numbers.size() / width);
  const int half = height / 2;
  count_tables upper{}, lower{};
  const std::uint8_t* const at = numbers.data();
  pm_runtwo([&] { count_rows(at, width, chunks, half, height, lower); },
            [&] { count_rows(at, width, chunks, 0, half, upper); }, threads);
  std::vector<std::uint64_t> counts(MOST_COLOURS);
  for (const count_tables* t : {&upper, &lower}) {
    for (std::size_t which = 0; which < 2; ++which) {
      for (std::size_t number = 0; number < MOST_COLOURS; ++number) {
        for (std::size_t k = 0; k < 4; ++k) counts[joined[which][number]] += (*t)[which][k][number];
      }
    }
  }
  return counts;
}
