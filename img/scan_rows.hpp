// The scan-line loop that every reading of a GEM image shares, the conversion's and -info's:
// each scan line's plane lines decoded, then handed on as the output rows they stand for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "img/img_reader.hpp"
#include "kovrin/kovrin.hpp"

using plane_lines = std::vector<std::vector<std::uint8_t>>;

// The plane lines of one scan line, each of line_bytes(header, layout).
inline plane_lines allocate_planes(const img_header& header, plane_layout layout) {
  plane_lines lines;
  lines.reserve(static_cast<std::size_t>(plane_lines_per_scan(header)));
  for (int plane = 0; plane < plane_lines_per_scan(header); ++plane) {
    lines.push_back(pm_allocbytes(line_bytes(header, layout)));
  }
  return lines;
}

// What decoding carries from one scan line to the next: TIMG's record stream and the line
// before, and the records clipped at a segment's end so far.
struct scan_state {
  timg_stream stream;
  std::vector<std::uint8_t> previous;  // TIMG only
  std::uint32_t clipped = 0;
};

inline scan_state start_scan(const img_header& header) {
  scan_state state;
  if (header.format == pixel_format::timg15) state.previous.assign(segment_bytes(header), 0);
  return state;
}

// Decodes the next scan line into `lines`. Returns the rows it stands for before the height's
// cut-off: the last repeat record of the line, in any plane, counts (0 drops the line).
inline int decode_scan_line(pm_input& input, const img_header& header, plane_layout layout,
                            const pm_tracer* trace, plane_lines& lines, scan_state& state,
                            int row_index) {
  int line_repeat = 1;
  if (header.format == pixel_format::timg15) {
    const int repeat = decode_timg_line(input, header, state.stream, state.previous, lines[0],
                                        line_trace{trace, 0, row_index});
    std::copy(lines[0].begin(), lines[0].end(), state.previous.begin());
    return repeat == NO_REPEAT ? 1 : repeat;
  }
  for (int plane = 0; plane < plane_lines_per_scan(header); ++plane) {
    const int repeat =
        decode_plane_line(input, header, layout, lines[static_cast<std::size_t>(plane)],
                          line_trace{trace, plane, row_index, &state.clipped});
    if (repeat != NO_REPEAT) line_repeat = repeat;
  }
  return line_repeat;
}

// Decodes every scan line into `lines` and has `emit(copies)` write it as the `copies` output
// rows it stands for: a repeat reaching past the declared height is cut off there, and a repeat
// of 0 drops the line. Every record is traced to `trace` where it is not null; `state` counts the
// records clipped.
template <typename Emit>
void decode_rows(pm_input& input, const img_header& header, plane_layout layout,
                 const pm_tracer* trace, plane_lines& lines, scan_state& state, Emit emit) {
  int row_index = 0;  // output rows written so far
  while (row_index < header.height) {
    const int line_repeat = decode_scan_line(input, header, layout, trace, lines, state, row_index);
    const int copies = std::min(line_repeat, header.height - row_index);
    if (copies > 0) emit(copies);
    row_index += copies;
  }
}
