// The record encoder: small plane lines whose fewest-byte encoding is written out by hand, and
// every encoding decoded back to its line; and the scan lines split into plane lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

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

// `line` with the low `free_bits` bits of its last byte clear: the pixels it shows.
bytes shown(bytes line, int free_bits) {
  if (!line.empty()) line.back() = static_cast<std::uint8_t>(line.back() & 0xFF << free_bits);
  return line;
}

// The shown pixels of the line back from its records, through the decoder: `length` bytes
// less `free_bits` bits wide.
bytes decoded(const bytes& records, std::size_t length, int pattern_length, int free_bits = 0) {
  const int width = static_cast<int>(8 * length) - free_bits;
  const img_header h{width, 1, free_bits, pattern_length, 1};
  input_of input(records);
  bytes row(length);
  decode_plane_line(input.stream, h, plane_layout::packed, row, line_trace{nullptr, 0, 0});
  EXPECT_EQ(pm_getc(input.stream), EOF) << "records past the line's end";
  return shown(row, free_bits);
}

struct minimal_case {
  const char* what;
  bytes line;
  int free_bits;
  int pattern_length;
  bytes records;
};

TEST(Encoder, WritesTheFewestBytes) {
  const minimal_case cases[] = {
      {"a solid run beside a pattern run",
       {0, 0, 0, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55},
       0,
       2,
       {0x03, 0x00, 0x03, 0xAA, 0x55}},
      {"a bit string not split around a zero byte",
       {0x12, 0x34, 0x00, 0x56, 0x78},
       0,
       1,
       {0x80, 0x05, 0x12, 0x34, 0x00, 0x56, 0x78}},
      {"128 zero bytes: two solid runs", repeated(128, 0x00), 0, 1, {0x7F, 0x01}},
      {"200 FF bytes: two solid runs", repeated(200, 0xFF), 0, 8, {0xFF, 0xC9}},
      {"2040 zero bytes: one pattern run of 255 copies", repeated(2040, 0x00), 0, 8,
       joined({{0x00, 0xFF}, repeated(8, 0x00)})},
      {"two copies of a four-byte pattern",
       {1, 2, 3, 4, 1, 2, 3, 4},
       0,
       4,
       {0x00, 0x02, 1, 2, 3, 4}},
      {"one copy is a bit string", {1, 2, 3, 4}, 0, 4, {0x80, 0x04, 1, 2, 3, 4}},
      {"a single FF byte", {0xFF}, 0, 1, {0x81}},
      {"300 literal bytes: 255 and 45",
       [] {
         bytes b(300);
         for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i % 251 + 1);
         return b;
       }(),
       0,
       1,
       {}},
      {"no bytes", {}, 3, 3, {}},
      // The last byte's free bits: pixels past the width.
      {"66 set pixels: one solid run, the pad bits set",
       joined({repeated(8, 0xFF), {0xC0}}),
       6,
       1,
       {0x89}},
      {"set pixels ending in a run of 200 bytes",
       joined({{0x12}, repeated(199, 0xFF), {0xFE}}),
       1,
       8,
       {0x80, 0x01, 0x12, 0xFF, 0xC9}},
      {"a single pixel, set", {0x80}, 7, 1, {0x81}},
      {"clear pixels: a solid run as the line is", {0x00, 0x00}, 3, 1, {0x02}},
      {"the last pattern byte differs in its pad bits",
       {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x54},
       1,
       2,
       {0x00, 0x03, 0xAA, 0x55}},
      {"a pattern run through a solid run's first byte, the last",
       {0x00, 0x01, 0x00, 0x00},
       1,
       2,
       {0x00, 0x02, 0x00, 0x01}},
      {"a pattern run ties solid runs that set the pad bits: the pattern run",
       {0, 0, 0, 0xFF, 0xFE, 0, 0, 0, 0xFF, 0xFE},
       1,
       5,
       {0x00, 0x02, 0, 0, 0, 0xFF, 0xFE}},
      {"a pattern run through the pad bits ties the line as it is: the line as it is",
       {0x12, 0x01, 0x01, 0x00},
       1,
       1,
       {0x80, 0x04, 0x12, 0x01, 0x01, 0x00}},
      {"a pattern run through the pad bits of 255 copies, no more",
       joined({{0x12}, repeated(255, 0xAA), {0xA8}}),
       2,
       1,
       {0x80, 0x02, 0x12, 0xAA, 0x00, 0xFF, 0xAA}},
      {"a bit string ties a solid run that sets the pad bits: the bit string",
       {0x12, 0xC0},
       6,
       1,
       {0x80, 0x02, 0x12, 0xC0}},
  };
  for (const minimal_case& c : cases) {
    line_encoder encoder;
    bytes out;
    record_bytes counts;
    encode_plane_line(encoder, c.line, c.free_bits, c.pattern_length, out, counts);
    if (c.line.size() == 300) {
      EXPECT_EQ(out.size(), 304u) << c.what;
      EXPECT_EQ(out[0], 0x80) << c.what;
      EXPECT_EQ(out[1], 255) << c.what;
      EXPECT_EQ(out[257], 0x80) << c.what;
      EXPECT_EQ(out[258], 45) << c.what;
    } else {
      EXPECT_EQ(out, c.records) << c.what;
    }
    EXPECT_EQ(encoded_size(encoder, c.line, c.free_bits, c.pattern_length), out.size()) << c.what;
    EXPECT_EQ(counts.solid + counts.pattern + counts.bits, out.size()) << c.what;
    if (!c.line.empty()) {
      EXPECT_EQ(decoded(out, c.line.size(), c.pattern_length, c.free_bits),
                shown(c.line, c.free_bits))
          << c.what;
    }
  }
}

