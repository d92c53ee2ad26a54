// The way in from PNM, mirroring output/: a picture read into palette indices with its colours
// counted, the kind of GEM image that holds it chosen, and the scan lines split into planes and
// written as records.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "img/img_reader.hpp"
#include "img/img_writer.hpp"
#include "kovrin/kovrin.hpp"

// The most compatible kind of GEM image that holds a picture.
enum class gem_kind {
  bitmap,          // black and white only: 1 plane, a set bit black
  fixed_colours,   // the sixteen fixed colours only: 4 planes, their indices
  stored_palette,  // up to 256 colours: XIMG, 1, 2, 4 or 8 planes (or those asked for), the
                   // commonest colour at index 0
  true_colour,     // any colours, asked for: XIMG of 24 planes, red, green, blue bytes a pixel
};

// The largest width and height a GEM header holds.
inline constexpr int LARGEST_SIDE = 32767;
// Square pixels of 372 microns, the commonest size in real files.
inline constexpr int PIXEL_MICRONS = 372;

struct indexed_picture {
  int width = 0;
  int height = 0;
  gem_kind kind = gem_kind::bitmap;
  int planes = 1;   // 24 for gem_kind::true_colour
  int colours = 0;  // the distinct colours of the picture (not counted for true colour)
  int pixel_width = PIXEL_MICRONS;  // microns, as the header gives them
  int pixel_height = PIXEL_MICRONS;
  // For gem_kind::stored_palette: 2^planes entries of red, green, blue 0 to 1000, unused
  // entries black.
  std::vector<std::array<int, 3>> palette;
  // One byte a pixel, row after row: its index (bit k set where plane k's bit is); for true
  // colour three, its red, green and blue, 0 to 255; for gem_kind::bitmap its one plane line,
  // eight pixels a byte (the first in the top bit, a set bit black, the pad bits clear).
  pm_picture_bytes indices;
};

// The bytes of one row of `indices`.
inline std::size_t row_bytes(const indexed_picture& picture) {
  const auto width = static_cast<std::size_t>(picture.width);
  switch (picture.kind) {
    case gem_kind::true_colour:
      return 3 * width;
    case gem_kind::bitmap:
      return (width + 7) / 8;
    default:
      return width;
  }
}

// A true-colour line holds the width rounded up to 16 pixels, as ffmpeg and some writers of
// these files take it (others round to 8).
inline std::size_t true_colour_line_pixels(int width) {
  return static_cast<std::size_t>(width + (-width & 15));
}

// The encoded plane lines of a scan line, and the bytes of each: for true colour one line of
// three bytes a pixel, padded to a multiple of 16 pixels.
inline std::size_t plane_line_count(const indexed_picture& picture) {
  return picture.kind == gem_kind::true_colour ? 1 : static_cast<std::size_t>(picture.planes);
}
inline std::size_t plane_line_bytes(const indexed_picture& picture) {
  if (picture.kind == gem_kind::true_colour) return 3 * true_colour_line_pixels(picture.width);
  return static_cast<std::size_t>(picture.width + (-picture.width & 7)) / 8;
}

// What the encoder chooses in a plane line past the shown pixels (split_planes leaves it clear):
// the bits of its last byte past the width. A true-colour line's padding is whole bytes: where
// rounding to 8 would give a shorter line (the width modulo 16 is 1 to 8), the padding is free
// and a record runs across the shorter line's end, so that a reader taking lines rounded to 8
// finds its first line overrun, which tells it that they are rounded to 16. Elsewhere both
// roundings give this line, whose padding stays clear, the records those of its bytes as they
// are.
inline line_freedom freedom_of(const indexed_picture& picture) {
  if (picture.kind != gem_kind::true_colour) return {-picture.width & 7, 0, 0};
  const std::size_t line = plane_line_bytes(picture);
  const std::size_t shorter = 3 * static_cast<std::size_t>(picture.width + (-picture.width & 7));
  if (shorter == line) return {};
  return {0, line - row_bytes(picture), shorter};
}

// A stored palette's levels run from 0 to this.
inline constexpr std::uint64_t LARGEST_STORED = 1000;

// A sample of 0 to `maxval` as a stored palette holds it: the nearest level,
// (v * 2000 + m) / (2 m).
inline int stored_level(std::uint64_t sample, std::uint64_t maxval) {
  return static_cast<int>((sample * 2 * LARGEST_STORED + maxval) / (2 * maxval));
}

// The planes of a stored palette of `count` colours: `asked` (1 to 8) where it holds them, else
// the fewest of 1, 2, 4 and 8 that do, the counts other readers take; too few asked end the run
// through pm_error (input/picture.cpp).
int planes_for(std::size_t count, int asked);

// Reads the first PNM image of `input` (input/picture.cpp). Every fault, and a picture that
// no GEM image holds, ends the run through pm_error before anything is written. `planes` 0
// chooses the most compatible kind: black and white, the fixed colours, or a stored palette in
// the fewest of 1, 2, 4 and 8 planes that hold the colours; 1 to 8 asks for that many planes,
// a stored palette unless the first two kinds have them, and ends the run where they are too
// few for the colours. With `threads` false every step runs on this thread alone, as it does
// where no other thread can be had: the picture is the same.
indexed_picture read_picture(pm_input& input, int planes = 0, bool threads = true);

// Reads the first PNM image of `input` as true colour (input/picture.cpp): 24 planes whatever
// its colours, every sample scaled to 0 to 255 (as round(v * 255 / maxval)). Faults end the
// run as for read_picture.
indexed_picture read_true_colour(pm_input& input);

