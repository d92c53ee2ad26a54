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
  const auto width = static_cast<std::size_t>(picture.width);
  const auto height = static_cast<std::size_t>(picture.height);
  if (true_colour) {
    picture.kind = gem_kind::true_colour;
    picture.planes = TRUE_COLOUR_PLANES;
    const std::size_t line = row_bytes(picture);
    for (std::size_t y = 0; y < height; ++y) {
      // The room grows with the rows read, never with the rows the header claims.
      pm_growpicture(picture.indices, (y + 1) * line, line * height);
      png_read_row(png, {picture.indices.data() + y * line, line});
    }
    return picture;
  }
  // One reader, one row at a time: the whole picture is its one chunk, and a failure ends the
  // run at once.
  picture_reading reading;
  reading.chunks.chunk_rows = std::max(picture.height, 1);
  reading.chunks.reader_of.push_back(0);
  // A byte to spare after the row: a pixel's three bytes are loaded as a word of four.
  std::vector<std::uint8_t> row = pm_allocbytes(3 * width + 1);
  colour_cache<std::uint32_t> cache;
  const auto read_row = [&] { return static_cast<const std::uint8_t*>(row.data()); };
  for (std::size_t y = 0; y < height; ++y) {
    png_read_row(png, {row.data(), 3 * width});
    pm_growpicture(picture.indices, (y + 1) * width, width * height);
    const int at = static_cast<int>(y);
    if (!number_rgb8_rows(reading.readers[0], cache, picture.indices.data(), width, at, at + 1,
                          read_row)) {
      reading.enough = true;
      break;
    }
  }
  choose_kind(picture, reading, 255, planes, threads);
  return picture;
}
