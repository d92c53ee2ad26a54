// The scan-line loop of the way in: each distinct scan line split into its plane lines and
// encoded, a run of equal scan lines written once under a vertical repeat, the records
// gathered in a buffer and written in large pieces.
#include <cstring>
#include <span>
#include <string>

#include "img/img_writer.hpp"
#include "input/picture.hpp"
#include "kovrin/tasks.hpp"

namespace {

constexpr std::size_t OUTPUT_BYTES = 1 << 16;  // written once the buffer holds this much
constexpr std::size_t SAMPLE_BYTES = 1 << 18;  // plane bytes tried with every pattern length
constexpr int MOST_REPEATS = 255;
// Scan lines encoded as one block, half by each of two threads: enough to make a thread's
// start cost nothing, few enough to keep the block's records small.
constexpr std::size_t BLOCK_LINES = 256;
constexpr std::size_t BLOCK_BYTES = 1 << 20;  // of plane lines

bool same_as_before(const indexed_picture& picture, int y) {
  const std::size_t width = row_bytes(picture);
  // A picture of width 0 has no bytes to compare, and no records either.
  if (y == 0 || width == 0) return false;
  const std::uint8_t* const row = picture.indices.data() + static_cast<std::size_t>(y) * width;
  return std::memcmp(row, row - width, width) == 0;
}

// Which scan lines equal the one before, found once for the whole picture.
std::vector<bool> equal_to_before(const indexed_picture& picture) {
  std::vector<bool> equal(static_cast<std::size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y)
    equal[static_cast<std::size_t>(y)] = same_as_before(picture, y);
  return equal;
}

// The plane lines of scan line `y`, plane after plane: a bitmap's one line where it lies in the
// picture, any other kind's split into `planes`.
const std::uint8_t* plane_lines(const indexed_picture& picture, int y, std::size_t line,
                                std::vector<std::uint8_t>& planes) {
  if (picture.kind == gem_kind::bitmap) {
    return picture.indices.data() + static_cast<std::size_t>(y) * line;
  }
  split_planes(picture, y, line, planes);
  return planes.data();
}

// The total size of the sampled lines with each pattern length from `first` to `last`.
void try_lengths(const indexed_picture& picture, std::span<const int> rows, std::size_t line,
                 int first, int last, std::array<std::size_t, 9>& size) {
  line_encoder encoder;
  std::vector<std::uint8_t> planes;
  for (const int y : rows) {
    const std::uint8_t* const lines = plane_lines(picture, y, line, planes);
    for (std::size_t k = 0; k < plane_line_count(picture); ++k) {
      const std::span<const std::uint8_t> plane{lines + k * line, line};
      for (int p = first; p <= last; ++p) {
        size[static_cast<std::size_t>(p)] += encoded_size(encoder, plane, freedom_of(picture), p);
      }
    }
  }
}

// The pattern length of the smallest file: every length tried on the distinct scan lines, or
// on an even spread of them where they hold more than SAMPLE_BYTES of plane lines; lengths 1
// to 4 on this thread, 5 to 8 on a second.
int best_pattern_length(const indexed_picture& picture, const std::vector<bool>& equal,
                        std::size_t line, bool threads) {
  std::vector<int> distinct;
  for (int y = 0; y < picture.height; ++y) {
    if (!equal[static_cast<std::size_t>(y)]) distinct.push_back(y);
  }
  const std::size_t bytes = distinct.size() * line * plane_line_count(picture);
  const std::size_t step = bytes > SAMPLE_BYTES ? (bytes + SAMPLE_BYTES - 1) / SAMPLE_BYTES : 1;
  std::vector<int> rows;
  for (std::size_t i = 0; i < distinct.size(); i += step) rows.push_back(distinct[i]);
  std::array<std::size_t, 9> size{};
  pm_runtwo([&] { try_lengths(picture, rows, line, 5, 8, size); },
            [&] { try_lengths(picture, rows, line, 1, 4, size); }, threads);
  int best = 1;
  for (int p = 2; p <= 8; ++p) {
    if (size[static_cast<std::size_t>(p)] < size[static_cast<std::size_t>(best)]) best = p;
  }
  return best;
}

const char* kind_name(gem_kind kind) {
  switch (kind) {
    case gem_kind::bitmap:
      return "black and white";
    case gem_kind::fixed_colours:
      return "the fixed colours";
    default:
      return "XIMG palette";
  }
}

// A scan line and the rows it stands for.
struct scan_group {
  int row;
  int copies;
};

// Encodes `groups` (each a vertical repeat where it stands for more than one row, at most 255 a
// record, then its plane lines) onto `out`.
void encode_groups(const indexed_picture& picture, std::span<const scan_group> groups,
                   std::size_t line, int pattern_length, line_encoder& encoder,
                   std::vector<std::uint8_t>& out, record_bytes& counts) {
  std::vector<std::uint8_t> planes;
  for (const scan_group& group : groups) {
    const std::uint8_t* const lines = plane_lines(picture, group.row, line, planes);
    for (int left = group.copies; left > 0; left -= MOST_REPEATS) {
      const int here = left < MOST_REPEATS ? left : MOST_REPEATS;
      if (here > 1) encode_repeat(here, out, counts);
      for (std::size_t k = 0; k < plane_line_count(picture); ++k) {
        encode_plane_line(encoder, {lines + k * line, line}, freedom_of(picture), pattern_length,
                          out, counts);
      }
    }
  }
}

}  // namespace

