// TIMG's scan lines: one stream of records, cut into scan lines of 15 plane lines afterwards, so
// that a record runs on across plane and line ends. Beside GEM's records it has two of its own:
//
//   00 00 kk       copy kk + 1 bytes from one scan line earlier in the output (kk not FF)
//   80 00          bit string of 256 bytes
//   00 00 FF nn    vertical repeat: the scan line being filled stands for nn output rows
//   00 cc p1..pn   pattern run, 80 cc b1..bc bit string, xx solid run, as in every GEM file
#include <algorithm>
#include <cstring>

#include "img/img_reader.hpp"
#include "kovrin/kovrin.hpp"

namespace {

constexpr int OP_PATTERN_OR_REPEAT = 0x00;
constexpr int OP_BIT_STRING = 0x80;
constexpr int SOLID_SET = 0x80;
constexpr int SOLID_COUNT_MASK = 0x7F;
constexpr int REPEAT_MARKER = 0xFF;
constexpr int LONG_BIT_STRING = 256;

int record_byte(pm_input& input) {
  const int byte = pm_getc(input);
  if (byte == EOF) pm_error("end of file reached");
  return byte;
}

// Starts the next record, or takes a vertical repeat (which gives no bytes) into `repeat`.
void next_record(pm_input& input, const img_header& header, const pm_tracer* to,
                 timg_stream& stream, int& repeat) {
  const int opcode = record_byte(input);
  if (opcode == OP_PATTERN_OR_REPEAT) {
    const int count = record_byte(input);
    if (count == 0) {
      const int marker = record_byte(input);
      if (marker == REPEAT_MARKER) {
        repeat = record_byte(input);
        if (to) pm_trace(*to, "vertical repeat of %d", repeat);
        return;
      }
      stream.op = timg_op::copy;
      stream.remaining = marker + 1;
      if (to) pm_trace(*to, "copy of %d bytes from the line before", stream.remaining);
      return;
    }
    const auto length = static_cast<std::size_t>(header.pattern_length);
    const std::span<const std::uint8_t> pattern = pm_readbytes(input, length);
    if (pattern.size() != length) pm_error("end of file reached");
    std::copy(pattern.begin(), pattern.end(), stream.pattern.begin());
    stream.op = timg_op::pattern;
    stream.phase = 0;
    stream.remaining = count * header.pattern_length;
    if (to) pm_trace(*to, "pattern run of %d repetitions", count);
  } else if (opcode == OP_BIT_STRING) {
    const int count = record_byte(input);
    stream.op = timg_op::literal;
    stream.remaining = count == 0 ? LONG_BIT_STRING : count;
    if (to) pm_trace(*to, "bit string of %d bytes", stream.remaining);
  } else {
    stream.op = timg_op::solid;
    stream.fill = (opcode & SOLID_SET) != 0 ? 0xFF : 0x00;
    stream.remaining = opcode & SOLID_COUNT_MASK;
    if (to) {
      pm_trace(*to, "solid run of %d bytes %s", stream.remaining, stream.fill ? "on" : "off");
    }
  }
}

// Gives up to `room` bytes of the current record into `line` from `at`. Returns how many.
std::size_t expand(pm_input& input, timg_stream& stream, std::span<const std::uint8_t> previous,
                   std::span<std::uint8_t> line, std::size_t at) {
  const std::size_t count = std::min(static_cast<std::size_t>(stream.remaining), line.size() - at);
  std::uint8_t* const out = line.data() + at;
  switch (stream.op) {
    case timg_op::solid:
      std::memset(out, stream.fill, count);
      break;
    case timg_op::literal: {
      const std::span<const std::uint8_t> bytes = pm_readbytes(input, count);
      if (bytes.size() != count) pm_error("end of file reached");
      std::memcpy(out, bytes.data(), count);
      break;
    }
    case timg_op::pattern: {
      const auto length = static_cast<std::size_t>(stream.pattern_length);
      for (std::size_t k = 0; k < count; ++k) {
        out[k] = stream.pattern[static_cast<std::size_t>(stream.phase)];
        stream.phase = static_cast<int>((static_cast<std::size_t>(stream.phase) + 1) % length);
      }
      break;
    }
    case timg_op::copy:
      // The byte one scan line before each is at the same place in the line before.
      std::memcpy(out, previous.data() + at, count);
      break;
    case timg_op::none:
      break;
  }
  stream.remaining -= static_cast<int>(count);
  if (stream.remaining == 0) stream.op = timg_op::none;
  return count;
}

}  // namespace

int decode_timg_line(pm_input& input, const img_header& header, timg_stream& stream,
                     std::span<const std::uint8_t> previous, std::span<std::uint8_t> line,
                     const line_trace& trace) {
  if (line.size() != segment_bytes(header) || previous.size() != line.size()) {
    std::abort();  // a caller's bug
  }
  stream.pattern_length = header.pattern_length;
  int repeat = NO_REPEAT;
  std::size_t at = 0;
  while (at < line.size()) {
    if (stream.op == timg_op::none) {
      next_record(input, header, trace.to, stream, repeat);
      continue;
    }
    at += expand(input, stream, previous, line, at);
  }
  if (trace.to) pm_trace(*trace.to, "EOL plane %d row %d", trace.plane, trace.row_index);
  return repeat;
}
