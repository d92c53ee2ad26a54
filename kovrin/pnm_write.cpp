// PNM writers: the header, and each row packed into a stack buffer and written in big chunks.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "kovrin/kovrin.hpp"
#include "kovrin/pack.hpp"
#include "kovrin/settings.hpp"

namespace {

constexpr std::size_t TEXT_CHUNK_BYTES = 16384;
constexpr std::size_t STREAM_BUFFER_BYTES = 1 << 16;
constexpr std::size_t PLAIN_LINE_LIMIT = 70;  // characters per line of a plain raster

void write_bytes(std::FILE* stream, const std::uint8_t* data, std::size_t count) {
  if (count != 0 && std::fwrite(data, 1, count, stream) != count) pm_write_failed(errno);
}

bool is_plain(int force_plain) {
  return force_plain != 0 || kovrin_state().plain;
}

// Raw rows: packed a chunk at a time into a stack buffer that holds the widest GEM row
// (32768 pixels) at one byte a sample, so such a row is one write.
constexpr std::size_t RAW_ROW_BYTES = 3 * 32768;

void write_raw(std::FILE* stream, std::span<const pixel> row, std::size_t bits_per_pixel,
               void (*pack)(std::span<const pixel>, std::uint8_t*)) {
  std::array<std::uint8_t, RAW_ROW_BYTES> out;
  const std::size_t chunk = RAW_ROW_BYTES * 8 / bits_per_pixel;
  for (std::size_t start = 0; start < row.size(); start += chunk) {
    const std::span<const pixel> part = row.subspan(start, std::min(chunk, row.size() - start));
    pack(part, out.data());
    write_bytes(stream, out.data(), (part.size() * bits_per_pixel + 7) / 8);
  }
}

// Plain rasters: ASCII tokens, lines kept within the limit, each row ending its line.
struct text_out {
  std::FILE* stream;
  std::array<std::uint8_t, TEXT_CHUNK_BYTES> buffer;
  std::size_t used = 0;
  std::size_t line_length = 0;
};

void flush_text(text_out& out) {
  write_bytes(out.stream, out.buffer.data(), out.used);
  out.used = 0;
}

// Makes room for `count` more bytes, writing out what the buffer holds if it must.
void reserve_text(text_out& out, std::size_t count) {
  if (out.buffer.size() - out.used < count) flush_text(out);
}

void put_text(text_out& out, const char* token, std::size_t length, bool separated) {
  const std::size_t gap = separated && out.line_length != 0 ? 1 : 0;
  reserve_text(out, 1 + length);  // the blank or newline before the token, and the token
  if (out.line_length + gap + length > PLAIN_LINE_LIMIT) {
    out.buffer[out.used++] = '\n';
    out.line_length = 0;
  } else if (gap != 0) {
    out.buffer[out.used++] = ' ';
    out.line_length += 1;
  }
  std::copy(token, token + length, out.buffer.begin() + static_cast<std::ptrdiff_t>(out.used));
  out.used += length;
  out.line_length += length;
}

void write_plain(std::FILE* stream, std::span<const pixel> row, bool bitmap) {
  if (row.empty()) return;
  text_out out{stream, {}};
  for (const pixel& p : row) {
    if (bitmap) {
      put_text(out, p.b == 0 ? "1" : "0", 1, false);
    } else {
      for (const std::uint32_t sample : {p.r, p.g, p.b}) {
        char digits[16];
        const int length =
            std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(sample));
        put_text(out, digits, static_cast<std::size_t>(length), true);
      }
    }
  }
  reserve_text(out, 1);
  out.buffer[out.used++] = '\n';  // the row ends its line
  flush_text(out);
}

}  // namespace

void pnm_writepnminit(std::FILE* stream, int cols, int rows, int maxval, int format,
                      int force_plain) {
  std::setvbuf(stream, nullptr, _IOFBF, STREAM_BUFFER_BYTES);
  const bool plain = is_plain(force_plain);
  int written = 0;
  if (format == PBM_FORMAT) {
    written = std::fprintf(stream, "P%c\n%d %d\n", plain ? '1' : '4', cols, rows);
  } else if (format == PPM_FORMAT) {
    if (maxval < 1 || maxval > 255) pm_error("unsupported maxval %d", maxval);
    written = std::fprintf(stream, "P%c\n%d %d\n%d\n", plain ? '3' : '6', cols, rows, maxval);
  } else {
    pm_error("unsupported PNM format 0x%x", static_cast<unsigned>(format));
  }
  if (written < 0) pm_write_failed(errno);
}

void pnm_writepnmrow(std::FILE* stream, std::span<const pixel> row, int cols, int /*maxval*/,
                     int format, int force_plain) {
  const auto count = static_cast<std::size_t>(std::max(cols, 0));
  if (count > row.size()) std::abort();  // a caller's bug, never the file's
  const std::span<const pixel> used = row.first(count);
  const bool bitmap = format == PBM_FORMAT;
  if (is_plain(force_plain)) {
    write_plain(stream, used, bitmap);
  } else if (bitmap) {
    write_raw(stream, used, 1, pack_bitmap_bits);
  } else {
    write_raw(stream, used, 24, pack_pixmap_bytes);
  }
}
