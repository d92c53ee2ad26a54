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
constexpr int SOLID_COUNT = 0x7F;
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
int record_byte(std::FILE* input) {
  const int byte = getc_unlocked(input);
  if (byte == EOF) pm_error("end of file reached");
  return byte;
}

void store_byte(std::uint8_t* at, int byte) {
  std::memcpy(at, expanded[static_cast<std::size_t>(byte)].data(), 8);
}

}  // namespace

void decode_plane_line(run_state& run, const img_header& header, int plane,
                       std::span<std::uint8_t> row) {
  const int length = line_length(header);
  if (row.size() != static_cast<std::size_t>(length)) std::abort();  // a caller's bug
  std::uint8_t* const line = row.data();
  int column = 0;

  // The end test follows each record, so a line of positive width reads at least one.
  if (header.width > 0) do {
      const int opcode = record_byte(run.input);
      if (opcode == OP_PATTERN_OR_REPEAT) {
        const int count = record_byte(run.input);
        if (run.debug) pm_message("pattern run of %d repetitions", count);
        if (count != 0) {
          std::array<int, 8> pattern{};
          for (int i = 0; i < header.pattern_length; ++i) pattern[i] = record_byte(run.input);
          const int run_pixels = header.pattern_length * 8;
          if (column + count * run_pixels > length) pm_error("bad pattern repeat count");
          std::uint8_t* const first = line + column;
          for (int i = 0; i < header.pattern_length; ++i) store_byte(first + i * 8, pattern[i]);
          for (int copy = 1; copy < count; ++copy) {
            std::memcpy(first + copy * run_pixels, first, static_cast<std::size_t>(run_pixels));
          }
          column += count * run_pixels;
        } else {
          if (record_byte(run.input) != REPEAT_MARKER) pm_error("badly formed line repeat");
          run.line_repeat = record_byte(run.input);
        }
      } else if (opcode == OP_BIT_STRING) {
        const int count = record_byte(run.input);
        if (run.debug) pm_message("bit string of %d bytes", count);
        if (column + count * 8 > length) pm_error("bad byte count");
        for (int i = 0; i < count; ++i) store_byte(line + column + i * 8, record_byte(run.input));
        column += count * 8;
      } else {
        const int count = opcode & SOLID_COUNT;
        const bool set = (opcode & SOLID_SET) != 0;
        if (run.debug) pm_message("solid run of %d bytes %s", count, set ? "on" : "off");
        if (column + count * 8 > length) pm_error("bad solid run repeat count");
        std::memset(line + column, set ? PLANE_SET : PLANE_CLEAR,
                    static_cast<std::size_t>(count) * 8);
        column += count * 8;
      }
    } while (column < header.width);

  if (run.debug) pm_message("EOL plane %d row %d", plane, run.row_index);
  if (column != length) pm_error("EOL beyond edge");
}
