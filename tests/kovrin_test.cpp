// The support library: option handling, keyword matching, big-endian reads, rows and the
// PNM writers in their raw and plain forms.
#include "kovrin/kovrin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <new>

#include "fixture.hpp"
#include "kovrin/pack.hpp"
#include "kovrin/tasks.hpp"

namespace {

constexpr pm_program PROGRAM{"gemconv",           "9.9",
                             "[-x] [file]",       "[-x] [-plain] [file]",
                             "  -x  an option\n", "Common forms:\n  gemconv -x file\n"};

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
    EXPECT_EQ(exit.message, "x 5");
    EXPECT_EQ(pm_exitline(exit), "gemconv: x 5");
  }
  after_init({"./tools/conv", "-PLAIN"});
  try {
    pm_usage("[-x]");
  } catch (const pm_exit& exit) {
    EXPECT_EQ(pm_exitline(exit), "usage: conv [-x]");
    EXPECT_EQ(exit.status, 1);
  }
  EXPECT_EQ(written([](std::FILE* out) { pnm_writepnminit(out, 1, 1, 3, PBM_FORMAT, false); }),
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
      EXPECT_EQ(pm_exitline(exit), std::string("usage: ") + c.name + " [-x]") << c.argv0;
    }
  }
}

TEST(Kovrin, WithoutANameInArgvZeroMessagesNameTheProgram) {
  std::vector<std::string> words{""};
  std::vector<char*> argv = argv_of(words);
  for (int argc : {1, 0}) {  // an empty argv[0], and no arguments at all
    pnm_init(&argc, argv.data(), PROGRAM);
    try {
      pm_error("EOF / read error");
    } catch (const pm_exit& exit) {
      EXPECT_EQ(pm_exitline(exit), "gemconv: EOF / read error") << argc;
    }
    try {
      pm_usage("[-x]");
    } catch (const pm_exit& exit) {
      EXPECT_EQ(pm_exitline(exit), "usage: gemconv [-x]") << argc;
    }
  }
}

