// Scan-line decoding: the run-length records of one segment (a plane line, or a chunky line of
// true colour), stored packed (each record a byte copy or fill) or expanded to a byte a pixel.
//
//   00 cc p1..pn   pattern run: cc (not 0) copies of the pattern_length bytes p1..pn
//   00 00 FF nn    vertical repeat: the current scan line stands for nn output rows
//   80 cc b1..bc   bit string: cc literal bytes (cc pixels of 3 bytes in the 9-word true colour)
//   xx             solid run: (xx & 7F) bytes (pixels), all bits set when xx & 80, else clear
//
// Every record covers whole bytes of the segment and is checked against the segment's end before
// anything is stored. The classic reading refuses a record that runs past it; the stored reading
// keeps what fits and drops the rest, as real writers' files need. A record cut off by end of
// input fails as such.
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

// What the records of one segment are measured against, worked out once a line: its bits,
// padding included (records count their columns in bits), and the bytes a count of a bit
// string or a solid run stands for.
struct segment_shape {
  int end;
  int unit;
};

segment_shape shape_of(const img_header& header) {
  return {8 * static_cast<int>(segment_bytes(header)), count_unit(header)};
}

// A record that runs past its segment's end: the classic reading's `message`, or in the stored
// reading the record clipped there, counted. Returns the bits of the record that fit.
int past_the_end(const img_header& header, const line_trace& trace, segment_shape shape, int column,
                 const char* message) {
  if (!header.clip) pm_error("%s", message);
  if (trace.clipped != nullptr) ++*trace.clipped;
  return shape.end - column;
}

// Skips `count` bytes of a record that were clipped.
void skip_record_bytes(pm_input& input, int count) {
  while (count > 0) {
    const int part = count < 4096 ? count : 4096;
    if (pm_readbytes(input, static_cast<std::size_t>(part)).size() !=
        static_cast<std::size_t>(part)) {
      pm_error("end of file reached");
    }
    count -= part;
  }
}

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

// expanded[b]: the eight pixel bytes of file byte b, the first from its most significant bit.
constexpr auto expanded = [] {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (unsigned bit = 0; bit < 8; ++bit) table[byte][bit] = byte >> (7 - bit) & 1;
  }
  return table;
}();

// How many bytes of the line a file byte takes, and what a byte of all set or all clear pixels
// is, in each layout.
template <plane_layout layout>
constexpr int scale = layout == plane_layout::packed ? 1 : 8;
template <plane_layout layout>
constexpr std::uint8_t all_set = layout == plane_layout::packed ? 0xFF : 1;

// Where the pixel `column`, a multiple of 8, starts in the line.
template <plane_layout layout>
std::uint8_t* at_column(std::span<std::uint8_t> row, int column) {
  const auto pixels = static_cast<std::size_t>(column);
  return row.data() + (layout == plane_layout::packed ? pixels / 8 : pixels);
}

// File bytes as they stand in the line.
template <plane_layout layout>
void store_literal(std::uint8_t* at, std::span<const std::uint8_t> bytes) {
  if constexpr (layout == plane_layout::packed) {
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  } else {
#pragma GCC unroll 4
    for (const std::uint8_t byte : bytes) {
      std::memcpy(at, expanded[byte].data(), 8);
      at += 8;
    }
  }
}

// After 00 00: the marker, then the number of output rows the scan line stands for.
int vertical_repeat(pm_input& input) {
  if (record_byte(input) != REPEAT_MARKER) pm_error("badly formed line repeat");
  return record_byte(input);
}

// After 00 and a count that is not 0. Returns the column.
template <plane_layout layout>
int pattern_run(pm_input& input, const img_header& header, segment_shape shape,
                const line_trace& trace, std::span<std::uint8_t> row, int column, int count) {
  const std::span<const std::uint8_t> pattern = record_bytes(input, header.pattern_length);
  int bits = count * header.pattern_length * 8;
  if (column + bits > shape.end) {
    bits = past_the_end(header, trace, shape, column, "bad pattern repeat count");
  }
  std::uint8_t* const first = at_column<layout>(row, column);
  const int unit = header.pattern_length * scale<layout>, total = bits / 8 * scale<layout>;
  if (total < unit) {  // clipped within the first copy
    store_literal<layout>(first, pattern.first(static_cast<std::size_t>(bits / 8)));
    return column + bits;
  }
  store_literal<layout>(first, pattern);
  // Each copy doubles what is filled, so a run takes a few block copies at most.
  for (int filled = unit; filled < total;) {
    const int n = filled < total - filled ? filled : total - filled;
    std::memcpy(first + filled, first, static_cast<std::size_t>(n));
    filled += n;
  }
  return column + bits;
}

