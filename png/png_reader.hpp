// PNG input, read row by row: any colour type, bit depth and interlacing given as rows of
// eight-bit RGB, transparency laid over white, and the pixel size where the file gives one. It
// knows nothing of what the rows become.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "kovrin/kovrin.hpp"

// The eight bytes every PNG file starts with.
inline constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE{0x89, 'P',  'N',  'G',
                                                           '\r', '\n', 0x1A, '\n'};

// Whether the unread input starts with the PNG signature. Reads ahead no further than the
// signature's eight bytes (fewer where the input ends first) and consumes nothing.
inline bool png_signature_ahead(pm_input& input) {
  while (input.end - input.next < PNG_SIGNATURE.size() && pm_refill(input)) {
  }
  if (input.end - input.next < PNG_SIGNATURE.size()) return false;
  for (std::size_t i = 0; i < PNG_SIGNATURE.size(); ++i) {
    if (input.bytes[input.next + i] != PNG_SIGNATURE[i]) return false;
  }
  return true;
}

// libspng's context and the rows it decodes into (png/png_reader.cpp).
struct png_decoding;

// One PNG being read. Made by png_open; moving it keeps the decoding.
struct png_reader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Pixels per metre across and down, from a pHYs chunk in metres; 0 where there is none, or
  // it gives only the pixels' shape.
  std::uint32_t pixels_per_metre_x = 0;
  std::uint32_t pixels_per_metre_y = 0;
  std::uint32_t next_row = 0;
  bool too_large = false;
  std::unique_ptr<png_decoding> decoding;

  png_reader();
  png_reader(png_reader&&) noexcept;
  png_reader& operator=(png_reader&&) noexcept;
  ~png_reader();
};

// Whether this build reads PNG at all (it needs libspng).
bool png_reading_available();

// Reads the signature and every chunk before the image data from `input`, which the reader
// keeps reading from; libspng keeps no chunk it does not need whole. An image wider than
// `most_width` or taller than `most_height` is not decoded: the reader comes back with its
// `width` and `height` and `too_large` set, for the caller to refuse. A damaged or cut file,
// now or at any later row, ends the run with one message; so does a damaged chunk after the
// image data, which is read with the last row (up to IEND, and no further).
png_reader png_open(pm_input& input, std::uint32_t most_width, std::uint32_t most_height);

// Reads the next row, top to bottom, into `rgb`: three bytes a pixel, red, green and blue,
// each the nearest eight-bit level to the file's sample (v * 255 / (2^depth - 1)), and a pixel
// that is not opaque laid over white by its alpha first. An interlaced image is decoded whole
// at its first row.
void png_read_row(png_reader& png, std::span<std::uint8_t> rgb);