// The size against an exhaustive search over every way to cut a short line into records.
std::size_t fewest_for(const bytes& line, std::size_t p) {
  const std::size_t n = line.size();
  std::vector<std::size_t> best(n + 1, SIZE_MAX);
  best[0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (best[i] == SIZE_MAX) continue;
    bool solid = line[i] == 0 || line[i] == 0xFF;  // bytes i to i + k all that byte
    for (std::size_t k = 1; k <= 255 && i + k <= n; ++k) {
      best[i + k] = std::min(best[i + k], best[i] + 2 + k);
      solid = solid && line[i + k - 1] == line[i];
      if (solid && k <= 127) best[i + k] = std::min(best[i + k], best[i] + 1);
    }
    bool periodic = true;  // every copy so far equal to the first
    for (std::size_t c = 1; c <= 255 && i + c * p <= n && periodic; ++c) {
      for (std::size_t x = i + (c - 1) * p; c > 1 && x < i + c * p; ++x)
        periodic = periodic && line[x] == line[x - p];
      if (periodic) best[i + c * p] = std::min(best[i + c * p], best[i] + 2 + p);
    }
  }
  return best[n];
}

// The same, with every value of the low `free_bits` bits of the last byte.
std::size_t fewest_by_search(bytes line, std::size_t p, int free_bits = 0) {
  std::size_t fewest = SIZE_MAX;
  const unsigned shown_bits = 0xFFu << free_bits & 0xFF;
  for (unsigned pad = 0; pad < 1u << free_bits; ++pad) {
    if (!line.empty()) line.back() = static_cast<std::uint8_t>((line.back() & shown_bits) | pad);
    fewest = std::min(fewest, fewest_for(line, p));
  }
  return fewest;
}

// A line of `length` bytes in runs of up to `longest` bytes of zero, FF, a repeated pattern or
// noise, so that every kind of record competes.
bytes random_line(std::mt19937& random, std::size_t length, unsigned longest) {
  bytes line;
  while (line.size() < length) {
    const auto kind = static_cast<unsigned>(random() % 4);
    const auto run = static_cast<unsigned>(1 + random() % longest);
    const bytes pattern = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                           static_cast<std::uint8_t>(random())};
    for (unsigned i = 0; i < run && line.size() < length; ++i) {
      line.push_back(kind == 0   ? 0x00
                     : kind == 1 ? 0xFF
                     : kind == 2 ? pattern[i % 3]
                                 : static_cast<std::uint8_t>(random()));
    }
  }
  return line;
}

