// The row loop: decodes each scan line plane by plane, combines the planes into a pixel row
// and writes it once for every output row it stands for.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "img/img_reader.hpp"
#include "kovrin/kovrin.hpp"

// Samples of the fixed palette, and of bitmaps, run from 0 to 3.
inline constexpr int PNM_MAXVAL = 3;
// Stored palettes are written with eight-bit samples.
inline constexpr int STORED_MAXVAL = 255;

// One colour of a table, padded to 16 bytes so that it copies as one block.
struct alignas(16) table_colour {
  pixel colour;
  std::uint32_t unused;
};

// What the rows become: the PNM kind and maxval, and how a pixel's planes give its colour.
struct output_kind {
  int format;  // PBM_FORMAT or PPM_FORMAT
  int maxval;
  // Through `colours`, by the index whose bit k is set where plane k's bit is: a stored
  // palette, or the start of the fixed one for two and three planes. Otherwise one plane is a
  // bitmap and four planes take the fixed sixteen-colour palette.
  bool indexed;
  std::array<table_colour, 256> colours;
};

// The output for a header read by read_img_header (output/combine.cpp).
output_kind choose_output(const img_header& header);

// Fills the first `width` pixels of `out` from the plane rows, each holding at least `width`
// rounded up to a multiple of 8 bytes (output/combine.cpp). One plane gives (0, 0, v) with v
// the plane byte unless the kind is indexed.
void combine_planes(std::span<const std::vector<std::uint8_t>> plane_rows, int width,
                    const output_kind& kind, std::span<pixel> out);
// The same by the plainest loops: what the fast paths are tested against.
void combine_planes_scalar(std::span<const std::vector<std::uint8_t>> plane_rows, int width,
                           const output_kind& kind, std::span<pixel> out);

// Writes header.height rows of the given kind to `output` (output/row_loop.cpp).
void write_image_rows(run_state& run, const img_header& header, const output_kind& kind,
                      std::FILE* output);
