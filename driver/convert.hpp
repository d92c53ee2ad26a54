// One conversion of an open input to one output stream, the same for a single file and for
// every file of a many-files run.
#pragma once

#include <cstdio>

#include "img/img_reader.hpp"
#include "kovrin/kovrin.hpp"
#include "output/row_loop.hpp"

// What the command line asks for, besides what pnm_init takes.
struct run_options {
  bool debug = false;            // -debug: trace every record and every finished plane line
  bool palette = false;          // -palette: read stored palettes, 1 to 8 and 24 planes
  bool png = false;              // -png: write PNG, reading as -palette does
  bool square = false;           // -square: repeat columns or rows to make pixels square
  const char* outdir = nullptr;  // -outdir DIR: convert many files into DIR
};

// An image whose header has been read, and the output chosen for it.
struct image_start {
  img_header header;
  output_kind kind;
};

// Reads the header of `input` as the options ask and chooses the output (convert.cpp).
image_start start_image(pm_input& input, const run_options& options);

// Writes the image to `output`: its header, then every row decoded from `input`.
void finish_image(pm_input& input, const image_start& image, const run_options& options,
                  std::FILE* output);