TEST(Encoder, MatchesAnExhaustiveSearchOnRandomLines) {
  std::mt19937 random(5);  // 32-bit results
  for (int round = 0; round < 300; ++round) {
    const std::size_t length = 1 + random() % 1500;
    const auto p = static_cast<int>(1 + random() % 8);
    const bytes line = random_line(random, length, 1200);
    line_encoder encoder;
    bytes out;
    record_bytes counts;
    encode_plane_line(encoder, line, 0, p, out, counts);
    ASSERT_EQ(out.size(), fewest_by_search(line, static_cast<std::size_t>(p))) << "round " << round;
    ASSERT_EQ(decoded(out, line.size(), p), line) << "round " << round;
  }
}

TEST(Encoder, MatchesAnExhaustiveSearchOverThePadBits) {
  // Short random lines whose last byte shows the bits of 00, of FF, of the byte P before it, or
  // its own; its pad bits clear, as gemenc's lines have them, or any. Where the pad bits win
  // nothing, the records must be those of the line as it is.
  std::mt19937 random(13);
  int shorter = 0;
  for (int round = 0; round < 700; ++round) {
    const int free_bits = 1 + round % 7;
    const std::size_t length = 1 + random() % 100;
    const auto p = static_cast<std::size_t>(1 + random() % 8);
    bytes line = random_line(random, length, 30);
    std::uint8_t& last = line.back();
    const auto kind = random() % 4;
    if (kind < 2) last = kind == 0 ? 0x00 : 0xFF;
    if (kind == 2 && length > p) last = line[length - 1 - p];
    const auto pad = static_cast<std::uint8_t>(random() % 2 == 0 ? 0 : random());
    last = static_cast<std::uint8_t>((last & 0xFF << free_bits) | (pad & ~(0xFF << free_bits)));

    line_encoder encoder;
    bytes out, as_it_is;
    record_bytes counts;
    const int pl = static_cast<int>(p);
    encode_plane_line(encoder, line, free_bits, pl, out, counts);
    const std::string where = "round " + std::to_string(round);
    ASSERT_EQ(out.size(), fewest_by_search(line, p, free_bits)) << where;
    ASSERT_EQ(encoded_size(encoder, line, free_bits, pl), out.size()) << where;
    ASSERT_EQ(decoded(out, length, pl, free_bits), shown(line, free_bits)) << where;
    encode_plane_line(encoder, line, 0, pl, as_it_is, counts);
    ASSERT_LE(out.size(), as_it_is.size()) << where;
    if (out.size() == as_it_is.size()) {
      ASSERT_EQ(out, as_it_is) << where;
    } else {
      ++shorter;
    }
  }
  EXPECT_GT(shorter, 100) << "too few lines where the pad bits count";
}

// The fewest bytes for a line whose bytes from `shown` on are free (any value), no record ending
// at `crossed` where it is not 0: the exhaustive search over every way to cut it into records,
// a free byte matching any byte of a solid run or a pattern.
std::size_t fewest_with_free_bytes(const bytes& line, std::size_t shown, std::size_t p,
                                   std::size_t crossed) {
  const std::size_t n = line.size();
  std::vector<std::size_t> best(n + 1, SIZE_MAX);
  best[0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (best[i] == SIZE_MAX || (crossed != 0 && i == crossed)) continue;
    bool zeros = true, ones = true;  // the shown bytes from i on all 00, all FF
    for (std::size_t k = 1; k <= 255 && i + k <= n; ++k) {
      best[i + k] = std::min(best[i + k], best[i] + 2 + k);
      const std::size_t x = i + k - 1;
      zeros = zeros && (x >= shown || line[x] == 0x00);
      ones = ones && (x >= shown || line[x] == 0xFF);
      if ((zeros || ones) && k <= 127) best[i + k] = std::min(best[i + k], best[i] + 1);
    }
    std::vector<int> pattern(p, -1);  // each pattern byte, where a shown byte gives it
    bool periodic = true;
    for (std::size_t c = 1; c <= 255 && i + c * p <= n && periodic; ++c) {
      for (std::size_t x = i + (c - 1) * p; x < i + c * p && periodic; ++x) {
        int& byte = pattern[(x - i) % p];
        if (x < shown && byte < 0) byte = line[x];
        periodic = x >= shown || byte == line[x];
      }
      if (periodic) best[i + c * p] = std::min(best[i + c * p], best[i] + 2 + p);
    }
  }
  return best[n];
}

