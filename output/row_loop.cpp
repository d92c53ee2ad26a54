// The row loop: buffers taken once, then every scan line decoded, combined and written.
#include "output/row_loop.hpp"

#include <vector>

void write_image_rows(run_state& run, const img_header& header, const output_kind& kind,
                      std::FILE* output) {
  const auto length = static_cast<std::size_t>(line_length(header));
  std::vector<std::vector<std::uint8_t>> plane_rows;
  plane_rows.reserve(static_cast<std::size_t>(header.planes));
  for (int plane = 0; plane < header.planes; ++plane) plane_rows.push_back(pm_allocbytes(length));
  pixel_row pixels = pm_allocrow(length);

  while (run.row_index < header.height) {
    run.line_repeat = 1;
    for (int plane = 0; plane < header.planes; ++plane) {
      decode_plane_line(run, header, plane, plane_rows[static_cast<std::size_t>(plane)]);
    }
    combine_planes(plane_rows, header.width, kind, pixels);
    // A repeat reaching past the declared height is cut off there; a repeat of 0 drops the line.
    for (int copy = 0; copy < run.line_repeat && run.row_index < header.height; ++copy) {
      pnm_writepnmrow(output, pixels, header.width, kind.maxval, kind.format, 0);
      ++run.row_index;
    }
  }
  pm_freerow(pixels);
}
