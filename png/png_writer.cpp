// The PNG writer: chunks framed and checked with zlib's CRC-32, the rows as one zlib stream,
// each row filtered by the type (None, Sub or Up) that leaves deflate the fewest changes from
// byte to byte, compressed in pieces on helper threads.
#include "png/png_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "kovrin/kovrin.hpp"

#if defined(KOVRIN_SSE2)
#include <emmintrin.h>
#endif

// Chosen with bench/run on the benchmark pictures, the examples and the real files: level 6
// with the default strategy. Level 9 gains 1-2 % for twice the time; levels 1-5 and the
// run-length strategy make the 8-plane pictures larger than ffmpeg's. Memory level 8 ends a
// block every 16 Ki symbols where 9 ends one every 32 Ki: the codes follow the picture's
// changes more closely, 0.6 % smaller on 8-plane scenes (a little larger on mixed pictures,
// which the filters more than win back), and each stream takes some 260 KiB, not 400.
constexpr int DEFLATE_LEVEL = 6;
constexpr int DEFLATE_STRATEGY = Z_DEFAULT_STRATEGY;
constexpr int DEFLATE_WINDOW_BITS = 15;  // the largest window
constexpr int DEFLATE_MEMORY_LEVEL = 8;
// Level 6's search but for its nice length, 258 in place of 128: a match of 128 bytes no
// longer ends the search, which finds the longer ones the 8-plane pictures hold. 1.4 % smaller
// on the 8-plane scene for 1.2 % more of deflate's instructions. Set again after every reset,
// which takes the level's own.
constexpr int DEFLATE_GOOD_LENGTH = 8, DEFLATE_LAZY_LENGTH = 16, DEFLATE_NICE_LENGTH = 258,
              DEFLATE_CHAIN = 128;

// The data bytes of a full IDAT chunk: large enough that framing costs nothing, small enough
// that the buffer is no burden.
constexpr std::size_t IDAT_BYTES = 1 << 16;
constexpr std::size_t FRAME_BYTES = 12;  // length, type, CRC

// The rows are deflated in pieces of this many bytes (filter bytes included), each on its own
// from the 32 KiB before it, so that pieces can be compressed on helper threads while the next
// is filled; a picture of one piece takes no thread.
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 20;
constexpr std::size_t WINDOW_BYTES = std::size_t{1} << DEFLATE_WINDOW_BITS;
// Helper threads compressing at once, at most: deflate is the cost of a large picture, and
// pieces compressed side by side give the same bytes as pieces compressed in turn.
constexpr std::size_t MOST_HELPERS = 3;

// PNG's filter types used here (Average and Paeth predict from neighbours that indices and
// packed bits do not follow).
constexpr std::uint8_t FILTER_NONE = 0;
constexpr std::uint8_t FILTER_SUB = 1;
constexpr std::uint8_t FILTER_UP = 2;

// One piece of the image data and what deflate made of it.
struct png_piece {
  std::vector<std::uint8_t> data;        // up to PIECE_BYTES
  std::vector<std::uint8_t> dictionary;  // the up to 32 KiB of data before it
  std::vector<std::uint8_t> deflated;    // room for the raw deflate of a full piece
  std::size_t deflated_size = 0;         // of it made, ended by a sync flush or the finish
  uLong adler = 1;                       // of `data`
  bool last = false;
  std::exception_ptr failure;  // what compressing it threw, on a helper thread
};

// A raw deflate stream, made once and reset for each piece it compresses.
struct piece_stream {
  z_stream stream{};  // points into itself: never moved once deflateInit2 has run
  bool open = false;
  piece_stream() = default;
  piece_stream(const piece_stream&) = delete;
  piece_stream& operator=(const piece_stream&) = delete;
  ~piece_stream() {
    if (open) deflateEnd(&stream);
  }
};

// A piece, the stream that compresses it (on one thread at a time) and the helper doing so.
struct piece_slot {
  png_piece piece;
  piece_stream stream;
  std::thread helper;  // compressing `piece` while it is joinable
  std::atomic<bool> done{false};
};