// Where each record of a line ends (read here, not by the decoder), for pattern runs of `p`.
std::vector<std::size_t> record_ends(const bytes& records, std::size_t p) {
  std::vector<std::size_t> ends;
  std::size_t at = 0, end = 0;
  while (at < records.size()) {
    const std::uint8_t first = records[at];
    if (first == 0x00) {
      end += records.at(at + 1) * p;
      at += 2 + p;
    } else if (first == 0x80) {
      end += records.at(at + 1);
      at += 2 + std::size_t{records.at(at + 1)};
    } else {
      end += first & 0x7Fu;
      at += 1;
    }
    ends.push_back(end);
  }
  return ends;
}

TEST(Encoder, MatchesAnExhaustiveSearchOverFreeBytesWithARecordAcrossAnEnd) {
  // Short random lines ending in 00, FF, copies of a pattern or noise, then free bytes (clear,
  // or anything: the records' sizes may not depend on them); no record may end where it is
  // told to be crossed: none, the first free byte, or one after it.
  std::mt19937 random(31);
  int crossed_at_first = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::size_t shown = 1 + random() % (round % 5 == 0 ? 400 : 60);
    const std::size_t padding = 1 + random() % (round % 7 == 0 ? 126 : 45);
    const auto p = static_cast<std::size_t>(1 + random() % 8);
    bytes line = random_line(random, shown, 30);
    const auto end_kind = random() % 4;
    for (std::size_t i = 0, tail = random() % 40; end_kind < 3 && i < tail && i < shown; ++i) {
      std::uint8_t& b = line[shown - 1 - i];
      b = end_kind == 0 ? 0x00 : end_kind == 1 ? 0xFF : line[(shown - 1 - i) % p];
    }
    if (end_kind == 2) {
      for (std::size_t x = p; x < shown; ++x) line[x] = line[x - p];  // the whole line periodic
    }
    const bool clear = random() % 2 == 0;
    for (std::size_t i = 0; i < padding; ++i)
      line.push_back(clear ? 0 : static_cast<std::uint8_t>(random()));
    const auto where = random() % 3;
    std::size_t crossed = 0;
    if (where == 1) crossed = shown;
    if (where == 2 && padding > 1) crossed = shown + 1 + random() % (padding - 1);
    crossed_at_first += crossed == shown;

    const line_freedom freedom{0, padding, crossed};
    const int pl = static_cast<int>(p);
    line_encoder encoder;
    bytes out;
    record_bytes counts;
    encode_plane_line(encoder, line, freedom, pl, out, counts);
    const std::string what = "round " + std::to_string(round) + ": " + std::to_string(shown) +
                             " shown, " + std::to_string(padding) + " free, crossed " +
                             std::to_string(crossed) + ", P " + std::to_string(p);
    ASSERT_EQ(out.size(), fewest_with_free_bytes(line, shown, p, crossed)) << what;
    ASSERT_EQ(encoded_size(encoder, line, freedom, pl), out.size()) << what;
    ASSERT_EQ(counts.solid + counts.pattern + counts.bits, out.size()) << what;
    const bytes back = decoded(out, line.size(), pl);
    ASSERT_TRUE(std::equal(line.begin(), line.begin() + long(shown), back.begin())) << what;
    const std::vector<std::size_t> ends = record_ends(out, p);
    ASSERT_EQ(ends.back(), line.size()) << what;
    if (crossed != 0) {
      ASSERT_EQ(std::count(ends.begin(), ends.end(), crossed), 0)
          << what << ": a record ends there";
    }
    // The free bytes' values in the line given change no record's size.
    bytes other = line;
    for (std::size_t i = shown; i < other.size(); ++i)
      other[i] = static_cast<std::uint8_t>(~other[i]);
    ASSERT_EQ(encoded_size(encoder, other, freedom, pl), out.size()) << what;
  }
  EXPECT_GT(crossed_at_first, 300) << "too few lines crossed at their first free byte";
}

