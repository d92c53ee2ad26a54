// The row loop: buffers taken once, then every scan line decoded, made into its output row and
// written, as PNM or as PNG.
#include "output/row_loop.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "img/scan_rows.hpp"

namespace {

// The pixels of a true-colour line, three bytes each.
void rgb_pixels(std::span<const std::uint8_t> line, std::span<pixel> out) {
  for (std::size_t x = 0; x < out.size(); ++x) {
    out[x] = {line[3 * x], line[3 * x + 1], line[3 * x + 2]};
  }
}

void write_pnm(pm_input& input, const img_header& header, const output_kind& kind,
               const pm_tracer* trace, std::FILE* output) {
  const bool bitmap = kind.rows == row_kind::bitmap;
  const int width = output_width(header, kind);
  const int columns = kind.repeats.columns;
  pnm_writepnminit(output, width, output_height(header, kind), kind.maxval,
                   bitmap ? PBM_FORMAT : PPM_FORMAT, false);
  plane_lines lines = allocate_planes(header, layout_for(kind));
  pixel_row pixels = pm_allocrow(bitmap ? 0 : static_cast<std::size_t>(header.width));
  // The row with its columns repeated, where they are.
  const auto wide_size = static_cast<std::size_t>(columns > 1 ? width : 0);
  std::vector<std::uint8_t> wide_bits = pm_allocbytes(bitmap ? (wide_size + 7) / 8 : 0);
  pixel_row wide_pixels = pm_allocrow(bitmap ? 0 : wide_size);
  decode_rows(input, header, layout_for(kind), trace, lines, [&](int copies) {
    const int rows = copies * kind.repeats.rows;
    if (bitmap) {
      std::span<const std::uint8_t> row = lines[0];
      if (columns > 1) {
        widen_samples(lines[0], header.width, 1, columns, wide_bits);
        row = wide_bits;
      }
      for (int copy = 0; copy < rows; ++copy) pnm_writepbmrow(output, row, width, false);
      return;
    }
    if (kind.rows == row_kind::rgb) {
      rgb_pixels(lines[0], pixels);
    } else {
      combine_planes(lines, header.width, kind, pixels);
    }
    std::span<const pixel> row = pixels;
    if (columns > 1) {
      widen_pixels(pixels, header.width, columns, wide_pixels);
      row = wide_pixels;
    }
    for (int copy = 0; copy < rows; ++copy) pnm_writeppmrow(output, row, width, false);
  });
}

void write_png(pm_input& input, const img_header& header, const output_kind& kind,
               const pm_tracer* trace, const pm_sink& output) {
  const png_header target = png_header_for(header, kind);
  png_writer png = png_begin(output, target);
  plane_lines lines = allocate_planes(header, layout_for(kind));
  // The packed row for kinds that make one: a byte a pixel is the most that needs.
  const auto rounded = static_cast<std::size_t>(line_length(header));
  const bool line_is_row = kind.rows == row_kind::png_plane || kind.rows == row_kind::png_rgb;
  std::vector<std::uint8_t> packed = pm_allocbytes(line_is_row ? 0 : rounded);
  // The row with its columns repeated, where they are.
  const int columns = kind.repeats.columns;
  std::vector<std::uint8_t> wide = pm_allocbytes(columns > 1 ? png.row_bytes : 0);
  try {
    decode_rows(input, header, layout_for(kind), trace, lines, [&](int copies) {
      std::span<const std::uint8_t> row = packed;
      if (line_is_row) {
        row = lines[0];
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

void write_image(pm_input& input, const img_header& header, const output_kind& kind,
                 const pm_tracer* trace, const pm_sink& output) {
  if (is_png(kind)) {
    write_png(input, header, kind, trace, output);
  } else {
    if (output.file == nullptr) std::abort();  // a caller's bug
    write_pnm(input, header, kind, trace, output.file);
  }
}
