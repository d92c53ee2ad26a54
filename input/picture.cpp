// The picture read: every pixel given a number for its colour; then the kind chosen (black and
// white, the fixed colours, or a stored palette ordered by how often each colour is used,
// counted only then) and the numbers mapped to its indices. Raw rows of one byte a sample are
// read in chunks that two indexers take in turn, each numbering the colours it meets; both
// numberings are then put in the order of each colour's first pixel, the order a single
// reader meets them in.
#include "input/picture.hpp"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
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

// The colours met so far, a number each in the order met, and where (row * width + column) the
// first pixel of each is.
struct colour_table {
  static constexpr std::size_t SLOTS = 1024;  // four times the most colours: short probes
  std::array<std::uint64_t, SLOTS> keys{};
  std::array<std::int16_t, SLOTS> index_at;
  std::vector<std::uint64_t> colours;
  std::vector<std::uint64_t> first;
  colour_table() { index_at.fill(-1); }
};

// The number of `key`, added if new with its first pixel at `position`; -1 when it would be
// colour 257.
int number_of(colour_table& table, std::uint64_t key, std::uint64_t position) {
  std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 54);
  while (table.index_at[slot] >= 0) {
    if (table.keys[slot] == key) return table.index_at[slot];
    slot = (slot + 1) % colour_table::SLOTS;
  }
  if (table.colours.size() == MOST_COLOURS) return -1;
  table.keys[slot] = key;
  table.index_at[slot] = static_cast<std::int16_t>(table.colours.size());
  table.colours.push_back(key);
  table.first.push_back(position);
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

// One indexer: its colours, its cache and, once its table is full, every colour it meets (its
// table's among them) so that the message can say how many there are.
template <typename Key>
struct indexer {
  colour_table table;
  colour_cache<Key> cache;
  bool full = false;
  std::unordered_set<std::uint64_t> beyond;
};

// Adds the colours of `row` from `x` on to the ones beyond the table; false once there are
// more than COUNTED_COLOURS, which is all the message needs to know.
template <typename Key, typename Row, typename TableKeyAt>
bool gather(indexer<Key>& ix, const Row* row, std::size_t x, std::size_t width,
            TableKeyAt table_key_at) {
  for (; x < width; ++x) {
    ix.beyond.insert(table_key_at(row, x));
    if (ix.beyond.size() > COUNTED_COLOURS) return false;
  }
  return true;
}

// Rows `y` to `end`, each read with `read_row`, which returns where it is: each pixel given the
// number of its colour, whose key in the cache `key_at(row, x)` gives, whose place there
// `slot_of(key)` gives and whose key in the table `table_key_at(row, x)` gives. Once the table
// is full, the colours are only gathered; false once enough are.
template <typename Key, typename ReadRow, typename KeyAt, typename SlotOf, typename TableKeyAt>
bool index_rows(indexer<Key>& ix, indexed_picture& picture, int y, int end, ReadRow read_row,
                KeyAt key_at, SlotOf slot_of, TableKeyAt table_key_at) {
  const auto width = static_cast<std::size_t>(picture.width);
  colour_table& table = ix.table;
  colour_cache<Key>& cache = ix.cache;
  for (; y < end; ++y) {
    const auto* const row = read_row();
    if (ix.full) {
      if (!gather(ix, row, 0, width, table_key_at)) return false;
      continue;
    }
    std::uint8_t* const out = picture.indices.data() + static_cast<std::size_t>(y) * width;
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
        cache.index[slot] = static_cast<std::uint8_t>(number);
      }
      out[x] = cache.index[slot];
    }
  }
  return true;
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