struct png_deflate {
  png_threading threading = png_threading::helpers;
  std::size_t helpers = 0;  // the most helper threads at once
  // A ring: the pieces the helpers compress, oldest first, then the one being filled.
  std::array<piece_slot, MOST_HELPERS + 1> slots;
  std::size_t ring = 2;     // slots in use: helpers + 1, at least 2
  std::size_t filling = 0;  // the slot rows go into
  std::size_t oldest = 0;   // the first of the slots being compressed by helpers
  std::size_t in_flight = 0;
  uLong adler = 1;  // of every piece written
  // The row filters: the row before, as given (zeros before the first), bytes a pixel (at
  // least one), and the row as the filter chosen makes it.
  std::vector<std::uint8_t> previous, filtered;
  std::size_t pixel_bytes = 1;
  // One chunk being filled: length and type, up to IDAT_BYTES of data, then room for the CRC.
  std::array<std::uint8_t, 8 + IDAT_BYTES + 4> chunk;
  std::size_t chunk_filled = 0;
  // Provided, so that making one does not zero the chunk buffer (64 KiB, written before it is
  // read; a small picture touches little of it): every other member has its initialiser.
  png_deflate() {}  // NOLINT(modernize-use-equals-default)
};

png_writer::png_writer() = default;
png_writer::png_writer(png_writer&&) noexcept = default;
png_writer& png_writer::operator=(png_writer&&) noexcept = default;
png_writer::~png_writer() {
  if (!deflate) return;
  for (piece_slot& slot : deflate->slots) {
    if (slot.helper.joinable()) slot.helper.join();
  }
}

namespace {

void put_u32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

// Frames the `length` data bytes at chunk + 8 as a chunk of `type` and writes it.
void write_chunk(const pm_sink& output, std::uint8_t* chunk, const char* type, std::size_t length) {
  put_u32(chunk, static_cast<std::uint32_t>(length));
  std::memcpy(chunk + 4, type, 4);
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), chunk + 4, static_cast<uInt>(4 + length));
  put_u32(chunk + 8 + length, static_cast<std::uint32_t>(crc));
  pm_writebytes(output, {chunk, FRAME_BYTES + length});
}

// A small chunk from its data bytes.
void write_small_chunk(const pm_sink& output, const char* type,
                       std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, FRAME_BYTES + 3 * 256> chunk;
  if (data.size() > chunk.size() - FRAME_BYTES) std::abort();  // a caller's bug
  std::memcpy(chunk.data() + 8, data.data(), data.size());
  write_chunk(output, chunk.data(), type, data.size());
}

// Adds bytes of the zlib stream to the IDAT chunks, writing each one that fills.
void add_to_chunks(png_writer& png, std::span<const std::uint8_t> bytes) {
  png_deflate& state = *png.deflate;
  while (!bytes.empty()) {
    const std::size_t take = std::min(bytes.size(), IDAT_BYTES - state.chunk_filled);
    std::memcpy(state.chunk.data() + 8 + state.chunk_filled, bytes.data(), take);
    state.chunk_filled += take;
    bytes = bytes.subspan(take);
    if (state.chunk_filled == IDAT_BYTES) {
      write_chunk(png.output, state.chunk.data(), "IDAT", IDAT_BYTES);
      state.chunk_filled = 0;
    }
  }
}

// Writes the part-filled chunk, if any.
void flush_chunk(png_writer& png) {
  png_deflate& state = *png.deflate;
  if (state.chunk_filled == 0) return;
  write_chunk(png.output, state.chunk.data(), "IDAT", state.chunk_filled);
  state.chunk_filled = 0;
}

