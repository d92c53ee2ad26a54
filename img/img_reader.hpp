// The GEM image reader: the file header and the run-length scan-line records, and the state
// that one conversion run shares between the driver, the decoder and the row loop.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>

#include "kovrin/kovrin.hpp"

struct img_header {
  int width;           // pixels per scan line, 0 to 32767
  int height;          // scan lines, 0 to 32767
  int pad;             // 0 to 7: width + pad is a multiple of 8, the decoded line length
  int pattern_length;  // bytes in one pattern of a pattern run, 1 to 8
  int planes;          // 1 or 4; 1 to 8 with -palette
  // The palette an XIMG header stores (read with -palette only): 2^planes entries of red,
  // green, blue, each 0 to 1000, for the index whose bit k is set where plane k's bit is.
  int palette_entries = 0;  // 0 when the file stores none
  std::array<std::array<int, 3>, 256> palette{};
};

// The padded line length: every decoded plane line is this many pixels.
inline int line_length(const img_header& header) {
  return header.width + header.pad;
}

struct run_state {
  int debug = 0;        // -debug: trace every record and every finished plane line
  int palette = 0;      // -palette: read stored palettes and 1 to 8 planes
  pm_input input;       // standard input or the named file
  int line_repeat = 1;  // output rows the current scan line stands for
  int row_index = 0;    // output rows written so far
};

// Plane bytes: one per pixel, 0 where the file's bit is set and 1 where it is clear.
inline constexpr std::uint8_t PLANE_SET = 0;
inline constexpr std::uint8_t PLANE_CLEAR = 1;

// Reads and checks the header, leaving the input at the first scan-line record
// (img/header.cpp). With `palette` set, it accepts 1 to 8 planes and reads a stored XIMG
// palette; 5 to 8 planes need one. Every failure ends the run through pm_error.
img_header read_img_header(pm_input& input, int palette);

// Decodes the next encoded plane line of run.input into `row`, which holds line_length(header)
// bytes (img/scanline.cpp). A vertical repeat record sets run.line_repeat.
void decode_plane_line(run_state& run, const img_header& header, int plane,
                       std::span<std::uint8_t> row);
