// The PNG row loop: buffers taken once, then every scan line decoded, made into its output row
// and written.
#include "output/row_loop.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "img/scan_rows.hpp"

namespace {

void write_png(pm_input& input, const img_header& header, const output_kind& kind,
               const pm_tracer* trace, const pm_sink& output, scan_state& state) {
  const png_header target = png_header_for(header, kind);
  png_writer png = png_begin(output, target);
  plane_lines lines = allocate_planes(header, layout_for(kind));
  // The packed row for kinds that make one: a byte a pixel is the most that needs.
  const auto rounded = static_cast<std::size_t>(line_length(header));
  const bool line_is_row = kind.rows == row_kind::png_plane ||
                           (kind.rows == row_kind::png_rgb && header.format == pixel_format::rgb24);
  const std::size_t packed_bytes =
      kind.rows == row_kind::png_rgb ? 3 * static_cast<std::size_t>(header.width) : rounded;
  std::vector<std::uint8_t> packed = pm_allocbytes(line_is_row ? 0 : packed_bytes);
  // The row with its columns repeated, where they are.
  const int columns = kind.repeats.columns;
  std::vector<std::uint8_t> wide = pm_allocbytes(columns > 1 ? png.row_bytes : 0);
  try {
    decode_rows(input, header, layout_for(kind), trace, lines, state, [&](int copies) {
      std::span<const std::uint8_t> row = packed;
      if (line_is_row) {
        row = lines[0];
      } else if (kind.rows == row_kind::png_rgb) {
        true_colour_row(header, lines[0], packed.data());
      } else if (kind.rows == row_kind::png_grey) {
        std::transform(lines[0].begin(), lines[0].end(), packed.begin(),
                       [](std::uint8_t bits) { return static_cast<std::uint8_t>(~bits); });
      } else {
        pack_indices(lines, header.width, kind.bit_depth, packed);
      }
      if (columns > 1) {
        widen_samples(row, header.width, png_pixel_bits(target), columns, wide);
        row = wide;
      }
      const int rows = copies * kind.repeats.rows;
      for (int copy = 0; copy < rows; ++copy) png_write_row(png, row);
    });
  } catch (const pm_exit&) {
    png_abandon(png);  // the rows before the failure stay readable
    throw;
  }
  png_finish(png);
}

}  // namespace

void write_png_image(pm_input& input, const img_header& header, const output_kind& kind,
                     const pm_tracer* trace, const pm_sink& output, std::uint32_t& clipped) {
  if (!is_png(kind)) std::abort();  // a caller's bug
  scan_state state = start_scan(header);
  try {
    write_png(input, header, kind, trace, output, state);
  } catch (const pm_exit&) {
    clipped = state.clipped;
    throw;
  }
  clipped = state.clipped;
}