TEST(Kovrin, HelpAndVersionPrintAndEndTheRunWithStatusZero) {
  for (const auto& [option, expected] :
       {std::pair{"--help",
                  "Common forms:\n  gemconv -x file\nusage: gemconv [-x] [-plain] [file]\n"
                  "  -x  an option\n"},
        std::pair{"-h",
                  "Common forms:\n  gemconv -x file\nusage: gemconv [-x] [-plain] [file]\n"
                  "  -x  an option\n"},
        std::pair{"--version", "gemconv 9.9\n"}}) {
    testing::internal::CaptureStdout();
    try {
      after_init({"gemconv", "-bad", option, "--help"});
      ADD_FAILURE() << option << " returned";
    } catch (const pm_exit& exit) {
      EXPECT_EQ(exit.status, 0);
      EXPECT_EQ(pm_exitline(exit), "");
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

TEST(Kovrin, RawRowsWithASampleOverMaxvalFailWhereverItLies) {
  // Rows of every length to 20 bytes, each sample at maxval but one over it (by one, or 255),
  // at every place: the rows are checked several bytes at a time, then byte by byte at their
  // end.
  const std::pair<int, int> cases[] = {{1, 2},     {1, 255},   {3, 4},     {3, 255},
                                       {100, 101}, {126, 127}, {127, 128}, {127, 255},
                                       {128, 129}, {200, 255}, {254, 255}};
  for (const auto& [maxval, over] : cases) {
    for (std::size_t length = 1; length <= 20; ++length) {
      for (std::size_t bad = 0; bad <= length; ++bad) {  // length: none over
        bytes file = {'P', '5', ' '};
        for (const char c : std::to_string(length) + " 1 " + std::to_string(maxval) + "\n")
          file.push_back(static_cast<std::uint8_t>(c));
        bytes row(length, static_cast<std::uint8_t>(maxval));
        if (bad < length) row[bad] = static_cast<std::uint8_t>(over);
        file.insert(file.end(), row.begin(), row.end());
        pm_input input = pm_wrapinput(stream_of(file));
        const pnm_info info = pnm_readpnminit(input);
        bytes got(length);
        try {
          pnm_readrawrow(input, info, got);
          EXPECT_EQ(bad, length) << "maxval " << maxval << ", " << length << " bytes";
          EXPECT_EQ(got, row);
        } catch (const pm_exit& exit) {
          EXPECT_LT(bad, length) << "maxval " << maxval << ", " << length << " bytes";
          EXPECT_EQ(exit.message, "sample over maxval " + std::to_string(maxval));
        }
        pm_close(input);
      }
    }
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
      const std::string prefix = std::string(shown) + ": ";
      EXPECT_EQ(exit.message.substr(0, prefix.size()), prefix);
      EXPECT_EQ(exit.message.find_first_of("\n\r\x1b"), std::string::npos) << exit.message;
      EXPECT_EQ(exit.status, 1);
    }
  }
  try {
    pm_openr("/nonexistent/x.img");
  } catch (const pm_exit& exit) {
    EXPECT_EQ(exit.message, "/nonexistent/x.img: No such file or directory");
  }
  EXPECT_EQ(pm_openr("-").file, stdin);
}

TEST(Kovrin, AllocRowFailsWithOutOfMemory) {
  EXPECT_EQ(pm_allocrow(5).size(), 5u);
  try {
    pm_allocrow(SIZE_MAX / 4);
    ADD_FAILURE() << "allocated";
  } catch (const pm_exit& exit) {
    EXPECT_EQ(exit.message, "out of memory");
  }
}

TEST(Kovrin, RunTwoRunsBothHalvesAndRethrowsTheFirstHalfsFailure) {
  for (const bool threads : {true, false}) {
    // Both halves run, on one thread or two; on one, the first and then the second.
    std::vector<int> order;
    std::mutex guard;
    const auto mark = [&](int half) {
      const std::lock_guard<std::mutex> held(guard);
      order.push_back(half);
    };
    pm_runtwo([&] { mark(1); }, [&] { mark(2); }, threads);
    std::sort(order.begin() + (threads ? 0 : 2), order.end());
    EXPECT_EQ(order, (std::vector<int>{1, 2})) << threads;
    // What a half throws comes out here, the first half's before the second's, and only once
    // both have ended.
    bool second_ended = false;
    const struct {
      bool first_fails, second_fails;
      const char* expected;
    } cases[] = {{true, true, "first"}, {true, false, "first"}, {false, true, "second"}};
    for (const auto& c : cases) {
      second_ended = false;
      try {
        pm_runtwo(
            [&] {
              if (c.first_fails) throw std::bad_alloc();
            },
            [&] {
              second_ended = true;
              if (c.second_fails) pm_error("second");
            },
            threads);
        ADD_FAILURE() << "nothing thrown";
      } catch (const std::bad_alloc&) {
        EXPECT_STREQ(c.expected, "first") << threads;
      } catch (const pm_exit& exit) {
        EXPECT_EQ(exit.message, c.expected) << threads;
      }
      EXPECT_TRUE(second_ended) << threads;
    }
  }
}

// Eleven pixels, in a pattern that makes every byte of P4 differ; as a bitmap row, with the
// pad bits of its last byte set (they must come out 0), and as pixmap samples.
const bytes ELEVEN_BITS = {0xB2, 0x5F};  // 10110010 010, then pad
pixel_row eleven_pixels() {
  pixel_row row(11);
  for (std::size_t i = 0; i < 11; ++i) {
    const bool black = (ELEVEN_BITS[i / 8] >> (7 - i % 8) & 1) != 0;
    row[i] = pixel{static_cast<std::uint32_t>(i % 4), 3, black ? 0u : 1u};
  }
  return row;
}

TEST(Kovrin, RawWritersPackRowsAndZeroThePadBits) {
  EXPECT_EQ(written([&](std::FILE* out) {
              pnm_writepnminit(out, 11, 3, 3, PBM_FORMAT, false);
              pnm_writepbmrow(out, ELEVEN_BITS, 11, false);
              pnm_writepbmrow(out, ELEVEN_BITS, 3, false);
              pnm_writepbmrow(out, ELEVEN_BITS, 16, false);
            }),
            std::string("P4\n11 3\n\xB2\x40\xA0\xB2\x5F", 13));
  const pixel_row row = eleven_pixels();
  std::string p6 = "P6\n2 1\n3\n";
  p6 += std::string("\x00\x03\x00\x01\x03\x01", 6);
  EXPECT_EQ(written([&](std::FILE* out) {
              pnm_writepnminit(out, 2, 1, 3, PPM_FORMAT, false);
              pnm_writeppmrow(out, row, 2, false);
            }),
            p6);
}

TEST(Kovrin, RawPixmapRowsLongerThanOneChunkComeOutWhole) {
  pixel_row row(40000, pixel{1, 2, 0});
  row.back() = pixel{3, 3, 3};
  const std::string p6 = written([&](std::FILE* out) { pnm_writeppmrow(out, row, 40000, false); });
  ASSERT_EQ(p6.size(), 120000u);
  EXPECT_EQ(p6.substr(0, 3), std::string("\x01\x02\x00", 3));
  EXPECT_EQ(p6.substr(p6.size() - 6), std::string("\x01\x02\x00\x03\x03\x03", 6));
}

TEST(Kovrin, VectorAndScalarPackingAgreeOnEveryLengthAndSample) {
  // Lengths around the sixteen-pixel blocks; samples small, at the byte edge and huge.
  const std::uint32_t samples[] = {0, 1, 3, 255, 256, 0x8000, 0x80000000u, 0xFFFFFFFFu};
  std::uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (std::size_t length = 0; length <= 70; ++length) {
    pixel_row row(length);
    for (pixel& p : row) p = {samples[next() >> 29], samples[next() >> 29], samples[next() >> 29]};
    std::vector<std::uint8_t> fast(3 * length + 1, 0xAA), slow = fast;
    pack_pixmap_bytes(row, fast.data());
    pack_pixmap_bytes_scalar(row, slow.data());
    EXPECT_EQ(fast, slow) << "pixmap, " << length << " pixels";
  }
}

TEST(Kovrin, PlainWritersKeepLinesWithinSeventyCharacters) {
  EXPECT_EQ(written([&](std::FILE* out) {
              pnm_writepnminit(out, 11, 1, 3, PBM_FORMAT, true);
              pnm_writepbmrow(out, ELEVEN_BITS, 11, true);
            }),
            "P1\n11 1\n10110010010\n");
  const pixel_row row = eleven_pixels();
  EXPECT_EQ(written([&](std::FILE* out) {
              pnm_writepnminit(out, 2, 1, 3, PPM_FORMAT, true);
              pnm_writeppmrow(out, row, 2, true);
            }),
            "P3\n2 1\n3\n0 3 0 1 3 1\n");
}

// The plain text of a row of `count` equal tokens: `per_line` to a line (the most that fit in
// 70 characters, counted by hand), blank-separated in a pixmap, the row's newline last.
std::string uniform_plain(const std::string& token, std::size_t count, std::size_t per_line,
                          bool separated) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (separated && i % per_line != 0) text += ' ';
    text += token;
    if (i % per_line == per_line - 1 || i == count - 1) text += '\n';
  }
  return text;
}

