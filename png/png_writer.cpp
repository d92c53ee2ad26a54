// The PNG writer: chunks framed and checked with zlib's CRC-32, the rows as one zlib stream,
// filter type 0 (none) on every row, as PNG recommends for palette and sub-byte images.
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

// Chosen with bench/run on the benchmark pictures, the examples and the real files: level 6
// with the default strategy and zlib's largest hash table. Level 9 gains 1-2 % for twice the
// time; levels 1-5 and the run-length strategy make the 8-plane picture larger than ffmpeg's.
constexpr int DEFLATE_LEVEL = 6;
constexpr int DEFLATE_STRATEGY = Z_DEFAULT_STRATEGY;
constexpr int DEFLATE_WINDOW_BITS = 15;  // the largest window
constexpr int DEFLATE_MEMORY_LEVEL = 9;  // some 400 KiB for the whole stream

// The data bytes of a full IDAT chunk: large enough that framing costs nothing, small enough
// that the buffer is no burden.
constexpr std::size_t IDAT_BYTES = 1 << 16;
constexpr std::size_t FRAME_BYTES = 12;  // length, type, CRC

// The rows are deflated in pieces of this many bytes (filter bytes included), each on its own
// from the 32 KiB before it, so that one piece can be compressed on a helper thread while the
// next is filled; a picture of one piece takes no thread.
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 20;
constexpr std::size_t WINDOW_BYTES = std::size_t{1} << DEFLATE_WINDOW_BITS;

// One piece of the image data and what deflate made of it.
struct png_piece {
  std::vector<std::uint8_t> data;        // up to PIECE_BYTES
  std::vector<std::uint8_t> dictionary;  // the up to 32 KiB of data before it
  std::vector<std::uint8_t> deflated;    // room for the raw deflate of a full piece
  std::size_t deflated_size = 0;         // of it made, ended by a sync flush or the finish
  uLong adler = 1;                       // of `data`
  bool last = false;
  std::exception_ptr failure;  // what compressing it threw, on the helper thread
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

struct png_deflate {
  png_threading threading = png_threading::two;
  piece_stream own, helpers;        // the writer's, the helper's
  std::array<png_piece, 2> pieces;  // one being filled while the helper compresses the other
  std::size_t filling = 0;          // the piece rows go into
  std::thread helper;               // compressing pieces[helped] while it is joinable
  std::size_t helped = 0;
  std::atomic<bool> helper_done{false};
  uLong adler = 1;  // of every piece written
  // One chunk being filled: length and type, up to IDAT_BYTES of data, then room for the CRC.
  std::array<std::uint8_t, 8 + IDAT_BYTES + 4> chunk;
  std::size_t chunk_filled = 0;
};

png_writer::png_writer() = default;
png_writer::png_writer(png_writer&&) noexcept = default;
png_writer& png_writer::operator=(png_writer&&) noexcept = default;
png_writer::~png_writer() {
  if (deflate && deflate->helper.joinable()) deflate->helper.join();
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

// Waits for the helper and writes its piece.
void finish_helper(png_writer& png) {
  png_deflate& state = *png.deflate;
  if (!state.helper.joinable()) return;
  state.helper.join();
  write_piece(png, state.pieces[state.helped]);
}

// Starts the helper on `piece`; false where no thread can be had.
bool start_helper(png_deflate& state, std::size_t piece) {
  if (state.threading == png_threading::one) return false;
  state.helped = piece;
  state.helper_done = false;
  try {
    state.helper = std::thread([&state, piece] {
      if (state.threading == png_threading::slow_helper) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      try {
        compress_piece(state.pieces[piece], state.helpers);
      } catch (...) {
        state.pieces[piece].failure = std::current_exception();
      }
      state.helper_done = true;
    });
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Hands the filled piece to compression, in order: to the helper when it is free (its last
// piece written first), else to this thread while the helper works on the piece before. Then
// the next piece starts from the data's last 32 KiB. Who compresses a piece never changes its
// bytes.
void hand_on(png_writer& png, bool last) {
  png_deflate& state = *png.deflate;
  png_piece& piece = state.pieces[state.filling];
  piece.last = last;
  const std::size_t next = (state.filling + 1) % state.pieces.size();
  if (last && !state.helper.joinable()) {
    compress_piece(piece, state.own);  // one piece, or the last after a free helper: no thread
    write_piece(png, piece);
  } else if (state.helper.joinable() &&
             (state.threading == png_threading::slow_helper || !state.helper_done)) {
    if (state.threading == png_threading::slow_writer) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    compress_piece(piece, state.own);  // the helper is busy with the piece before: this one here
    finish_helper(png);
    write_piece(png, piece);
  } else {
    finish_helper(png);
    if (last || !start_helper(state, state.filling)) {
      compress_piece(piece, state.own);
      write_piece(png, piece);
    }
  }
  if (last) return;
  // The next piece must not be one the helper still reads.
  std::size_t chosen = next;
  if (state.helper.joinable() && chosen == state.helped)
    chosen = (chosen + 1) % state.pieces.size();
  png_piece& following = state.pieces[chosen];
  following.data.clear();
  const std::size_t keep = std::min(piece.data.size(), WINDOW_BYTES);
  following.dictionary.assign(piece.data.end() - static_cast<std::ptrdiff_t>(keep),
                              piece.data.end());
  state.filling = chosen;
}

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
  // Not value-initialised: the chunk buffer (64 KiB) is written before it is read, and a small
  // picture touches little of it.
  png.deflate = std::make_unique_for_overwrite<png_deflate>();
  png_deflate& state = *png.deflate;
  state.threading = threading;
  // A piece holds at most the whole image data: a small picture's takes what it needs.
  const std::uint64_t image_bytes = (std::uint64_t{png.row_bytes} + 1) * header.height;
  const auto piece_bytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(PIECE_BYTES, image_bytes));
  for (png_piece& piece : state.pieces) piece.data.reserve(piece_bytes);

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
  // ihdr[10..12]: deflate, adaptive filtering (every row type 0 here), no interlace.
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

void png_write_row(png_writer& png, std::span<const std::uint8_t> row) {
  png_deflate& state = *png.deflate;
  if (row.size() < png.row_bytes) std::abort();  // a caller's bug
  // The filter byte (0, none), then the samples, cut into pieces where they fill.
  constexpr std::array<std::uint8_t, 1> filter{0};
  std::span<const std::uint8_t> parts[2] = {filter, row.first(png.row_bytes)};
  for (std::span<const std::uint8_t> part : parts) {
    while (!part.empty()) {
      std::vector<std::uint8_t>& data = state.pieces[state.filling].data;
      if (data.size() == PIECE_BYTES) hand_on(png, false);
      std::vector<std::uint8_t>& room = state.pieces[state.filling].data;
      const std::size_t take = std::min(part.size(), PIECE_BYTES - room.size());
      room.insert(room.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(take));
      part = part.subspan(take);
    }
  }
}

void png_finish(png_writer& png) {
  hand_on(png, true);
  finish_helper(png);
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
    finish_helper(png);
    // Even an empty piece: its sync flush ends the data with an empty stored block, as a
    // single stream flushed there would.
    png_piece& piece = png.deflate->pieces[png.deflate->filling];
    compress_piece(piece, png.deflate->own);
    write_piece(png, piece);
    flush_chunk(png);
  } catch (const pm_exit&) {
    // The failure that led here is the one to report.
  }
}
