// The GEM image reader: the file header and the run-length scan-line records.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kovrin/kovrin.hpp"

struct img_header {
  int width;            // pixels per scan line, 0 to 32767
  int height;           // scan lines, 0 to 32767
  int pad;              // 0 to 7: width + pad is a multiple of 8, the decoded line length
  int pattern_length;   // bytes in one pattern of a pattern run, 1 to 8
  int planes;           // 1 or 4; 1 to 8, or 24 (true colour), with -palette
  int pixel_width = 0;  // the size of a pixel in microns, as stored (header words 4 and 5)
  int pixel_height = 0;
  // The palette an XIMG header stores (read with -palette only): 2^planes entries of red,
  // green, blue, each 0 to 1000, for the index whose bit k is set where plane k's bit is.
  int palette_entries = 0;  // 0 when the file stores none
  std::array<std::array<int, 3>, 256> palette{};
};

// The padded line length: every decoded plane line is this many pixels.
inline int line_length(const img_header& header) {
  return header.width + header.pad;
}

// A true-colour XIMG file has 24 planes, stored not as planes but as one line of red, green and
// blue bytes a pixel (3 x line_length bytes, the bytes past 3 x width padding), which the
// records fill as they fill a plane line.
inline constexpr int TRUE_COLOUR_PLANES = 24;
inline bool is_true_colour(const img_header& header) {
  return header.planes == TRUE_COLOUR_PLANES;
}

// The encoded plane lines of one scan line.
inline int plane_lines_per_scan(const img_header& header) {
  return is_true_colour(header) ? 1 : header.planes;
}

// The bits each pixel takes in one encoded plane line.
inline int bits_per_pixel_in_line(const img_header& header) {
  return is_true_colour(header) ? TRUE_COLOUR_PLANES : 1;
}

// How a decoded plane line is stored.
enum class plane_layout {
  packed,    // as the file stores it: eight pixels a byte, the first in the most significant
             // bit, a bit set where the file's is; line_length / 8 bytes (true colour: the
             // line of 3 x line_length bytes)
  expanded,  // one byte a pixel: 1 where the file's bit is set, 0 where clear; line_length
             // bytes (never for true colour)
};

inline std::size_t line_bytes(const img_header& header, plane_layout layout) {
  const auto pixels = static_cast<std::size_t>(line_length(header));
  const auto depth = static_cast<std::size_t>(bits_per_pixel_in_line(header));
  return layout == plane_layout::packed ? pixels * depth / 8 : pixels;
}

// The fixed sixteen colours of files that store no palette, each sample a level 0 to 3: planes
// 0, 1 and 2 drive red, green and blue, plane 3 dims them; where the first three agree the
// colour is one of four greys (all set black, all clear white).
inline constexpr int FIXED_LEVELS = 3;
constexpr std::array<int, 3> fixed_colour(unsigned index) {
  const int s0 = index & 1, s1 = index >> 1 & 1, s2 = index >> 2 & 1, s3 = index >> 3 & 1;
  if (s0 == s1 && s1 == s2) {
    const int v = s0 == 1 ? (s3 == 1 ? 0 : 2) : (s3 == 1 ? 1 : FIXED_LEVELS);
    return {v, v, v};
  }
  const int level = s3 == 1 ? 2 : FIXED_LEVELS;
  return {s0 * level, s1 * level, s2 * level};
}

// What the decoder's trace says of a plane line: where to trace (null for no trace), the
// plane, and the output rows written so far.
struct line_trace {
  const pm_tracer* to;
  int plane;
  int row_index;
};

// What decode_plane_line returns for a plane line that holds no vertical repeat.
inline constexpr int NO_REPEAT = -1;

// Reads and checks the header, leaving the input at the first scan-line record
// (img/header.cpp). With `palette` set, it accepts 1 to 8 planes and reads a stored XIMG
// palette; 5 to 8 planes need one. It accepts 24 planes too where the header is an XIMG one of
// the RGB model, which stores no palette for them. Every failure ends the run through pm_error.
img_header read_img_header(pm_input& input, bool palette);

// Decodes the next encoded plane line of `input` into `row`, which holds
// line_bytes(header, layout) bytes (img/scanline.cpp). Returns the count of the last vertical
// repeat record in the line, or NO_REPEAT.
int decode_plane_line(pm_input& input, const img_header& header, plane_layout layout,
                      std::span<std::uint8_t> row, const line_trace& trace);
