// The hand-off between gemenc's two readers: raw rows of one byte a sample read in chunks, each
// taken by whichever reader is free once the chunk before it has been read, so that the input
// is read in order while the other reader numbers the chunk it read before; and raw bitmaps,
// whose rows are already a one-plane picture. The picture's numbers grow with the rows read,
// never with what the header claims.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "input/reading.hpp"
#include "kovrin/tasks.hpp"

namespace {

std::uint64_t key_of(const pixel& p) {
  return std::uint64_t{p.r} << 32 | std::uint64_t{p.g} << 16 | p.b;
}

// The chunks and what the readers share: the input, held by one reader at a time, and the
// picture's numbers, which grow only while no reader writes into them. The first failure, a
// read's or a reader's, and enough colours for the message both end the reading.
struct turns {
  // Small enough that a chunk is still in its reader's cache when it is numbered.
  static constexpr std::size_t CHUNK_BYTES = 1 << 17;
  pm_input& input;
  const pnm_info& info;
  std::size_t row_bytes;
  std::size_t width;
  int chunk_rows;
  pm_picture_bytes& numbers;
  picture_reading& reading;
  std::mutex lock;
  std::condition_variable changed;
  int next = 0;       // the chunk to be read next
  bool held = false;  // a reader is reading the input
  int writers = 0;    // readers numbering a chunk into `numbers`
  bool stop = false;  // no chunk is read after the ones being read

  turns(pm_input& in, const pnm_info& header, pm_picture_bytes& into, picture_reading& r)
      : input(in),
        info(header),
        row_bytes(pnm_rawrowbytes(header)),
        width(static_cast<std::size_t>(header.cols)),
        // No more rows than the picture has: a small picture's chunk takes what it needs.
        chunk_rows(static_cast<int>(std::clamp<std::size_t>(
            CHUNK_BYTES / std::max<std::size_t>(1, row_bytes), 1,
            static_cast<std::size_t>(std::clamp(header.rows, 1, LARGEST_SIDE))))),
        numbers(into),
        reading(r) {}

