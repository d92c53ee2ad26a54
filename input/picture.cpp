// The picture read: every pixel given the index of its colour as colours are met; then the kind
// chosen (black and white, the fixed colours, or a stored palette ordered by how often each
// colour is used, counted only then) and the indices renumbered for it.
#include "input/picture.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <numeric>
#include <string>
#include <thread>
#include <unordered_set>

namespace {

constexpr std::size_t MOST_COLOURS = 256;
constexpr std::size_t COUNTED_COLOURS = 1 << 16;  // counted exactly up to here, for the message
constexpr int LARGEST_STORED = 1000;

std::uint64_t key_of(const pixel& p) {
  return std::uint64_t{p.r} << 32 | std::uint64_t{p.g} << 16 | p.b;
}

std::uint32_t sample_of(std::uint64_t key, int channel) {
  return static_cast<std::uint32_t>(key >> (32 - 16 * channel) & 0xFFFF);
}

// The colours met so far, an index each in the order met.
struct colour_table {
  static constexpr std::size_t SLOTS = 1024;  // four times the most colours: short probes
  std::array<std::uint64_t, SLOTS> keys{};
  std::array<std::int16_t, SLOTS> index_at;
  std::vector<std::uint64_t> colours;
  colour_table() { index_at.fill(-1); }
};

// The index of `key`, added if new; -1 when it would be colour 257.
int index_of(colour_table& table, std::uint64_t key) {
  std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 54);
  while (table.index_at[slot] >= 0) {
    if (table.keys[slot] == key) return table.index_at[slot];
    slot = (slot + 1) % colour_table::SLOTS;
  }
  if (table.colours.size() == MOST_COLOURS) return -1;
  table.keys[slot] = key;
  table.index_at[slot] = static_cast<std::int16_t>(table.colours.size());
  table.colours.push_back(key);
  return table.index_at[slot];
}

// Colours looked up lately, by a hash of their key: nearly every pixel's lookup ends here. The
// key is the table's, or for samples of one byte their three bytes in a 32-bit word, which
// holds half as much for each slot.
template <typename Key>
struct colour_cache {
  static constexpr std::size_t SLOTS = 4096;
  std::array<Key, SLOTS> keys;
  std::array<std::uint8_t, SLOTS> index{};
  colour_cache() { keys.fill(static_cast<Key>(~Key{0})); }  // no colour has that key
};

inline std::size_t cache_slot(std::uint64_t key) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 52);
}

// The first three bytes of a 32-bit word in memory, whatever the machine's byte order.
constexpr std::uint32_t FIRST_THREE_BYTES =
    std::bit_cast<std::uint32_t>(std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0x00});

inline std::size_t cache_slot32(std::uint32_t key) {
  return static_cast<std::size_t>((key * 0x9E3779B1u) >> 20);
}

// More colours than a GEM image holds: the rest of the picture read to count them (up to a
// bound), then the message.
template <typename Row, typename ReadRow, typename KeyAt>
[[noreturn]] void too_many(const pnm_info& info, const colour_table& table, const Row* row, int y,
                           int x, ReadRow read_row, KeyAt key_at) {
  std::unordered_set<std::uint64_t> seen(table.colours.begin(), table.colours.end());
  const auto width = static_cast<std::size_t>(info.cols);
  for (std::size_t at = static_cast<std::size_t>(x); at < width; ++at) seen.insert(key_at(row, at));
  for (int next = y + 1; next < info.rows && seen.size() <= COUNTED_COLOURS; ++next) {
    const Row* const later = read_row();
    for (std::size_t at = 0; at < width && seen.size() <= COUNTED_COLOURS; ++at) {
      seen.insert(key_at(later, at));
    }
  }
  const std::string count = seen.size() > COUNTED_COLOURS
                                ? "more than " + std::to_string(COUNTED_COLOURS)
                                : std::to_string(seen.size());
  pm_error(
      "%s colours, and a GEM image holds 256: reduce them first (for example with "
      "ImageMagick's -colors 256)",
      count.c_str());
}

