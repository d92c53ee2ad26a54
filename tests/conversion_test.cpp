// Whole conversions in-process: command line, output kinds, the palette, vertical repeats,
// and what is left in the output when a file fails half way.
#include <gtest/gtest.h>

#include "damaged_files.hpp"
#include "fixture.hpp"
#include "output/row_loop.hpp"

namespace {

const std::string USAGE = "usage: gemconv [-debug] [gem IMG file]\n";

// Red, green, blue for palette index s0 + 2*s1 + 4*s2 + 8*s3, s = 1 where a plane's bit is set.
const int PALETTE[16][3] = {{3, 3, 3}, {3, 0, 0}, {0, 3, 0}, {3, 3, 0}, {0, 0, 3}, {3, 0, 3},
                            {0, 3, 3}, {2, 2, 2}, {1, 1, 1}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0},
                            {0, 0, 2}, {2, 0, 2}, {0, 2, 2}, {0, 0, 0}};

// A one-plane 8x2 image: four black pixels then four white, on both lines.
gem two_line_bitmap() {
  return header(1, 8, 2).bits({0xF0}).bits({0xF0});
}

TEST(Conversion, OnePlaneBecomesABitmap) {
  const run_result r = convert(two_line_bitmap().data);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "P4\n8 2\n\xF0\xF0");
  EXPECT_EQ(r.err, "");
  const run_result plain = convert(two_line_bitmap().data, {"-plain"});
  EXPECT_EQ(plain.out, "P1\n8 2\n11110000\n11110000\n");
}

TEST(Conversion, FourPlanesGoThroughTheSixteenColourPalette) {
  // Pixel i of the 16-pixel line has palette index i: plane p's bit is bit p of i.
  gem g = header(4, 16, 1);
  for (int plane = 0; plane < 4; ++plane) {
    int bits = 0;
    for (int i = 0; i < 16; ++i) bits |= ((i >> plane) & 1) << (15 - i);
    g.bits({bits >> 8, bits & 0xFF});
  }
  std::string raster;
  for (const auto& rgb : PALETTE) {
    for (const int sample : rgb) raster += static_cast<char>(sample);
  }
  const run_result r = convert(g.data);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "P6\n16 1\n3\n" + raster);
}

TEST(Conversion, EveryColumnOfWideAndOddLinesIsCombined) {
  // Widths that leave tails after blocks of sixteen and eight pixels, with noisy planes.
  std::uint32_t seed = 7;
  const auto next_byte = [&seed] {
    return static_cast<int>((seed = seed * 1103515245u + 12345u) >> 24);
  };
  for (const int width : {45, 61, 64, 200}) {
    const int line_bytes = (width + 7) / 8;
    std::vector<std::vector<int>> planes(4, std::vector<int>(static_cast<std::size_t>(line_bytes)));
    gem colour = header(4, width, 1), mono = header(1, width, 1);
    for (std::size_t p = 0; p < 4; ++p) {
      colour.raw({0x80, line_bytes});
      for (int& b : planes[p]) colour.raw({b = next_byte()});
    }
    mono.raw({0x80, line_bytes});
    for (const int b : planes[0]) mono.raw({b});

    std::string rgb, bits(static_cast<std::size_t>(line_bytes), '\0');
    for (int x = 0; x < width; ++x) {
      int index = 0;
      for (std::size_t p = 0; p < 4; ++p)
        index |= (planes[p][static_cast<std::size_t>(x / 8)] >> (7 - x % 8) & 1) << p;
      for (const int sample : PALETTE[index]) rgb += static_cast<char>(sample);
      if (index & 1)
        bits[static_cast<std::size_t>(x / 8)] =
            static_cast<char>(bits[static_cast<std::size_t>(x / 8)] | 0x80 >> (x % 8));
    }
    const std::string size = std::to_string(width) + " 1\n";
    EXPECT_EQ(convert(colour.data).out, "P6\n" + size + "3\n" + rgb) << width;
    EXPECT_EQ(convert(mono.data).out, "P4\n" + size + bits) << width;
  }
}