// After the 80 opcode. Returns the column.
template <plane_layout layout>
int bit_string(pm_input& input, const img_header& header, segment_shape shape, const pm_tracer* to,
               const line_trace& trace, std::span<std::uint8_t> row, int column) {
  const int count = record_byte(input);
  if (to) pm_trace(*to, "bit string of %d bytes", count);
  const int bytes = count * shape.unit;
  if (column + bytes * 8 > shape.end) {
    const int kept = past_the_end(header, trace, shape, column, "bad byte count") / 8;
    store_literal<layout>(at_column<layout>(row, column), record_bytes(input, kept));
    skip_record_bytes(input, bytes - kept);
    return column + kept * 8;
  }
  store_literal<layout>(at_column<layout>(row, column), record_bytes(input, bytes));
  return column + bytes * 8;
}

// Any other opcode. Returns the column.
template <plane_layout layout>
int solid_run(const img_header& header, segment_shape shape, const pm_tracer* to,
              const line_trace& trace, std::span<std::uint8_t> row, int column, int opcode) {
  const int count = opcode & SOLID_COUNT_MASK;
  const bool set = (opcode & SOLID_SET) != 0;
  if (to) pm_trace(*to, "solid run of %d bytes %s", count, set ? "on" : "off");
  int bits = count * shape.unit * 8;
  if (column + bits > shape.end) {
    bits = past_the_end(header, trace, shape, column, "bad solid run repeat count");
  }
  std::memset(at_column<layout>(row, column), set ? all_set<layout> : 0,
              static_cast<std::size_t>(bits / 8 * scale<layout>));
  return column + bits;
}

template <plane_layout layout>
int decode_line(pm_input& input, const img_header& header, std::span<std::uint8_t> row,
                const line_trace& trace) {
  int repeat = NO_REPEAT;
  int column = 0;
  const segment_shape shape = shape_of(header);
  bool first_record = trace.plane == 0;  // a vertical repeat belongs there
  const pm_tracer* const to = trace.to;  // held once: the records below read it each time
  // The end test follows each record, so a line of positive width reads at least one. Records
  // cover whole bytes, so a plane line ends once they reach its width; a true-colour line's
  // padding is bytes of its own, which the records cover too.
  if (header.width > 0) {
    do {
      const int opcode = record_byte(input);
      if (opcode == OP_PATTERN_OR_REPEAT) {
        // Both records share the count byte, and its trace; a count of 0 is a repeat.
        const int count = record_byte(input);
        if (to) pm_trace(*to, "pattern run of %d repetitions", count);
        if (count == 0) {
          repeat = vertical_repeat(input);
          if (!first_record && trace.misplaced != nullptr) ++*trace.misplaced;
        } else {
          column = pattern_run<layout>(input, header, shape, trace, row, column, count);
        }
      } else if (opcode == OP_BIT_STRING) {
        column = bit_string<layout>(input, header, shape, to, trace, row, column);
      } else {
        column = solid_run<layout>(header, shape, to, trace, row, column, opcode);
      }
      first_record = false;
    } while (column < shape.end);
  }
  if (to) pm_trace(*to, "EOL plane %d row %d", trace.plane, trace.row_index);
  if (column != shape.end) pm_error("EOL beyond edge");
  return repeat;
}

}  // namespace

int decode_plane_line(pm_input& input, const img_header& header, plane_layout layout,
                      std::span<std::uint8_t> row, const line_trace& trace) {
  // A caller's bug: a row of the wrong size, true colour expanded, or TIMG's stream.
  if (row.size() != line_bytes(header, layout)) std::abort();
  if (header.format == pixel_format::timg15) std::abort();
  if (is_true_colour(header) && layout != plane_layout::packed) std::abort();
  if (layout == plane_layout::packed) {
    return decode_line<plane_layout::packed>(input, header, row, trace);
  }
  return decode_line<plane_layout::expanded>(input, header, row, trace);
}
