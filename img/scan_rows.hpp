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

// Decodes every scan line into `lines` and has `emit(copies)` write it as the `copies` output
// rows it stands for: the last repeat record of the line, in any plane, counts; a repeat
// reaching past the declared height is cut off there, and a repeat of 0 drops the line. Every
// record is traced to `trace` where it is not null.
template <typename Emit>
void decode_rows(pm_input& input, const img_header& header, plane_layout layout,
                 const pm_tracer* trace, plane_lines& lines, Emit emit) {
  int row_index = 0;  // output rows written so far
  while (row_index < header.height) {
    int line_repeat = 1;
    for (int plane = 0; plane < plane_lines_per_scan(header); ++plane) {
      const int repeat =
          decode_plane_line(input, header, layout, lines[static_cast<std::size_t>(plane)],
                            line_trace{trace, plane, row_index});
      if (repeat != NO_REPEAT) line_repeat = repeat;
    }
    const int copies = std::min(line_repeat, header.height - row_index);
    if (copies > 0) emit(copies);
    row_index += copies;
  }
}