TEST(Conversion, OddWidthsWriteOnlyTheWidthAndTakeRecordsCoveringThePad) {
  // Width 3: one byte per plane line; four planes, so the pad pixels are combined but not written.
  gem g = header(4, 3, 1);
  g.bits({0xFF}).solid(0x01).solid(0x01).solid(0x81);  // index 9 everywhere: 2 0 0
  EXPECT_EQ(convert(g.data).out, std::string("P6\n3 1\n3\n\x02\0\0\x02\0\0\x02\0\0", 18));
  EXPECT_EQ(convert(header(1, 3, 1).solid(0x81).data, {"-plain"}).out, "P1\n3 1\n111\n");
}

TEST(Conversion, VerticalRepeatsWriteTheLineThatManyTimesUpToTheHeight) {
  struct repeat_case {
    const char* what;
    gem image;
    std::string raster;
    int status;
  };
  const repeat_case cases[] = {
      {"repeat 3 fills a height of 3 and the rest is never read",
       header(1, 8, 3).repeat(3).solid(0x81).raw({0xEE}), "\xFF\xFF\xFF", 0},
      {"repeat past the height is cut off", header(1, 8, 2).repeat(9).solid(0x81), "\xFF\xFF", 0},
      {"repeat 0 drops the line", header(1, 8, 2).repeat(0).solid(0x81).bits({1}).bits({2}),
       "\x01\x02", 0},
      {"repeat on the last line is cut at the height",
       header(1, 8, 3).bits({7}).solid(0x81).repeat(2).bits({9}), "\x07\xFF\x09", 0},
      {"repeat after the last plane applies to the next line",
       header(1, 8, 3).solid(0x01).repeat(2).bits({5}), std::string("\0\x05\x05", 3), 0},
  };
  for (const repeat_case& c : cases) {
    const run_result r = convert(c.image.data);
    const std::size_t rows = c.raster.size();
    EXPECT_EQ(r.out, "P4\n8 " + std::to_string(rows) + "\n" + c.raster) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
  // In a four-plane line the repeat may stand in any plane, here the last.
  const run_result r =
      convert(header(4, 8, 2).solid(0x81).solid(0x81).solid(0x81).repeat(2).solid(0x81).data);
  EXPECT_EQ(r.out, std::string("P6\n8 2\n3\n") + std::string(48, '\0'));
}

TEST(Conversion, EmptyImagesWriteOnlyWhatTheHeaderPromises) {
  // Height 0 reads no scan line; width 0 reads no byte and writes rows of no pixels.
  EXPECT_EQ(convert(header(4, 16, 0).raw({0x42}).data).out, "P6\n16 0\n3\n");
  const run_result r = convert(header(1, 0, 32767).data);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "P4\n0 32767\n");
}

TEST(Conversion, AFailureHalfWayKeepsTheRowsBeforeItAndNothingAfter) {
  const run_result r = convert(header(1, 8, 4).bits({1}).repeat(2).bits({2}).solid(0x82).data);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "P4\n8 4\n\x01\x02\x02");
  EXPECT_EQ(r.err, "gemconv: bad solid run repeat count\n");

  const run_result cut = convert(header(4, 8, 2).solid(0x81).solid(0x81).data);
  EXPECT_EQ(cut.out, "P6\n8 2\n3\n");
  EXPECT_EQ(cut.err, "gemconv: end of file reached\n");

  const run_result bad_header = convert(header(2, 8, 2).data);
  EXPECT_EQ(bad_header.out, "");
  EXPECT_EQ(bad_header.err, "gemconv: This program only supports IMGs with 1 or 4 planes\n");
}

// `g` with its pixel size set to `across` x `down` microns.
gem with_microns(gem g, int across, int down) {
  g.data[8] = static_cast<std::uint8_t>(across >> 8 & 0xFF);
  g.data[9] = static_cast<std::uint8_t>(across & 0xFF);
  g.data[10] = static_cast<std::uint8_t>(down >> 8 & 0xFF);
  g.data[11] = static_cast<std::uint8_t>(down & 0xFF);
  return g;
}