void write_gem(const indexed_picture& picture, const pm_tracer* trace, const pm_sink& output,
               bool threads) {
  const std::size_t line = plane_line_bytes(picture);
  threads = threads && pm_worth_threads(line * plane_line_count(picture) *
                                        static_cast<std::size_t>(picture.height));
  line_encoder encoder;
  const std::vector<bool> equal = equal_to_before(picture);
  const int pattern_length = picture.width > 0 && picture.height > 0
                                 ? best_pattern_length(picture, equal, line, threads)
                                 : 1;
  if (trace && picture.kind == gem_kind::true_colour) {
    pm_trace(*trace, "true colour in %d planes, pattern length %d", picture.planes, pattern_length);
  } else if (trace) {
    pm_trace(*trace, "%s, %d colour%s in %d plane%s, pattern length %d", kind_name(picture.kind),
             picture.colours, picture.colours == 1 ? "" : "s", picture.planes,
             picture.planes == 1 ? "" : "s", pattern_length);
  }
  std::vector<std::uint8_t> out = img_header_bytes(header_for(picture, pattern_length));
  record_bytes counts, helper_counts;
  line_encoder helper_encoder;
  std::vector<std::uint8_t> helper_out, second;
  std::vector<scan_group> groups;
  // A width of 0 has no records at all: every plane line is complete before its first.
  const int height = picture.width > 0 ? picture.height : 0;
  for (int y = 0; y < height;) {
    // A block of scan lines, its first half encoded by a second thread while this one does the
    // second half: the same bytes as one thread would write, in the same order.
    groups.clear();
    std::size_t bytes = 0;
    while (y < height && groups.size() < BLOCK_LINES && bytes < BLOCK_BYTES) {
      int copies = 1;
      while (y + copies < height && equal[static_cast<std::size_t>(y + copies)]) ++copies;
      groups.push_back({y, copies});
      bytes += line * plane_line_count(picture);
      y += copies;
    }
    const std::span<const scan_group> all{groups};
    const std::size_t half = groups.size() / 2;
    helper_out.clear();
    if (half > 0) {
      second.clear();
      pm_runtwo(
          [&] {
            encode_groups(picture, all.first(half), line, pattern_length, helper_encoder,
                          helper_out, helper_counts);
          },
          [&] {
            encode_groups(picture, all.subspan(half), line, pattern_length, encoder, second,
                          counts);
          },
          threads);
      out.insert(out.end(), helper_out.begin(), helper_out.end());
      out.insert(out.end(), second.begin(), second.end());
    } else {
      encode_groups(picture, all, line, pattern_length, encoder, out, counts);
    }
    if (out.size() >= OUTPUT_BYTES) {
      pm_writebytes(output, out);
      out.clear();
    }
  }
  pm_writebytes(output, out);
  if (trace) {
    counts.solid += helper_counts.solid;
    counts.pattern += helper_counts.pattern;
    counts.bits += helper_counts.bits;
    counts.repeat += helper_counts.repeat;
    pm_trace(*trace,
             "record bytes: solid runs %s, pattern runs %s, bit strings %s, vertical repeats %s",
             std::to_string(counts.solid).c_str(), std::to_string(counts.pattern).c_str(),
             std::to_string(counts.bits).c_str(), std::to_string(counts.repeat).c_str());
  }
}