TEST(Kovrin, PlainRowsThatFillTheTextBufferComeOutWhole) {
  // Plain text goes out in 16 KiB chunks: rows whose text ends next to one, two or three full
  // chunks, and the widest row, for bitmaps and for pixmaps of one- and three-digit samples.
  constexpr std::size_t CHUNK = 16384, WIDEST = 32767;
  struct plain_kind {
    const char* what;
    bool bitmap;
    std::uint32_t sample;
    std::string token;
    std::size_t per_line;  // "1" x 70; "3 " x 35 less the last blank is 69; "255 " x 17, 67
  };
  const plain_kind kinds[] = {{"P1", true, 0, "1", 70},
                              {"P3 maxval 3", false, 3, "3", 35},
                              {"P3 maxval 255", false, 255, "255", 17}};
  for (const plain_kind& kind : kinds) {
    const bytes black((WIDEST + 7) / 8, 0xFF);
    const pixel_row row(WIDEST, pixel{kind.sample, kind.sample, kind.sample});
    const std::size_t tokens_per_pixel = kind.bitmap ? 1 : 3;
    // A pixmap token takes its digits and a blank or newline; a bitmap line, a newline more.
    const auto text_size = [&](std::size_t width) {
      const std::size_t tokens = width * tokens_per_pixel;
      if (!kind.bitmap) return tokens * (kind.token.size() + 1);
      return tokens + (tokens + kind.per_line - 1) / kind.per_line;
    };
    std::vector<std::size_t> widths{WIDEST};
    for (std::size_t k = 1; k <= 3; ++k) {
      std::size_t w = 1;
      while (w < WIDEST && text_size(w) < k * CHUNK) ++w;  // the first row to reach k chunks
      if (w + 1 <= WIDEST) widths.insert(widths.end(), {w - 1, w, w + 1});
    }
    ASSERT_GE(widths.size(), 4u) << kind.what;
    for (const std::size_t width : widths) {
      const std::string text = written([&](std::FILE* out) {
        if (kind.bitmap) {
          pnm_writepbmrow(out, black, static_cast<int>(width), true);
        } else {
          pnm_writeppmrow(out, row, static_cast<int>(width), true);
        }
      });
      EXPECT_EQ(text,
                uniform_plain(kind.token, width * tokens_per_pixel, kind.per_line, !kind.bitmap))
          << kind.what << ", width " << width;
    }
  }
}

