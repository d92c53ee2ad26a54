// The picture read for gemenc, step by step: its rows numbered by colour (input/readers.cpp),
// the numberings joined (input/join_numbers.cpp); then, here, the kind chosen (black and
// white, the fixed colours, or a stored palette ordered by how often each colour is used,
// counted only then) and every pixel renumbered to its index in that kind.
#include "input/picture.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>

#include "input/reading.hpp"
#include "kovrin/tasks.hpp"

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

// The caller's entries in place, each colour the index of its first entry, in the planes that
// hold every entry; the colours used are weighed against the planes first, so that too few
// are told as for gemenc's order.
void as_kept_palette(const colour_table& table, std::span<const std::uint8_t> kept, int planes,
                     indexed_picture& picture, std::array<std::uint8_t, 256>& map) {
  planes_for(table.colours.size(), planes);
  const std::size_t entries = kept.size() / 3;
  picture.planes = planes_for(entries, planes);
  picture.palette.assign(std::size_t{1} << picture.planes, {0, 0, 0});
  for (std::size_t entry = 0; entry < entries; ++entry) {
    for (std::size_t channel = 0; channel < 3; ++channel) {
      picture.palette[entry][channel] = stored_level(kept[3 * entry + channel], 255);
    }
  }
  for (std::size_t number = 0; number < table.colours.size(); ++number) {
    std::size_t entry = 0;
    while (entry + 1 < entries && rgb8_key(kept.data(), entry) != table.colours[number]) ++entry;
    map[number] = static_cast<std::uint8_t>(entry);
  }
}

// A picture's sides, of a picture a GEM image can hold.
void check_sides(int width, int height) {
  if (width > LARGEST_SIDE || height > LARGEST_SIDE) {
    pm_error("%d x %d pixels: a GEM image holds at most %d x %d", width, height, LARGEST_SIDE,
             LARGEST_SIDE);
  }
}

// The PNM header, of a picture a GEM image can hold.
pnm_info read_pnm_header(pm_input& input) {
  const pnm_info info = pnm_readpnminit(input);
  check_sides(info.cols, info.rows);
  return info;
}

// Rows `first` to `end` of `rows` numbered by reader `which` where they lie; false once enough
// colours are met for the message.
bool number_pixel_rows(const pixel_rows& rows, indexer& ix, std::uint8_t* numbers, int first,
                       int end) {
  const std::size_t width = rows.width;
  colour_cache<std::uint32_t> cache;
  int y = first;
  if (!rows.palette.empty()) {
    const auto read_row = [&] { return rows.first + static_cast<std::size_t>(y++) * rows.stride; };
    const auto index_at = [](const std::uint8_t* row, std::size_t x) {
      return std::uint32_t{row[x]};
    };
    const auto own_slot = [](std::uint32_t index) { return std::size_t{index}; };
    const auto colour_at = [&rows](const std::uint8_t* row, std::size_t x) {
      return rgb8_key(rows.palette.data(), row[x]);
    };
    return index_rows(ix, cache, numbers, width, first, end, read_row, index_at, own_slot,
                      colour_at);
  }
  // A pixel's three bytes are loaded as a word of four: the byte after a row is the next row's,
  // but the last row is read from a copy with a byte to spare.
  std::vector<std::uint8_t> last;
  const auto read_row = [&] {
    const std::uint8_t* const row = rows.first + static_cast<std::size_t>(y) * rows.stride;
    if (static_cast<std::uint32_t>(y++) + 1 < rows.height) return row;
    last.assign(row, row + 3 * width);
    last.push_back(0);
    return static_cast<const std::uint8_t*>(last.data());
  };
  return number_rgb8_rows(ix, cache, numbers, width, first, end, read_row);
}

}  // namespace

indexed_picture read_pixel_rows(const pixel_rows& rows, int planes, bool true_colour,
                                bool keep_order, bool threads) {
  // The checks of a PNM header with these sides.
  if (rows.width > INT_MAX || rows.height > INT_MAX) pm_error("number too large in the PNM header");
  check_sides(static_cast<int>(rows.width), static_cast<int>(rows.height));
  indexed_picture picture;
  picture.width = static_cast<int>(rows.width);
  picture.height = static_cast<int>(rows.height);
  const std::size_t width = rows.width;
  const std::size_t height = rows.height;
  if (true_colour) {
    picture.kind = gem_kind::true_colour;
    picture.planes = TRUE_COLOUR_PLANES;
    const std::size_t line = row_bytes(picture);
    pm_growpicture(picture.indices, line * height, line * height);
    for (std::size_t y = 0; y < height && line > 0; ++y) {
      const std::uint8_t* const row = rows.first + y * rows.stride;
      std::uint8_t* const out = picture.indices.data() + y * line;
      if (rows.palette.empty()) {
        std::memcpy(out, row, line);
      } else {
        for (std::size_t x = 0; x < width; ++x)
          std::memcpy(out + 3 * x, rows.palette.data() + 3 * std::size_t{row[x]}, 3);
      }
    }
    return picture;
  }
  pm_growpicture(picture.indices, width * height, width * height);
  // Each half of the rows numbered by a reader of its own, a chunk each.
  picture_reading reading;
  const int half = (picture.height + 1) / 2;
  reading.chunks.chunk_rows = std::max(half, 1);
  reading.chunks.reader_of = {0, 1};
  std::array<bool, 2> counted{true, true};
  std::array<std::exception_ptr, 2> failed;
  std::uint8_t* const numbers = picture.indices.data();
  const auto number_half = [&](std::size_t which) {
    try {
      counted[which] = number_pixel_rows(rows, reading.readers[which], numbers,
                                         which == 0 ? 0 : half, which == 0 ? half : picture.height);
    } catch (...) {
      failed[which] = std::current_exception();
    }
  };
  if (width > 0 && height > 0) {
    pm_runtwo([&] { number_half(1); }, [&] { number_half(0); },
              threads && pm_worth_threads(width * height));
  }
  reading.failure = failed[0] ? failed[0] : failed[1];
  reading.enough = !counted[0] || !counted[1];
  choose_kind(picture, reading, 255, planes, threads,
              keep_order ? rows.palette : std::span<const std::uint8_t>{});
  return picture;
}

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
                 bool threads, std::span<const std::uint8_t> kept) {
  const auto width = static_cast<std::size_t>(picture.width);
  threads = threads && pm_worth_threads(picture.indices.size());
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
    if (!kept.empty()) {
      as_kept_palette(table, kept, planes, picture, map);
    } else {
      const std::vector<std::uint64_t> counts =
          colours_counted(picture.indices, width, reading.chunks, joined, threads);
      as_stored_palette(table, maxval, counts, planes, picture, map);
    }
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
