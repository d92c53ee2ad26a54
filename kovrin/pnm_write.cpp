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

// sample_tokens[v]: a blank, then the decimal digits of v; `length` counts both.
struct sample_token {
  std::array<char, 4> text;
  std::size_t length;
};
constexpr auto sample_tokens = [] {
  std::array<sample_token, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    sample_token& token = table[v];
    token.text = {' ', ' ', ' ', ' '};
    const unsigned digits = v >= 100 ? 3 : v >= 10 ? 2 : 1;
    for (unsigned k = 0, rest = v; k < digits; ++k, rest /= 10) {
      token.text[digits - k] = static_cast<char>('0' + rest % 10);
    }
    token.length = 1 + digits;
  }
  return table;
}();

// Writes out what the buffer keeps.
void flush_kept(pnm_rows& rows) {
  pm_writebytes(rows.stream, {rows.buffer.data(), rows.used});
  rows.used = 0;
}

// Makes room for `count` more bytes; true where the buffer had to be written out for it.
bool make_room(pnm_rows& rows, std::size_t count) {
  if (rows.buffer.size() - rows.used >= count) return false;
  flush_kept(rows);
  return true;
}

// Adds raw bytes, written straight out where they would fill the buffer on their own; true
// where anything was written out.
bool add_bytes(pnm_rows& rows, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return false;  // a row of no pixels: its data may be no pointer at all
  if (bytes.size() <= rows.buffer.size() - rows.used) {
    std::memcpy(rows.buffer.data() + rows.used, bytes.data(), bytes.size());
    rows.used += bytes.size();
    return false;
  }
  flush_kept(rows);
  if (bytes.size() >= rows.buffer.size()) {
    pm_writebytes(rows.stream, bytes);
  } else {
    std::memcpy(rows.buffer.data(), bytes.data(), bytes.size());
    rows.used = bytes.size();
  }
  return true;
}

// A P1 row: digits need no blank between them, so every line but the row's last holds the
// limit's worth. A line that starts at a byte's first pixel is spelt in place, eight digits a
// byte (the digits past the line are overwritten after it); any other through a small line of
// its own. True where the buffer was written out on the way.
bool spell_bitmap(pnm_rows& rows, const std::uint8_t* bits) {
  bool flushed = false;
  const std::size_t count = rows.cols;
  for (std::size_t start = 0; start < count; start += PLAIN_LINE_LIMIT) {
    const std::size_t n = std::min(PLAIN_LINE_LIMIT, count - start);
    const std::size_t offset = start % 8;
    const std::size_t bytes = (offset + n + 7) / 8;  // of `bits` that the line's pixels are in
    flushed |= make_room(rows, 8 * bytes + 1);
    std::uint8_t* const out = rows.buffer.data() + rows.used;
    const std::uint8_t* const from = bits + start / 8;
    if (offset == 0) {
      for (std::size_t b = 0; b < bytes; ++b)
        std::memcpy(out + 8 * b, bit_digits[from[b]].data(), 8);
    } else {
      std::array<char, 8 * ((PLAIN_LINE_LIMIT + 7 + 7) / 8)> line;
      for (std::size_t b = 0; b < bytes; ++b) {
        std::memcpy(line.data() + 8 * b, bit_digits[from[b]].data(), 8);
      }
      std::memcpy(out, line.data() + offset, n);
    }
    out[n] = '\n';  // the last one ends the row
    rows.used += n + 1;
  }
  return flushed;
}

