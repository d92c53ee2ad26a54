// The support library: option handling, keyword matching, big-endian reads, rows and the
// PNM writers in their raw and plain forms.
#include "kovrin/kovrin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "fixture.hpp"
#include "kovrin/pack.hpp"

namespace {

constexpr pm_program PROGRAM{"gemconv", "9.9", "[-x] [file]", "  -x  an option\n"};

// Runs pnm_init on the words and returns what is left of argv after it.
std::vector<std::string> after_init(std::vector<std::string> words) {
  std::vector<char*> argv = argv_of(words);
  int argc = static_cast<int>(words.size());
  pnm_init(&argc, argv.data(), PROGRAM);
  EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
  return std::vector<std::string>(argv.begin(), argv.begin() + argc);
}

std::string written(auto&& write) {
  const temp_file file;
  std::FILE* out = file.open("wb");
  write(out);
  std::fclose(out);
  return file.contents();
}

TEST(Kovrin, InitTakesItsOwnOptionsWhereverTheyStandAndTheProgramName) {
  using words = std::vector<std::string>;
  EXPECT_EQ(after_init({"/usr/bin/gemconv", "-plain", "a.img", "-plain", "-p"}),
            (words{"/usr/bin/gemconv", "a.img", "-p"}));
  try {
    pm_error("x %d", 5);
  } catch (const pm_exit& exit) {
    EXPECT_EQ(exit.line, "gemconv: x 5");
  }
  after_init({"./tools/conv", "-PLAIN"});
  try {
    pm_usage("[-x]");
  } catch (const pm_exit& exit) {
    EXPECT_EQ(exit.line, "usage: conv [-x]");
    EXPECT_EQ(exit.status, 1);
  }
  EXPECT_EQ(written([](std::FILE* out) { pnm_writepnminit(out, 1, 1, 3, PBM_FORMAT, 0); }),
            "P4\n1 1\n")
      << "-PLAIN is not -plain";
}

TEST(Kovrin, ProgramNameIsTheBaseNameOfArgvZero) {
  struct name_case {
    const char* argv0;
    const char* name;
  };
  const name_case cases[] = {
    {"gemconv", "gemconv"},
    {"/usr/local/bin/gemconv", "gemconv"},
#if defined(_WIN32)
    {"C:\\tools\\gemconv.exe", "gemconv"},
    {"C:/tools/GEMCONV.EXE", "GEMCONV"},
    {"..\\bin/gemconv.Exe", "gemconv"},
#endif
  };
  for (const name_case& c : cases) {
    after_init({c.argv0});
    try {
      pm_usage("[-x]");
    } catch (const pm_exit& exit) {
      EXPECT_EQ(exit.line, std::string("usage: ") + c.name + " [-x]") << c.argv0;
    }
  }
}

TEST(Kovrin, HelpAndVersionPrintAndEndTheRunWithStatusZero) {
  for (const auto& [option, expected] :
       {std::pair{"--help", "usage: gemconv [-x] [file]\n  -x  an option\n"},
        std::pair{"--version", "gemconv 9.9\n"}}) {
    testing::internal::CaptureStdout();
    try {
      after_init({"gemconv", "-bad", option, "--help"});
      ADD_FAILURE() << option << " returned";
    } catch (const pm_exit& exit) {
      EXPECT_EQ(exit.status, 0);
      EXPECT_EQ(exit.line, "");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
  }
}

TEST(Kovrin, KeymatchTakesCaseBlindPrefixesOfAtLeastTheMinimumLength) {
  struct match_case {
    const char* argument;
    int expected;
  };
  const match_case cases[] = {{"-d", 1},      {"-D", 1},   {"-deb", 1},    {"-DeBuG", 1},
                              {"-debug", 1},  {"-", 0},    {"-debugx", 0}, {"-x", 0},
                              {"--debug", 0}, {"-dbg", 0}, {"", 0}};
  for (const match_case& c : cases) {
    EXPECT_EQ(pm_keymatch(c.argument, "-debug", 2), c.expected) << c.argument;
  }
}

TEST(Kovrin, ReadBigShortIsSignedAndReportsEndOfInput) {
  input_of input({0x12, 0x34, 0xFF, 0xFE, 0x80});
  std::int16_t value = 0;
  ASSERT_EQ(pm_readbigshort(input.stream, &value), 0);
  EXPECT_EQ(value, 0x1234);
  ASSERT_EQ(pm_readbigshort(input.stream, &value), 0);
  EXPECT_EQ(value, -2);
  EXPECT_EQ(pm_readbigshort(input.stream, &value), -1);
}

TEST(Kovrin, ReadBytesSpansRefillsAndStopsAtTheEnd) {
  // 200000 bytes, more than three buffers' worth, in runs of 1 to 4096 bytes with single bytes
  // between them, through a file and (where the C library has them) a memory stream.
  bytes content(200000);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<pm_input> inputs;
  inputs.push_back(pm_wrapinput(stream_of(content)));
#if !defined(_WIN32)
  std::vector<std::uint8_t> copy = content;
  inputs.push_back(pm_wrapinput(fmemopen(copy.data(), copy.size(), "rb")));
#endif
  for (pm_input& input : inputs) {
    bytes seen;
    for (std::size_t step = 1; seen.size() < content.size(); step = step % 4096 + 1) {
      const std::span<const std::uint8_t> part = pm_readbytes(input, step);
      ASSERT_EQ(part.size(), std::min(step, content.size() - seen.size()));
      seen.insert(seen.end(), part.begin(), part.end());
      if (seen.size() < content.size()) seen.push_back(static_cast<std::uint8_t>(pm_getc(input)));
    }
    EXPECT_EQ(seen, content);
    EXPECT_EQ(pm_readbytes(input, 10).size(), 0u);
    EXPECT_EQ(pm_getc(input), EOF);
    pm_close(input);
  }
}

TEST(Kovrin, OpenFailureNamesTheFileAndTheReason) {
  // Control characters in the name are escaped; backslashes and bytes from 0x80 stay as given.
  const std::pair<const char*, const char*> names[] = {
      {"/nonexistent/a\nb\x1b[31mc\td\re\x7f\x01.img",
       "/nonexistent/a\\nb\\x1b[31mc\\td\\re\\x7f\\x01.img"},
      {"/nonexistent/back\\slash \xc3\xa9.img", "/nonexistent/back\\slash \xc3\xa9.img"},
  };
  for (const auto& [name, shown] : names) {
    try {
      pm_openr(name);
      ADD_FAILURE() << "opened";
    } catch (const pm_exit& exit) {
      // The reason is the system's: Windows refuses control characters in names outright.
      const std::string prefix = std::string("gemconv: ") + shown + ": ";
      EXPECT_EQ(exit.line.substr(0, prefix.size()), prefix);
      EXPECT_EQ(exit.line.find_first_of("\n\r\x1b"), std::string::npos) << exit.line;
      EXPECT_EQ(exit.status, 1);
    }
  }
  try {
    pm_openr("/nonexistent/x.img");
  } catch (const pm_exit& exit) {
    EXPECT_EQ(exit.line, "gemconv: /nonexistent/x.img: No such file or directory");
  }
  EXPECT_EQ(pm_openr("-").file, stdin);
}

TEST(Kovrin, AllocRowFailsWithOutOfMemory) {
  EXPECT_EQ(pm_allocrow(5).size(), 5u);
  try {
    pm_allocrow(SIZE_MAX / 4);
    ADD_FAILURE() << "allocated";
  } catch (const pm_exit& exit) {
    EXPECT_EQ(exit.line, "gemconv: out of memory");
  }
}

// Eleven pixels: black where b is 0, in a pattern that makes every byte of P4 differ.
pixel_row eleven_pixels() {
  pixel_row row(11);
  const int samples[11] = {0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 1};
  for (std::size_t i = 0; i < 11; ++i) {
    row[i] = pixel{static_cast<std::uint32_t>(i % 4), 3, static_cast<std::uint32_t>(samples[i])};
  }
  return row;
}

TEST(Kovrin, RawWritersPackRowsAndZeroThePadBits) {
  const pixel_row row = eleven_pixels();
  EXPECT_EQ(written([&](std::FILE* out) {
              pnm_writepnminit(out, 11, 2, 3, PBM_FORMAT, 0);
              pnm_writepnmrow(out, row, 11, 3, PBM_FORMAT, 0);
              pnm_writepnmrow(out, row, 3, 3, PBM_FORMAT, 0);
            }),
            std::string("P4\n11 2\n\xB2\x40\xA0", 11));
  std::string p6 = "P6\n2 1\n3\n";
  p6 += std::string("\x00\x03\x00\x01\x03\x01", 6);
  EXPECT_EQ(written([&](std::FILE* out) {
              pnm_writepnminit(out, 2, 1, 3, PPM_FORMAT, 0);
              pnm_writepnmrow(out, row, 2, 3, PPM_FORMAT, 0);
            }),
            p6);
}

TEST(Kovrin, RawWritersHandleRowsLongerThanOneChunk) {
  pixel_row row(40000, pixel{1, 2, 0});
  row.back() = pixel{3, 3, 3};
  const std::string p6 =
      written([&](std::FILE* out) { pnm_writepnmrow(out, row, 40000, 3, PPM_FORMAT, 0); });
  ASSERT_EQ(p6.size(), 120000u);
  EXPECT_EQ(p6.substr(0, 3), std::string("\x01\x02\x00", 3));
  EXPECT_EQ(p6.substr(p6.size() - 6), std::string("\x01\x02\x00\x03\x03\x03", 6));
  const std::string p4 =
      written([&](std::FILE* out) { pnm_writepnmrow(out, row, 40000, 3, PBM_FORMAT, 0); });
  ASSERT_EQ(p4.size(), 5000u);
  EXPECT_EQ(p4.find_first_not_of('\xFF'), 4999u);
  EXPECT_EQ(p4.back(), '\xFE');
}

TEST(Kovrin, VectorAndScalarPackingAgreeOnEveryLengthAndSample) {
  // Lengths around the sixteen-pixel blocks; samples small, at the byte edge and huge.
  const std::uint32_t samples[] = {0, 1, 3, 255, 256, 0x8000, 0x80000000u, 0xFFFFFFFFu};
  std::uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (std::size_t length = 0; length <= 70; ++length) {
    pixel_row row(length);
    for (pixel& p : row) {
      p = {samples[next() >> 29], samples[next() >> 29],
           next() % 3 == 0 ? 0 : samples[next() >> 29]};
    }
    std::vector<std::uint8_t> fast(3 * length + 1, 0xAA), slow = fast;
    pack_pixmap_bytes(row, fast.data());
    pack_pixmap_bytes_scalar(row, slow.data());
    EXPECT_EQ(fast, slow) << "pixmap, " << length << " pixels";
    fast.assign(length / 8 + 2, 0xAA);
    slow = fast;
    pack_bitmap_bits(row, fast.data());
    pack_bitmap_bits_scalar(row, slow.data());
    EXPECT_EQ(fast, slow) << "bitmap, " << length << " pixels";
  }
}

TEST(Kovrin, PlainWritersKeepLinesWithinSeventyCharacters) {
  const pixel_row row = eleven_pixels();
  EXPECT_EQ(written([&](std::FILE* out) {
              pnm_writepnminit(out, 11, 1, 3, PBM_FORMAT, 1);
              pnm_writepnmrow(out, row, 11, 3, PBM_FORMAT, 1);
            }),
            "P1\n11 1\n10110010010\n");
  EXPECT_EQ(written([&](std::FILE* out) {
              pnm_writepnminit(out, 2, 1, 3, PPM_FORMAT, 1);
              pnm_writepnmrow(out, row, 2, 3, PPM_FORMAT, 1);
            }),
            "P3\n2 1\n3\n0 3 0 1 3 1\n");

  const pixel_row wide(100, pixel{3, 3, 3});
  const std::string p3 =
      written([&](std::FILE* out) { pnm_writepnmrow(out, wide, 100, 3, PPM_FORMAT, 1); });
  const std::string p1 =
      written([&](std::FILE* out) { pnm_writepnmrow(out, wide, 100, 3, PBM_FORMAT, 1); });
  for (const auto& [raster, digits] : {std::pair{p3, 300u}, std::pair{p1, 100u}}) {
    std::size_t start = 0, samples = 0;
    for (std::size_t end; (end = raster.find('\n', start)) != std::string::npos; start = end + 1) {
      EXPECT_LE(end - start, 70u);
      const std::string line = raster.substr(start, end - start);
      samples += static_cast<std::size_t>(std::count_if(line.begin(), line.end(), ::isdigit));
    }
    EXPECT_EQ(start, raster.size()) << "the row ends its line";
    EXPECT_EQ(samples, digits);
  }
}

// A deliberately simple plain formatter: the tokens of a row (one digit a pixel for P1, one
// number a sample for P3) laid greedily into lines of at most 70 characters, P3 with a blank
// between samples. ends[x] is the length of the text after pixel x, before the row's newline.
std::vector<std::string> reference_tokens(std::span<const pixel> row, bool bitmap,
                                          std::vector<std::size_t>& ends) {
  std::vector<std::string> tokens;
  std::size_t length = 0, line = 0;
  for (const pixel& p : row) {
    for (const std::uint32_t sample : bitmap ? std::vector{p.b} : std::vector{p.r, p.g, p.b}) {
      std::string token = bitmap ? (sample == 0 ? "1" : "0") : std::to_string(sample);
      const std::size_t gap = !bitmap && line != 0 ? 1 : 0;
      if (line + gap + token.size() > 70) {
        length += 1, line = 0;  // a newline
      } else {
        length += gap, line += gap;
      }
      length += token.size(), line += token.size();
      tokens.push_back(std::move(token));
    }
    ends.push_back(length);
  }
  return tokens;
}

// The tokens of a plain raster, failing the test on a line over 70 characters or a byte that is
// neither a digit nor white space.
std::vector<std::string> tokens_of(const std::string& text, bool bitmap) {
  std::vector<std::string> tokens;
  std::size_t line = 0;
  for (const char c : text) {
    if (c == '\n') {
      line = 0;
      tokens.emplace_back();
      continue;
    }
    EXPECT_LE(++line, 70u) << "a line too long";
    if (c == ' ') {
      tokens.emplace_back();
    } else if (c >= '0' && c <= '9') {
      if (bitmap || tokens.empty()) tokens.emplace_back();
      tokens.back() += c;
    } else {
      ADD_FAILURE() << "a stray byte " << static_cast<int>(static_cast<unsigned char>(c));
      return {};
    }
  }
  std::vector<std::string> samples;  // blanks and newlines only separate
  for (std::string& t : tokens)
    if (!t.empty()) samples.push_back(std::move(t));
  return samples;
}

TEST(Kovrin, PlainRowsOfEveryWidthThatFillsTheTextBufferComeOutWhole) {
  // Plain text is packed in 16 KiB chunks: rows whose text ends within two bytes of one, two or
  // three full chunks, and the widest row, for bitmaps and for pixmaps of one- and
  // three-digit samples.
  constexpr std::size_t CHUNK = 16384, WIDEST = 32767;
  struct plain_kind {
    const char* what;
    int format, maxval;
  };
  for (const plain_kind kind :
       {plain_kind{"P1", PBM_FORMAT, 1}, plain_kind{"P3 maxval 3", PPM_FORMAT, 3},
        plain_kind{"P3 maxval 255", PPM_FORMAT, 255}}) {
    const bool bitmap = kind.format == PBM_FORMAT;
    pixel_row row(WIDEST);
    for (std::size_t x = 0; x < WIDEST; ++x) {
      const auto v = [&](std::size_t salt) {
        return static_cast<std::uint32_t>((x * 7 + salt * 3 + x / 5) % (kind.maxval + 1u));
      };
      row[x] = pixel{v(0), v(1), v(2)};
    }
    std::vector<std::size_t> ends;
    const std::vector<std::string> all = reference_tokens(row, bitmap, ends);
    std::vector<std::size_t> widths{WIDEST};
    for (std::size_t w = 1; w <= WIDEST; ++w) {
      const std::size_t text = ends[w - 1] + 1;  // with the row's newline
      for (std::size_t k = 1; k <= 3; ++k)
        if (text + 2 >= k * CHUNK && text <= k * CHUNK + 2) widths.push_back(w);
    }
    ASSERT_GE(widths.size(), 4u) << kind.what;  // the widest and one for each chunk count
    for (const std::size_t width : widths) {
      const std::string text = written([&](std::FILE* out) {
        pnm_writepnmrow(out, row, static_cast<int>(width), kind.maxval, kind.format, 1);
      });
      const std::size_t per_pixel = bitmap ? 1 : 3;
      const std::vector<std::string> expected(
          all.begin(), all.begin() + static_cast<std::ptrdiff_t>(width * per_pixel));
      EXPECT_EQ(tokens_of(text, bitmap), expected) << kind.what << ", width " << width;
      EXPECT_EQ(text.size(), ends[width - 1] + 1) << kind.what << ", width " << width;
      EXPECT_EQ(text.back(), '\n') << kind.what << ", width " << width;
    }
  }
}

}  // namespace
