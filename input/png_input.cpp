// gemenc's way in from PNG: the reader's rows of eight-bit RGB numbered by colour as a PPM of
// maxval 255 is, by one reader as they are decoded, then the kind chosen as for PNM; or, for
// true colour, the rows kept as they are. The pixel size comes from the file's pHYs.
#include "input/picture.hpp"
#include "input/reading.hpp"
#include "png/png_reader.hpp"

namespace {

constexpr int MICRONS_PER_METRE = 1000000;

// The nearest whole microns of a pixel `per_metre` to the metre; 0 where a header word cannot
// hold it.
int microns_of(std::uint32_t per_metre) {
  if (per_metre == 0) return 0;
  const std::uint64_t microns =
      (std::uint64_t{2} * MICRONS_PER_METRE + per_metre) / (std::uint64_t{2} * per_metre);
  return microns <= static_cast<std::uint64_t>(LARGEST_SIDE) ? static_cast<int>(microns) : 0;
}

// The PNG's header chunks, of a picture a GEM image can hold, and its pixel size where both
// sides give a size a header holds (else the common square pixel).
png_reader open_png(pm_input& input, indexed_picture& picture) {
  if (!png_reading_available()) pm_error("this gemenc was built without PNG input");
  constexpr auto largest = static_cast<std::uint32_t>(LARGEST_SIDE);
  png_reader png = png_open(input, largest, largest);
  if (png.too_large) {
    pm_error("%u x %u pixels: a GEM image holds at most %d x %d", png.width, png.height,
             LARGEST_SIDE, LARGEST_SIDE);
  }
  picture.width = static_cast<int>(png.width);
  picture.height = static_cast<int>(png.height);
  const int across = microns_of(png.pixels_per_metre_x);
  const int down = microns_of(png.pixels_per_metre_y);
  if (across > 0 && down > 0) {
    picture.pixel_width = across;
    picture.pixel_height = down;
  }
  return png;
}

}  // namespace

indexed_picture read_png_picture(pm_input& input, int planes, bool true_colour, bool threads) {
  indexed_picture picture;
  png_reader png = open_png(input, picture);
  read_rgb8_picture(picture, planes, true_colour, threads,
                    [&](std::span<std::uint8_t> rgb) { png_read_row(png, rgb); });
  return picture;
}