// Every row read with `read_row`, which returns where it is, and each pixel given the index of
// its colour, whose key in the cache `key_at(row, x)` gives, whose place there `slot_of(key)`
// gives and whose key in the table `table_key_at(row, x)` gives.
template <typename ReadRow, typename KeyAt, typename SlotOf, typename TableKeyAt>
void index_rows(const pnm_info& info, indexed_picture& picture, colour_table& table,
                ReadRow read_row, KeyAt key_at, SlotOf slot_of, TableKeyAt table_key_at) {
  const auto width = static_cast<std::size_t>(info.cols);
  using key_type = decltype(key_at(read_row(), 0));
  colour_cache<key_type> cache;
  for (int y = 0; y < info.rows; ++y) {
    const auto* const row = read_row();
    std::uint8_t* const out = picture.indices.data() + static_cast<std::size_t>(y) * width;
    for (std::size_t x = 0; x < width; ++x) {
      const key_type key = key_at(row, x);
      const std::size_t slot = slot_of(key);
      if (cache.keys[slot] != key) [[unlikely]] {
        const int index = index_of(table, table_key_at(row, x));
        if (index < 0) too_many(info, table, row, y, static_cast<int>(x), read_row, table_key_at);
        cache.keys[slot] = key;
        cache.index[slot] = static_cast<std::uint8_t>(index);
      }
      out[x] = cache.index[slot];
    }
  }
}

// The new index of each colour for the kind, or nothing if the colours do not fit it.
bool as_bitmap(const colour_table& table, int maxval, std::array<std::uint8_t, 256>& map) {
  const auto m = static_cast<std::uint64_t>(maxval);
  const std::uint64_t white = m << 32 | m << 16 | m;
  for (std::size_t i = 0; i < table.colours.size(); ++i) {
    if (table.colours[i] != 0 && table.colours[i] != white) return false;
    map[i] = table.colours[i] == 0 ? 1 : 0;  // black is a set bit
  }
  return true;
}

bool as_fixed_colours(const colour_table& table, int maxval, std::array<std::uint8_t, 256>& map) {
  for (std::size_t i = 0; i < table.colours.size(); ++i) {
    std::array<int, 3> levels{};
    for (int channel = 0; channel < 3; ++channel) {
      const std::uint32_t scaled = sample_of(table.colours[i], channel) * FIXED_LEVELS;
      if (scaled % static_cast<std::uint32_t>(maxval) != 0) return false;
      levels[static_cast<std::size_t>(channel)] =
          static_cast<int>(scaled / static_cast<std::uint32_t>(maxval));
    }
    unsigned index = 0;
    while (index < 16 && fixed_colour(index) != levels) ++index;
    if (index == 16) return false;
    map[i] = static_cast<std::uint8_t>(index);
  }
  return true;
}

// How many pixels have each number, counted in a pass of its own where the kind needs it: the
// picture's two halves on two threads, each four numbers at a time into four tables so that a
// run of one colour does not wait on each increment before the next.
std::vector<std::uint64_t> numbers_counted(const indexed_picture& picture) {
  using tables = std::array<std::array<std::uint64_t, MOST_COLOURS>, 4>;
  const auto count_part = [&picture](std::size_t begin, std::size_t end, tables& counts) {
    const std::uint8_t* const at = picture.indices.data();
    std::size_t i = begin;
    for (; i + 4 <= end; i += 4) {
      ++counts[0][at[i]];
      ++counts[1][at[i + 1]];
      ++counts[2][at[i + 2]];
      ++counts[3][at[i + 3]];
    }
    for (; i < end; ++i) ++counts[0][at[i]];
  };
  const std::size_t all = picture.indices.size(), half = all / 2;
  tables first{}, second{};
  std::thread helper([&] { count_part(half, all, second); });
  count_part(0, half, first);
  helper.join();
  std::vector<std::uint64_t> counts(MOST_COLOURS);
  for (std::size_t number = 0; number < MOST_COLOURS; ++number) {
    for (std::size_t part = 0; part < 4; ++part)
      counts[number] += first[part][number] + second[part][number];
  }
  return counts;
}

