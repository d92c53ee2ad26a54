// PNM writers: the header, and each row packed into a stack buffer and written in big chunks.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kovrin/kovrin.hpp"
#include "kovrin/pack.hpp"
#include "kovrin/settings.hpp"

namespace {

constexpr std::size_t TEXT_CHUNK_BYTES = 16384;
constexpr std::size_t STREAM_BUFFER_BYTES = 1 << 16;
constexpr std::size_t PLAIN_LINE_LIMIT = 70;  // characters per line of a plain raster

bool is_plain(bool force_plain) {
  return force_plain || kovrin_state().plain;
}

// Raw pixmap rows: packed a chunk at a time into a stack buffer that holds the widest GEM row
// (32768 pixels) at one byte a sample, so such a row is one write.
constexpr std::size_t RAW_ROW_PIXELS = 32768;

void write_raw_pixmap(std::FILE* stream, std::span<const pixel> row) {
  std::array<std::uint8_t, 3 * RAW_ROW_PIXELS> out;
  for (std::size_t start = 0; start < row.size(); start += RAW_ROW_PIXELS) {
    const std::span<const pixel> part =
        row.subspan(start, std::min(RAW_ROW_PIXELS, row.size() - start));
    pack_pixmap_bytes(part, out.data());
    pm_writebytes(stream, {out.data(), 3 * part.size()});
  }
}

// Plain rasters: ASCII tokens, lines kept within the limit, each row ending its line. The
// buffer is written before it is read and is never cleared.
struct text_out {
  std::FILE* stream;
  std::array<std::uint8_t, TEXT_CHUNK_BYTES> buffer;
  std::size_t used = 0;
  std::size_t line_length = 0;
};

void flush_text(text_out& out) {
  pm_writebytes(out.stream, {out.buffer.data(), out.used});
  out.used = 0;
}

// Makes room for `count` more bytes, writing out what the buffer holds if it must.
void reserve_text(text_out& out, std::size_t count) {
  if (out.buffer.size() - out.used < count) flush_text(out);
}

// A pixmap sample: a blank before it, or a newline where the line would pass the limit.
void put_text(text_out& out, const char* token, std::size_t length) {
  const std::size_t gap = out.line_length != 0 ? 1 : 0;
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

void end_text_row(text_out& out) {
  reserve_text(out, 1);
  out.buffer[out.used++] = '\n';  // the row ends its line
  flush_text(out);
}

// bit_digits[b]: the P1 digits of the eight pixels of byte b.
constexpr auto bit_digits = [] {
  std::array<std::array<char, 8>, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned i = 0; i < 8; ++i) table[b][i] = (b >> (7 - i) & 1) != 0 ? '1' : '0';
  }
  return table;
}();

// P1 digits need no blank between them, so every line but a row's last holds the limit's
// worth. The digits are spelt a chunk of whole bytes and whole lines at a time.
void write_plain_bitmap(std::FILE* stream, std::span<const std::uint8_t> bits, std::size_t count) {
  constexpr std::size_t CHUNK = PLAIN_LINE_LIMIT * 8 * 58;  // 32480 digits: whole bytes and lines
  std::array<char, CHUNK> digits;                           // written before it is read
  text_out out;  // the buffer left uninitialised on purpose
  out.stream = stream;
  for (std::size_t start = 0; start < count; start += CHUNK) {
    const std::size_t n = std::min(CHUNK, count - start);
    for (std::size_t byte = 0; byte < (n + 7) / 8; ++byte) {
      std::memcpy(digits.data() + 8 * byte, bit_digits[bits[start / 8 + byte]].data(), 8);
    }
    for (std::size_t line = 0; line < n; line += PLAIN_LINE_LIMIT) {
      const std::size_t length = std::min(PLAIN_LINE_LIMIT, n - line);
      reserve_text(out, length + 1);
      std::memcpy(out.buffer.data() + out.used, digits.data() + line, length);
      out.used += length;
      out.buffer[out.used++] = '\n';  // the last one ends the row
    }
  }
  flush_text(out);
}

// The decimal digits of `value` into `digits`, which holds 10; returns how many.
std::size_t decimal(std::uint32_t value, char* digits) {
  char reversed[10];
  std::size_t length = 0;
  do {
    reversed[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = 0; i < length; ++i) digits[i] = reversed[length - 1 - i];
  return length;
}

// A plain pixmap row of `count` pixels, sample(i) giving the i-th of their 3 x count samples.
template <typename Sample>
void write_plain_pixmap(std::FILE* stream, std::size_t count, Sample sample) {
  if (count == 0) return;
  text_out out;  // the buffer left uninitialised on purpose
  out.stream = stream;
  for (std::size_t i = 0; i < 3 * count; ++i) {
    char digits[10];
    put_text(out, digits, decimal(sample(i), digits));
  }
  end_text_row(out);
}

}  // namespace

void pnm_writepnminit(std::FILE* stream, int cols, int rows, int maxval, int format,
                      bool force_plain) {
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

void pnm_writepbmrow(std::FILE* stream, std::span<const std::uint8_t> bits, int cols,
                     bool force_plain) {
  const auto count = static_cast<std::size_t>(std::max(cols, 0));
  const std::size_t whole = count / 8, tail = count % 8;
  if (whole + (tail != 0 ? 1 : 0) > bits.size()) std::abort();  // a caller's bug
  if (is_plain(force_plain)) {
    write_plain_bitmap(stream, bits, count);
    return;
  }
  pm_writebytes(stream, bits.first(whole));
  if (tail != 0) {
    // The pad bits of the last byte are 0 in P4, whatever the row holds there.
    const auto last = static_cast<std::uint8_t>(bits[whole] & (0xFF00u >> tail));
    pm_writebytes(stream, {&last, 1});
  }
}

void pnm_writeppmrow(std::FILE* stream, std::span<const pixel> row, int cols, bool force_plain) {
  const auto count = static_cast<std::size_t>(std::max(cols, 0));
  if (count > row.size()) std::abort();  // a caller's bug, never the file's
  if (is_plain(force_plain)) {
    write_plain_pixmap(stream, count, [row](std::size_t i) {
      const pixel& p = row[i / 3];
      return i % 3 == 0 ? p.r : i % 3 == 1 ? p.g : p.b;
    });
  } else {
    write_raw_pixmap(stream, row.first(count));
  }
}

void pnm_writeppmsamples(std::FILE* stream, std::span<const std::uint8_t> samples, int cols,
                         bool force_plain) {
  const auto count = static_cast<std::size_t>(std::max(cols, 0));
  if (3 * count > samples.size()) std::abort();  // a caller's bug, never the file's
  if (is_plain(force_plain)) {
    write_plain_pixmap(stream, count,
                       [samples](std::size_t i) { return std::uint32_t{samples[i]}; });
  } else {
    pm_writebytes(stream, samples.first(3 * count));
  }
}