// Reads the PNG image of `input`, which starts with the PNG signature (input/png_input.cpp): as
// read_picture does, or as read_true_colour with `true_colour`, from rows of eight-bit RGB,
// transparency laid over white; its pixel size from a pHYs chunk in metres. A damaged file
// ends the run with one message; so does any PNG in a build without PNG input.
indexed_picture read_png_picture(pm_input& input, int planes, bool true_colour,
                                 bool threads = true);

// Whether the unread input starts with `start`: reads ahead no further than its bytes (fewer
// where the input ends first) and consumes nothing.
inline bool starts_with_bytes(pm_input& input, std::span<const std::uint8_t> start) {
  while (input.end - input.next < start.size() && pm_refill(input)) {
  }
  if (input.end - input.next < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    if (input.bytes[input.next + i] != start[i]) return false;
  }
  return true;
}

// A JPEG starts with its SOI marker and the next marker's first byte; a GIF with "GIF87a" or
// "GIF89a".
inline bool jpeg_ahead(pm_input& input) {
  constexpr std::array<std::uint8_t, 3> SOI{0xFF, 0xD8, 0xFF};
  return starts_with_bytes(input, SOI);
}
inline bool gif_ahead(pm_input& input) {
  constexpr std::array<std::uint8_t, 6> GIF87{'G', 'I', 'F', '8', '7', 'a'};
  constexpr std::array<std::uint8_t, 6> GIF89{'G', 'I', 'F', '8', '9', 'a'};
  return starts_with_bytes(input, GIF87) || starts_with_bytes(input, GIF89);
}

// Reads the JPEG image of `input` (input/jpeg_input.cpp) as read_png_picture reads a PNG:
// greyscale, YCbCr and CMYK (Adobe's inverted CMYK too) as eight-bit RGB, turned and mirrored
// as its Exif orientation says, its pixel size from the JFIF density in dots per inch or per
// centimetre. A damaged or cut file, warnings included, ends the run with one message; so does
// any JPEG in a build without JPEG input.
indexed_picture read_jpeg_picture(pm_input& input, int planes, bool true_colour,
                                  bool threads = true);
// Whether this build reads JPEG (it needs libjpeg) and GIF (giflib).
bool jpeg_reading_available();
bool gif_reading_available();

// Reads the first image of the GIF of `input` (input/gif_input.cpp) as read_png_picture reads
// a PNG: on the logical screen, its transparent colour and whatever the frame leaves uncovered
// white; square pixels of the common size. Nothing after the first image is read. A damaged or
// cut file ends the run with one message; so does any GIF in a build without GIF input.
indexed_picture read_gif_picture(pm_input& input, int planes, bool true_colour,
                                 bool threads = true);

// Rows of pixels already in memory, as the library's callers hand them over: eight-bit RGB, or
// a byte a pixel indexing `palette` (its entries' red, green and blue, three bytes each, every
// index within them). Rows are `stride` bytes apart.
struct pixel_rows {
  const std::uint8_t* first = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> palette;  // empty for RGB
};

// The picture of `rows` as read_picture reads a raw PPM of the same pixels (or read_true_colour
// with `true_colour`): the same kind, planes, palette, indices and messages, the rows numbered
// where they lie, the two halves at once. With `keep_order` and a palette, a stored palette is
// the caller's entries in place instead of gemenc's order by use (input/picture.cpp).
indexed_picture read_pixel_rows(const pixel_rows& rows, int planes, bool true_colour,
                                bool keep_order, bool threads = true);

// A picture of more colours than asked, reduced (input/quantize.cpp): a byte a pixel indexing
// `palette` (red, green, blue, three bytes an entry, at most the colours asked). Both are empty
// where the picture has no more colours than asked: it is written as it is.
struct reduced_colours {
  std::vector<std::uint8_t> indices;
  std::vector<std::uint8_t> palette;
};

// Reduces `rgb`, eight-bit red, green, blue a pixel, rows of `width` pixels, to at most
// `colours` (2 to 256): the colours chosen by splits of the picture's colours in CIELAB and
// k-means from there, each pixel its nearest colour, or with `dither` its error diffused over
// the pixels not yet mapped. One thread, the same bytes every time.
reduced_colours reduce_colours(std::span<const std::uint8_t> rgb, std::size_t width, int colours,
                               bool dither);

// The header a picture is written with (input/picture.cpp).
img_header header_for(const indexed_picture& picture, int pattern_length);

// The plane lines of scan line `y`, plane after plane, each `line` bytes: plane k's bit is bit
// k of the index, the first pixel in the most significant bit, the pad bits clear; for true
// colour the one line of the row's bytes, its padding clear, and for a bitmap its row as it is
// (input/split.cpp). The two give the same bytes; the first is the one with vector paths.
void split_planes(const indexed_picture& picture, int y, std::size_t line,
                  std::vector<std::uint8_t>& planes);
void split_planes_scalar(const indexed_picture& picture, int y, std::size_t line,
                         std::vector<std::uint8_t>& planes);

// A bitmap's indices of a byte a pixel (0 white, 1 black) packed in place into its plane
// lines, as indexed_picture's `indices` holds a bitmap (input/split.cpp).
void pack_bitmap(indexed_picture& picture);

// Writes the picture as a GEM image to `output`: the pattern length that gives the smallest
// file, vertical repeats for scan lines equal to the one before, the fewest record bytes for
// every plane line; with `trace` not null, what was chosen and the bytes of each kind of record
// traced to it (input/scan_loop.cpp).
// `threads` as for read_picture: the bytes are the same.
void write_gem(const indexed_picture& picture, const pm_tracer* trace, const pm_sink& output,
               bool threads = true);
