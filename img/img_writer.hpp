// The GEM image writer: the file header and the fewest bytes of scan-line records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "img/img_reader.hpp"

// Bytes written of each kind of record, for the trace.
struct record_bytes {
  std::uint64_t solid = 0;
  std::uint64_t pattern = 0;
  std::uint64_t bits = 0;
  std::uint64_t repeat = 0;
};

// The header's words for `header` (img/header_writer.cpp): version 1, then the eight words,
// then, where header.palette_entries is not 0, the XIMG tag, colour model 0 and the palette;
// for true colour (24 planes) the tag and model alone.
std::vector<std::uint8_t> img_header_bytes(const img_header& header);

// Reused buffers of the record encoder (img/scanline_writer.cpp).
struct line_encoder {
  std::vector<std::int32_t> cost;   // the fewest bytes for the first j bytes
  std::vector<std::uint32_t> last;  // the last record of those: its start << 2 | its kind
  std::vector<std::uint32_t> ends;  // the records' ends, when writing them
};

// What of a line past its shown pixels the records may choose.
struct line_freedom {
  // The low bits (0 to 7) of the last byte, past the width: any value.
  int free_bits = 0;
  // The last bytes (fewer than 127; not with free_bits), padding past the shown bytes: any
  // value, whatever the line holds there.
  std::size_t free_bytes = 0;
  // With free_bytes, where not 0: an offset into the line, from the first free byte's to before
  // the line's end, at which no record may end: one runs across it.
  std::size_t crossed = 0;
};

// Appends to `out` the records that encode the packed plane line `line` in the fewest bytes
// (solid runs, pattern runs of `pattern_length` bytes, bit strings), found by dynamic
// programming over the line; counts them into `counts`. What `freedom` leaves free the records
// may give any value; the free bits of the last byte they give the line's own where that costs
// no more.
void encode_plane_line(line_encoder& encoder, std::span<const std::uint8_t> line,
                       const line_freedom& freedom, int pattern_length,
                       std::vector<std::uint8_t>& out, record_bytes& counts);
// The number of bytes encode_plane_line would append.
std::size_t encoded_size(line_encoder& encoder, std::span<const std::uint8_t> line,
                         const line_freedom& freedom, int pattern_length);

// The same for a line whose only freedom is the low `free_bits` bits of its last byte.
inline void encode_plane_line(line_encoder& encoder, std::span<const std::uint8_t> line,
                              int free_bits, int pattern_length, std::vector<std::uint8_t>& out,
                              record_bytes& counts) {
  encode_plane_line(encoder, line, line_freedom{free_bits}, pattern_length, out, counts);
}
inline std::size_t encoded_size(line_encoder& encoder, std::span<const std::uint8_t> line,
                                int free_bits, int pattern_length) {
  return encoded_size(encoder, line, line_freedom{free_bits}, pattern_length);
}
// Appends a vertical repeat record: the next scan line stands for `count` (2 to 255) rows.
void encode_repeat(int count, std::vector<std::uint8_t>& out, record_bytes& counts);