// Deflates a piece as raw deflate from its dictionary, ended by a sync flush (or, for the last,
// the end of the stream): the same bytes on whichever thread it runs.
void compress_piece(png_piece& piece, piece_stream& compressor) {
  z_stream& stream = compressor.stream;
  if (!compressor.open) {
    const int started = deflateInit2(&stream, DEFLATE_LEVEL, Z_DEFLATED, -DEFLATE_WINDOW_BITS,
                                     DEFLATE_MEMORY_LEVEL, DEFLATE_STRATEGY);
    if (started == Z_MEM_ERROR) pm_error("out of memory");
    if (started != Z_OK) std::abort();
    compressor.open = true;
  } else if (deflateReset(&stream) != Z_OK) {
    std::abort();
  }
  if (deflateTune(&stream, DEFLATE_GOOD_LENGTH, DEFLATE_LAZY_LENGTH, DEFLATE_NICE_LENGTH,
                  DEFLATE_CHAIN) != Z_OK) {
    std::abort();
  }
  if (!piece.dictionary.empty()) {
    deflateSetDictionary(&stream, piece.dictionary.data(),
                         static_cast<uInt>(piece.dictionary.size()));
  }
  // Room for all of it at once, and a sync flush's few bytes: for what the piece holds, so that
  // a small picture's one piece takes little room.
  const std::size_t room = deflateBound(&stream, static_cast<uLong>(piece.data.size())) + 16;
  if (piece.deflated.size() < room) piece.deflated.resize(room);
  stream.next_in = piece.data.data();
  stream.avail_in = static_cast<uInt>(piece.data.size());
  stream.next_out = piece.deflated.data();
  stream.avail_out = static_cast<uInt>(room);
  const int result = deflate(&stream, piece.last ? Z_FINISH : Z_SYNC_FLUSH);
  if (result != (piece.last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0 ||
      stream.avail_out == 0) {
    std::abort();  // the room above is zlib's own bound
  }
  piece.deflated_size = room - stream.avail_out;
  piece.adler =
      adler32(adler32(0L, Z_NULL, 0), piece.data.data(), static_cast<uInt>(piece.data.size()));
}

// Adds a compressed piece to the stream and its checksum.
void write_piece(png_writer& png, png_piece& piece) {
  png_deflate& state = *png.deflate;
  if (piece.failure) std::rethrow_exception(std::exchange(piece.failure, nullptr));
  add_to_chunks(png, std::span{piece.deflated}.first(piece.deflated_size));
  state.adler = adler32_combine(state.adler, piece.adler, static_cast<z_off_t>(piece.data.size()));
}

// Waits for the oldest helper and writes its piece.
void finish_oldest(png_writer& png) {
  png_deflate& state = *png.deflate;
  piece_slot& slot = state.slots[state.oldest];
  slot.helper.join();
  state.oldest = (state.oldest + 1) % state.ring;
  --state.in_flight;
  write_piece(png, slot.piece);
}

// Waits for every helper, writing their pieces in order.
void finish_helpers(png_writer& png) {
  while (png.deflate->in_flight > 0) finish_oldest(png);
}

// Starts a helper on the slot; false where no thread can be had.
bool start_helper(png_deflate& state, std::size_t index) {
  if (state.helpers == 0) return false;
  piece_slot& slot = state.slots[index];
  slot.done = false;
  try {
    slot.helper = std::thread([&state, &slot] {
      if (state.threading == png_threading::slow_helper) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      try {
        compress_piece(slot.piece, slot.stream);
      } catch (...) {
        slot.piece.failure = std::current_exception();
      }
      slot.done = true;
    });
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (state.in_flight == 0) state.oldest = index;
  ++state.in_flight;
  return true;
}

// Hands the filled piece to compression, in order: the pieces the helpers have finished are
// written; then the piece goes to a helper where one is free, or is compressed on this thread
// while the helpers work on the pieces before it (and written after theirs). Then the next
// piece starts from the data's last 32 KiB. Who compresses a piece never changes its bytes.
void hand_on(png_writer& png, bool last) {
  png_deflate& state = *png.deflate;
  const std::size_t index = state.filling;
  png_piece& piece = state.slots[index].piece;
  piece.last = last;
  while (state.in_flight > 0 && state.threading != png_threading::slow_helper &&
         state.slots[state.oldest].done) {
    finish_oldest(png);
  }
  if (last || state.in_flight == state.helpers || !start_helper(state, index)) {
    if (state.threading == png_threading::slow_writer && state.in_flight > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    compress_piece(piece, state.slots[index].stream);
    finish_helpers(png);
    write_piece(png, piece);
  }
  if (last) return;
  // The next slot in the ring is never one a helper still reads: at most `helpers` are.
  const std::size_t next = (index + 1) % state.ring;
  png_piece& following = state.slots[next].piece;
  following.data.clear();
  const std::size_t keep = std::min(piece.data.size(), WINDOW_BYTES);
  following.dictionary.assign(piece.data.end() - static_cast<std::ptrdiff_t>(keep),
                              piece.data.end());
  state.filling = next;
}

// Adds bytes to the image data, handing on each piece that fills.
void add_data(png_writer& png, std::span<const std::uint8_t> part) {
  png_deflate& state = *png.deflate;
  while (!part.empty()) {
    if (state.slots[state.filling].piece.data.size() == PIECE_BYTES) hand_on(png, false);
    std::vector<std::uint8_t>& room = state.slots[state.filling].piece.data;
    const std::size_t take = std::min(part.size(), PIECE_BYTES - room.size());
    room.insert(room.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(take));
    part = part.subspan(take);
  }
}

}  // namespace

png_filter_changes png_count_changes_scalar(std::span<const std::uint8_t> row,
                                            std::span<const std::uint8_t> above,
                                            std::size_t pixel_bytes) {
  png_filter_changes count;
  // Sub leaves the first pixel's bytes as they are, then the difference from the pixel before.
  const auto sub_at = [&](std::size_t i) {
    return static_cast<std::uint8_t>(i >= pixel_bytes ? row[i] - row[i - pixel_bytes] : row[i]);
  };
  for (std::size_t i = 1; i < row.size(); ++i) {
    count.none += row[i] != row[i - 1] ? 1 : 0;
    count.sub += sub_at(i) != sub_at(i - 1) ? 1 : 0;
    const auto up = static_cast<std::uint8_t>(row[i] - above[i]);
    const auto up_before = static_cast<std::uint8_t>(row[i - 1] - above[i - 1]);
    count.up += up != up_before ? 1 : 0;
  }
  return count;
}

png_filter_changes png_count_changes(std::span<const std::uint8_t> row,
                                     std::span<const std::uint8_t> above, std::size_t pixel_bytes) {
#if defined(KOVRIN_SSE2)
  // Sixteen bytes at a time from the first whose neighbours all lie in the row: each filter's
  // bytes compared with their neighbours', the equal ones counted off. The scalar loop takes
  // the bytes before and after.
  const std::size_t start = pixel_bytes + 1, n = row.size();
  if (n >= start + 16) {
    png_filter_changes count = png_count_changes_scalar(row.first(start), above, pixel_bytes);
    const auto load = [](const std::uint8_t* at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    // Equal bytes counted a lane at a time (a compare gives -1 where equal), summed out of
    // the lanes before any can pass 255.
    const __m128i zero = _mm_setzero_si128();
    const auto lanes_sum = [&](__m128i counts) {
      const __m128i sums = _mm_sad_epu8(counts, zero);
      return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    };
    std::size_t i = start, same_none = 0, same_sub = 0, same_up = 0;
    while (i + 16 <= n) {
      __m128i none = zero, sub = zero, up = zero;
      for (int step = 0; step < 255 && i + 16 <= n; ++step, i += 16) {
        const __m128i here = load(&row[i]), before = load(&row[i - 1]);
        const __m128i up_here = _mm_sub_epi8(here, load(&above[i]));
        const __m128i up_before = _mm_sub_epi8(before, load(&above[i - 1]));
        const __m128i sub_here = _mm_sub_epi8(here, load(&row[i - pixel_bytes]));
        const __m128i sub_before = _mm_sub_epi8(before, load(&row[i - 1 - pixel_bytes]));
        none = _mm_sub_epi8(none, _mm_cmpeq_epi8(here, before));
        sub = _mm_sub_epi8(sub, _mm_cmpeq_epi8(sub_here, sub_before));
        up = _mm_sub_epi8(up, _mm_cmpeq_epi8(up_here, up_before));
      }
      same_none += lanes_sum(none);
      same_sub += lanes_sum(sub);
      same_up += lanes_sum(up);
    }
    const std::size_t compared = i - start;
    count.none += compared - same_none;
    count.sub += compared - same_sub;
    count.up += compared - same_up;
    // The rest, each byte with the one before it.
    const png_filter_changes tail = png_count_changes_scalar(
        row.subspan(i - 1 - pixel_bytes), above.subspan(i - 1 - pixel_bytes), pixel_bytes);
    const png_filter_changes head =
        png_count_changes_scalar(row.subspan(i - 1 - pixel_bytes, pixel_bytes + 1),
                                 above.subspan(i - 1 - pixel_bytes, pixel_bytes + 1), pixel_bytes);
    count.none += tail.none - head.none;
    count.sub += tail.sub - head.sub;
    count.up += tail.up - head.up;
    return count;
  }
#endif
  return png_count_changes_scalar(row, above, pixel_bytes);
}

// The filter of each row, from how often each leaves a byte unlike the one before it: Sub
// where that is less often than None (it makes a steady gradient one value), Up where it is
// less often still and under a quarter of None's (a row equal to the one above becomes all
// zeros, one nearly equal mostly zeros), None otherwise. Up taken wherever it merely wins
// makes mixed 8-plane pictures 1.5 % smaller but line art (grafprog.img) 10 % larger; with the
// quarter the one is 0.4 % smaller than None alone and the other 1.5 % larger. The sum of
// absolute differences that PNG suggests for other colour types makes palette pictures a third
// larger.
void png_write_row(png_writer& png, std::span<const std::uint8_t> row) {
  png_deflate& state = *png.deflate;
  const std::size_t n = png.row_bytes;
  if (row.size() < n) std::abort();  // a caller's bug
  const std::span<const std::uint8_t> samples = row.first(n);
  const std::span<const std::uint8_t> above = state.previous;
  const png_filter_changes count = png_count_changes(samples, above, state.pixel_bytes);
  std::uint8_t filter = FILTER_NONE;
  std::span<const std::uint8_t> chosen = samples;
  const bool sub = count.sub < count.none;
  const bool up = 4 * count.up < count.none && (!sub || count.up < count.sub);
  if (sub || up) {
    std::vector<std::uint8_t>& out = state.filtered;
    if (!up) {
      filter = FILTER_SUB;
      const std::size_t left = std::min(state.pixel_bytes, n);
      std::copy_n(samples.begin(), left, out.begin());
      for (std::size_t i = left; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(samples[i] - samples[i - left]);
      }
    } else {
      filter = FILTER_UP;
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(samples[i] - above[i]);
      }
    }
    chosen = out;
  }
  std::vector<std::uint8_t>& data = state.slots[state.filling].piece.data;
  if (PIECE_BYTES - data.size() > n) {  // the filter byte and the row fit: no piece fills
    data.push_back(filter);
    data.insert(data.end(), chosen.begin(), chosen.end());
  } else {
    const std::array<std::uint8_t, 1> filter_byte{filter};
    add_data(png, filter_byte);
    add_data(png, chosen);
  }
  std::copy(samples.begin(), samples.end(), state.previous.begin());
}

namespace {

bool valid_depth(const png_header& header) {
  const int depth = header.bit_depth;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return false;
  if (header.colour != png_colour::palette && !header.alpha.empty()) return false;
  if (header.colour == png_colour::grey) return header.palette.empty();
  if (header.colour == png_colour::rgb || header.colour == png_colour::rgba) {
    return depth == 8 && header.palette.empty();
  }
  return !header.palette.empty() && header.palette.size() <= (std::size_t{1} << depth) &&
         header.alpha.size() <= header.palette.size();
}

}  // namespace

bool png_available() {
  return true;
}

png_writer png_begin(const pm_sink& output, const png_header& header, png_threading threading) {
  if (header.width == 0 || header.height == 0) {
    pm_error("PNG cannot hold an empty image (%u x %u)", header.width, header.height);
  }
  if (header.width > 0x7FFFFFFF || header.height > 0x7FFFFFFF || !valid_depth(header)) {
    std::abort();  // a caller's bug: the callers make only images PNG can hold
  }
  png_writer png;
  png.output = output;
  png.row_bytes = png_row_bytes(header.width, png_pixel_bits(header));
  png.deflate = std::make_unique<png_deflate>();
  png_deflate& state = *png.deflate;
  state.threading = threading;
  // Helpers where the machine has cores to spare for them, at least one; the test orders
  // take every one they may.
  const std::size_t spare = std::max(std::thread::hardware_concurrency(), 2u) - 1;
  state.helpers = threading == png_threading::one       ? 0
                  : threading == png_threading::helpers ? std::min(spare, MOST_HELPERS)
                                                        : MOST_HELPERS;
  state.ring = std::max<std::size_t>(state.helpers + 1, 2);
  // A piece holds at most the whole image data: a small picture's takes what it needs.
  const std::uint64_t image_bytes = (std::uint64_t{png.row_bytes} + 1) * header.height;
  const auto piece_bytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(PIECE_BYTES, image_bytes));
  for (std::size_t i = 0; i < state.ring; ++i) state.slots[i].piece.data.reserve(piece_bytes);
  state.pixel_bytes = static_cast<std::size_t>(std::max(png_pixel_bits(header) / 8, 1));
  state.previous.assign(png.row_bytes, 0);
  state.filtered.resize(png.row_bytes);

  constexpr std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  pm_writebytes(output, signature);

  std::array<std::uint8_t, 13> ihdr{};
  put_u32(ihdr.data(), header.width);
  put_u32(ihdr.data() + 4, header.height);
  ihdr[8] = static_cast<std::uint8_t>(header.bit_depth);
  ihdr[9] = header.colour == png_colour::grey   ? 0
            : header.colour == png_colour::rgb  ? 2
            : header.colour == png_colour::rgba ? 6
                                                : 3;
  // ihdr[10..12]: deflate, adaptive filtering (a filter type a row), no interlace.
  write_small_chunk(output, "IHDR", ihdr);

  if (header.colour == png_colour::palette) {
    std::array<std::uint8_t, 3 * 256> plte;
    std::size_t used = 0;
    for (const png_rgb& entry : header.palette) {
      plte[used++] = entry.r;
      plte[used++] = entry.g;
      plte[used++] = entry.b;
    }
    write_small_chunk(output, "PLTE", std::span{plte}.first(used));
    if (!header.alpha.empty()) write_small_chunk(output, "tRNS", header.alpha);
  }
  if (header.pixels_per_metre_x != 0 && header.pixels_per_metre_y != 0) {
    std::array<std::uint8_t, 9> phys{};
    put_u32(phys.data(), header.pixels_per_metre_x);
    put_u32(phys.data() + 4, header.pixels_per_metre_y);
    phys[8] = 1;  // the unit is the metre
    write_small_chunk(output, "pHYs", phys);
  }
  // The zlib header: deflate with a 32 KiB window, no dictionary, level 6's "default" flag.
  constexpr std::array<std::uint8_t, 2> zlib_header{0x78, 0x9C};
  add_to_chunks(png, zlib_header);
  return png;
}

void png_finish(png_writer& png) {
  hand_on(png, true);
  std::array<std::uint8_t, 4> trailer;
  put_u32(trailer.data(), static_cast<std::uint32_t>(png.deflate->adler));
  add_to_chunks(png, trailer);
  flush_chunk(png);
  std::array<std::uint8_t, FRAME_BYTES> iend;
  write_chunk(png.output, iend.data(), "IEND", 0);
}

void png_abandon(png_writer& png) {
  if (!png.deflate) return;
  try {
    // What has been added so far, compressed and written; the stream stays open.
    finish_helpers(png);
    // Even an empty piece: its sync flush ends the data with an empty stored block, as a
    // single stream flushed there would.
    piece_slot& slot = png.deflate->slots[png.deflate->filling];
    compress_piece(slot.piece, slot.stream);
    png_piece& piece = slot.piece;
    write_piece(png, piece);
    flush_chunk(png);
  } catch (const pm_exit&) {
    // The failure that led here is the one to report.
  }
}
