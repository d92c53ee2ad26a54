// One conversion of an open input to one output stream, the same for a single file and for
// every file of a many-files run, through the library's decoder.
#pragma once

#include <cstdio>
#include <memory>

#include "gemimg/gemimg.h"
#include "kovrin/kovrin.hpp"

// What the command line asks for, besides what pnm_init takes.
struct run_options {
  bool debug = false;            // -debug: trace every record and every finished plane line
  bool palette = false;          // -palette: read stored palettes, 1 to 8 and 24 planes
  bool png = false;              // -png: write PNG, reading as -palette does
  bool square = false;           // -square: repeat columns or rows to make pixels square
  const char* outdir = nullptr;  // -outdir DIR: convert many files into DIR
  const char* output = nullptr;  // -o FILE: write the one output to FILE
};

struct decoder_free {
  void operator()(gemimg_decoder* decoder) const { gemimg_decoder_free(decoder); }
};
using decoder_owner = std::unique_ptr<gemimg_decoder, decoder_free>;

// Whether the library was built with PNG output.
inline bool png_built() {
  return (gemimg_features() & GEMIMG_FEATURE_PNG) != 0;
}

// A decoder set as the options ask, with no source yet (convert.cpp).
decoder_owner new_decoder(const run_options& options);

// An image whose header has been read, and what the reading makes of it.
struct image_start {
  decoder_owner decoder;
  gemimg_info info;
};

// Reads the header of `input` as the options ask (convert.cpp). The decoder reads from `input`
// until the image is written.
image_start start_image(pm_input& input, const run_options& options);

// Writes the image to `output`: its header, then every row decoded.
void finish_image(image_start& image, const run_options& options, std::FILE* output);