TEST(Square, RowsAndColumnsRepeatedStayWrittenWhenTheFileFailsLater) {
  // Tall pixels: the row before the failure, and its repeat, are written.
  const gem tall = with_microns(header(1, 8, 3).bits({0xA5}).solid(0x82), 169, 372);
  const run_result r = convert(tall.data, {"-square"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "P4\n8 6\n\xA5\xA5");
  EXPECT_EQ(r.err, "gemconv: bad solid run repeat count\n");
  // Wide pixels, three times as wide as tall: each bit three times, rows and vertical repeats
  // as they are.
  const gem wide = with_microns(header(1, 5, 3).repeat(2).bits({0xA0}).bits({0x50}), 300, 100);
  const run_result w = convert(wide.data, {"-square", "-plain"});
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.out, "P1\n15 3\n111000111000000\n111000111000000\n000111000111000\n");
  EXPECT_EQ(w.err, "");
}

TEST(Conversion, CommandLine) {
  struct command_case {
    std::vector<std::string> args;
    int status;
    std::string err_starts;  // the beginning of standard error
  };
  const command_case cases[] = {
      {{}, 0, ""},
      {{"-d"}, 0, "gemconv: bit string of 1 bytes\n"},
      {{"-DEBUG", "-deb"}, 0, "gemconv: bit string of 1 bytes\n"},
      {{"-x"}, 1, USAGE},
      {{"-debug", "-x"}, 1, USAGE},
      {{"-debugx"}, 1, USAGE},
      {{"--debug"}, 1, USAGE},
      {{"-pa"}, 0, ""},
      {{"-PAL", "-d"}, 0, "gemconv: bit string of 1 bytes\n"},
      {{"-palette"}, 0, ""},
      {{"-p"}, 1, USAGE},
      {{"-palettes"}, 1, USAGE},
      {{"/nonexistent.img", "-debug"}, 1, "gemconv: /nonexistent.img: No such file or directory\n"},
      {{"/nonexistent.img", "b.img"}, 1, "gemconv: /nonexistent.img: No such file or directory\n"},
  };
  for (const command_case& c : cases) {
    const run_result r = convert(two_line_bitmap().data, c.args);
    std::string words;
    for (const std::string& a : c.args) words += a + " ";
    EXPECT_EQ(r.status, c.status) << words;
    EXPECT_EQ(r.err.substr(0, c.err_starts.size()), c.err_starts) << words;
    if (c.err_starts.empty() || c.status != 0) {
      EXPECT_EQ(r.err, c.err_starts) << words;
    }
    if (c.status != 0) {
      EXPECT_EQ(r.out, "") << words;
    }
  }
}

TEST(Conversion, PlainMayBeGivenAnywhereAndMoreThanOnce) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-plain", "-plain"}, {"-plain", "-d"}}) {
    const run_result r = convert(two_line_bitmap().data, args);
    EXPECT_EQ(r.status, 0) << args[0] << " " << args[1];
    EXPECT_EQ(r.out, "P1\n8 2\n11110000\n11110000\n") << args[0] << " " << args[1];
  }
}