TEST(Encoder, MatchesAnExhaustiveSearchAroundLongSolidRuns) {
  // A solid run of about the length where pattern runs of its byte begin to beat solid runs
  // (127 (2 + P) bytes), or of about P, between bytes that repeat the run's byte at distance P
  // on one side and a pattern on the other.
  std::mt19937 random(11);
  for (std::size_t p = 1; p <= 8; ++p) {
    const std::size_t quiet = 127 * (2 + p);
    for (const std::size_t run :
         {p - 1, p, p + 1, 2 * p + 1, quiet - 1, quiet, quiet + 1, quiet + p, 2 * quiet}) {
      for (const std::uint8_t solid : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        bytes line;
        for (std::size_t i = 0; i < 3 * p; ++i)
          line.push_back(i % p == 0 ? solid : static_cast<std::uint8_t>(0x40 + i % p));
        line.insert(line.end(), run, solid);
        for (std::size_t i = 0; i < 4 * p + 3; ++i)
          line.push_back(i % p == p - 1 ? solid : static_cast<std::uint8_t>(0x20 + i % 3));
        for (int i = 0; i < 5; ++i) line.push_back(static_cast<std::uint8_t>(random()));
        line_encoder encoder;
        bytes out;
        record_bytes counts;
        encode_plane_line(encoder, line, 0, static_cast<int>(p), out, counts);
        ASSERT_EQ(out.size(), fewest_by_search(line, p)) << "P " << p << ", run " << run;
        ASSERT_EQ(decoded(out, line.size(), static_cast<int>(p)), line)
            << "P " << p << ", run " << run;
      }
    }
  }
}

TEST(Encoder, MatchesAnExhaustiveSearchWhereASolidRunReachesThePadBits) {
  // A solid run of about P or about 127 (2 + P) bytes, then the last byte, which shows the run's
  // bits; before the run, copies of a pattern of the run's byte and, at its end, a byte that
  // shows the run's bits too and is not the run's byte. The pattern can reach into the run as
  // far as the last byte when the run has P - 1 bytes before it, and no further.
  for (std::size_t p = 1; p <= 8; ++p) {
    const std::size_t quiet = 127 * (2 + p);
    for (const std::size_t run :
         {std::size_t{0}, p - 1, p, p + 1, 2 * p + 1, quiet - 2, quiet - 1, quiet, quiet + p}) {
      for (const int free_bits : {1, 3}) {
        for (const std::uint8_t solid : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
          const auto pad = static_cast<std::uint8_t>((1 << free_bits) - 1);
          bytes copy(p - 1, solid);
          copy.push_back(static_cast<std::uint8_t>(solid ^ pad));
          bytes line = joined({copy, copy, copy, repeated(run, solid)});
          line.push_back(static_cast<std::uint8_t>(solid & ~pad));  // the pad bits clear
          line_encoder encoder;
          bytes out;
          record_bytes counts;
          const int pl = static_cast<int>(p);
          encode_plane_line(encoder, line, free_bits, pl, out, counts);
          const std::string where = "P " + std::to_string(p) + ", run " + std::to_string(run) +
                                    ", " + std::to_string(free_bits) + " free bits, byte " +
                                    std::to_string(solid);
          ASSERT_EQ(out.size(), fewest_by_search(line, p, free_bits)) << where;
          ASSERT_EQ(decoded(out, line.size(), pl, free_bits), shown(line, free_bits)) << where;
        }
      }
    }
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

// A raw pixmap of maxval 255 whose pixel (x, y) has colour `colour_at(x, y)`, 0xRRGGBB; cut
// after `kept` bytes of its raster where that is given.
template <typename ColourAt>
bytes pixmap(int width, int height, ColourAt colour_at, std::size_t kept = SIZE_MAX) {
  const std::string head =
      "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  bytes file(head.begin(), head.end());
  bytes raster;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = colour_at(x, y);
      for (const int shift : {16, 8, 0}) raster.push_back(static_cast<std::uint8_t>(c >> shift));
    }
  }
  if (kept < raster.size()) raster.resize(kept);
  file.insert(file.end(), raster.begin(), raster.end());
  return file;
}

