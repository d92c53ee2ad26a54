// What a PNG of a GEM image holds before its rows: the size, grey of one bit for a bitmap, RGB
// for true colour, else a palette of 2^planes entries (the fixed colours or the stored ones,
// scaled to 255), and the pixel size where the header gives a usable one (square when columns
// or rows are repeated).
#include <algorithm>

#include "output/row_loop.hpp"

namespace {

// Pixel sizes are microns; PNG's are pixels per metre, rounded to the nearest.
std::uint32_t pixels_per_metre(int microns) {
  const auto m = static_cast<std::uint32_t>(microns);
  return (1000000 + m / 2) / m;
}

}  // namespace

png_header png_header_for(const img_header& header, const output_kind& kind) {
  png_header png{static_cast<std::uint32_t>(output_width(header, kind)),
                 static_cast<std::uint32_t>(output_height(header, kind)),
                 kind.bit_depth,
                 png_colour::grey,
                 {}};
  if (kind.rows == row_kind::png_rgb) {
    png.colour = png_colour::rgb;
  } else if (kind.rows != row_kind::png_grey) {
    png.colour = png_colour::palette;
    const auto scale = static_cast<std::uint32_t>(255 / kind.maxval);  // 85 or 1
    const std::size_t entries = std::size_t{1} << header.planes;
    for (std::size_t i = 0; i < entries; ++i) {
      const pixel& c = kind.colours[i].colour;
      png.palette.push_back({static_cast<std::uint8_t>(c.r * scale),
                             static_cast<std::uint8_t>(c.g * scale),
                             static_cast<std::uint8_t>(c.b * scale)});
    }
  }
  // Both sizes or neither: 0 and values past 32767 (negative as words) say nothing usable.
  if (header.pixel_width >= 1 && header.pixel_height >= 1) {
    png.pixels_per_metre_x = pixels_per_metre(header.pixel_width);
    png.pixels_per_metre_y = pixels_per_metre(header.pixel_height);
    // Repeated columns or rows make every pixel the smaller size, both ways.
    if (kind.repeats.columns > 1 || kind.repeats.rows > 1) {
      png.pixels_per_metre_x = std::max(png.pixels_per_metre_x, png.pixels_per_metre_y);
      png.pixels_per_metre_y = png.pixels_per_metre_x;
    }
  }
  return png;
}