TEST(Conversion, DebugTraceNumbersPlanesAndOutputRows) {
  const run_result r = convert(header(1, 8, 3).repeat(2).solid(0x81).solid(0x01).data, {"-debug"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "gemconv: pattern run of 0 repetitions\n"
            "gemconv: solid run of 1 bytes on\n"
            "gemconv: EOL plane 0 row 0\n"
            "gemconv: solid run of 1 bytes off\n"
            "gemconv: EOL plane 0 row 2\n");
}

// One scan line whose pixel x has palette index indices[x]: plane k as bit strings of bit k.
gem& indexed_line(gem& g, int planes, const std::vector<int>& indices) {
  for (int plane = 0; plane < planes; ++plane) {
    std::vector<int> line((indices.size() + 7) / 8, 0);
    for (std::size_t x = 0; x < indices.size(); ++x)
      line[x / 8] |= (indices[x] >> plane & 1) << (7 - x % 8);
    for (std::size_t start = 0; start < line.size(); start += 255) {
      const std::size_t n = std::min<std::size_t>(255, line.size() - start);
      g.raw({0x80, static_cast<int>(n)});
      for (std::size_t i = 0; i < n; ++i) g.raw({line[start + i]});
    }
  }
  return g;
}

std::string rgb_bytes(const std::vector<int>& samples) {
  std::string out;
  for (const int v : samples) out += static_cast<char>(v);
  return out;
}

TEST(Palette, StoredValuesBecomeEightBitSamplesRoundedHalfUp) {
  // Two planes, four entries holding the values to round, one pixel each.
  const std::vector<int> stored = {0, 1, 2, 498, 499, 500, 998, 999, 1000, 250, 750, 4};
  gem g = ximg_header(2, 4, 1, stored);
  indexed_line(g, 2, {0, 1, 2, 3});
  const run_result r = convert(g.data, {"-palette"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "P6\n4 1\n255\n" + rgb_bytes({0, 0, 1, 127, 127, 128, 254, 255, 255, 64, 191, 1}));
  const run_result plain = convert(g.data, {"-pal", "-plain"});
  EXPECT_EQ(plain.out, "P3\n4 1\n255\n0 0 1 127 127 128 254 255 255 64 191 1\n");
  // Without the option two planes are refused as ever.
  EXPECT_EQ(convert(g.data).err, "gemconv: This program only supports IMGs with 1 or 4 planes\n");
}

TEST(Palette, EveryPlaneCountFromOneToEightUsesEveryStoredColour) {
  for (int planes = 1; planes <= 8; ++planes) {
    const int entries = 1 << planes;
    std::vector<int> stored;
    for (int i = 0; i < entries; ++i) {
      // Red rising, green falling, blue alternating: every entry differs from every other.
      for (const int v : {i * 1000 / (entries - 1), 1000 - i * 1000 / (entries - 1), i % 2 * 1000})
        stored.push_back(v);
    }
    const int width = 300;  // every index, then again from 0; not a multiple of 8 or 16
    std::vector<int> indices;
    std::vector<int> samples;
    for (int x = 0; x < width; ++x) {
      const int index = (x * 37 + x / entries) % entries;
      indices.push_back(index);
      for (int c = 0; c < 3; ++c)
        samples.push_back((stored[static_cast<std::size_t>(3 * index + c)] * 255 + 500) / 1000);
    }
    gem g = ximg_header(planes, width, 2, stored);
    indexed_line(g, planes, indices).repeat(1);
    indexed_line(g, planes, indices);
    const run_result r = convert(g.data, {"-palette"});
    EXPECT_EQ(r.status, 0) << planes << " planes: " << r.err;
    const std::string row = rgb_bytes(samples);
    EXPECT_EQ(r.out, "P6\n300 2\n255\n" + row + row) << planes << " planes";
  }
}

TEST(Palette, TwoAndThreePlanesWithoutAPaletteTakeTheFixedOnesFirstColours) {
  for (const int planes : {2, 3}) {
    const int entries = 1 << planes;
    std::vector<int> indices, samples;
    for (int i = 0; i < entries; ++i) {
      indices.push_back(i);
      for (const int v : PALETTE[i]) samples.push_back(v);
    }
    gem g = header(planes, entries, 1);
    indexed_line(g, planes, indices);
    const run_result r = convert(g.data, {"-palette"});
    EXPECT_EQ(r.out, "P6\n" + std::to_string(entries) + " 1\n3\n" + rgb_bytes(samples));
  }
}

TEST(Palette, OneAndFourPlaneFilesWithoutAPaletteConvertAsWithoutTheOption) {
  gem colour = header(4, 16, 2, 2);
  colour.pattern(1, {0xAA, 0x55}).solid(0x82).bits({1, 2}).repeat(2).solid(0x02);
  // Headers with room for a tag that end before it is whole: no tag, and the first record
  // meets the end as it would without the option (height 0: the header alone, a success).
  const bytes ends_in_word_8 = cut(header(1, 8, 0, 1, 12), 8);
  const bytes ends_in_the_tag = cut(ximg_header(4, 8, 2, std::vector<int>(48, 0)), 48 * 2 + 3);
  const bytes inputs[] = {two_line_bitmap().data, colour.data,
                          header(1, 8, 4, 1, 12).bits({1}).repeat(2).bits({2}).solid(0x81).data,
                          ends_in_word_8, ends_in_the_tag};
  for (const bytes& input : inputs) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"-plain"}, {"-debug"}}) {
      std::vector<std::string> with = options;
      with.insert(with.begin(), "-palette");
      const run_result a = convert(input, options), b = convert(input, with);
      EXPECT_EQ(a.status, b.status);
      EXPECT_EQ(a.out, b.out);
      EXPECT_EQ(a.err, b.err);
    }
  }
  EXPECT_EQ(convert(ends_in_word_8, {"-palette"}).out, "P4\n8 0\n");
  const run_result cut_tag = convert(ends_in_the_tag, {"-palette"});
  EXPECT_EQ(cut_tag.out, "P6\n8 2\n3\n");
  EXPECT_EQ(cut_tag.err, "gemconv: end of file reached\n");
}

