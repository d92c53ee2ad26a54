// Scan-line decoding: the run-length records of one plane line, expanded to one byte a pixel.
//
//   00 cc p1..pn   pattern run: cc (not 0) copies of the pattern_length bytes p1..pn
//   00 00 FF nn    vertical repeat: the current scan line stands for nn output rows
//   80 cc b1..bc   bit string: cc literal bytes
//   xx             solid run: (xx & 7F) bytes, all bits set when xx & 80, else all clear
//
// Bytes expand most significant bit first. Every record is checked against the padded line
// length before anything is stored; a record cut off by end of input fails as such.
#include <array>
#include <cstdlib>
#include <cstring>

#include "img/img_reader.hpp"
#include "kovrin/kovrin.hpp"

namespace {

constexpr int OP_PATTERN_OR_REPEAT = 0x00;
constexpr int OP_BIT_STRING = 0x80;
constexpr int SOLID_SET = 0x80;
constexpr int SOLID_COUNT_MASK = 0x7F;
constexpr int REPEAT_MARKER = 0xFF;

// expanded[b]: the eight plane bytes of file byte b.
constexpr auto expanded = [] {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      table[byte][bit] = (byte & (0x80u >> bit)) != 0 ? PLANE_SET : PLANE_CLEAR;
    }
  }
  return table;
}();

// Any byte of a record: end of input here cuts the record off.
[[noreturn]] void cut_off() {
  pm_error("end of file reached");
}

int record_byte(pm_input& input) {
  const int byte = pm_getc(input);
  if (byte == EOF) cut_off();
  return byte;
}

// The next `count` bytes of a record, all of them there.
std::span<const std::uint8_t> record_bytes(pm_input& input, int count) {
  const auto wanted = static_cast<std::size_t>(count);
  const std::span<const std::uint8_t> bytes = pm_readbytes(input, wanted);
  if (bytes.size() != wanted) cut_off();
  return bytes;
}

void store_byte(std::uint8_t* at, int byte) {
  std::memcpy(at, expanded[static_cast<std::size_t>(byte)].data(), 8);
}

// After 00 00: the marker, then the number of output rows the scan line stands for.
void vertical_repeat(run_state& run) {
  if (record_byte(run.input) != REPEAT_MARKER) pm_error("badly formed line repeat");
  run.line_repeat = record_byte(run.input);
}

// After 00 and a count that is not 0. Returns the column.
int pattern_run(run_state& run, const img_header& header, std::uint8_t* line, int column,
                int count) {
  const std::span<const std::uint8_t> pattern = record_bytes(run.input, header.pattern_length);
  const int pattern_pixels = header.pattern_length * 8;
  const int total = count * pattern_pixels;
  if (column + total > line_length(header)) pm_error("bad pattern repeat count");
  std::uint8_t* const first = line + column;
  for (std::size_t i = 0; i < pattern.size(); ++i) store_byte(first + i * 8, pattern[i]);
  // Each copy doubles what is filled, so a run takes a few block copies at most.
  for (int filled = pattern_pixels; filled < total;) {
    const int n = filled < total - filled ? filled : total - filled;
    std::memcpy(first + filled, first, static_cast<std::size_t>(n));
    filled += n;
  }
  return column + total;
}

// After the 80 opcode. Returns the column.
int bit_string(run_state& run, const img_header& header, std::uint8_t* line, int column) {
  const int count = record_byte(run.input);
  if (run.debug) pm_message("bit string of %d bytes", count);
  if (column + count * 8 > line_length(header)) pm_error("bad byte count");
  std::uint8_t* at = line + column;
#pragma GCC unroll 4
  for (const std::uint8_t byte : record_bytes(run.input, count)) {
    store_byte(at, byte);
    at += 8;
  }
  return column + count * 8;
}

// Any other opcode. Returns the column.
int solid_run(run_state& run, const img_header& header, std::uint8_t* line, int column,
              int opcode) {
  const int count = opcode & SOLID_COUNT_MASK;
  const bool set = (opcode & SOLID_SET) != 0;
  if (run.debug) pm_message("solid run of %d bytes %s", count, set ? "on" : "off");
  if (column + count * 8 > line_length(header)) pm_error("bad solid run repeat count");
  std::memset(line + column, set ? PLANE_SET : PLANE_CLEAR, static_cast<std::size_t>(count) * 8);
  return column + count * 8;
}

}  // namespace

void decode_plane_line(run_state& run, const img_header& header, int plane,
                       std::span<std::uint8_t> row) {
  const int length = line_length(header);
  if (row.size() != static_cast<std::size_t>(length)) std::abort();  // a caller's bug
  int column = 0;
  // The end test follows each record, so a line of positive width reads at least one.
  if (header.width > 0) {
    do {
      const int opcode = record_byte(run.input);
      if (opcode == OP_PATTERN_OR_REPEAT) {
        // Both records share the count byte, and its trace; a count of 0 is a repeat.
        const int count = record_byte(run.input);
        if (run.debug) pm_message("pattern run of %d repetitions", count);
        if (count == 0) {
          vertical_repeat(run);
        } else {
          column = pattern_run(run, header, row.data(), column, count);
        }
      } else if (opcode == OP_BIT_STRING) {
        column = bit_string(run, header, row.data(), column);
      } else {
        column = solid_run(run, header, row.data(), column, opcode);
      }
    } while (column < header.width);
  }
  if (run.debug) pm_message("EOL plane %d row %d", plane, run.row_index);
  if (column != length) pm_error("EOL beyond edge");
}