  void end(std::exception_ptr why) {
    const std::lock_guard<std::mutex> guard(lock);
    if (why && !reading.failure) reading.failure = why;
    if (!why) reading.enough = true;
    stop = true;
    changed.notify_all();
  }
};

// Room for `count` numbers, taken by the reader that holds the input: where the numbers move,
// once no reader writes into them (a writer waits for nothing before it is done).
void grow_numbers(turns& t, std::unique_lock<std::mutex>& guard, std::size_t count) {
  if (count > t.numbers.capacity()) t.changed.wait(guard, [&] { return t.writers == 0; });
  pm_growpicture(t.numbers, count, t.width * static_cast<std::size_t>(t.info.rows));
}

// Reader `which`'s part: the next chunk taken whenever the input is free, read and numbered.
template <typename Key, typename KeyAt, typename SlotOf, typename TableKeyAt>
void take_turns(turns& t, std::uint8_t which, KeyAt key_at, SlotOf slot_of,
                TableKeyAt table_key_at) {
  try {
    indexer& ix = t.reading.readers[which];
    colour_cache<Key> cache;
    // A byte to spare after the last row: a pixel's three bytes are loaded as a word of four.
    std::vector<std::uint8_t> chunk =
        pm_allocbytes(static_cast<std::size_t>(t.chunk_rows) * t.row_bytes + 1);
    for (;;) {
      int c = 0;
      {
        std::unique_lock<std::mutex> guard(t.lock);
        t.changed.wait(guard, [&] { return !t.held || t.stop; });
        if (t.stop || t.next >= (t.info.rows + t.chunk_rows - 1) / t.chunk_rows) return;
        c = t.next++;
        t.held = true;
        t.reading.chunks.reader_of.push_back(which);
      }
      const int first = c * t.chunk_rows;
      const int rows = std::min(t.chunk_rows, t.info.rows - first);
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
      if (failed) t.end(failed);
      std::uint8_t* numbers = nullptr;
      {
        std::unique_lock<std::mutex> guard(t.lock);
        grow_numbers(t, guard, static_cast<std::size_t>(first + read) * t.width);
        t.held = false;
        ++t.writers;
        numbers = t.numbers.data();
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
      bool counted = false;
      try {
        counted = index_rows(ix, cache, numbers, t.width, first, first + read, read_row, key_at,
                             slot_of, table_key_at);
      } catch (...) {
        failed = std::current_exception();
        t.end(failed);
      }
      {
        const std::lock_guard<std::mutex> guard(t.lock);
        --t.writers;
        t.changed.notify_all();
      }
      if (failed) return;
      if (!counted) {
        t.end(nullptr);
        return;
      }
    }
  } catch (...) {
    t.end(std::current_exception());
  }
}

}  // namespace

picture_reading read_numbered(pm_input& input, const pnm_info& info, pm_picture_bytes& numbers,
                              bool threads) {
  picture_reading reading;
  const auto width = static_cast<std::size_t>(info.cols);
  // Raw rows of one byte a sample straight from their bytes, by two readers; every other kind
  // as pixels, by one.
  const bool bytes_only = info.format >= RPBM_FORMAT && info.maxval < 256;
  constexpr std::uint64_t GREY = 1ull << 32 | 1ull << 16 | 1;  // a sample in all three places
  if (bytes_only) {
    turns t(input, info, numbers, reading);
    reading.chunks.chunk_rows = t.chunk_rows;
    // A picture of one chunk is read by one reader: a second thread would wait for nothing.
    const bool one_chunk = info.rows <= t.chunk_rows;
    const auto both = [&](auto key_at, auto slot_of, auto table_key_at) {
      using key_type = decltype(key_at(static_cast<const std::uint8_t*>(nullptr), 0));
      pm_runtwo([&] { take_turns<key_type>(t, 1, key_at, slot_of, table_key_at); },
                [&] { take_turns<key_type>(t, 0, key_at, slot_of, table_key_at); },
                threads && !one_chunk);
    };
    // Rows of eight-bit RGB keyed as every reader of them keys them (input/colour_table.hpp).
    const auto rgb = [](const std::uint8_t* row, std::size_t x) { return rgb8_key(row, x); };
    const auto rgb_word = [](const std::uint8_t* row, std::size_t x) { return rgb8_word(row, x); };
    const auto grey = [](const std::uint8_t* row, std::size_t x) { return row[x] * GREY; };
    const auto bit = [](const std::uint8_t* row, std::size_t x) {
      return ((row[x / 8] >> (7 - x % 8) & 1u) ^ 1u) * GREY;  // black is 0, white 1
    };
    // A grey level's or a bit's own value as its place in the cache.
    const auto own_slot = [](std::uint64_t key) { return static_cast<std::size_t>(key & 0xFF); };
    // The slot functions as lambdas, not pointers, so that each pixel's lookup inlines them.
    const auto word_slot = [](std::uint32_t key) { return cache_slot32(key); };
    if (info.format == RPPM_FORMAT) {
      both(rgb_word, word_slot, rgb);
    } else if (info.format == RPGM_FORMAT) {
      both(grey, own_slot, grey);
    } else {
      both(bit, own_slot, bit);
    }
    return reading;
  }
  // One reader, one row at a time: the whole picture is its one chunk.
  reading.chunks.chunk_rows = std::max(info.rows, 1);
  reading.chunks.reader_of.push_back(0);
  pixel_row row = pm_allocrow(width);
  colour_cache<std::uint64_t> cache;
  const auto key_at = [](const pixel* pixels, std::size_t x) { return key_of(pixels[x]); };
  const std::size_t total = width * static_cast<std::size_t>(info.rows);
  for (int y = 0; y < info.rows; ++y) {
    pnm_readpnmrow(input, info, row);
    pm_growpicture(numbers, static_cast<std::size_t>(y + 1) * width, total);
    const auto read_row = [&] { return static_cast<const pixel*>(row.data()); };
    if (!index_rows(reading.readers[0], cache, numbers.data(), width, y, y + 1, read_row, key_at,
                    cache_slot, key_at)) {
      reading.enough = true;
      break;
    }
  }
  return reading;
}

int read_bitmap_rows(pm_input& input, const pnm_info& info, pm_picture_bytes& rows) {
  const std::size_t row_bytes = pnm_rawrowbytes(info);
  const auto width = static_cast<std::size_t>(info.cols);
  const std::size_t total = row_bytes * static_cast<std::size_t>(info.rows);
  // The shown bits of a row's last byte.
  const auto last_shown = static_cast<std::uint8_t>(0xFF00u >> (width - 8 * (row_bytes - 1)));
  unsigned any_set = 0, any_clear = 0;  // bits of black pixels, and of white ones
  for (std::size_t y = 0; y < static_cast<std::size_t>(info.rows) && row_bytes > 0; ++y) {
    pm_growpicture(rows, (y + 1) * row_bytes, total);
    const std::span<std::uint8_t> row{rows.data() + y * row_bytes, row_bytes};
    pnm_readrawrow(input, info, row);
    row.back() &= last_shown;
    unsigned set = row.back(), clear = ~row.back() & last_shown;
    for (std::size_t i = 0; i + 1 < row_bytes; ++i) {
      set |= row[i];
      clear |= ~row[i] & 0xFFu;
    }
    any_set |= set;
    any_clear |= clear;
  }
  return (any_set != 0 ? 1 : 0) + (any_clear != 0 ? 1 : 0);
}
