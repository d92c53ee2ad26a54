// The row loop: decodes each scan line plane by plane, turns the planes into one output row
// and writes it once for every output row it stands for.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "img/img_reader.hpp"
#include "kovrin/kovrin.hpp"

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

// How the decoded planes become an output row.
enum class row_kind {
  bitmap,   // one plane and no stored palette: the packed plane line is the PBM row
  colours,  // a pixmap: each pixel the colour of the index whose bit k is plane k's bit
};

struct output_kind {
  row_kind rows;
  int maxval;  // of the pixmap's samples
  // For row_kind::colours: the colour of each palette index, and for up to four planes the
  // same colours in pairs, pairs[i | j << 4] holding those of i and j.
  std::array<table_colour, 256> colours;
  std::array<pixel_pair, 256> pairs;
};

// The layout the row loop decodes plane lines in for `kind`.
inline plane_layout layout_for(const output_kind& kind) {
  return kind.rows == row_kind::bitmap ? plane_layout::packed : plane_layout::expanded;
}

inline int pnm_format(const output_kind& kind) {
  return kind.rows == row_kind::bitmap ? PBM_FORMAT : PPM_FORMAT;
}

// The output for a header read by read_img_header (output/combine.cpp): the fixed sixteen
// colours for four planes (their first 4 or 8 for two or three), the stored palette where the
// file has one, a bitmap for one plane without.
output_kind choose_output(const img_header& header);

// Colours the first `width` pixels of `out` from 1 to 8 expanded plane lines, each holding at
// least `width` rounded up to a multiple of 8 bytes, through the kind's colours
// (output/combine.cpp).
void combine_planes(std::span<const std::vector<std::uint8_t>> plane_rows, int width,
                    const output_kind& kind, std::span<pixel> out);
// The same by the plainest loop: what the fast paths are tested against.
void combine_planes_scalar(std::span<const std::vector<std::uint8_t>> plane_rows, int width,
                           const output_kind& kind, std::span<pixel> out);

// Writes header.height rows of the given kind to `output`, decoding from `input`; with
// `trace` set the decoder traces every record (output/row_loop.cpp).
void write_image_rows(pm_input& input, const img_header& header, const output_kind& kind,
                      bool trace, std::FILE* output);
