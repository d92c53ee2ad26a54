// The kinds of GEM file the stored reading tells apart: which kind each header is, the colours
// it gives, clipping of records past their line, TIMG's record stream, and the rounding of
// chunky lines chosen from the records.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "img/img_reader.hpp"
#include "kovrin/kovrin.hpp"

namespace {

gem words(std::initializer_list<int> values) {
  gem g;
  for (const int v : values) g.word(v);
  return g;
}

gem tagged(std::initializer_list<int> first_eight, const char* tag) {
  gem g = words(first_eight);
  for (int k = 0; k < 4; ++k) g.data.push_back(static_cast<std::uint8_t>(tag[k]));
  return g;
}

img_header stored(const bytes& content) {
  input_of input(content);
  return read_img_header(input.stream, true);
}

std::string stored_failure(const bytes& content) {
  try {
    stored(content);
  } catch (const pm_exit& exit) {
    return exit.message;
  }
  return "";
}

using colour = std::array<std::uint8_t, 3>;

TEST(Variants, EachHeaderIsTheKindItsWordsSay) {
  gem st_header = words({1, 25, 4, 2, 85, 85, 16, 1, 0x0080});
  for (int v = 0; v < 16; ++v) st_header.word((v & 7) * 0x111);
  gem sttt = tagged({1, 27, 2, 1, 85, 85, 8, 1}, "STTT").word(16);
  for (int v = 0; v < 16; ++v) sttt.word(v == 1 ? 0x0F08 : 0x0777);
  gem wide = tagged({1, 17, 1, 1, 85, 85, 8, 1}, "XIMG").word(0);
  for (const int v : {1020, 764, 508, 0, 0, 4}) wide.word(v);
  gem version_2 = tagged({2, 17, 1, 1, 85, 85, 8, 1}, "XIMG").word(0);
  for (const int v : {1000, 1000, 1000, 0, 0, 0}) version_2.word(v);
  const struct {
    const char* what;
    bytes content;
    gem_variant variant;
    pixel_format format;
    palette_source source;
    std::vector<colour> colours;  // the first of the eight-bit palette
  } cases[] = {
      {"plain",
       header(4, 8, 1).data,
       gem_variant::plain,
       pixel_format::planes,
       palette_source::none,
       {}},
      {"25 words, ST levels",
       st_header.data,
       gem_variant::st_header,
       pixel_format::planes,
       palette_source::st,
       {{0, 0, 0}, {36, 36, 36}, {73, 73, 73}, {109, 109, 109}}},
      {"STTT, STe levels (bit 3 is the low bit)",
       sttt.data,
       gem_variant::st_tag,
       pixel_format::planes,
       palette_source::ste,
       {{238, 238, 238}, {255, 0, 17}}},
      {"XIMG levels to 1020",
       wide.data,
       gem_variant::ximg,
       pixel_format::planes,
       palette_source::ximg_1020,
       {{255, 191, 127}, {0, 0, 1}}},
      {"XIMG version 2",
       version_2.data,
       gem_variant::ximg,
       pixel_format::planes,
       palette_source::ximg_1000,
       {{255, 255, 255}, {0, 0, 0}}},
      {"XIMG with no room for a palette",
       tagged({1, 11, 2, 1, 85, 85, 8, 1}, "XIMG").word(0).data,
       gem_variant::ximg_grey,
       pixel_format::planes,
       palette_source::grey,
       {{255, 255, 255}, {170, 170, 170}, {85, 85, 85}, {0, 0, 0}}},
      {"XIMG of 16 planes",
       tagged({1, 11, 16, 2, 85, 85, 3, 1}, "XIMG").word(0).data,
       gem_variant::ximg_true_colour,
       pixel_format::rgb565,
       palette_source::none,
       {}},
      {"XIMG of 32 planes",
       tagged({1, 11, 32, 4, 85, 85, 2, 1}, "XIMG").word(0).data,
       gem_variant::ximg_true_colour,
       pixel_format::xrgb32,
       palette_source::none,
       {}},
      {"TIMG",
       tagged({3, 14, 15, 1, 278, 278, 8, 2}, "TIMG").word(3).word(5).word(5).word(5).data,
       gem_variant::timg,
       pixel_format::timg15,
       palette_source::none,
       {}},
      {"9 words, true colour",
       words({1, 9, 1, 3, 85, 85, 2, 1, 3}).data,
       gem_variant::nine_true_colour,
       pixel_format::bgr24,
       palette_source::none,
       {}},
      {"9 words, grey",
       words({1, 9, 2, 2, 85, 85, 8, 1, 1}).data,
       gem_variant::nine_grey,
       pixel_format::planes,
       palette_source::grey,
       {{255, 255, 255}, {170, 170, 170}}},
      {"9 words, colour",
       words({1, 9, 4, 1, 85, 85, 8, 1, 0}).data,
       gem_variant::nine_colour,
       pixel_format::planes,
       palette_source::none,
       {}},
      {"9 words, another flag",
       words({1, 9, 4, 1, 85, 85, 8, 1, 2}).data,
       gem_variant::plain,
       pixel_format::planes,
       palette_source::none,
       {}},
      {"a tag without the model's word",
       tagged({1, 10, 4, 1, 85, 85, 8, 1}, "XIMG").data,
       gem_variant::plain,
       pixel_format::planes,
       palette_source::none,
       {}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(stored_failure(c.content), "") << c.what;
    const img_header h = stored(c.content);
    EXPECT_EQ(h.variant, c.variant) << c.what;
    EXPECT_EQ(h.format, c.format) << c.what;
    EXPECT_EQ(h.source, c.source) << c.what;
    EXPECT_TRUE(h.clip) << c.what;
    for (std::size_t i = 0; i < c.colours.size(); ++i) {
      EXPECT_EQ(h.palette8[i], c.colours[i]) << c.what << ", entry " << i;
    }
    // Without the option every one of them is the plain header it always was.
    input_of input(c.content);
    try {
      const img_header classic = read_img_header(input.stream, false);
      EXPECT_EQ(classic.variant, gem_variant::plain) << c.what;
      EXPECT_FALSE(classic.clip) << c.what;
    } catch (const pm_exit&) {  // or refused as it always was
    }
  }
  // 25 words of 5 planes are no ST palette: a plain header of 5 planes, which needs a palette.
  EXPECT_EQ(stored_failure(words({1, 25, 5, 1, 85, 85, 8, 1, 0x80}).data),
            "no stored palette for 5 planes");
}

TEST(Variants, HeadersOfTheNewKindsRefuseWhatTheyCannotHold) {
  const struct {
    const char* what;
    bytes content;
    const char* message;
  } cases[] = {
      {"TIMG of other bits",
       tagged({3, 14, 15, 1, 85, 85, 8, 1}, "TIMG").word(3).word(6).word(6).word(6).data,
       "unsupported TIMG colour bits (6, 6, 6)"},
      {"TIMG of two components",
       tagged({3, 14, 15, 1, 85, 85, 8, 1}, "TIMG").word(2).word(5).word(5).word(5).data,
       "unsupported TIMG components (2)"},
      {"TIMG of 16 planes",
       tagged({3, 14, 16, 1, 85, 85, 8, 1}, "TIMG").word(3).word(5).word(5).word(5).data,
       "illegal number of planes (16)"},
      {"TIMG with a 13-word header: a plain header of version 3",
       tagged({3, 13, 15, 1, 85, 85, 8, 1}, "TIMG").word(3).word(5).word(5).data,
       "unknown version number (3)"},
      {"STTT with fewer colours than planes need",
       tagged({1, 27, 4, 1, 85, 85, 8, 1}, "STTT").word(8).data, "short ST palette (8)"},
      {"STTT with its colours past the header",
       tagged({1, 20, 2, 1, 85, 85, 8, 1}, "STTT").word(16).data, "short ST palette (16)"},
      {"STTT cut in its colours",
       tagged({1, 27, 2, 1, 85, 85, 8, 1}, "STTT").word(16).word(0x777).data, "EOF / read error"},
      {"XIMG 24 planes of model 1", tagged({1, 11, 24, 3, 85, 85, 8, 1}, "XIMG").word(1).data,
       "unsupported XIMG colour model (1)"},
      {"XIMG 12 planes", tagged({1, 11, 12, 1, 85, 85, 8, 1}, "XIMG").word(0).data,
       "illegal number of planes (12)"},
      {"XIMG level negative as a word",
       tagged({1, 17, 1, 1, 85, 85, 8, 1}, "XIMG").word(0).word(0x8000).data,
       "bad XIMG palette value (-32768)"},
      {"9 words, grey of 9 planes", words({1, 9, 9, 1, 85, 85, 8, 1, 1}).data,
       "illegal number of planes (9)"},
      {"version 2 without a tag", words({2, 9, 1, 1, 85, 85, 8, 1, 1}).data,
       "unknown version number (2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_failure(c.content), c.message) << c.what;
}

// One segment of a header, decoded packed from `records`: the bytes, the repeat, the clipped
// records and the misplaced repeats, or the failure.
struct segment {
  std::string failure;
  bytes row;
  int repeat = NO_REPEAT;
  std::uint32_t clipped = 0, misplaced = 0;
  long left = 0;
};

segment decode_segment(const img_header& h, const gem& records) {
  segment result;
  result.row.assign(segment_bytes(h), 0x5A);
  input_of input(records.data);
  try {
    result.repeat =
        decode_plane_line(input.stream, h, plane_layout::packed, result.row,
                          line_trace{nullptr, 0, 0, &result.clipped, &result.misplaced});
  } catch (const pm_exit& exit) {
    result.failure = exit.message;
  }
  while (pm_getc(input.stream) != EOF) ++result.left;
  return result;
}

img_header planar(int width, int pattern_length, bool clip) {
  img_header h{width, 1, -width & 7, pattern_length, 1};
  h.clip = clip;
  return h;
}

TEST(Variants, ARecordPastItsLineIsClippedThereAndTheNextLineStartsAfterIt) {
  const struct {
    const char* what;
    gem records;
    bytes row;
    long left;  // bytes after the line's records
    const char* classic;
  } cases[] = {
      {"a solid run 2 bytes too long",
       gem{}.bits({0x12}).solid(0x83),
       {0x12, 0xFF, 0xFF},
       0,
       "bad solid run repeat count"},
      {"a bit string too long: its rest is skipped",
       gem{}.bits({1, 2, 3, 4, 5}).raw({0x77}),
       {1, 2, 3},
       1,
       "bad byte count"},
      {"a pattern run past the line, inside a copy",
       gem{}.pattern(2, {7, 8}),
       {7, 8, 7},
       0,
       "bad pattern repeat count"},
      {"a pattern run past the line in its first copy",
       gem{}.bits({9, 9}).pattern(1, {7, 8}),
       {9, 9, 7},
       0,
       "bad pattern repeat count"},
  };
  for (const auto& c : cases) {
    const segment clipped = decode_segment(planar(24, 2, true), c.records);
    EXPECT_EQ(clipped.failure, "") << c.what;
    EXPECT_EQ(clipped.row, c.row) << c.what;
    EXPECT_EQ(clipped.clipped, 1u) << c.what;
    EXPECT_EQ(clipped.left, c.left) << c.what;
    EXPECT_EQ(decode_segment(planar(24, 2, false), c.records).failure, c.classic) << c.what;
  }
  // A bit string cut off in its clipped rest is cut off.
  EXPECT_EQ(decode_segment(planar(8, 1, true), gem{}.raw({0x80, 4, 1, 2})).failure,
            "end of file reached");
  // The 9-word true colour counts bit strings and solid runs in pixels of three bytes.
  img_header bgr = planar(2, 3, true);
  bgr.format = pixel_format::bgr24;
  bgr.rounding = 1;
  EXPECT_EQ(decode_segment(bgr, gem{}.raw({0x80, 1, 1, 2, 3}).solid(0x81)).row,
            (bytes{1, 2, 3, 0xFF, 0xFF, 0xFF}));
  const segment long_run = decode_segment(bgr, gem{}.solid(0x03));
  EXPECT_EQ(long_run.row, bytes(6, 0));
  EXPECT_EQ(long_run.clipped, 1u);
}

img_header timg(int width) {
  img_header h{width, 3, -width & 7, 1, 15};
  h.format = pixel_format::timg15;
  h.variant = gem_variant::timg;
  return h;
}

TEST(Variants, TimgRecordsRunOnAcrossLinesAndCopyFromTheLineBefore) {
  const img_header h = timg(8);  // scan lines of 15 bytes
  // Line 0: a solid run of 5 bytes set, then 10 of a 12-byte clear run that ends in line 1;
  // line 1: its last 2, then a copy of 13 bytes from line 0; line 2: a vertical repeat, then
  // the first 15 bytes of a bit string of 256, whose rest is carried on to the next line.
  gem records;
  records.solid(0x85).solid(0x0C).raw({0x00, 0x00, 12}).repeat(3).raw({0x80, 0x00});
  for (int k = 0; k < 256; ++k) records.raw({k});
  input_of input(records.data);
  timg_stream stream;
  bytes previous(15, 0), line(15, 0x5A);
  const std::array<bytes, 3> expected = {
      bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      bytes{0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
  };
  const std::array<int, 3> repeats = {NO_REPEAT, NO_REPEAT, 3};
  for (std::size_t row = 0; row < 3; ++row) {
    const int repeat = decode_timg_line(input.stream, h, stream, previous, line,
                                        line_trace{nullptr, 0, static_cast<int>(row)});
    EXPECT_EQ(line, expected[row]) << "line " << row;
    EXPECT_EQ(repeat, repeats[row]) << "line " << row;
    previous = line;
  }
  EXPECT_EQ(stream.op, timg_op::literal);
  EXPECT_EQ(stream.remaining, 256 - 15);
}

TEST(Variants, ChunkyLinesAreRoundedAsTheirRecordsFit) {
  // Width 20: 60 bytes of pixels, lines of 72 bytes rounded to 8 and 96 rounded to 16.
  gem header8 = tagged({1, 11, 24, 3, 85, 85, 20, 2}, "XIMG").word(0);
  const img_header h = stored(header8.data);
  const auto body = [](int line_bytes, int lines) {
    gem g;
    for (int k = 0; k < lines; ++k) g.pattern(line_bytes / 3, {0xFF, 0, 0});
    return g.data;
  };
  EXPECT_EQ(choose_rounding(body(72, 2), h), 8);
  EXPECT_EQ(choose_rounding(body(96, 2), h), 16);
  // A cut file decides on the lines it has.
  EXPECT_EQ(choose_rounding(body(96, 1), h), 16);
  // Two runs of 48 bytes fill a line of 96, and run past a line of 72.
  gem both;
  both.repeat(2).solid(0x30).solid(0x30);
  EXPECT_EQ(choose_rounding(both.data, h), 16);
  // One flat colour that fits either: 8.
  gem flat;
  flat.solid(0x18).solid(0x18).solid(0x18).solid(0x18).solid(0x18).solid(0x18).solid(0x18).solid(
      0x18);
  EXPECT_EQ(choose_rounding(flat.data, h), 8);
  // Where both roundings agree (width 16), nothing is read: 8.
  const img_header agree = stored(tagged({1, 11, 24, 3, 85, 85, 16, 2}, "XIMG").word(0).data);
  EXPECT_EQ(choose_rounding(body(96, 2), agree), 8);
}

}  // namespace
