// The record encoder: small plane lines whose fewest-byte encoding is written out by hand, and
// every encoding decoded back to its line; and the scan lines split into plane lines.
#include <gtest/gtest.h>

#include <random>

#include "fixture.hpp"
#include "img/img_reader.hpp"
#include "img/img_writer.hpp"
#include "input/picture.hpp"

namespace {

bytes repeated(std::size_t count, std::uint8_t value) {
  return bytes(count, value);
}

bytes joined(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The line back from its records, through the decoder.
bytes decoded(const bytes& records, std::size_t length, int pattern_length) {
  const int width = static_cast<int>(8 * length);
  const img_header h{width, 1, 0, pattern_length, 1};
  input_of input(records);
  bytes row(length);
  decode_plane_line(input.stream, h, plane_layout::packed, row, line_trace{false, 0, 0});
  EXPECT_EQ(pm_getc(input.stream), EOF) << "records past the line's end";
  return row;
}

struct minimal_case {
  const char* what;
  bytes line;
  int pattern_length;
  bytes records;
};

TEST(Encoder, WritesTheFewestBytes) {
  const minimal_case cases[] = {
      {"a solid run beside a pattern run",
       {0, 0, 0, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55},
       2,
       {0x03, 0x00, 0x03, 0xAA, 0x55}},
      {"a bit string not split around a zero byte",
       {0x12, 0x34, 0x00, 0x56, 0x78},
       1,
       {0x80, 0x05, 0x12, 0x34, 0x00, 0x56, 0x78}},
      {"128 zero bytes: two solid runs", repeated(128, 0x00), 1, {0x7F, 0x01}},
      {"200 FF bytes: two solid runs", repeated(200, 0xFF), 8, {0xFF, 0xC9}},
      {"2040 zero bytes: one pattern run of 255 copies", repeated(2040, 0x00), 8,
       joined({{0x00, 0xFF}, repeated(8, 0x00)})},
      {"two copies of a four-byte pattern", {1, 2, 3, 4, 1, 2, 3, 4}, 4, {0x00, 0x02, 1, 2, 3, 4}},
      {"one copy is a bit string", {1, 2, 3, 4}, 4, {0x80, 0x04, 1, 2, 3, 4}},
      {"a single FF byte", {0xFF}, 1, {0x81}},
      {"300 literal bytes: 255 and 45",
       [] {
         bytes b(300);
         for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i % 251 + 1);
         return b;
       }(),
       1,
       {}},
      {"no bytes", {}, 3, {}},
  };
  for (const minimal_case& c : cases) {
    line_encoder encoder;
    bytes out;
    record_bytes counts;
    encode_plane_line(encoder, c.line, c.pattern_length, out, counts);
    if (c.line.size() == 300) {
      EXPECT_EQ(out.size(), 304u) << c.what;
      EXPECT_EQ(out[0], 0x80) << c.what;
      EXPECT_EQ(out[1], 255) << c.what;
      EXPECT_EQ(out[257], 0x80) << c.what;
      EXPECT_EQ(out[258], 45) << c.what;
    } else {
      EXPECT_EQ(out, c.records) << c.what;
    }
    EXPECT_EQ(encoded_size(encoder, c.line, c.pattern_length), out.size()) << c.what;
    EXPECT_EQ(counts.solid + counts.pattern + counts.bits, out.size()) << c.what;
    if (!c.line.empty()) {
      EXPECT_EQ(decoded(out, c.line.size(), c.pattern_length), c.line) << c.what;
    }
  }
}

// The size against an exhaustive search over every way to cut a short line into records.
std::size_t fewest_by_search(const bytes& line, std::size_t p) {
  const std::size_t n = line.size();
  std::vector<std::size_t> best(n + 1, SIZE_MAX);
  best[0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (best[i] == SIZE_MAX) continue;
    for (std::size_t k = 1; k <= 255 && i + k <= n; ++k) {
      best[i + k] = std::min(best[i + k], best[i] + 2 + k);
      const bool solid =
          (line[i] == 0 || line[i] == 0xFF) &&
          std::all_of(line.begin() + static_cast<long>(i), line.begin() + static_cast<long>(i + k),
                      [&](std::uint8_t b) { return b == line[i]; });
      if (solid && k <= 127) best[i + k] = std::min(best[i + k], best[i] + 1);
    }
    for (std::size_t c = 1; c <= 255 && i + c * p <= n; ++c) {
      bool periodic = true;
      for (std::size_t x = i + p; x < i + c * p; ++x) periodic = periodic && line[x] == line[x - p];
      if (periodic) best[i + c * p] = std::min(best[i + c * p], best[i] + 2 + p);
    }
  }
  return best[n];
}

TEST(Encoder, MatchesAnExhaustiveSearchOnRandomLines) {
  std::mt19937 random(5);  // 32-bit results
  for (int round = 0; round < 200; ++round) {
    // Runs of zero, FF, a repeated pattern or noise, so that every kind of record competes.
    bytes line;
    const std::size_t length = 1 + random() % 600;
    const auto p = static_cast<int>(1 + random() % 8);
    while (line.size() < length) {
      const auto kind = static_cast<unsigned>(random() % 4);
      const auto run = static_cast<unsigned>(1 + random() % 300);
      const bytes pattern = {static_cast<std::uint8_t>(random()),
                             static_cast<std::uint8_t>(random()),
                             static_cast<std::uint8_t>(random())};
      for (unsigned i = 0; i < run && line.size() < length; ++i) {
        line.push_back(kind == 0   ? 0x00
                       : kind == 1 ? 0xFF
                       : kind == 2 ? pattern[i % 3]
                                   : static_cast<std::uint8_t>(random()));
      }
    }
    line_encoder encoder;
    bytes out;
    record_bytes counts;
    encode_plane_line(encoder, line, p, out, counts);
    ASSERT_EQ(out.size(), fewest_by_search(line, static_cast<std::size_t>(p))) << "round " << round;
    ASSERT_EQ(decoded(out, line.size(), p), line) << "round " << round;
  }
}

TEST(Encoder, HeaderBytes) {
  img_header h{9, 2, 7, 3, 2, 372, 372};
  h.palette_entries = 4;
  h.palette[0] = {1000, 0, 500};
  const bytes out = img_header_bytes(h);
  ASSERT_EQ(out.size(), 2 * (11 + 12u));
  EXPECT_EQ(bytes(out.begin(), out.begin() + 16),
            (bytes{0, 1, 0, 23, 0, 2, 0, 3, 1, 0x74, 1, 0x74, 0, 9, 0, 2}));
  EXPECT_EQ(bytes(out.begin() + 16, out.begin() + 28),
            (bytes{'X', 'I', 'M', 'G', 0, 0, 0x03, 0xE8, 0, 0, 0x01, 0xF4}));
}

TEST(SplitPlanes, VectorAndScalarGiveTheSameBytesForEveryWidthAndPlaneCount) {
  std::mt19937 random(7);
  for (int planes = 1; planes <= 8; ++planes) {
    for (const int width : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 47, 48, 49, 100, 8000}) {
      indexed_picture picture;
      picture.width = width;
      picture.height = 2;
      picture.planes = planes;
      picture.indices.resize(2 * static_cast<std::size_t>(width));
      for (std::uint8_t& number : picture.indices) number = static_cast<std::uint8_t>(random());
      for (std::uint8_t& index : picture.index_of)
        index = static_cast<std::uint8_t>(random() % (1u << planes));
      const std::size_t line = (static_cast<std::size_t>(width) + 7) / 8;
      for (int y = 0; y < 2; ++y) {
        std::vector<std::uint8_t> fast, slow;
        split_planes(picture, y, line, fast);
        split_planes_scalar(picture, y, line, slow);
        ASSERT_EQ(fast, slow) << planes << " planes, width " << width << ", row " << y;
      }
    }
  }
}

}  // namespace