// How many pixels have each colour of `table`, counted in a pass of its own where the kind
// needs it: the picture's two halves on two threads, each reader's numbers into tables of their
// own (`numbers` maps them to the table's), four at a time into four tables so that a run of one
// colour does not wait on each increment before the next.
std::vector<std::uint64_t> colours_counted(
    const indexed_picture& picture, const std::array<std::array<std::uint8_t, 256>, 2>& numbers) {
  using tables = std::array<std::array<std::array<std::uint64_t, MOST_COLOURS>, 4>, 2>;
  const auto width = static_cast<std::size_t>(picture.width);
  const auto count_rows = [&](int first, int end, tables& counts) {
    for (int y = first; y < end;) {
      // The rest of this chunk: one reader's numbers.
      const int chunk_end = std::min(end, (y / picture.chunk_rows + 1) * picture.chunk_rows);
      auto& part = counts[static_cast<std::size_t>(y / picture.chunk_rows % 2)];
      const std::uint8_t* const at = picture.indices.data();
      std::size_t i = static_cast<std::size_t>(y) * width;
      const std::size_t stop = static_cast<std::size_t>(chunk_end) * width;
      for (; i + 4 <= stop; i += 4) {
        ++part[0][at[i]];
        ++part[1][at[i + 1]];
        ++part[2][at[i + 2]];
        ++part[3][at[i + 3]];
      }
      for (; i < stop; ++i) ++part[0][at[i]];
      y = chunk_end;
    }
  };
  const int half = picture.height / 2;
  tables upper{}, lower{};
  std::thread helper([&] { count_rows(half, picture.height, lower); });
  count_rows(0, half, upper);
  helper.join();
  std::vector<std::uint64_t> counts(MOST_COLOURS);
  for (const tables* t : {&upper, &lower}) {
    for (std::size_t which = 0; which < 2; ++which) {
      for (std::size_t number = 0; number < MOST_COLOURS; ++number) {
        for (std::size_t k = 0; k < 4; ++k)
          counts[numbers[which][number]] += (*t)[which][k][number];
      }
    }
  }
  return counts;
}

// The planes of a stored palette: `asked` (1 to 8) where it holds `count` colours, else the
// fewest of 1, 2, 4 and 8 that do, the counts other readers take.
int planes_for(std::size_t count, int asked) {
  int fewest = 1;
  while ((std::size_t{1} << fewest) < count) ++fewest;
  if (asked == 0) return fewest <= 2 ? fewest : fewest <= 4 ? 4 : 8;
  if (asked < fewest) {
    pm_error("%s colours, and %d plane%s hold%s at most %d: -planes %d or more holds them",
             std::to_string(count).c_str(), asked, asked == 1 ? "" : "s", asked == 1 ? "s" : "",
             1 << asked, fewest);
  }
  return asked;
}

