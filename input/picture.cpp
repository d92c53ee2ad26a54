// The picture read for gemenc, step by step: its rows numbered by colour (input/readers.cpp),
// the numberings joined (input/join_numbers.cpp); then, here, the kind chosen (black and
// white, the fixed colours, or a stored palette ordered by how often each colour is used,
// counted only then) and every pixel renumbered to its index in that kind.
#include "input/picture.hpp"

#include <algorithm>
#include <numeric>

#include "input/reading.hpp"

namespace {

// The new index of each colour for the kind, or nothing if the colours do not fit it.
bool as_bitmap(const colour_table& table, int maxval, std::array<std::uint8_t, 256>& map) {
  const auto m = static_cast<std::uint64_t>(maxval);
  const std::uint64_t white = m << 32 | m << 16 | m;
  for (std::size_t i = 0; i < table.colours.size(); ++i) {
    if (table.colours[i] != 0 && table.colours[i] != white) return false;
    map[i] = table.colours[i] == 0 ? 1 : 0;  // black is a set bit
  }
  return true;
}

bool as_fixed_colours(const colour_table& table, int maxval, std::array<std::uint8_t, 256>& map) {
  for (std::size_t i = 0; i < table.colours.size(); ++i) {
    std::array<int, 3> levels{};
    for (int channel = 0; channel < 3; ++channel) {
      const std::uint32_t scaled = sample_of(table.colours[i], channel) * FIXED_LEVELS;
      if (scaled % static_cast<std::uint32_t>(maxval) != 0) return false;
      levels[static_cast<std::size_t>(channel)] =
          static_cast<int>(scaled / static_cast<std::uint32_t>(maxval));
    }
    unsigned index = 0;
    while (index < 16 && fixed_colour(index) != levels) ++index;
    if (index == 16) return false;
    map[i] = static_cast<std::uint8_t>(index);
  }
  return true;
}

// The commonest colour first; among equals, the first met.
void as_stored_palette(const colour_table& table, int maxval,
                       const std::vector<std::uint64_t>& counts, int planes,
                       indexed_picture& picture, std::array<std::uint8_t, 256>& map) {
  const std::size_t count = table.colours.size();
  picture.planes = planes_for(count, planes);
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&counts](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
  picture.palette.assign(std::size_t{1} << picture.planes, {0, 0, 0});
  for (std::size_t rank = 0; rank < count; ++rank) {
    const std::uint64_t key = table.colours[order[rank]];
    for (int channel = 0; channel < 3; ++channel) {
      picture.palette[rank][static_cast<std::size_t>(channel)] =
          stored_level(sample_of(key, channel), static_cast<std::uint64_t>(maxval));
    }
    map[order[rank]] = static_cast<std::uint8_t>(rank);
  }
}

// The PNM header, of a picture a GEM image can hold.
pnm_info read_pnm_header(pm_input& input) {
  const pnm_info info = pnm_readpnminit(input);
  if (info.cols > LARGEST_SIDE || info.rows > LARGEST_SIDE) {
    pm_error("%d x %d pixels: a GEM image holds at most %d x %d", info.cols, info.rows,
             LARGEST_SIDE, LARGEST_SIDE);
  }
  return info;
}

}  // namespace

int planes_for(std::size_t count, int asked) {
  int fewest = 1;
  while ((std::size_t{1} << fewest) < count) ++fewest;
  if (asked == 0) return fewest <= 2 ? fewest : fewest <= 4 ? 4 : 8;
  if (asked < fewest) {
    pm_error("%s colours, and %d plane%s hold%s at most %d: %d planes or more hold them",
             std::to_string(count).c_str(), asked, asked == 1 ? "" : "s", asked == 1 ? "s" : "",
             1 << asked, fewest);
  }
  return asked;
}

indexed_picture read_picture(pm_input& input, int planes, bool threads) {
  const pnm_info info = read_pnm_header(input);
  indexed_picture picture;
  picture.width = info.cols;
  picture.height = info.rows;
  if (info.format == RPBM_FORMAT && (planes == 0 || planes == 1)) {
    // Black and white already, a set bit black: the rows are the one plane's lines.
    picture.colours = read_bitmap_rows(input, info, picture.indices);
    return picture;
  }
  const picture_reading reading = read_numbered(input, info, picture.indices, threads);
  choose_kind(picture, reading, info.maxval, planes, threads);
  return picture;
}

void choose_kind(indexed_picture& picture, const picture_reading& reading, int maxval, int planes,
                 bool threads) {
  const auto width = static_cast<std::size_t>(picture.width);
  colour_table table;  // every colour, numbered in the order one reader meets them
  const number_maps joined = join_numbers(reading, table);

  std::array<std::uint8_t, 256> map{};
  picture.colours = static_cast<int>(table.colours.size());
  if ((planes == 0 || planes == 1) && as_bitmap(table, maxval, map)) {
    picture.kind = gem_kind::bitmap;
    picture.planes = 1;
  } else if ((planes == 0 || planes == 4) && as_fixed_colours(table, maxval, map)) {
    picture.kind = gem_kind::fixed_colours;
    picture.planes = 4;
  } else {
    picture.kind = gem_kind::stored_palette;
    const std::vector<std::uint64_t> counts =
        colours_counted(picture.indices, width, reading.chunks, joined, threads);
    as_stored_palette(table, maxval, counts, planes, picture, map);
  }
  // Each reader's numbers to their indices; a number a reader never gave stays itself, so that
  // a reader whose numbers are already the indices changes nothing.
  number_maps indices{};
  for (std::size_t which = 0; which < 2; ++which) {
    const std::size_t given = reading.readers[which].table.colours.size();
    for (std::size_t number = 0; number < MOST_COLOURS; ++number) {
      indices[which][number] =
          number < given ? map[joined[which][number]] : static_cast<std::uint8_t>(number);
    }
  }
  renumber(picture.indices, width, reading.chunks, indices, threads);
  if (picture.kind == gem_kind::bitmap) pack_bitmap(picture);
}

indexed_picture read_true_colour(pm_input& input) {
  const pnm_info info = read_pnm_header(input);
  indexed_picture picture;
  picture.width = info.cols;
  picture.height = info.rows;
  picture.kind = gem_kind::true_colour;
  picture.planes = TRUE_COLOUR_PLANES;
  const std::size_t line = row_bytes(picture);
  const std::size_t total = line * static_cast<std::size_t>(info.rows);
  const auto m = static_cast<std::uint32_t>(info.maxval);
  pixel_row row = pm_allocrow(static_cast<std::size_t>(info.cols));
  for (std::size_t y = 0; y < static_cast<std::size_t>(info.rows); ++y) {
    pnm_readpnmrow(input, info, row);
    // The room grows with the rows read, never with the rows the header claims.
    pm_growpicture(picture.indices, (y + 1) * line, total);
    std::uint8_t* at = picture.indices.data() + y * line;
    for (const pixel& p : row) {
      for (const std::uint32_t v : {p.r, p.g, p.b}) {
        *at++ = static_cast<std::uint8_t>((v * 2 * 255 + m) / (2 * m));  // the nearest
      }
    }
  }
  return picture;
}

img_header header_for(const indexed_picture& picture, int pattern_length) {
  img_header header{picture.width,  picture.height,      -picture.width & 7,  pattern_length,
                    picture.planes, picture.pixel_width, picture.pixel_height};
  header.palette_entries = static_cast<int>(picture.palette.size());
  std::copy(picture.palette.begin(), picture.palette.end(), header.palette.begin());
  return header;
}