TEST(Palette, RepeatsAndFailuresWorkAsForFourPlanes) {
  // Eight planes, every pixel index 255 (all bits set), stored colour 255 bright red.
  std::vector<int> stored(3 * 256, 0);
  stored[3 * 255] = 1000;
  gem g = ximg_header(8, 8, 5, stored);
  for (int plane = 0; plane < 7; ++plane) g.solid(0x81);
  g.repeat(3).solid(0x81);  // the repeat in the last plane counts for the scan line
  for (int plane = 0; plane < 8; ++plane) g.solid(0x01);  // index 0: black
  for (int plane = 0; plane < 5; ++plane) g.solid(0x81);  // cut in the fifth plane
  const run_result r = convert(g.data, {"-palette"});
  const std::string red = rgb_bytes({255, 0, 0}), black(3, '\0');
  std::string row_red, row_black;
  for (int x = 0; x < 8; ++x) row_red += red, row_black += black;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "gemconv: end of file reached\n");
  EXPECT_EQ(r.out, "P6\n8 5\n255\n" + row_red + row_red + row_red + row_black);
}

// The options that read true colour in this build.
std::vector<const char*> reading_options() {
  if (png_available()) return {"-palette", "-png"};
  return {"-palette"};
}

// True colour five pixels wide: a line of 3 x 8 bytes, 15 of them pixels and 9 padding.
TEST(TrueColour, EveryRecordKindFillsTheLineOfThreeBytesAPixel) {
  gem g = true_colour_header(5, 5);
  g.bits({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}).solid(0x09);
  // Pattern runs of one pixel each, the last pixel's run going on over the padding, for two rows.
  g.repeat(2).pattern(4, {1, 2, 3}).pattern(4, {0, 0, 0});
  // Solid runs of a white pixel and a black one, then bytes that straddle pixels.
  g.solid(0x83).solid(0x03).bits({7, 8, 9, 30, 31, 32, 33, 34, 35}).solid(0x09);
  // A repeat past the height stops there.
  g.repeat(9).solid(0x98);
  const std::string row0 = rgb_bytes({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24});
  const std::string row1 = rgb_bytes({1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 0, 0, 0});
  const std::string row3 = rgb_bytes({255, 255, 255, 0, 0, 0, 7, 8, 9, 30, 31, 32, 33, 34, 35});
  const std::string row4(15, '\xFF');
  const run_result r = convert(g.data, {"-palette"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "P6\n5 5\n255\n" + row0 + row1 + row1 + row3 + row4);
  EXPECT_EQ(convert(g.data, {"-pal", "-plain"}).out,
            "P3\n5 5\n255\n10 11 12 13 14 15 16 17 18 19 20 21 22 23 24\n"
            "1 2 3 1 2 3 1 2 3 1 2 3 0 0 0\n1 2 3 1 2 3 1 2 3 1 2 3 0 0 0\n"
            "255 255 255 0 0 0 7 8 9 30 31 32 33 34 35\n"
            "255 255 255 255 255 255 255 255 255 255 255 255 255 255 255\n");

  // A pattern is bytes, whatever the pixels: two bytes a pattern across pixels of three.
  gem two = true_colour_header(8, 1, 2);
  two.pattern(12, {0xAA, 0x55});
  std::string alternating;
  for (int i = 0; i < 12; ++i) alternating += "\xAA\x55";
  EXPECT_EQ(convert(two.data, {"-palette"}).out, "P6\n8 1\n255\n" + alternating);
}

// What the true-colour files seen in use have: version 1, 11 header words (the tag, colour
// model 0, no palette), 24 planes, pattern length 3, a width not a multiple of 8, near-grey
// pixels, and records that end exactly at the end of each line of 3 x W8 bytes.
TEST(TrueColour, AFileShapedAsTheOnesSeenInUse) {
  gem g = header(24, 13, 3, 3, 11);  // W8 16: 48 bytes a line, 39 of them pixels
  g.data.resize(16);
  g.data[4 * 2 + 1] = 0x5D, g.data[4 * 2] = 0x01;  // 349 microns, as an editor might write
  g.data[5 * 2 + 1] = 0x5D, g.data[5 * 2] = 0x01;
  g.word('X' << 8 | 'I').word('M' << 8 | 'G').word(0);
  std::string want = "P6\n13 3\n255\n";
  for (int y = 0; y < 3; ++y) {
    // Six pixels of one grey, one of a grey a step off in red, six more, the padding.
    const int grey = 0xA0 + y;
    g.pattern(6, {grey, grey, grey}).bits({grey + 1, grey, grey}).pattern(6, {grey, grey, grey});
    g.pattern(3, {0, 0, 0});
    for (int x = 0; x < 13; ++x) want += rgb_bytes({grey + (x == 6 ? 1 : 0), grey, grey});
  }
  EXPECT_EQ(g.data.size(), 22u + 3 * (5 + 5 + 5 + 5));
  const run_result r = convert(g.data, {"-palette"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want);
  if (png_available()) {
    const run_result png = convert(g.data, {"-png"});
    EXPECT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(png.out.substr(24, 2), "\x08\x02");  // IHDR: eight bits, RGB
  }
}

TEST(TrueColour, RecordsPastTheLineAreClippedAndCutsFailKeepingTheRowsBefore) {
  const std::string row = rgb_bytes({1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3});
  const std::string dark(15, '\0'), bright(15, '\xFF');
  // Each second line follows a first of 24 bytes: the line of 5 pixels rounded to 8. A record
  // past the line is clipped there (both roundings clip one, and a tie takes 8), so its row is
  // written before the missing third line ends the file.
  const struct {
    const char* what;
    bytes second_line;
    std::string second_row;  // "" where the second line fails
    const char* message;
  } cases[] = {
      {"a bit string past the line", gem{}.bits(std::vector<int>(25, 0)).data, dark,
       "end of file reached"},
      {"a solid run past the line", gem{}.solid(0x99).data, bright, "end of file reached"},
      {"a pattern run past the line", gem{}.pattern(9, {1, 2, 3}).data, row, "end of file reached"},
      {"the padding past the line", gem{}.bits(std::vector<int>(15, 0)).solid(0x0A).data, dark,
       "end of file reached"},
      {"records that stop at the pixels' end", gem{}.bits(std::vector<int>(15, 0)).data, "",
       "end of file reached"},
      {"a cut record", gem{}.raw({0x80, 20, 1, 2}).data, "", "end of file reached"},
      {"a bad repeat", gem{}.raw({0x00, 0x00, 0x00}).data, "", "badly formed line repeat"},
  };
  for (const auto& c : cases) {
    gem g = true_colour_header(5, 3);
    g.pattern(8, {1, 2, 3});
    g.data.insert(g.data.end(), c.second_line.begin(), c.second_line.end());
    for (const char* option : reading_options()) {
      const run_result r = convert(g.data, {option});
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(r.err, std::string("gemconv: ") + c.message + "\n") << c.what << " " << option;
      if (option[2] == 'a') {
        EXPECT_EQ(r.out, "P6\n5 3\n255\n" + row + c.second_row) << c.what;
      }
    }
  }
}

TEST(TrueColour, OnlyATaggedHeaderWithAnOptionMakesTwentyFourPlanesTrueColour) {
  const bytes good = true_colour_header(8, 1).pattern(8, {1, 2, 3}).data;
  bytes other_tag = good;
  other_tag[19] = 'H';
  bytes other_model = good;
  other_model[21] = 1;
  bytes bad_pattern = good;
  bad_pattern[7] = 9;
  const std::string planes = "illegal number of planes (24)";
  const struct {
    const char* what;
    bytes file;
    std::string palette_message;  // with -palette and with -png
  } cases[] = {
      {"no tag", header(24, 8, 1).pattern(8, {1, 2, 3}).data, planes},
      {"no room for a tag", header(24, 8, 1, 3, 10).pattern(8, {1, 2, 3}).data, planes},
      {"another tag", other_tag, planes},
      {"a header cut in the width", cut(gem{good}, good.size() - 13), planes},
      {"a header cut in the tag", cut(gem{good}, good.size() - 18), planes},
      {"another colour model", other_model, "unsupported XIMG colour model (1)"},
      {"a header cut in the model", cut(gem{good}, good.size() - 21), "EOF / read error"},
      {"a tagged bad pattern length", bad_pattern, "illegal pattern length (9)"},
      {"25 planes",
       [] {
         gem g = true_colour_header(8, 1);
         g.data[5] = 25;
         return g.data;
       }(),
       "illegal number of planes (25)"},
  };
  for (const auto& c : cases) {
    for (const char* option : reading_options()) {
      const run_result r = convert(c.file, {option});
      EXPECT_EQ(r.out, "") << c.what;
      EXPECT_EQ(r.err, "gemconv: " + c.palette_message + "\n") << c.what << " " << option;
    }
  }
  // Without an option, true colour is refused as any count but 1 and 4, in every output form.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"-plain"}, {"-debug"}}) {
    const run_result r = convert(good, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "gemconv: This program only supports IMGs with 1 or 4 planes\n");
  }
  std::string pixels;
  for (int x = 0; x < 8; ++x) pixels += rgb_bytes({1, 2, 3});
  EXPECT_EQ(convert(good, {"-palette"}).out, "P6\n8 1\n255\n" + pixels);
}

TEST(Combine, FastPathsGiveTheScalarPixelsForEveryKindAndWidth) {
  std::uint32_t seed = 3;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int planes = 1; planes <= 8; ++planes) {
    img_header h{0, 1, 0, 1, planes};
    // Without a stored palette: the fixed palette or its first colours (one plane is a bitmap).
    std::vector<output_kind> kinds;
    if (planes >= 2 && planes <= 4) kinds.push_back(choose_output(h, output_format::pnm));
    h.palette_entries = 1 << planes;
    for (auto& rgb : h.palette) rgb = {static_cast<int>(next() % 1001), 500, 1000};
    kinds.push_back(choose_output(h, output_format::pnm));
    for (const output_kind& kind : kinds) {
      for (int width = 0; width <= 1000; width += width < 70 ? 1 : 310) {
        const auto padded = static_cast<std::size_t>((width + 7) / 8 * 8);
        std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(planes));
        for (auto& row : rows) {
          row.resize(padded);
          for (auto& b : row) b = static_cast<std::uint8_t>(next() >> 31);
        }
        pixel_row fast(padded + 1, pixel{9, 9, 9}), slow = fast;
        combine_planes(rows, width, kind, fast);
        combine_planes_scalar(rows, width, kind, slow);
        for (std::size_t x = 0; x <= static_cast<std::size_t>(width); ++x) {
          ASSERT_TRUE(fast[x].r == slow[x].r && fast[x].g == slow[x].g && fast[x].b == slow[x].b)
              << planes << " planes, " << kind.maxval << " maxval, width " << width << ", x " << x;
        }
      }
    }
  }
}

}  // namespace
