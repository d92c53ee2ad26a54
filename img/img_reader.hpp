// The GEM image reader: the file header and the run-length scan-line records.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kovrin/kovrin.hpp"

// The kinds of GEM file the era's programs wrote, as the stored reading tells them apart (the
// classic reading knows only `plain`).
enum class gem_variant {
  plain,             // eight words, any extra ignored
  ximg,              // the XIMG tag and a palette of levels 0 to 1000 (or 1020)
  ximg_true_colour,  // the XIMG tag, 16, 24 or 32 planes of chunky true colour
  ximg_grey,         // the XIMG tag with no room for a palette: grey levels, ink sense
  st_tag,            // the STTT tag and Atari ST colour words
  st_header,         // 25 words, word 8 0x0080, then 16 Atari ST colour words
  timg,              // the TIMG tag: 15 planes of 5-5-5 true colour in one record stream
  nine_true_colour,  // 9 words, word 8 = 3, one plane: chunky blue, green, red
  nine_grey,         // 9 words, word 8 = 1: grey levels, ink sense
  nine_colour,       // 9 words, word 8 = 0: the plain reading
};

// How a scan line's pixels are stored.
enum class pixel_format {
  planes,  // 1 to 8 bit planes of line_length / 8 bytes, each a segment of its own
  rgb24,   // one segment of red, green, blue bytes a pixel
  xrgb32,  // one segment of four bytes a pixel, the first ignored
  rgb565,  // one segment of big-endian 16-bit pixels, 5 bits red, 6 green, 5 blue
  bgr24,   // one segment of blue, green, red bytes a pixel, counts in pixels
  timg15,  // 15 bit planes, R0..R4, G0..G4, B0..B4, in one stream of records (img/timg.cpp)
};

// Where the colours of a palette come from, and how they were scaled to eight bits.
enum class palette_source { none, ximg_1000, ximg_1020, st, ste, grey };

struct img_header {
  int width;            // pixels per scan line, 0 to 32767
  int height;           // scan lines, 0 to 32767
  int pad;              // 0 to 7: width + pad is a multiple of 8, the decoded line length
  int pattern_length;   // bytes in one pattern of a pattern run, 1 to 8
  int planes;           // 1 or 4; with -palette 1 to 8, or 15, 16, 24, 32 for true colour
  int pixel_width = 0;  // the size of a pixel in microns, as stored (header words 4 and 5)
  int pixel_height = 0;
  // The palette the file stores (read with -palette only): `palette_entries` entries of red,
  // green, blue as stored: XIMG levels 0 to 1000 (or 1020), or an ST colour word's nibbles.
  int palette_entries = 0;  // 0 when the file stores none
  std::array<std::array<int, 3>, 256> palette{};
  // What the stored reading makes of the file (plain for the classic reading).
  gem_variant variant = gem_variant::plain;
  pixel_format format = pixel_format::planes;
  palette_source source = palette_source::none;
  // The palette's colours at eight bits: `colours` entries, 2^planes where a palette or grey
  // levels give the colours, 0 for the fixed palette and for bitmaps.
  int colours = 0;
  std::array<std::array<std::uint8_t, 3>, 256> palette8{};
  // Chunky XIMG lines are rounded up to this many pixels, 8 or 16 (chosen from the data,
  // img/rounding.cpp); 1 where lines are not rounded.
  int rounding = 8;
  // Whether a record longer than what its segment still needs keeps what fits (the stored
  // reading) or ends the run (the classic reading).
  bool clip = false;
};

// The padded line length: every decoded plane line is this many pixels.
inline int line_length(const img_header& header) {
  return header.width + header.pad;
}

// The planes gemenc's true colour and today's XIMG true colour have.
inline constexpr int TRUE_COLOUR_PLANES = 24;

// True colour, in any of its formats: not planes through a palette.
inline bool is_true_colour(const img_header& header) {
  return header.format != pixel_format::planes;
}

// The bytes a pixel takes in a chunky line (0 for planes).
inline int chunky_pixel_bytes(pixel_format format) {
  switch (format) {
    case pixel_format::rgb24:
    case pixel_format::bgr24:
      return 3;
    case pixel_format::xrgb32:
      return 4;
    case pixel_format::rgb565:
      return 2;
    default:
      return 0;
  }
}

// The bytes of one segment: a plane line, or a chunky line of rounded width, or for TIMG the
// whole scan line of 15 plane lines.
inline std::size_t segment_bytes(const img_header& header) {
  const auto width = static_cast<std::size_t>(header.width);
  const auto plane_line = static_cast<std::size_t>(line_length(header)) / 8;
  if (header.format == pixel_format::planes) return plane_line;
  if (header.format == pixel_format::timg15) return 15 * plane_line;
  const auto rounding = static_cast<std::size_t>(header.rounding);
  const std::size_t rounded = (width + rounding - 1) / rounding * rounding;
  return static_cast<std::size_t>(chunky_pixel_bytes(header.format)) * rounded;
}

// The encoded segments of one scan line.
inline int plane_lines_per_scan(const img_header& header) {
  return header.format == pixel_format::planes ? header.planes : 1;
}

// The bytes a count of a bit string or a solid run stands for: 3 (a pixel) for the 9-word true
// colour, else 1.
inline int count_unit(const img_header& header) {
  return header.format == pixel_format::bgr24 ? 3 : 1;
}

// How a decoded plane line is stored.
enum class plane_layout {
  packed,    // as the file stores it: eight pixels a byte, the first in the most significant
             // bit, a bit set where the file's is; segment_bytes (true colour: the chunky line)
  expanded,  // one byte a pixel: 1 where the file's bit is set, 0 where clear; line_length
             // bytes (never for true colour)
};

inline std::size_t line_bytes(const img_header& header, plane_layout layout) {
  return layout == plane_layout::packed ? segment_bytes(header)
                                        : static_cast<std::size_t>(line_length(header));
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
// plane, and the output rows written so far; and where to count, where not null, the records
// clipped at the segment's end and the vertical repeats that are not a scan line's first
// record.
struct line_trace {
  const pm_tracer* to;
  int plane;
  int row_index;
  std::uint32_t* clipped = nullptr;
  std::uint32_t* misplaced = nullptr;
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

// TIMG's record stream between scan lines: the record being expanded and what it still gives.
enum class timg_op { none, solid, literal, pattern, copy };
struct timg_stream {
  timg_op op = timg_op::none;
  int remaining = 0;  // bytes
  std::uint8_t fill = 0;
  int pattern_length = 1;
  int phase = 0;  // the next pattern byte
  std::array<std::uint8_t, 8> pattern{};
};

// Decodes TIMG's next scan line of segment_bytes(header) bytes into `line`, where `previous`
// holds the one before it (zeros before the first), carrying records across lines in `stream`
// (img/timg.cpp). Returns the count of the line's vertical repeat record, or NO_REPEAT.
int decode_timg_line(pm_input& input, const img_header& header, timg_stream& stream,
                     std::span<const std::uint8_t> previous, std::span<std::uint8_t> line,
                     const line_trace& trace);

// Where the lines of a chunky XIMG picture could be rounded either way (its width leaves 1 to 8
// pixels past a multiple of 16), decodes every scan line that `body` holds both ways, counting
// the records clipped at a line end and the vertical repeats past a line's start, and returns
// the rounding with fewer: 8 or 16, 8 on a tie (img/rounding.cpp). Else 8.
int choose_rounding(std::span<const std::uint8_t> body, const img_header& header);