// The GEM image of a picture as write_gem writes it.
std::string written_gem(const indexed_picture& picture, bool threads) {
  const temp_file gem;
  std::FILE* const out = gem.open("wb");
  write_gem(picture, nullptr, out, threads);
  std::fclose(out);
  return gem.contents();
}

TEST(Picture, LinesEndInSolidRunsThroughThePadBits) {
  // 66 pixels: a black row, then a row black from pixel 56 on: solid runs to the end of each.
  const std::string head = "P4\n66 2\n";
  bytes pbm(head.begin(), head.end());
  for (const bytes& row :
       {joined({repeated(8, 0xFF), {0xC0}}), joined({repeated(7, 0x00), {0xFF, 0xC0}})})
    pbm.insert(pbm.end(), row.begin(), row.end());
  input_of input(pbm);
  const std::string written = written_gem(read_picture(input.stream), true);
  ASSERT_GT(written.size(), 16u);
  EXPECT_EQ(bytes(written.begin() + 16, written.end()), (bytes{0x89, 0x07, 0x82}));
  const run_result back = convert(bytes(written.begin(), written.end()));
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(back.out == std::string(pbm.begin(), pbm.end())) << "the bitmap differs";
}

// Rows of 1000 pixels are 3000 bytes: a picture of 200 rows is read in five chunks, which two
// readers take in turn.
constexpr int WIDE = 1000;

TEST(Picture, ColoursOfManyChunksAreOrderedAsOneReaderMeetsThem) {
  // A background, and 40 colours of 10 pixels each, colour k first met in chunk k % 5: the
  // palette must put the 40, all as common as each other, in the order of their first pixels,
  // which goes back and forth between the two readers' chunks.
  constexpr int COLOURS = 40;
  const auto colour_at = [](int x, int y) {
    const int k = x / 10;
    const bool special = k < COLOURS && y == 43 * (k % 5) + k / 5;
    return special ? static_cast<std::uint32_t>(k * 0x050301 + 0x102030) : 0x808080u;
  };
  const bytes file = pixmap(WIDE, 200, colour_at);
  input_of input(file);
  const indexed_picture picture = read_picture(input.stream);
  ASSERT_EQ(picture.kind, gem_kind::stored_palette);
  ASSERT_EQ(picture.planes, 8);  // 41 colours: the fewest of 1, 2, 4 and 8 planes
  // The order expected: by falling count, then by first pixel.
  std::map<std::uint32_t, std::pair<long, long>> seen;  // colour: (-count, first pixel)
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < WIDE; ++x) {
      auto [it, added] = seen.try_emplace(colour_at(x, y), 0, long{y} * WIDE + x);
      --it->second.first;
    }
  }
  std::vector<std::pair<std::pair<long, long>, std::uint32_t>> order;
  for (const auto& [colour, rank] : seen) order.push_back({rank, colour});
  std::sort(order.begin(), order.end());
  const auto stored = [](std::uint32_t c, int shift) {
    return static_cast<int>(((c >> shift & 0xFF) * 2000 + 255) / 510);
  };
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::uint32_t c = order[i].second;
    EXPECT_EQ(picture.palette[i], (std::array<int, 3>{stored(c, 16), stored(c, 8), stored(c, 0)}))
        << "entry " << i;
  }
  // Every pixel's index is its colour's entry, whichever reader numbered its row.
  std::map<std::uint32_t, std::size_t> entry;
  for (std::size_t i = 0; i < order.size(); ++i) entry[order[i].second] = i;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < WIDE; ++x) {
      ASSERT_EQ(picture.indices[static_cast<std::size_t>(y * WIDE + x)], entry[colour_at(x, y)])
          << x << ", " << y;
    }
  }
}

