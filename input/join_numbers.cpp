// The two readers' numberings joined into one: each colour numbered by where its first pixel
// is, the order one reader going through the rows would meet them in, so that the palette order
// (and its ties) does not depend on the threads; a failing run ended as that reader would end
// it; and every pixel renumbered in place once the final numbers are known.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "input/reading.hpp"
#include "kovrin/bit_cast.hpp"
#include "kovrin/tasks.hpp"

namespace {

// Both readers' colours with those beyond their tables: how many there are, up to
// COUNTED_COLOURS + 1.
std::size_t colours_met(const std::array<indexer, 2>& readers) {
  std::unordered_set<std::uint64_t> all;
  for (const indexer& ix : readers) {
    all.insert(ix.table.colours.begin(), ix.table.colours.end());
    for (const std::uint64_t key : ix.beyond) {
      if (all.size() > COUNTED_COLOURS) break;
      all.insert(key);
    }
  }
  return all.size();
}

[[noreturn]] void too_many(std::size_t count) {
  const std::string shown = count > COUNTED_COLOURS ? "more than " + std::to_string(COUNTED_COLOURS)
                                                    : std::to_string(count);
  pm_error(
      "%s colours, and a GEM image holds 256: write true colour (24 planes) or reduce the "
      "colours",
      shown.c_str());
}

// A reader's map for two numbers at once: the pair of bytes at an even place, read as a 16-bit
// word in the machine's order, to the pair of their new numbers in the same order.
using pair_map = std::vector<std::uint16_t>;
constexpr std::size_t PAIR_MAPS_FROM = std::size_t{1} << 16;

pair_map pairs_of(const std::array<std::uint8_t, MOST_COLOURS>& map) {
  pair_map pairs(std::size_t{1} << 16);
  for (std::size_t first = 0; first < MOST_COLOURS; ++first) {
    for (std::size_t second = 0; second < MOST_COLOURS; ++second) {
      const std::array<std::uint8_t, 2> from{static_cast<std::uint8_t>(first),
                                             static_cast<std::uint8_t>(second)};
      const std::array<std::uint8_t, 2> to{map[first], map[second]};
      pairs[kovrin_bit_cast<std::uint16_t>(from)] = kovrin_bit_cast<std::uint16_t>(to);
    }
  }
  return pairs;
}

// Rows `first` to `end` renumbered through their readers' maps, eight numbers at a time as four
// pairs (each 16 bits of a word is one pair in the machine's order, whatever that order is); a
// reader whose map changes nothing is passed over.
void renumber_rows(std::uint8_t* numbers, std::size_t width, const numbered_chunks& chunks,
                   const number_maps& maps, const std::array<pair_map, 2>& pairs,
                   const std::array<bool, 2>& same, int first, int end) {
  for (int y = first; y < end;) {
    const int chunk = y / chunks.chunk_rows;
    const int chunk_end = std::min(end, (chunk + 1) * chunks.chunk_rows);
    const std::size_t which = chunks.reader_of[static_cast<std::size_t>(chunk)];
    if (!same[which]) {
      const std::uint16_t* const pair = pairs[which].data();
      const bool by_pairs = !pairs[which].empty();
      std::uint8_t* at = numbers + static_cast<std::size_t>(y) * width;
      std::uint8_t* const stop = numbers + static_cast<std::size_t>(chunk_end) * width;
      for (; by_pairs && stop - at >= 8; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        std::uint64_t renumbered = 0;
        for (int lane = 0; lane < 64; lane += 16)
          renumbered |= std::uint64_t{pair[word >> lane & 0xFFFF]} << lane;
        std::memcpy(at, &renumbered, 8);
      }
      for (; at < stop; ++at) *at = maps[which][*at];
    }
    y = chunk_end;
  }
}

}  // namespace

// The message for more than 256 colours where the rows read hold them and either all rows were
// read or more than COUNTED_COLOURS colours came before the failure; else the failure.
number_maps join_numbers(const picture_reading& reading, colour_table& table) {
  if (reading.enough) too_many(COUNTED_COLOURS + 1);
  const std::size_t count = colours_met(reading.readers);
  if (count > MOST_COLOURS && (count > COUNTED_COLOURS || !reading.failure)) too_many(count);
  if (reading.failure) std::rethrow_exception(reading.failure);
  struct met {
    std::uint64_t first;
    std::size_t which, number;
  };
  std::vector<met> all;
  for (std::size_t which = 0; which < 2; ++which) {
    const colour_table& own = reading.readers[which].table;
    for (std::size_t i = 0; i < own.colours.size(); ++i) all.push_back({own.first[i], which, i});
  }
  std::sort(all.begin(), all.end(), [](const met& a, const met& b) { return a.first < b.first; });
  // The same colour met by both readers is one colour, at its earlier first pixel.
  number_maps joined{};
  for (const met& m : all) {
    const colour_table& own = reading.readers[m.which].table;
    const int number = number_of(table, own.colours[m.number], m.first);
    joined[m.which][m.number] = static_cast<std::uint8_t>(number);
  }
  return joined;
}

void renumber(pm_picture_bytes& numbers, std::size_t width, const numbered_chunks& chunks,
              const number_maps& maps, bool threads) {
  std::array<bool, 2> same{};
  for (std::size_t which = 0; which < 2; ++which) {
    same[which] = true;
    for (std::size_t n = 0; n < MOST_COLOURS; ++n) same[which] = same[which] && maps[which][n] == n;
  }
  if (same[0] && same[1]) return;
  // The pair maps (64 Ki entries each) pay for themselves on many numbers only; fewer are
  // renumbered one at a time.
  std::array<pair_map, 2> pairs;
  for (std::size_t which = 0; which < 2; ++which) {
    if (!same[which] && numbers.size() >= PAIR_MAPS_FROM) pairs[which] = pairs_of(maps[which]);
  }
  const int height = width == 0 ? 0 : static_cast<int>(numbers.size() / width);
  const int half = height / 2;
  std::uint8_t* const at = numbers.data();
  pm_runtwo([&] { renumber_rows(at, width, chunks, maps, pairs, same, half, height); },
            [&] { renumber_rows(at, width, chunks, maps, pairs, same, 0, half); }, threads);
}
