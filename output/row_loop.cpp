// The row loop: buffers taken once, then every scan line decoded, combined and written.
#include "output/row_loop.hpp"

#include <vector>

void write_image_rows(pm_input& input, const img_header& header, const output_kind& kind,
                      bool trace, std::FILE* output) {
  const plane_layout layout = layout_for(kind);
  std::vector<std::vector<std::uint8_t>> plane_rows;
  plane_rows.reserve(static_cast<std::size_t>(header.planes));
  for (int plane = 0; plane < header.planes; ++plane) {
    plane_rows.push_back(pm_allocbytes(line_bytes(header, layout)));
  }
  const bool bitmap = kind.rows == row_kind::bitmap;
  pixel_row pixels = pm_allocrow(bitmap ? 0 : static_cast<std::size_t>(header.width));

  int row_index = 0;  // output rows written so far
  while (row_index < header.height) {
    int line_repeat = 1;  // the last repeat record of the scan line, in any plane, wins
    for (int plane = 0; plane < header.planes; ++plane) {
      const int repeat =
          decode_plane_line(input, header, layout, plane_rows[static_cast<std::size_t>(plane)],
                            line_trace{trace, plane, row_index});
      if (repeat != NO_REPEAT) line_repeat = repeat;
    }
    if (!bitmap) combine_planes(plane_rows, header.width, kind, pixels);
    // A repeat reaching past the declared height is cut off there; a repeat of 0 drops the line.
    for (int copy = 0; copy < line_repeat && row_index < header.height; ++copy) {
      if (bitmap) {
        pnm_writepbmrow(output, plane_rows[0], header.width, false);
      } else {
        pnm_writeppmrow(output, pixels, header.width, false);
      }
      ++row_index;
    }
  }
}
