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
constexpr std::size_t PLAIN_LINE_LIMIT = 70;  // characters per line of a plain raster

void write_bytes(std::FILE* stream, const std::uint8_t* data, std::size_t count) {
  if (count != 0 && std::fwrite(data, 1, count, stream) != count) pm_write_failed(errno);
}

bool is_plain(int force_plain) {
  return force_plain != 0 || kovrin_state().plain;
}

// Raw rows: packed into a stack buffer that holds the widest row at one byte a sample, so
// such a row is one write.
constexpr std::size_t RAW_ROW_BYTES = 3 * 32768;

void write_raw_bitmap(std::FILE* stream, std::span<const pixel> row) {
  std::array<std::uint8_t, RAW_ROW_BYTES> out;
  for (std::size_t start = 0; start < row.size(); start += RAW_ROW_BYTES * 8) {
    const std::span<const pixel> part =
        row.subspan(start, std::min(RAW_ROW_BYTES * 8, row.size() - start));
    pack_bitmap_bits(part, out.data());
    write_bytes(stream, out.data(), (part.size() + 7) / 8);
  }
}

void write_raw_pixmap(std::FILE* stream, std::span<const pixel> row) {
  std::array<std::uint8_t, RAW_ROW_BYTES> out;
  for (std::size_t start = 0; start < row.size(); start += RAW_ROW_BYTES / 3) {
    const std::span<const pixel> part =
        row.subspan(start, std::min(RAW_ROW_BYTES / 3, row.size() - start));
    pack_pixmap_bytes(part, out.data());
    write_bytes(stream, out.data(), 3 * part.size());
  }
}

// Two bytes a sample (maxval 256 and above), high byte first.
void write_raw_wide_pixmap(std::FILE* stream, std::span<const pixel> row) {
  std::array<std::uint8_t, RAW_ROW_BYTES> out;
  for (std::size_t start = 0; start < row.size(); start += RAW_ROW_BYTES / 6) {
    const std::span<const pixel> part =
        row.subspan(start, std::min(RAW_ROW_BYTES / 6, row.size() - start));
    std::uint8_t* o = out.data();
    for (const pixel& p : part) {
      for (const std::uint32_t sample : {p.r, p.g, p.b}) {
        *o++ = static_cast<std::uint8_t>(sample >> 8);
        *o++ = static_cast<std::uint8_t>(sample);
      }
    }
    write_bytes(stream, out.data(), 6 * part.size());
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

void put_text(text_out& out, const char* token, std::size_t length, bool separated) {
  const std::size_t gap = separated && out.line_length != 0 ? 1 : 0;
  if (out.used + length + 1 > out.buffer.size()) flush_text(out);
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
  out.buffer[out.used++] = '\n';
  flush_text(out);
}

}  // namespace

void pnm_writepnminit(std::FILE* stream, int cols, int rows, int maxval, int format,
                      int force_plain) {
  const bool plain = is_plain(force_plain);
  int written = 0;
  if (format == PBM_FORMAT) {
    written = std::fprintf(stream, "P%c\n%d %d\n", plain ? '1' : '4', cols, rows);
  } else if (format == PPM_FORMAT) {
    written = std::fprintf(stream, "P%c\n%d %d\n%d\n", plain ? '3' : '6', cols, rows, maxval);
  } else {
    pm_error("unsupported PNM format 0x%x", static_cast<unsigned>(format));
  }
  if (written < 0) pm_write_failed(errno);
}

void pnm_writepnmrow(std::FILE* stream, std::span<const pixel> row, int cols, int maxval,
                     int format, int force_plain) {
  const auto count = static_cast<std::size_t>(std::max(cols, 0));
  if (count > row.size()) std::abort();  // a caller's bug, never the file's
  const std::span<const pixel> used = row.first(count);
  const bool bitmap = format == PBM_FORMAT;
  if (is_plain(force_plain)) {
    write_plain(stream, used, bitmap);
  } else if (bitmap) {
    write_raw_bitmap(stream, used);
  } else if (maxval < 256) {
    write_raw_pixmap(stream, used);
  } else {
    write_raw_wide_pixmap(stream, used);
  }
}