TEST(Picture, TooManyColoursOrACutRasterEndTheRunAsOneReaderWouldSee) {
  const std::string many =
      " colours, and a GEM image holds 256: write true colour (24 planes) or reduce the colours";
  const auto distinct = [](int x, int y) { return static_cast<std::uint32_t>(y * WIDE + x); };
  const struct {
    const char* what;
    bytes file;
    std::string message;
  } cases[] = {
      {"299 colours and black, all in the second chunk",
       pixmap(WIDE, 200,
              [](int x, int y) { return y == 50 ? static_cast<std::uint32_t>(x % 300) : 0u; }),
       "300" + many},
      {"200 colours in each of the first two chunks, and black: 401 in all",
       pixmap(WIDE, 200,
              [](int x, int y) {
                const auto c = static_cast<std::uint32_t>(x % 200);
                return y == 10 ? c + 1 : y == 50 ? c + 1000 : 0u;
              }),
       "401" + many},
      {"300 colours, then the raster cut in the fourth chunk",
       pixmap(
           WIDE, 200,
           [](int x, int y) { return y == 0 ? static_cast<std::uint32_t>(x % 300) : 0u; },
           3000 * 150),
       "end of file in the PNM raster"},
      {"a few colours, then the raster cut in the third chunk",
       pixmap(
           WIDE, 200, [](int x, int) { return static_cast<std::uint32_t>(x % 3) * 0x111111u; },
           3000 * 100 + 7),
       "end of file in the PNM raster"},
      {"70000 colours in the first 70 rows, then the raster cut",
       pixmap(WIDE, 200, distinct, 3000 * 150), "more than 65536" + many},
      {"200000 colours", pixmap(WIDE, 200, distinct), "more than 65536" + many},
      // Rows of 90000 bytes are a chunk each: neither reader alone meets more than 65536
      // colours before the fourth row is cut.
      {"90000 colours in three chunks, then the raster cut",
       pixmap(
           30000, 5, [](int x, int y) { return static_cast<std::uint32_t>(y * 30000 + x); },
           90000 * 3 + 5),
       "more than 65536" + many},
  };
  for (const auto& c : cases) {
    input_of input(c.file);
    try {
      read_picture(input.stream);
      ADD_FAILURE() << c.what << ": read";
    } catch (const pm_exit& exit) {
      EXPECT_EQ(exit.message, c.message) << c.what;
    }
  }
}

TEST(Picture, OneThreadGivesTheIndicesAndBytesOfTwoAcrossChunkEdges) {
  // A bitmap of 1000 x 1100 is read in chunks of 1048 rows. Rows 1047 and 1048 are each other's
  // inverse, and each is the first its reader meets, so that two readers number them alike:
  // the same numbers, not the same row. Rows 1048 to 1050 are the same row.
  const std::string head = "P4\n1000 1100\n";
  bytes pbm(head.begin(), head.end());
  for (int y = 0; y < 1100; ++y) {
    for (int x = 0; x < 125; ++x) pbm.push_back(y < 1048 ? 0x55 : 0xAA);  // 0x55: white first
  }
  // A palette of 40 colours met back and forth between the chunks, and the sixteen fixed
  // colours in bands that cross them.
  const bytes palette = pixmap(WIDE, 200, [](int x, int y) {
    return x / 10 < 40 && y == 43 * (x / 10 % 5) + x / 50 ? static_cast<std::uint32_t>(x / 10 + 1)
                                                          : 0x808080u;
  });
  const bytes fixed = pixmap(WIDE, 200, [](int x, int y) {
    return (x / 7 + y / 3) % 2 == 0 ? 0xFF0000u : (y % 43 < 2 ? 0x0000FFu : 0xFFFFFFu);
  });
  for (const bytes* file : std::initializer_list<const bytes*>{&pbm, &palette, &fixed}) {
    input_of two(*file), one(*file);
    const indexed_picture threaded = read_picture(two.stream);
    const indexed_picture alone = read_picture(one.stream, 0, false);
    ASSERT_EQ(threaded.kind, alone.kind);
    EXPECT_EQ(threaded.palette, alone.palette);
    ASSERT_TRUE(threaded.indices == alone.indices) << "the indices differ";
    const std::string gem = written_gem(threaded, true);
    EXPECT_TRUE(gem == written_gem(alone, false)) << "the GEM images differ";
    if (file == &pbm) {
      // Rows 1047 and 1048 are not a vertical repeat: decoded, the bitmap is the one read.
      const run_result back = convert(bytes(gem.begin(), gem.end()));
      EXPECT_EQ(back.status, 0) << back.err;
      EXPECT_TRUE(back.out == std::string(pbm.begin(), pbm.end())) << "the bitmap differs";
      EXPECT_EQ(threaded.indices[1047 * 125] >> 7, 0);  // white
      EXPECT_EQ(threaded.indices[1048 * 125] >> 7, 1);  // black, a set bit
    }
  }
}

