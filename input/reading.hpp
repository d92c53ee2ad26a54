// The steps of reading a picture for gemenc, each in a file of its own: the rows read and
// numbered by two readers (input/readers.cpp), their colours counted where the palette needs it
// (input/colour_count.cpp), and the two numberings joined into one (input/join_numbers.cpp).
// input/picture.cpp takes them in order.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <span>
#include <vector>

#include "input/colour_table.hpp"
#include "input/picture.hpp"
#include "kovrin/kovrin.hpp"

// Maps a reader's numbers to other numbers: one for each of the two readers.
using number_maps = std::array<std::array<std::uint8_t, MOST_COLOURS>, 2>;

// Which reader numbered which rows: chunks of `chunk_rows` rows, chunk c by reader
// `reader_of[c]`, each reader with numbers of its own.
struct numbered_chunks {
  int chunk_rows = 1;
  std::vector<std::uint8_t> reader_of;
};

// What the reading met: each reader's colours, whose rows it numbered, and how the reading
// ended: on `failure`, on more colours than the message counts (`enough`), or neither.
struct picture_reading {
  std::array<indexer, 2> readers;
  numbered_chunks chunks;
  std::exception_ptr failure;
  bool enough = false;
};

// Reads the raster of `info` into `numbers`, a byte a pixel, which grows with the rows read.
// Raw rows of one byte a sample are read in chunks that two readers take, each numbering the
// colours it meets while the other reads; with `threads` false, or no second thread to be had,
// one reader takes every chunk. Other rows are read and numbered by one reader, and a failure
// among them ends the run at once.
picture_reading read_numbered(pm_input& input, const pnm_info& info, pm_picture_bytes& numbers,
                              bool threads);

// Reads the raster of a raw bitmap (`info` of RPBM_FORMAT) into `rows` as it is, (width + 7)
// / 8 bytes a row, a set bit black, the pad bits past the width cleared; `rows` grows with the
// rows read. Returns how many colours its pixels show: 0, 1 or 2.
int read_bitmap_rows(pm_input& input, const pnm_info& info, pm_picture_bytes& rows);

// The run's outcome as one reader going through the rows in order would have it: the message
// for more than 256 colours, or the failure, or else the two numberings joined, each colour
// numbered in `table` by where its first pixel is, and each reader's numbers mapped to it.
number_maps join_numbers(const picture_reading& reading, colour_table& table);

// The rest of read_picture once the rows are numbered into `picture.indices`, of samples 0 to
// `maxval` (input/picture.cpp): the kind chosen as `planes` asks, the palette ordered, and
// every pixel renumbered to its index. A stored palette is ordered by use, or where `kept` (a
// palette of eight-bit red, green, blue, three bytes an entry, holding every colour) is not
// empty, is those entries in place, each colour the index of its first entry, in the planes
// that hold them all.
void choose_kind(indexed_picture& picture, const picture_reading& reading, int maxval, int planes,
                 bool threads, std::span<const std::uint8_t> kept = {});

// Every pixel's number replaced by its reader's map of it, the two halves of the picture at
// once.
void renumber(pm_picture_bytes& numbers, std::size_t width, const numbered_chunks& chunks,
              const number_maps& maps, bool threads);

// How many pixels have each colour of the joined numbering, which `joined` maps each reader's
// numbers to: the two halves of the picture at once.
std::vector<std::uint64_t> colours_counted(const pm_picture_bytes& numbers, std::size_t width,
                                           const numbered_chunks& chunks, const number_maps& joined,
                                           bool threads);

// The picture of `picture.width` x `picture.height` pixels from rows of eight-bit RGB, each
// read top to bottom by `read_row` into the span it is given (three bytes a pixel), as the
// readers of PNG, JPEG and GIF give them: with `true_colour` the rows kept as they are, else
// numbered by colour as a PPM of maxval 255 is, by one reader as they are read, and the kind
// chosen as for PNM. The room grows with the rows read, never with the rows the header claims.
template <typename ReadRow>
void read_rgb8_picture(indexed_picture& picture, int planes, bool true_colour, bool threads,
                       ReadRow read_row) {
  const auto width = static_cast<std::size_t>(picture.width);
  const auto height = static_cast<std::size_t>(picture.height);
  if (true_colour) {
    picture.kind = gem_kind::true_colour;
    picture.planes = TRUE_COLOUR_PLANES;
    const std::size_t line = row_bytes(picture);
    for (std::size_t y = 0; y < height; ++y) {
      pm_growpicture(picture.indices, (y + 1) * line, line * height);
      read_row(std::span<std::uint8_t>{picture.indices.data() + y * line, line});
    }
    return;
  }
  // One reader, one row at a time: the whole picture is its one chunk, and a failure ends the
  // run at once.
  picture_reading reading;
  reading.chunks.chunk_rows = std::max(picture.height, 1);
  reading.chunks.reader_of.push_back(0);
  // A byte to spare after the row: a pixel's three bytes are loaded as a word of four.
  std::vector<std::uint8_t> row = pm_allocbytes(3 * width + 1);
  colour_cache<std::uint32_t> cache;
  const auto numbered_row = [&] { return static_cast<const std::uint8_t*>(row.data()); };
  for (std::size_t y = 0; y < height; ++y) {
    read_row(std::span<std::uint8_t>{row.data(), 3 * width});
    pm_growpicture(picture.indices, (y + 1) * width, width * height);
    const int at = static_cast<int>(y);
    if (!number_rgb8_rows(reading.readers[0], cache, picture.indices.data(), width, at, at + 1,
                          numbered_row)) {
      reading.enough = true;
      break;
    }
  }
  choose_kind(picture, reading, 255, planes, threads);
}
