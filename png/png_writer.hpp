// PNG output, streamed: the signature, the header chunks, the rows deflated as they come and
// written as IDAT chunks of bounded size, then IEND. It knows images only as rows of packed
// samples: grey or palette indices of 1, 2, 4 or 8 bits (a palette's entries opaque or as
// transparent as a tRNS chunk says), or eight-bit RGB or RGBA.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "kovrin/kovrin.hpp"

struct png_rgb {
  std::uint8_t r, g, b;
};

enum class png_colour {
  grey,     // colour type 0: samples are grey levels, 0 black
  palette,  // colour type 3: samples index the palette
  rgb,      // colour type 2: red, green and blue samples a pixel, eight bits each
  rgba,     // colour type 6: red, green, blue and alpha samples a pixel, eight bits each
};

struct png_header {
  std::uint32_t width;   // 1 or more
  std::uint32_t height;  // 1 or more
  int bit_depth;         // 1, 2, 4 or 8 (of each sample; 8 for png_colour::rgb)
  png_colour colour;
  std::vector<png_rgb> palette;  // for png_colour::palette: 1 to 2^bit_depth entries
  // Pixels per metre across and down for a pHYs chunk; 0 for none.
  std::uint32_t pixels_per_metre_x = 0;
  std::uint32_t pixels_per_metre_y = 0;
  // For png_colour::palette: the alpha of the first entries (a tRNS chunk), 0 transparent; none
  // where every entry is opaque.
  std::vector<std::uint8_t> alpha = {};
};

// How the image data is compressed: pieces on helper threads beside this one (as many as the
// machine has cores to spare, at most three), or all on this one; the two slow ones are for
// tests only, to make the threads meet in other orders, with every helper they may take. The
// bytes are the same for all four.
enum class png_threading {
  helpers,
  one,
  slow_helper,  // each helper waits 50 ms before its piece
  slow_writer,  // the writer waits 50 ms before a piece it compresses while helpers work
};

// The deflate stream and its buffers (png/png_writer.cpp).
struct png_deflate;

// One image being written. Made by png_begin; moving it keeps the stream.
struct png_writer {
  pm_sink output;
  std::size_t row_bytes = 0;  // packed samples in a row, without the filter byte
  std::unique_ptr<png_deflate> deflate;

  png_writer();
  png_writer(png_writer&&) noexcept;
  png_writer& operator=(png_writer&&) noexcept;
  ~png_writer();  // ends the deflate stream, written out or not
};

// Whether this build writes PNG at all (it needs zlib).
bool png_available();

// The bits one pixel takes in a row: the bit depth, three or four times over for RGB or RGBA.
inline int png_pixel_bits(const png_header& header) {
  const int samples = header.colour == png_colour::rgb    ? 3
                      : header.colour == png_colour::rgba ? 4
                                                          : 1;
  return header.bit_depth * samples;
}

// Bytes in a row of `width` pixels of `bit_depth` bits each (24 for eight-bit RGB).
inline std::size_t png_row_bytes(std::uint32_t width, int bit_depth) {
  return (std::size_t{width} * static_cast<std::size_t>(bit_depth) + 7) / 8;
}

// Writes the signature and the chunks before the image data. A width or height of 0, which PNG
// cannot hold, ends the run before anything is written.
png_writer png_begin(const pm_sink& output, const png_header& header,
                     png_threading threading = png_threading::helpers);
// Adds the next row: png_row_bytes packed bytes, the first sample in the most significant bits.
// Bits past the width are written as they stand.
void png_write_row(png_writer& png, std::span<const std::uint8_t> row);
// How often each filter would leave a byte unlike the one before it in `row`, from `above`
// (the row before, or zeros) and the pixel size in bytes (1 for less than eight bits): what
// png_write_row chooses the filter by. The scalar twin is what the SSE2 path is tested against.
struct png_filter_changes {
  std::size_t none = 0, sub = 0, up = 0;
};
png_filter_changes png_count_changes(std::span<const std::uint8_t> row,
                                     std::span<const std::uint8_t> above, std::size_t pixel_bytes);
png_filter_changes png_count_changes_scalar(std::span<const std::uint8_t> row,
                                            std::span<const std::uint8_t> above,
                                            std::size_t pixel_bytes);
// Ends the image data and writes IEND, once every row has been added.
void png_finish(png_writer& png);
// After a failure part way: compresses what has been added, writes it as whole IDAT chunks and
// leaves the file without IEND. Never ends the run itself; a failing write is left unreported.
void png_abandon(png_writer& png);
