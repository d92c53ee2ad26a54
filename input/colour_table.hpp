// gemenc's colour numbering: the table of the colours met (at most 256), a number each in the
// order met; the cache in front of it, where nearly every pixel's lookup ends; and the loop that
// numbers rows of pixels through both.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "kovrin/bit_cast.hpp"

inline constexpr std::size_t MOST_COLOURS = 256;
// Colours are counted exactly up to here, for the message about too many.
inline constexpr std::size_t COUNTED_COLOURS = 1 << 16;

// The colours met so far, a number each in the order met, and where (row * width + column) the
// first pixel of each is.
struct colour_table {
  static constexpr std::size_t SLOTS = 1024;  // four times the most colours: short probes
  std::array<std::uint64_t, SLOTS> keys{};
  std::array<std::int16_t, SLOTS> number_in;
  std::vector<std::uint64_t> colours;
  std::vector<std::uint64_t> first;
  colour_table() { number_in.fill(-1); }
};

// The number of `key`, added if new with its first pixel at `position`; -1 when it would be
// colour 257.
inline int number_of(colour_table& table, std::uint64_t key, std::uint64_t position) {
  std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 54);
  while (table.number_in[slot] >= 0) {
    if (table.keys[slot] == key) return table.number_in[slot];
    slot = (slot + 1) % colour_table::SLOTS;
  }
  if (table.colours.size() == MOST_COLOURS) return -1;
  table.keys[slot] = key;
  table.number_in[slot] = static_cast<std::int16_t>(table.colours.size());
  table.colours.push_back(key);
  table.first.push_back(position);
  return table.number_in[slot];
}

// The key of a colour in the table: its three samples of up to 16 bits.
inline std::uint32_t sample_of(std::uint64_t key, int channel) {
  return static_cast<std::uint32_t>(key >> (32 - 16 * channel) & 0xFFFF);
}

// Colours looked up lately, by a hash of their key. The key is the table's, or for samples of
// one byte their three bytes in a 32-bit word, which holds half as much for each slot.
template <typename Key>
struct colour_cache {
  static constexpr std::size_t SLOTS = 4096;
  std::array<Key, SLOTS> keys;
  std::array<std::uint8_t, SLOTS> number{};
  colour_cache() { keys.fill(static_cast<Key>(~Key{0})); }  // no colour has that key
};

inline std::size_t cache_slot(std::uint64_t key) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 52);
}

// The first three bytes of a 32-bit word in memory, whatever the machine's byte order.
inline constexpr std::uint32_t FIRST_THREE_BYTES =
    kovrin_bit_cast<std::uint32_t>(std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0x00});

inline std::size_t cache_slot32(std::uint32_t key) {
  return static_cast<std::size_t>((key * 0x9E3779B1u) >> 20);
}

// One indexer: its colours and, once its table is full, every colour it meets (its table's
// among them) so that the message can say how many there are.
struct indexer {
  colour_table table;
  bool full = false;
  std::unordered_set<std::uint64_t> beyond;
};

// Adds the colours of `row` from `x` on to the ones beyond the table; false once there are
// more than COUNTED_COLOURS, which is all the message needs to know.
template <typename Row, typename TableKeyAt>
bool gather(indexer& ix, const Row* row, std::size_t x, std::size_t width,
            TableKeyAt table_key_at) {
  for (; x < width; ++x) {
    ix.beyond.insert(table_key_at(row, x));
    if (ix.beyond.size() > COUNTED_COLOURS) return false;
  }
  return true;
}

// Rows `y` to `end` of a picture `width` pixels wide whose numbers start at `numbers`, each row
// read with `read_row`, which returns where it is: each pixel given the number of its colour,
// whose key in the cache `key_at(row, x)` gives, whose place there `slot_of(key)` gives and
// whose key in the table `table_key_at(row, x)` gives. Once the table is full, the colours are
// only gathered; false once enough are.
template <typename Key, typename ReadRow, typename KeyAt, typename SlotOf, typename TableKeyAt>
bool index_rows(indexer& ix, colour_cache<Key>& cache, std::uint8_t* numbers, std::size_t width,
                int y, int end, ReadRow read_row, KeyAt key_at, SlotOf slot_of,
                TableKeyAt table_key_at) {
  colour_table& table = ix.table;
  for (; y < end; ++y) {
    const auto* const row = read_row();
    if (ix.full) {
      if (!gather(ix, row, 0, width, table_key_at)) return false;
      continue;
    }
    std::uint8_t* const out = numbers + static_cast<std::size_t>(y) * width;
    for (std::size_t x = 0; x < width; ++x) {
      const Key key = key_at(row, x);
      const std::size_t slot = slot_of(key);
      if (cache.keys[slot] != key) [[unlikely]] {
        const std::uint64_t position = static_cast<std::uint64_t>(y) * width + x;
        const int number = number_of(table, table_key_at(row, x), position);
        if (number < 0) {
          ix.full = true;
          ix.beyond.insert(table.colours.begin(), table.colours.end());
          if (!gather(ix, row, x, width, table_key_at)) return false;
          break;
        }
        cache.keys[slot] = key;
        cache.number[slot] = static_cast<std::uint8_t>(number);
      }
      out[x] = cache.number[slot];
    }
  }
  return true;
}

// Rows of eight-bit RGB, the one way every reader of them numbers their colours: raw PPMs of
// maxval 255, PNGs and the library's pixel buffers. In the cache a pixel's three bytes as they
// lie in a 32-bit word (one load, the byte after them masked off): half the size of the
// table's key, and a quarter of the work to make. The byte after a row's last pixel is read,
// so a row needs one to spare.
inline std::uint32_t rgb8_word(const std::uint8_t* row, std::size_t x) {
  std::uint32_t word;
  std::memcpy(&word, row + 3 * x, 4);
  return word & FIRST_THREE_BYTES;
}
inline std::uint64_t rgb8_key(const std::uint8_t* row, std::size_t x) {
  const std::uint8_t* const p = row + 3 * x;
  return std::uint64_t{p[0]} << 32 | std::uint64_t{p[1]} << 16 | p[2];
}

// Rows `y` to `end` of eight-bit RGB, each from `read_row`, numbered as index_rows does.
template <typename ReadRow>
bool number_rgb8_rows(indexer& ix, colour_cache<std::uint32_t>& cache, std::uint8_t* numbers,
                      std::size_t width, int y, int end, ReadRow read_row) {
  const auto word_at = [](const std::uint8_t* row, std::size_t x) { return rgb8_word(row, x); };
  const auto key_at = [](const std::uint8_t* row, std::size_t x) { return rgb8_key(row, x); };
  const auto slot_of = [](std::uint32_t key) { return cache_slot32(key); };
  return index_rows(ix, cache, numbers, width, y, end, read_row, word_at, slot_of, key_at);
}
