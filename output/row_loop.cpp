// The PNG row loop: buffers taken once, then every scan line decoded, made into its output row
// and written. A damaged file still makes a whole PNG: its rows before the damage, then the rest
// transparent, which the PNG's header must hold before the first row, so the records are read
// through once before it is written.
#include "output/row_loop.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "img/scan_rows.hpp"

namespace {

// The output rows (of the header's height) whole before the first damage in `body`, or -1 where
// every record decodes.
int rows_before_damage(std::span<const std::uint8_t> body, const img_header& header) {
  pm_input input = pm_memoryinput(body);
  plane_lines lines = allocate_planes(header, plane_layout::packed);
  scan_state state = start_scan(header);
  int rows = 0;
  try {
    decode_rows(input, header, plane_layout::packed, nullptr, lines, state,
                [&](int copies) { rows += copies; });
  } catch (const pm_exit&) {
    return rows;
  }
  return -1;
}

// How the rows of a damaged file's PNG are made: as `kind` makes them, or, where the PNG must
// hold a transparent pixel that its colours leave no room for, as indices of one more palette
// entry or as RGBA.
enum class shown_as { kind, indices, rgba };

// The PNG of `kind` changed to hold a transparent pixel: a palette entry more where it has
// room (the bit depth grown where it must), else an alpha channel. Returns how rows are made.
shown_as make_room_for_transparency(png_header& png) {
  if (png.colour == png_colour::rgb) {
    png.colour = png_colour::rgba;
    return shown_as::rgba;
  }
  if (png.colour == png_colour::grey) {  // a bitmap, a set bit black: the palette of its two
    png.colour = png_colour::palette;
    png.palette = {{255, 255, 255}, {0, 0, 0}};
  }
  if (png.palette.size() == 256) {
    png.colour = png_colour::rgba;
    png.bit_depth = 8;
    png.palette.clear();
    return shown_as::rgba;
  }
  png.alpha.assign(png.palette.size(), 255);
  png.alpha.push_back(0);
  png.palette.push_back({0, 0, 0});
  while ((std::size_t{1} << png.bit_depth) < png.palette.size()) png.bit_depth *= 2;
  return shown_as::indices;
}

void write_png(pm_input& input, const img_header& header, const output_kind& kind,
               const pm_tracer* trace, const pm_sink& output, scan_state& state, int good_rows) {
  const png_header plain = png_header_for(header, kind);
  png_header target = plain;
  const shown_as shown = good_rows >= 0 ? make_room_for_transparency(target) : shown_as::kind;
  png_writer png = png_begin(output, target);
  // Indices and RGBA of a palette are made from expanded plane lines, true colour's from its
  // line as it is.
  const plane_layout layout =
      shown == shown_as::kind || is_true_colour(header) ? layout_for(kind) : plane_layout::expanded;
  plane_lines lines = allocate_planes(header, layout);
  const auto width = static_cast<std::size_t>(header.width);
  const auto rounded = static_cast<std::size_t>(line_length(header));
  const bool line_is_row =
      shown == shown_as::kind &&
      (kind.rows == row_kind::png_plane ||
       (kind.rows == row_kind::png_rgb && header.format == pixel_format::rgb24));
  // The packed row for kinds that make one: a byte a pixel is the most that needs, but for
  // true colour and RGBA, whose pixels the indices of a palette's RGBA pass through first.
  const std::size_t packed_bytes = shown == shown_as::rgba          ? 4 * rounded
                                   : kind.rows == row_kind::png_rgb ? 3 * width
                                                                    : rounded;
  std::vector<std::uint8_t> packed = pm_allocbytes(line_is_row ? 0 : packed_bytes);
  // The row with its columns repeated, where they are.
  const int columns = kind.repeats.columns;
  std::vector<std::uint8_t> wide = pm_allocbytes(columns > 1 ? png.row_bytes : 0);
  const auto make_row = [&]() -> std::span<const std::uint8_t> {
    if (line_is_row) return lines[0];
    if (shown == shown_as::rgba) {
      // From the row's end, so that no byte is overwritten before it is read.
      if (is_true_colour(header)) {
        true_colour_row(header, lines[0], packed.data());
        for (std::size_t x = width; x-- > 0;) {
          packed[4 * x + 3] = 255;
          packed[4 * x + 2] = packed[3 * x + 2];
          packed[4 * x + 1] = packed[3 * x + 1];
          packed[4 * x] = packed[3 * x];
        }
      } else {
        pack_indices(lines, header.width, 8, packed);
        for (std::size_t x = width; x-- > 0;) {
          const png_rgb& colour = plain.palette[packed[x]];
          packed[4 * x + 3] = 255;
          packed[4 * x + 2] = colour.b, packed[4 * x + 1] = colour.g, packed[4 * x] = colour.r;
        }
      }
    } else if (shown == shown_as::indices) {
      pack_indices(lines, header.width, target.bit_depth, packed);
    } else if (kind.rows == row_kind::png_rgb) {
      true_colour_row(header, lines[0], packed.data());
    } else if (kind.rows == row_kind::png_grey) {
      std::transform(lines[0].begin(), lines[0].end(), packed.begin(),
                     [](std::uint8_t bits) { return static_cast<std::uint8_t>(~bits); });
    } else {
      pack_indices(lines, header.width, kind.bit_depth, packed);
    }
    return packed;
  };
  const auto write_rows = [&](std::span<const std::uint8_t> row, int rows) {
    if (columns > 1) {
      widen_samples(row, header.width, png_pixel_bits(target), columns, wide);
      row = wide;
    }
    for (int copy = 0; copy < rows * kind.repeats.rows; ++copy) png_write_row(png, row);
  };
  int rows_written = 0;
  try {
    decode_rows(input, header, layout, trace, lines, state, [&](int copies) {
      write_rows(make_row(), copies);
      rows_written += copies;
    });
  } catch (const pm_exit&) {
    if (rows_written != good_rows) {
      png_abandon(png);  // a failure of the output's own: the rows before it stay readable
      throw;
    }
    // The rest of the picture transparent: the new palette entry, or RGBA of all zeros.
    std::fill(packed.begin(), packed.end(), 0);
    if (shown == shown_as::indices) {
      const std::size_t clear = target.palette.size() - 1;
      std::vector<std::vector<std::uint8_t>> all(static_cast<std::size_t>(header.planes),
                                                 std::vector<std::uint8_t>(rounded + 8, 0));
      for (std::size_t k = 0; k < all.size(); ++k) {
        std::fill(all[k].begin(), all[k].end(), static_cast<std::uint8_t>(clear >> k & 1));
      }
      // The transparent index may need one plane more than the picture has.
      if ((clear >> all.size()) != 0) all.emplace_back(rounded + 8, 1);
      pack_indices(all, header.width, target.bit_depth, packed);
    }
    write_rows(packed, header.height - rows_written);
    png_finish(png);
    throw;
  }
  png_finish(png);
}

}  // namespace

void write_png_image(pm_input& input, const img_header& header, const output_kind& kind,
                     const pm_tracer* trace, const pm_sink& output, std::uint32_t& clipped) {
  if (!is_png(kind)) std::abort();  // a caller's bug
  // The rest of the file, read now to find where it is damaged; the rows then come from memory.
  const int good_rows = rows_before_damage(pm_readall(input), header);
  scan_state state = start_scan(header);
  try {
    write_png(input, header, kind, trace, output, state, good_rows);
  } catch (const pm_exit&) {
    clipped = state.clipped;
    throw;
  }
  clipped = state.clipped;
}
