// The row loop: decodes each scan line plane by plane, combines the planes into a pixel row
// and writes it once for every output row it stands for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "img/img_reader.hpp"
#include "kovrin/kovrin.hpp"

// Both kinds are written with samples 0 to 3.
inline constexpr int PNM_MAXVAL = 3;

// Fills the first `width` pixels of `out` (output/combine.cpp). One plane gives (0, 0, v)
// with v the plane byte; four planes go through the sixteen-colour palette.
void combine_planes(std::span<const std::vector<std::uint8_t>> plane_rows, int width,
                    std::span<pixel> out);

// Writes header.height rows of the given kind to `output` (output/row_loop.cpp).
void write_image_rows(run_state& run, const img_header& header, std::FILE* output, int format);
