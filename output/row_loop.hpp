// The row loop: decodes each scan line plane by plane, turns the planes into one output row
// (PNM or PNG) and writes it once for every output row it stands for.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "img/img_reader.hpp"
#include "kovrin/kovrin.hpp"
#include "png/png_writer.hpp"

// Samples of the fixed palette run from 0 to 3.
inline constexpr int PNM_MAXVAL = 3;
// Stored palettes are written with eight-bit samples.
inline constexpr int STORED_MAXVAL = 255;

// One colour of a table, padded to 16 bytes so that it copies as one block.
struct alignas(16) table_colour {
  pixel colour;
  std::uint32_t unused;
};

// Two colours side by side, so that one lookup and one 24-byte copy fill two pixels; padded to
// 32 bytes for a shift-only index.
struct alignas(32) pixel_pair {
  pixel colours[2];
};

enum class output_format { pnm, png };

// How the decoded planes become an output row. A pixel's index has bit k set where plane k's
// bit is set.
enum class row_kind {
  bitmap,       // PBM, one plane and no stored palette: the packed plane line is the row
  colours,      // PPM: each pixel the colour of its index
  png_grey,     // PNG grey of one bit, one plane and no stored palette: the packed plane line
                // inverted, a set bit black (0)
  png_plane,    // PNG palette of one bit, one plane with a stored palette: the packed plane
                // line is the row of indices
  png_indices,  // PNG palette, 2 to 8 planes: the indices packed to the bit depth
  rgb,          // PPM of true colour: each pixel's red, green and blue bytes (true_colour_row)
  png_rgb,      // PNG RGB of eight bits, true colour: the same row
};

// How many times each column and each row of the picture is written: 1 and 1 but with
// -square, where one of them is 2 or more for pixels far from square.
struct pixel_repeats {
  int columns = 1;
  int rows = 1;
};

struct output_kind {
  row_kind rows;
  int maxval;     // of the colours' samples
  int bit_depth;  // of PNG rows: 1, 2, 4 or 8
  // For row_kind::colours: the colour of each palette index, and for up to four planes the
  // same colours in pairs, pairs[i | j << 4] holding those of i and j.
  std::array<table_colour, 256> colours;
  std::array<pixel_pair, 256> pairs;
  pixel_repeats repeats;
};

// The layout the row loop decodes plane lines in for `kind`.
inline plane_layout layout_for(const output_kind& kind) {
  const bool expanded = kind.rows == row_kind::colours || kind.rows == row_kind::png_indices;
  return expanded ? plane_layout::expanded : plane_layout::packed;
}

inline bool is_png(const output_kind& kind) {
  return kind.rows != row_kind::bitmap && kind.rows != row_kind::colours &&
         kind.rows != row_kind::rgb;
}

// The output for a header read by read_img_header (output/combine.cpp): the fixed sixteen
// colours for four planes (their first 4 or 8 for two or three), the stored palette where the
// file has one, a bitmap (PNG: grey) for one plane without, eight-bit RGB for true colour.
output_kind choose_output(const img_header& header, output_format format);

// Colours the first `width` pixels of `out` from 1 to 8 expanded plane lines, each holding at
// least `width` rounded up to a multiple of 8 bytes, through the kind's colours
// (output/combine.cpp).
void combine_planes(std::span<const std::vector<std::uint8_t>> plane_rows, int width,
                    const output_kind& kind, std::span<pixel> out);
// The same by the plainest loop: what the fast paths are tested against.
void combine_planes_scalar(std::span<const std::vector<std::uint8_t>> plane_rows, int width,
                           const output_kind& kind, std::span<pixel> out);

// The first header.width pixels of a true-colour scan line `line` (segment_bytes(header) as
// decoded, packed) as red, green, blue bytes into `out` (output/true_colour.cpp).
void true_colour_row(const img_header& header, std::span<const std::uint8_t> line,
                     std::uint8_t* out);

// The palette indices of the first `width` pixels from 2 to 8 expanded plane lines, each
// holding at least `width` rounded up to a multiple of 8 bytes, packed `bit_depth` (2, 4 or 8)
// bits a pixel, the first in the most significant bits, into `out`, which holds that rounded
// width's worth (output/combine.cpp). Bits past the width come from the lines' padding.
void pack_indices(std::span<const std::vector<std::uint8_t>> plane_rows, int width, int bit_depth,
                  std::span<std::uint8_t> out);
// A ratio of the two pixel sizes past this is taken for a damaged header, not a device.
inline constexpr int MAX_SQUARE_FACTOR = 16;
// The repeats that make the pixels of `header` nearest to square (output/square.cpp): the
// larger of its pixel sizes over the smaller, rounded, for the columns of wide pixels or the
// rows of tall ones; none where a size is 0 or past 32767 or the factor past
// MAX_SQUARE_FACTOR.
pixel_repeats square_repeats(const img_header& header);
// Writes each of the first `width` samples of `bits` (1, 2, 4, 8 or 24) bits of the packed `row`
// `factor` times into `out`, which holds width * factor samples rounded up to whole bytes;
// the bits past them are 0.
void widen_samples(std::span<const std::uint8_t> row, int width, int bits, int factor,
                   std::span<std::uint8_t> out);
// Writes each of the first `width` pixels of `row` `factor` times into `out`.
void widen_pixels(std::span<const pixel> row, int width, int factor, std::span<pixel> out);

// The size of the output: the picture's with its repeats.
inline int output_width(const img_header& header, const output_kind& kind) {
  return header.width * kind.repeats.columns;
}
inline int output_height(const img_header& header, const output_kind& kind) {
  return header.height * kind.repeats.rows;
}

// What the PNG's header chunks hold for an image of `kind` (output/png_header.cpp): its size,
// bit depth, palette and, where the header gives a pixel size, its pixels per metre (with
// repeats, the smaller size's across and down).
png_header png_header_for(const img_header& header, const output_kind& kind);

// Writes the image as PNG to `output`, its header and then header.height rows, decoding from
// `input`; with `trace` not null the decoder traces every record to it (output/row_loop.cpp). A
// PNG cut short by a failure keeps every row decoded before it. `clipped` counts the records
// clipped at a segment's end as they are met. (PNM rows are the library's rows,
// gemimg/decoder.cpp, written by the program.)
void write_png_image(pm_input& input, const img_header& header, const output_kind& kind,
                     const pm_tracer* trace, const pm_sink& output, std::uint32_t& clipped);