// A P3 row of `count` byte samples: a blank before each but the row's first, or a newline
// where the line would pass the limit, and a newline at the end. Each token is stored as four
// bytes, its blank first, the blank replaced by a newline where one is due. True where the
// buffer was written out on the way.
bool spell_samples(pnm_rows& rows, const std::uint8_t* samples, std::size_t count) {
  if (count == 0) return false;
  bool flushed = false;
  std::size_t line = 0;  // characters on the current line
  constexpr std::size_t CHUNK = (PNM_ROWS_BUFFER_BYTES - 1) / 4;
  for (std::size_t i = 0; i < count;) {
    const std::size_t end = i + std::min(CHUNK, count - i);
    flushed |= make_room(rows, 4 * (end - i) + 1);  // and the row's last newline
    std::uint8_t* out = rows.buffer.data() + rows.used;
    if (i == 0) {
      const sample_token& token = sample_tokens[samples[0]];
      std::memcpy(out, token.text.data() + 1, 3);
      out += token.length - 1;
      line = token.length - 1;
      ++i;
    }
    for (; i < end; ++i) {
      const sample_token& token = sample_tokens[samples[i]];
      std::memcpy(out, token.text.data(), 4);
      if (line + token.length > PLAIN_LINE_LIMIT) {
        *out = '\n';
        line = token.length - 1;
      } else {
        line += token.length;
      }
      out += token.length;
    }
    rows.used = static_cast<std::size_t>(out - rows.buffer.data());
  }
  rows.buffer[rows.used++] = '\n';  // the row ends its line
  return flushed;
}

// Adds a row `copies` times: spelt once, then copied from its text in the buffer while that
// is whole there and there is room for it, spelt again where there is not.
template <typename Spell>
void add_copies(pnm_rows& rows, std::uint32_t copies, Spell spell) {
  std::size_t length = 0;
  bool whole = false;  // the last copy's `length` bytes end the buffer
  for (std::uint32_t copy = 0; copy < copies; ++copy) {
    if (whole) {
      if (rows.buffer.size() - rows.used >= length) {
        std::memcpy(rows.buffer.data() + rows.used, rows.buffer.data() + rows.used - length,
                    length);
        rows.used += length;
        continue;
      }
      flush_kept(rows);
    }
    const std::size_t before = rows.used;
    whole = !spell();
    length = rows.used - before;
  }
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
  pnm_rows rows;  // the buffer left uninitialised on purpose
  pnm_startrows(rows, stream, cols, force_plain);
  pnm_putpbmrow(rows, bits, 1);
  pnm_flushrows(rows);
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
  pnm_rows rows;  // the buffer left uninitialised on purpose
  pnm_startrows(rows, stream, cols, force_plain);
  pnm_putppmsamples(rows, samples, 1);
  pnm_flushrows(rows);
}

void pnm_startrows(pnm_rows& rows, std::FILE* stream, int cols, bool force_plain) {
  rows.stream = stream;
  rows.cols = static_cast<std::size_t>(std::max(cols, 0));
  rows.plain = is_plain(force_plain);
  rows.used = 0;
}

void pnm_putpbmrow(pnm_rows& rows, std::span<const std::uint8_t> bits, std::uint32_t copies) {
  const std::size_t whole = rows.cols / 8, tail = rows.cols % 8;
  if (whole + (tail != 0 ? 1 : 0) > bits.size()) std::abort();  // a caller's bug
  if (rows.plain) {
    add_copies(rows, copies, [&] { return spell_bitmap(rows, bits.data()); });
    return;
  }
  // The pad bits of the last byte are 0 in P4, whatever the row holds there.
  const auto last = static_cast<std::uint8_t>(tail != 0 ? bits[whole] & (0xFF00u >> tail) : 0);
  add_copies(rows, copies, [&] {
    const bool flushed = add_bytes(rows, bits.first(whole));
    return tail != 0 ? add_bytes(rows, {&last, 1}) || flushed : flushed;
  });
}

void pnm_putppmsamples(pnm_rows& rows, std::span<const std::uint8_t> samples,
                       std::uint32_t copies) {
  const std::size_t count = rows.cols;
  if (3 * count > samples.size()) std::abort();  // a caller's bug, never the file's
  if (rows.plain) {
    add_copies(rows, copies, [&] { return spell_samples(rows, samples.data(), 3 * count); });
  } else {
    add_copies(rows, copies, [&] { return add_bytes(rows, samples.first(3 * count)); });
  }
}

void pnm_flushrows(pnm_rows& rows) {
  flush_kept(rows);
}