void as_stored_palette(const colour_table& table, int maxval,
                       const std::array<std::array<std::uint8_t, 256>, 2>& numbers, int planes,
                       indexed_picture& picture, std::array<std::uint8_t, 256>& map) {
  const std::size_t count = table.colours.size();
  picture.planes = planes_for(count, planes);
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  // The commonest first; among equals, the first met.
  const std::vector<std::uint64_t> counts = colours_counted(picture, numbers);
  std::stable_sort(order.begin(), order.end(),
                   [&counts](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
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

// Raw rows in chunks, read in turn: chunk c by indexer c % 2, once chunk c - 1 has been read, so
// that the input is read in order while the other indexer numbers the chunk it read before. The
// first failure, a read's or an indexer's, and enough colours for the message both end the
// reading.
struct turns {
  // Small enough that a chunk is still in its reader's cache when it is numbered.
  static constexpr std::size_t CHUNK_BYTES = 1 << 17;
  pm_input& input;
  const pnm_info& info;
  std::size_t row_bytes;
  int chunk_rows;
  std::mutex lock;
  std::condition_variable changed;
  int due = 0;        // the chunk to be read next
  bool stop = false;  // no chunk is read after the ones being read
  bool enough = false;
  std::exception_ptr failure;

  turns(pm_input& in, const pnm_info& header)
      : input(in),
        info(header),
        row_bytes(pnm_rawrowbytes(header)),
        chunk_rows(static_cast<int>(
            std::clamp<std::size_t>(CHUNK_BYTES / std::max<std::size_t>(1, row_bytes), 1,
                                    static_cast<std::size_t>(LARGEST_SIDE)))) {}

  void end(std::exception_ptr why) {
    const std::lock_guard<std::mutex> held(lock);
    if (why && !failure) failure = why;
    if (!why) enough = true;
    stop = true;
    changed.notify_all();
  }
};

// Indexer `which`'s part: its chunks read in their turn and numbered.
template <typename Key, typename KeyAt, typename SlotOf, typename TableKeyAt>
void take_turns(turns& t, int which, indexer<Key>& ix, indexed_picture& picture, KeyAt key_at,
                SlotOf slot_of, TableKeyAt table_key_at) {
  try {
    // A byte to spare after the last row: a pixel's three bytes are loaded as a word of four.
    std::vector<std::uint8_t> chunk =
        pm_allocbytes(static_cast<std::size_t>(t.chunk_rows) * t.row_bytes + 1);
    for (int c = which; c * t.chunk_rows < t.info.rows; c += 2) {
      const int first = c * t.chunk_rows;
      const int rows = std::min(t.chunk_rows, t.info.rows - first);
      {
        std::unique_lock<std::mutex> held(t.lock);
        t.changed.wait(held, [&] { return t.due == c || t.stop; });
        if (t.stop) return;
      }
      int read = 0;
      std::exception_ptr failed;
      try {
        for (; read < rows; ++read) {
          pnm_readrawrow(
              t.input, t.info,
              {chunk.data() + static_cast<std::size_t>(read) * t.row_bytes, t.row_bytes});
        }
      } catch (...) {
        failed = std::current_exception();
      }
      if (failed) {
        t.end(failed);
      } else {
        const std::lock_guard<std::mutex> held(t.lock);
        t.due = c + 1;
        t.changed.notify_all();
      }
      // The rows read before a failure are numbered too: the colours they hold decide, with
      // the failure, which message the run ends with.
      const std::uint8_t* next = chunk.data();
      const auto read_row = [&] {
        const std::uint8_t* const row = next;
        next += t.row_bytes;
        return row;
      };
      if (!index_rows(ix, picture, first, first + read, read_row, key_at, slot_of, table_key_at)) {
        t.end(nullptr);
        return;
      }
      if (failed) return;
    }
  } catch (...) {
    t.end(std::current_exception());
  }
}

// Both indexers' colours with those beyond their tables: how many there are, up to
// COUNTED_COLOURS + 1.
template <typename Key>
std::size_t colours_met(const std::array<indexer<Key>, 2>& indexers) {
  std::unordered_set<std::uint64_t> all;
  for (const indexer<Key>& ix : indexers) {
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
      "%s colours, and a GEM image holds 256: reduce them first (for example with "
      "ImageMagick's -colors 256)",
      shown.c_str());
}

// The run's outcome once every row has been read or the reading has ended, as one reader going
// through the rows in order would have it: the message for more than 256 colours where the
// rows read hold them and either all rows were read or more than COUNTED_COLOURS colours came
// before the failure; else the failure; else the two numberings as one, each colour numbered
// by where its first pixel is, in `table`, and each indexer's numbers mapped to it in `merged`.
template <typename Key>
void join_numbers(const std::array<indexer<Key>, 2>& indexers, const std::exception_ptr& failure,
                  bool enough, colour_table& table,
                  std::array<std::array<std::uint8_t, 256>, 2>& merged) {
  if (enough) too_many(COUNTED_COLOURS + 1);
  const std::size_t count = colours_met(indexers);
  if (count > MOST_COLOURS && (count > COUNTED_COLOURS || !failure)) too_many(count);
  if (failure) std::rethrow_exception(failure);
  struct met {
    std::uint64_t first;
    std::size_t which, number;
  };
  std::vector<met> all;
  for (std::size_t which = 0; which < 2; ++which) {
    const colour_table& own = indexers[which].table;
    for (std::size_t i = 0; i < own.colours.size(); ++i) all.push_back({own.first[i], which, i});
  }
  std::sort(all.begin(), all.end(), [](const met& a, const met& b) { return a.first < b.first; });
  // The same colour met by both indexers is one colour, at its earlier first pixel.
  for (const met& m : all) {
    const colour_table& own = indexers[m.which].table;
    const std::uint64_t key = own.colours[m.number];
    const int number = number_of(table, key, m.first);
    merged[m.which][m.number] = static_cast<std::uint8_t>(number);
  }
}

}  // namespace

indexed_picture read_picture(pm_input& input, int planes) {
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
  colour_table table;  // every colour, numbered in the order a reader meets them
  std::array<std::array<std::uint8_t, 256>, 2> numbers{};  // each indexer's numbers in `table`
  // Raw rows of one byte a sample straight from their bytes, by two indexers; every other kind
  // as pixels, by one.
  const bool bytes_only = info.format >= RPBM_FORMAT && info.maxval < 256;
  constexpr std::uint64_t GREY = 1ull << 32 | 1ull << 16 | 1;  // a sample in all three places
  if (bytes_only) {
    const auto both = [&](auto key_at, auto slot_of, auto table_key_at) {
      using key_type = decltype(key_at(static_cast<const std::uint8_t*>(nullptr), 0));
      turns t(input, info);
      picture.chunk_rows = t.chunk_rows;
      std::array<indexer<key_type>, 2> indexers;
      std::thread second(
          [&] { take_turns(t, 1, indexers[1], picture, key_at, slot_of, table_key_at); });
      take_turns(t, 0, indexers[0], picture, key_at, slot_of, table_key_at);
      second.join();
      join_numbers(indexers, t.failure, t.enough, table, numbers);
    };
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
      both(rgb_word, cache_slot32, rgb);
    } else if (info.format == RPGM_FORMAT) {
      both(grey, own_slot, grey);
    } else {
      both(bit, own_slot, bit);
    }
  } else {
    pixel_row row = pm_allocrow(width);
    const auto key_at = [](const pixel* pixels, std::size_t x) { return key_of(pixels[x]); };
    std::array<indexer<std::uint64_t>, 2> indexers;  // the second unused
    const bool counted = index_rows(
        indexers[0], picture, 0, info.rows,
        [&] {
          pnm_readpnmrow(input, info, row);
          return static_cast<const pixel*>(row.data());
        },
        key_at, cache_slot, key_at);
    join_numbers(indexers, nullptr, !counted, table, numbers);
  }

  std::array<std::uint8_t, 256> map{};
  picture.colours = static_cast<int>(table.colours.size());
  if ((planes == 0 || planes == 1) && as_bitmap(table, info.maxval, map)) {
    picture.kind = gem_kind::bitmap;
    picture.planes = 1;
  } else if ((planes == 0 || planes == 4) && as_fixed_colours(table, info.maxval, map)) {
    picture.kind = gem_kind::fixed_colours;
    picture.planes = 4;
  } else {
    picture.kind = gem_kind::stored_palette;
    as_stored_palette(table, info.maxval, numbers, planes, picture, map);
  }
  for (std::size_t which = 0; which < 2; ++which) {
    for (std::size_t number = 0; number < MOST_COLOURS; ++number) {
      picture.index_of[which][number] = map[numbers[which][number]];
    }
  }
  return picture;
}

img_header header_for(const indexed_picture& picture, int pattern_length) {
  img_header header{picture.width,  picture.height, -picture.width & 7, pattern_length,
                    picture.planes, PIXEL_MICRONS,  PIXEL_MICRONS};
  header.palette_entries = static_cast<int>(picture.palette.size());
  std::copy(picture.palette.begin(), picture.palette.end(), header.palette.begin());
  return header;
}