// A row's PNM bytes spelt by the plainest rules, to check the kept rows against: raw bits with
// the pad bits clear, raw samples as they are, P1 digits 70 to a line, P3 samples joined by a
// blank where the line stays within 70 characters and by a newline where it would not.
std::string reference_row(const bytes& row, std::size_t width, bool bitmap, bool plain) {
  std::string text;
  if (bitmap && !plain) {
    for (std::size_t b = 0; b < (width + 7) / 8; ++b) {
      const unsigned shown = width - 8 * b >= 8 ? 0xFF : 0xFF00u >> (width - 8 * b) & 0xFF;
      text += static_cast<char>(row[b] & shown);
    }
  } else if (bitmap) {
    for (std::size_t x = 0; x < width; ++x) {
      text += (row[x / 8] >> (7 - x % 8) & 1) != 0 ? '1' : '0';
      if (x % 70 == 69 || x == width - 1) text += '\n';
    }
  } else if (!plain) {
    text.assign(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(3 * width));
  } else if (width > 0) {
    std::size_t line = 0;
    for (std::size_t i = 0; i < 3 * width; ++i) {
      const std::string token = std::to_string(row[i]);
      if (line == 0) {
        line = token.size();
      } else if (line + 1 + token.size() > 70) {
        text += '\n';
        line = token.size();
      } else {
        text += ' ';
        line += 1 + token.size();
      }
      text += token;
    }
    text += '\n';
  }
  return text;
}

TEST(Kovrin, KeptRowsGiveTheBytesOfEachRowWrittenInTurn) {
  // Widths about a P1 line, a P3 line of one- and three-digit samples, a byte, the 16 KiB P3
  // chunk and the 64 KiB buffer (a P3 row of 5462 three-digit pixels passes it), and the widest
  // row; rows kept once, a few times and thousands of times, so that the buffer fills inside a
  // row, between rows and between copies, and a row's copies are copied from the buffer.
  const std::size_t widths[] = {0, 1, 7, 8, 9, 23, 24, 69, 70, 71, 561, 5461, 5462, 32767};
  const std::uint32_t copies[] = {1, 2, 5, 3000};
  std::uint32_t seed = 99;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (const bool bitmap : {true, false}) {
    for (const bool plain : {false, true}) {
      for (const std::size_t width : widths) {
        // Samples of one, two and three digits, runs of 255 among them; bits at random.
        std::vector<bytes> rows(3, bytes(3 * width + 1));
        for (bytes& row : rows) {
          for (std::uint8_t& b : row)
            b = (next() >> 28) < 3 ? 255 : static_cast<std::uint8_t>(next() >> 24);
        }
        std::string expected;
        const std::string text = written([&](std::FILE* out) {
          pnm_rows kept;
          pnm_startrows(kept, out, static_cast<int>(width), plain);
          for (std::size_t r = 0; r < rows.size(); ++r) {
            // Thousands of copies of the narrow rows only: the widest would take gigabytes.
            const std::uint32_t times =
                std::min(copies[(r + width) % std::size(copies)], width <= 100 ? 3000u : 5u);
            if (bitmap) {
              pnm_putpbmrow(kept, rows[r], times);
            } else {
              pnm_putppmsamples(kept, rows[r], times);
            }
            for (std::uint32_t t = 0; t < times; ++t) {
              expected += reference_row(rows[r], width, bitmap, plain);
            }
          }
          pnm_flushrows(kept);
        });
        ASSERT_EQ(text.size(), expected.size())
            << (bitmap ? "bitmap" : "pixmap") << (plain ? ", plain" : ", raw") << ", width "
            << width;
        EXPECT_TRUE(text == expected) << (bitmap ? "bitmap" : "pixmap")
                                      << (plain ? ", plain" : ", raw") << ", width " << width;
      }
    }
  }
}

}  // namespace
