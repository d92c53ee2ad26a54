// The PNG writer: chunks framed and checked with zlib's CRC-32, the rows as one zlib stream,
// filter type 0 (none) on every row, as PNG recommends for palette and sub-byte images.
#include "png/png_writer.hpp"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>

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

struct png_deflate {
  z_stream stream{};  // points into itself: never moved once deflateInit2 has run
  bool open = false;
  // One chunk being filled: length and type, up to IDAT_BYTES of data, then room for the CRC.
  std::array<std::uint8_t, 8 + IDAT_BYTES + 4> chunk;
  std::vector<std::uint8_t> row;  // the filter byte, then the row's samples
};

png_writer::png_writer() = default;
png_writer::png_writer(png_writer&&) noexcept = default;
png_writer& png_writer::operator=(png_writer&&) noexcept = default;
png_writer::~png_writer() {
  if (deflate && deflate->open) deflateEnd(&deflate->stream);
}

namespace {

void put_u32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

// Frames the `length` data bytes at chunk + 8 as a chunk of `type` and writes it.
void write_chunk(std::FILE* output, std::uint8_t* chunk, const char* type, std::size_t length) {
  put_u32(chunk, static_cast<std::uint32_t>(length));
  std::memcpy(chunk + 4, type, 4);
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), chunk + 4, static_cast<uInt>(4 + length));
  put_u32(chunk + 8 + length, static_cast<std::uint32_t>(crc));
  pm_writebytes(output, {chunk, FRAME_BYTES + length});
}

// A small chunk from its data bytes.
void write_small_chunk(std::FILE* output, const char* type, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, FRAME_BYTES + 3 * 256> chunk;
  if (data.size() > chunk.size() - FRAME_BYTES) std::abort();  // a caller's bug
  std::memcpy(chunk.data() + 8, data.data(), data.size());
  write_chunk(output, chunk.data(), type, data.size());
}

// Runs deflate over what the stream holds with `flush`, writing every chunk it fills, and the
// last part-filled one when `flush` asks for the data to come out.
void deflate_into_chunks(png_writer& png, int flush) {
  png_deflate& state = *png.deflate;
  z_stream& stream = state.stream;
  for (;;) {
    const int result = deflate(&stream, flush);
    if (result == Z_STREAM_ERROR) std::abort();  // a state this writer never makes
    if (stream.avail_out == 0) {
      write_chunk(png.output, state.chunk.data(), "IDAT", IDAT_BYTES);
      stream.next_out = state.chunk.data() + 8;
      stream.avail_out = IDAT_BYTES;
      continue;  // deflate may hold more
    }
    if (flush == Z_NO_FLUSH) return;  // all input taken, the rest waits for more
    const std::size_t filled = IDAT_BYTES - stream.avail_out;
    if (filled != 0) {
      write_chunk(png.output, state.chunk.data(), "IDAT", filled);
      stream.next_out = state.chunk.data() + 8;
      stream.avail_out = IDAT_BYTES;
    }
    if (flush == Z_FINISH ? result == Z_STREAM_END : stream.avail_in == 0) return;
  }
}

bool valid_depth(const png_header& header) {
  const int depth = header.bit_depth;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return false;
  if (header.colour == png_colour::grey) return header.palette.empty();
  if (header.colour == png_colour::rgb) return depth == 8 && header.palette.empty();
  return !header.palette.empty() && header.palette.size() <= (std::size_t{1} << depth);
}

}  // namespace

bool png_available() {
  return true;
}

png_writer png_begin(std::FILE* output, const png_header& header) {
  if (header.width == 0 || header.height == 0) {
    pm_error("PNG cannot hold an empty image (%u x %u)", header.width, header.height);
  }
  if (header.width > 0x7FFFFFFF || header.height > 0x7FFFFFFF || !valid_depth(header)) {
    std::abort();  // a caller's bug: the callers make only images PNG can hold
  }
  png_writer png;
  png.output = output;
  const int samples = header.colour == png_colour::rgb ? 3 : 1;
  png.row_bytes = png_row_bytes(header.width, header.bit_depth * samples);
  png.deflate = std::make_unique<png_deflate>();
  png_deflate& state = *png.deflate;
  state.row = pm_allocbytes(png.row_bytes + 1);  // the filter byte stays 0, none
  const int started = deflateInit2(&state.stream, DEFLATE_LEVEL, Z_DEFLATED, DEFLATE_WINDOW_BITS,
                                   DEFLATE_MEMORY_LEVEL, DEFLATE_STRATEGY);
  if (started == Z_MEM_ERROR) pm_error("out of memory");
  if (started != Z_OK) std::abort();
  state.open = true;
  state.stream.next_out = state.chunk.data() + 8;
  state.stream.avail_out = IDAT_BYTES;

  constexpr std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  pm_writebytes(output, signature);

  std::array<std::uint8_t, 13> ihdr{};
  put_u32(ihdr.data(), header.width);
  put_u32(ihdr.data() + 4, header.height);
  ihdr[8] = static_cast<std::uint8_t>(header.bit_depth);
  ihdr[9] = header.colour == png_colour::grey ? 0 : header.colour == png_colour::rgb ? 2 : 3;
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
  }
  if (header.pixels_per_metre_x != 0 && header.pixels_per_metre_y != 0) {
    std::array<std::uint8_t, 9> phys{};
    put_u32(phys.data(), header.pixels_per_metre_x);
    put_u32(phys.data() + 4, header.pixels_per_metre_y);
    phys[8] = 1;  // the unit is the metre
    write_small_chunk(output, "pHYs", phys);
  }
  return png;
}

void png_write_row(png_writer& png, std::span<const std::uint8_t> row) {
  png_deflate& state = *png.deflate;
  if (row.size() < png.row_bytes) std::abort();  // a caller's bug
  std::memcpy(state.row.data() + 1, row.data(), png.row_bytes);
  state.stream.next_in = state.row.data();
  state.stream.avail_in = static_cast<uInt>(state.row.size());
  deflate_into_chunks(png, Z_NO_FLUSH);
}

void png_finish(png_writer& png) {
  deflate_into_chunks(png, Z_FINISH);
  std::array<std::uint8_t, FRAME_BYTES> iend;
  write_chunk(png.output, iend.data(), "IEND", 0);
}

void png_abandon(png_writer& png) {
  if (!png.deflate) return;
  try {
    png.deflate->stream.avail_in = 0;  // what deflate has taken is all there is
    deflate_into_chunks(png, Z_SYNC_FLUSH);
  } catch (const pm_exit&) {
    // The failure that led here is the one to report.
  }
}