void as_stored_palette(const colour_table& table, int maxval, indexed_picture& picture,
                       std::array<std::uint8_t, 256>& map) {
  const std::size_t count = table.colours.size();
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  // The commonest first; among equals, the first met.
  const std::vector<std::uint64_t> counts = numbers_counted(picture);
  std::stable_sort(order.begin(), order.end(),
                   [&counts](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
  picture.planes = 1;
  while ((std::size_t{1} << picture.planes) < count) ++picture.planes;
  picture.palette.assign(std::size_t{1} << picture.planes, {0, 0, 0});
  const auto m = static_cast<std::uint64_t>(maxval);
  for (std::size_t rank = 0; rank < count; ++rank) {
    const std::uint64_t key = table.colours[order[rank]];
    for (int channel = 0; channel < 3; ++channel) {
      // The nearest of 0 to 1000: (v * 2000 + m) / (2 m).
      const std::uint64_t v = sample_of(key, channel);
      picture.palette[rank][static_cast<std::size_t>(channel)] =
          static_cast<int>((v * 2 * LARGEST_STORED + m) / (2 * m));
    }
    map[order[rank]] = static_cast<std::uint8_t>(rank);
  }
}

// Raw rows read by a second thread a chunk ahead of the rows being indexed: the reading and
// the indexing of a large picture take about as long as each other.
struct rows_ahead {
  static constexpr std::size_t CHUNK_BYTES = 1 << 20;
  pm_input& input;
  const pnm_info& info;
  std::size_t row_bytes;
  std::size_t chunk_rows;
  std::array<std::vector<std::uint8_t>, 2> chunk;
  std::array<std::size_t, 2> rows{};  // rows each chunk holds
  std::size_t current = 0;            // the chunk being indexed
  std::size_t next = 0;               // its next row
  std::size_t unread;                 // rows of the picture not yet given to the reader
  std::thread reader;
  std::exception_ptr failure;  // the reader's, handed on when its chunk is due

  rows_ahead(pm_input& in, const pnm_info& header)
      : input(in),
        info(header),
        row_bytes(pnm_rawrowbytes(header)),
        chunk_rows(std::max<std::size_t>(1, CHUNK_BYTES / std::max<std::size_t>(1, row_bytes))),
        unread(static_cast<std::size_t>(header.rows)) {
    // A byte to spare after the last row: a pixel's three bytes are loaded as a word of four.
    for (std::vector<std::uint8_t>& c : chunk) c = pm_allocbytes(chunk_rows * row_bytes + 1);
    read_ahead(1);
  }
  ~rows_ahead() {
    if (reader.joinable()) reader.join();
  }
  rows_ahead(const rows_ahead&) = delete;
  rows_ahead& operator=(const rows_ahead&) = delete;

  void read_ahead(std::size_t which) {
    const std::size_t count = std::min(chunk_rows, unread);
    unread -= count;
    rows[which] = count;
    reader = std::thread([this, which, count] {
      try {
        for (std::size_t i = 0; i < count; ++i) {
          pnm_readrawrow(input, info, {chunk[which].data() + i * row_bytes, row_bytes});
        }
      } catch (...) {
        failure = std::current_exception();
      }
    });
  }

  const std::uint8_t* next_row() {
    if (next == rows[current]) {
      reader.join();
      if (failure) std::rethrow_exception(failure);
      current ^= 1;
      next = 0;
      if (unread > 0) read_ahead(current ^ 1);
    }
    return chunk[current].data() + next++ * row_bytes;
  }
};

}  // namespace

indexed_picture read_picture(pm_input& input) {
  const pnm_info info = pnm_readpnminit(input);
  if (info.cols > LARGEST_SIDE || info.rows > LARGEST_SIDE) {
    pm_error("%d x %d pixels: a GEM image holds at most %d x %d", info.cols, info.rows,
             LARGEST_SIDE, LARGEST_SIDE);
  }
  indexed_picture picture;
  picture.width = info.cols;
  picture.height = info.rows;
  const auto width = static_cast<std::size_t>(info.cols);
  picture.indices = pm_allocpicture(width * static_cast<std::size_t>(info.rows));
  colour_table table;
  // Raw rows of one byte a sample straight from their bytes, read ahead; every other kind as
  // pixels.
  const bool bytes_only = info.format >= RPBM_FORMAT && info.maxval < 256;
  constexpr std::uint64_t GREY = 1ull << 32 | 1ull << 16 | 1;  // a sample in all three places
  if (bytes_only) {
    rows_ahead ahead(input, info);
    const auto read_row = [&ahead] { return ahead.next_row(); };
    const auto rgb = [](const std::uint8_t* row, std::size_t x) {
      const std::uint8_t* const p = row + 3 * x;
      return std::uint64_t{p[0]} << 32 | std::uint64_t{p[1]} << 16 | p[2];
    };
    // In the cache, a pixel's three bytes as they lie in a 32-bit word (one load, the byte after
    // them masked off): half the size of the table's key, and a quarter of the work to make.
    const auto rgb_word = [](const std::uint8_t* row, std::size_t x) {
      std::uint32_t word;
      std::memcpy(&word, row + 3 * x, 4);
      return word & FIRST_THREE_BYTES;
    };
    const auto grey = [](const std::uint8_t* row, std::size_t x) { return row[x] * GREY; };
    const auto bit = [](const std::uint8_t* row, std::size_t x) {
      return ((row[x / 8] >> (7 - x % 8) & 1u) ^ 1u) * GREY;  // black is 0, white 1
    };
    // A grey level's or a bit's own value as its place in the cache.
    const auto own_slot = [](std::uint64_t key) { return static_cast<std::size_t>(key & 0xFF); };
    if (info.format == RPPM_FORMAT) {
      index_rows(info, picture, table, read_row, rgb_word, cache_slot32, rgb);
    } else if (info.format == RPGM_FORMAT) {
      index_rows(info, picture, table, read_row, grey, own_slot, grey);
    } else {
      index_rows(info, picture, table, read_row, bit, own_slot, bit);
    }
  } else {
    pixel_row row = pm_allocrow(width);
    index_rows(
        info, picture, table,
        [&] {
          pnm_readpnmrow(input, info, row);
          return static_cast<const pixel*>(row.data());
        },
        [](const pixel* pixels, std::size_t x) { return key_of(pixels[x]); }, cache_slot,
        [](const pixel* pixels, std::size_t x) { return key_of(pixels[x]); });
  }

  std::array<std::uint8_t, 256> map{};
  if (as_bitmap(table, info.maxval, map)) {
    picture.kind = gem_kind::bitmap;
    picture.planes = 1;
  } else if (as_fixed_colours(table, info.maxval, map)) {
    picture.kind = gem_kind::fixed_colours;
    picture.planes = 4;
  } else {
    picture.kind = gem_kind::stored_palette;
    as_stored_palette(table, info.maxval, picture, map);
  }
  picture.index_of = map;
  return picture;
}

img_header header_for(const indexed_picture& picture, int pattern_length) {
  img_header header{picture.width,  picture.height, -picture.width & 7, pattern_length,
                    picture.planes, PIXEL_MICRONS,  PIXEL_MICRONS};
  header.palette_entries = static_cast<int>(picture.palette.size());
  std::copy(picture.palette.begin(), picture.palette.end(), header.palette.begin());
  return header;
}