TEST(Picture, ARawBitmapIsThePixmapOfItsBlackAndWhiteWhateverItsPadBits) {
  // A raw bitmap keeps its rows as they are read; the same picture as a pixmap is numbered,
  // then packed. Random pad bits in the bitmap must change nothing.
  std::mt19937 random(11);
  for (const int width : {0, 1, 7, 8, 9, 17, 64, 66, 100}) {
    for (const int content : {0, 1, 2}) {  // all white, all black, random
      const int height = width == 0 ? 3 : 5;
      std::vector<std::vector<bool>> black(static_cast<std::size_t>(height));
      for (auto& row : black) {
        for (int x = 0; x < width; ++x)
          row.push_back(content == 2 ? random() % 3 == 0 : content == 1);
      }
      const std::string head = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
      bytes pbm(head.begin(), head.end());
      for (const auto& row : black) {
        for (int x = 0; x < width; x += 8) {
          auto byte = static_cast<std::uint8_t>(random());  // the pad bits, whatever they are
          for (int k = 0; k < 8 && x + k < width; ++k) {
            const auto bit = static_cast<std::uint8_t>(0x80 >> k);
            const bool set = row[static_cast<std::size_t>(x + k)];
            byte = static_cast<std::uint8_t>(set ? byte | bit : byte & ~bit);
          }
          pbm.push_back(byte);
        }
      }
      const bytes ppm = pixmap(width, height, [&](int x, int y) {
        return black[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] ? 0u : 0xFFFFFFu;
      });
      input_of bitmap_input(pbm), pixmap_input(ppm);
      const indexed_picture bitmap = read_picture(bitmap_input.stream);
      const indexed_picture from_pixmap = read_picture(pixmap_input.stream);
      const std::string what = std::to_string(width) + " wide, content " + std::to_string(content);
      ASSERT_EQ(bitmap.kind, gem_kind::bitmap) << what;
      ASSERT_EQ(from_pixmap.kind, gem_kind::bitmap) << what;
      EXPECT_EQ(bitmap.colours, from_pixmap.colours) << what;
      EXPECT_EQ(bitmap.colours, width == 0 ? 0 : content == 2 ? 2 : 1) << what;
      EXPECT_TRUE(bitmap.indices == from_pixmap.indices) << what << ": the rows differ";
      EXPECT_TRUE(written_gem(bitmap, true) == written_gem(from_pixmap, true))
          << what << ": the GEM images differ";
    }
  }
}

TEST(SplitPlanes, VectorAndScalarGiveTheSameBytesForEveryWidthAndPlaneCount) {
  std::mt19937 random(7);
  for (int planes = 1; planes <= 8; ++planes) {
    for (const int width : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 47, 48, 49, 100, 8000}) {
      indexed_picture picture;
      picture.width = width;
      picture.height = 2;
      picture.kind = gem_kind::stored_palette;
      picture.planes = planes;
      picture.indices.resize(2 * static_cast<std::size_t>(width));
      for (std::uint8_t& index : picture.indices)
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
