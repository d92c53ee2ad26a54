// The installed-style binary from a shell: files, standard input, exact standard error,
// exit status, output that cannot be written, and standard input that does not block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "damaged_files.hpp"
#include "fixture.hpp"
#include "png/png_writer.hpp"

namespace {

namespace fs = std::filesystem;

struct shell_result {
  int status;
  std::string out, err;
};

class Cli : public testing::Test {
 protected:
  void SetUp() override {
    dir =
        fs::temp_directory_path() / ("gemconv_cli_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path file(const std::string& name, const bytes& content) {
    write_file(dir / name, content);
    return dir / name;
  }

  // Runs `gemconv <args>` through the shell, in the test's folder.
  shell_result run(const std::string& args, const std::string& redirect_out = "> out") {
    const std::string command =
        "cd '" + dir.string() + "' && " GEMCONV_COMMAND " " + args + " " + redirect_out + " 2> err";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "out"), read_file(dir / "err")};
  }

  fs::path dir;
};

const std::string BITMAP_OUT = "P4\n8 2\n\xF0\x0F";

bytes bitmap() {
  return header(1, 8, 2).bits({0xF0}).bits({0x0F}).data;
}

TEST_F(Cli, ReadsANamedFileStandardInputOrDash) {
  file("a.img", bitmap());
  for (const std::string args : {"a.img", "< a.img", "- < a.img", "-d a.img 2>/dev/null"}) {
    const shell_result r = run(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out, BITMAP_OUT) << args;
  }
  EXPECT_EQ(run("a.img").err, "");
}

TEST_F(Cli, FailuresGiveOneLineAndStatusOne) {
  file("a.img", bitmap());
  file("bad.img", header(1, 8, 2).bits({0xF0}).solid(0x02).data);
  struct failure_case {
    std::string args, err, out;
  };
  const failure_case cases[] = {
      {"a.img -debug", "usage: gemconv [-debug] [gem IMG file]\n", ""},
      {"a.img a.img", "usage: gemconv [-debug] [gem IMG file]\n", ""},
      {"missing.img a.img", "gemconv: missing.img: No such file or directory\n", ""},
      {"bad.img", "gemconv: bad solid run repeat count\n", "P4\n8 2\n\xF0"},
      {"< /dev/null", "gemconv: EOF / read error\n", ""},
  };
  for (const failure_case& c : cases) {
    const shell_result r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
}

TEST_F(Cli, HelpAndVersion) {
  const shell_result help = run("-x --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.substr(0, help.out.find('\n') + 1),
            "usage: gemconv [-debug] [-palette] [-plain | -png] [-square] [gem IMG file]\n");
  EXPECT_NE(help.out.find("  -png "), std::string::npos);
  EXPECT_NE(help.out.find("  -square "), std::string::npos);
  EXPECT_EQ(help.err, "");
  const shell_result version = run("--version");
  EXPECT_EQ(version.out, "gemconv " GEMCONV_VERSION "\n");
}

TEST_F(Cli, OutputThatCannotBeWrittenIsAnError) {
  file("a.img", bitmap());
  const shell_result r = run("a.img", "> /dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "gemconv: write error: No space left on device\n");
  if (png_available()) {
    const shell_result png = run("-png a.img", "> /dev/full");
    EXPECT_EQ(png.status, 1);
    EXPECT_EQ(png.err, "gemconv: write error: No space left on device\n");
  }
  // Help to a full device is no success either.
  EXPECT_EQ(run("--help", "> /dev/full").status, 1);
}

TEST_F(Cli, AClosedPipeEndsTheRunQuietly) {
  // 255 rows of 8000 colour pixels from one repeated line: far more than a pipe holds.
  gem big = header(4, 8000, 255).repeat(255);
  for (int plane = 0; plane < 4; ++plane) {
    for (int run = 0; run < 7; ++run) big.solid(0xFF);
    big.solid(0x80 | (1000 - 7 * 127));
  }
  file("big.img", big.data);
  for (const std::string signal_setting : {"", "trap '' PIPE"}) {
    std::ofstream(dir / "pipe.sh") << signal_setting << "\n" GEMCONV_COMMAND
                                   << " big.img 2> err | head -c 100 > out\n"
                                      "echo ${PIPESTATUS[0]} > status\n";
    ASSERT_EQ(std::system(("cd '" + dir.string() + "' && bash pipe.sh").c_str()), 0);
    EXPECT_EQ(read_file(dir / "out").size(), 100u);
    EXPECT_EQ(read_file(dir / "err"), "") << signal_setting;
    // Ended by SIGPIPE (128 + 13), or where it is ignored, a quiet status 1: never a crash.
    EXPECT_EQ(read_file(dir / "status"), signal_setting.empty() ? "141\n" : "1\n")
        << signal_setting;
  }
}

TEST_F(Cli, StandardInputThatDoesNotBlockIsWaitedOn) {
  // Thirty colour rows of noise, fed slowly through a pipe whose read end does not block.
  gem g = header(4, 256, 30);
  std::uint32_t seed = 1;
  for (int line = 0; line < 30 * 4; ++line) {
    g.raw({0x80, 32});
    for (int i = 0; i < 32; ++i)
      g.raw({static_cast<int>((seed = seed * 1103515245u + 12345u) >> 24)});
  }
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
  std::signal(SIGPIPE, SIG_IGN);  // a run that gives up early must fail the test, not end it
  std::thread feeder([&] {
    for (std::size_t at = 0; at < g.data.size(); at += 100) {
      const std::size_t n = std::min<std::size_t>(100, g.data.size() - at);
      if (::write(ends[1], g.data.data() + at, n) != static_cast<ssize_t>(n)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(ends[1]);
  });
  const run_result piped = convert_stream(::fdopen(ends[0], "rb"));
  feeder.join();
  const run_result whole = convert(g.data);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, whole.out);
  EXPECT_EQ(whole.out.size(), 12u + 30 * 256 * 3);
}

}  // namespace

// -info over a folder and named files: one exact line each, in the walk's order.
TEST_F(Cli, InfoWithSquareGivesTheSizeEachReadingWrites) {
  gem tall = header(1, 8, 2);
  tall.data[8] = 0;  // pixels 42 microns wide and 85 tall: every row twice
  tall.data[9] = 42;
  file("tall.img", tall.bits({0xF0}).bits({0x0F}).data);
  file("square.img", bitmap());
  if (!png_available()) GTEST_SKIP() << "the -png column differs without PNG output";
  const shell_result r = run("-info -square tall.img square.img");
  EXPECT_EQ(r.out,
            "tall.img: GEM image, version 1, header 8 words, 1 plane, 8 x 2, pixels 42 x 85 um "
            "(604.8 x 298.8 dpi), pattern length 1, no palette; gemconv: PBM of 8 x 4, -palette: "
            "PBM of 8 x 4, -png: PNG 1-bit grey of 8 x 4; ok\n"
            "square.img: GEM image, version 1, header 8 words, 1 plane, 8 x 2, pixels 85 x 85 um "
            "(298.8 x 298.8 dpi), pattern length 1, no palette; gemconv: PBM, -palette: PBM, "
            "-png: PNG 1-bit grey; ok\n");
  EXPECT_EQ(r.status, 0);
  // Without -square the same file is described as written without repeats.
  EXPECT_EQ(run("-info tall.img").out.find(" of 8 x 4"), std::string::npos);
}

TEST_F(Cli, InfoDescribesEveryFile) {
  fs::create_directories(dir / "in" / "sub");
  file("in/a.img", bitmap());
  gem unsized = header(4, 16, 1);
  unsized.data[8] = unsized.data[9] = 0;  // no pixel width
  full_line(unsized, 4, 16);
  file("in/b.img", unsized.data);
  std::vector<int> palette(3 * 256, 500);
  gem eight_planes = ximg_header(8, 8, 1, palette);
  file("in/c.img", full_line(eight_planes, 8, 8).data);
  gem other_model = ximg_header(1, 8, 1, {0, 0, 0, 1000, 1000, 1000}).solid(0x81);
  other_model.data[21] = 1;  // colour model 1
  file("in/d.img", other_model.data);
  file("in/e.img", {'P', '4', '\n', '8', ' ', '1', '\n', 0});
  file("in/sub/f.IMG", lines(1, 8, 2, 1).solid(0x82).data);
  file("in/sub/g.txt", bitmap());
  // True colour, 2 x 2: the 11-word XIMG header of no palette, each line 3 x 8 bytes.
  std::vector<std::uint8_t> rgb = {0,  1, 0, 11, 0, 24,  0,   3,   0,   85, 0,
                                   85, 0, 2, 0,  2, 'X', 'I', 'M', 'G', 0,  0};
  for (int line = 0; line < 2; ++line) {
    rgb.insert(rgb.end(), {0x80, 24});
    rgb.insert(rgb.end(), 24, static_cast<std::uint8_t>(40 + line));
  }
  file("in/t.img", rgb);
  const std::string tail = "gemconv: PBM, -palette: PBM, -png: PNG 1-bit grey; ";
  const std::string expected =
      "in/a.img: GEM image, version 1, header 8 words, 1 plane, 8 x 2, pixels 85 x 85 um "
      "(298.8 x 298.8 dpi), pattern length 1, no palette; " +
      tail +
      "ok\n"
      "in/b.img: GEM image, version 1, header 8 words, 4 planes, 16 x 1, pixels 0 x 85 um "
      "(- x 298.8 dpi), pattern length 1, no palette; gemconv: PPM maxval 3, -palette: PPM "
      "maxval 3, -png: PNG 4-bit palette; ok\n"
      "in/c.img: XIMG, version 1, header 779 words, 8 planes, 8 x 1, pixels 85 x 85 um "
      "(298.8 x 298.8 dpi), pattern length 1, palette RGB 256 entries; gemconv: fails (This "
      "program only supports IMGs with 1 or 4 planes), -palette: PPM maxval 255, -png: PNG "
      "8-bit palette; ok\n"
      "in/d.img: XIMG, version 1, header 17 words, 1 plane, 8 x 1, pixels 85 x 85 um "
      "(298.8 x 298.8 dpi), pattern length 1, palette model 1; gemconv: PBM, -palette: fails "
      "(unsupported XIMG colour model (1)), -png: fails (unsupported XIMG colour model (1)); ok\n"
      "in/e.img: not a GEM image: unknown version number (20532)\n"
      "in/sub/f.IMG: GEM image, version 1, header 8 words, 1 plane, 8 x 2, pixels 85 x 85 um "
      "(298.8 x 298.8 dpi), pattern length 1, no palette; " +
      tail +
      "1 record clipped at a line end\n"
      "in/t.img: XIMG (true colour, lines rounded to 8), version 1, header 11 words, 24 planes, "
      "2 x 2, pixels 85 x 85 um "
      "(298.8 x 298.8 dpi), pattern length 3, palette RGB, no entries; gemconv: fails (This "
      "program only supports IMGs with 1 or 4 planes), -palette: PPM maxval 255, -png: PNG "
      "8-bit RGB; ok\n"
      "missing.img: No such file or directory\n";
  if (!png_available()) GTEST_SKIP() << "the -png column differs without PNG output";
  const shell_result r = run("-info in missing.img");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  for (const std::string args : {"-info in/a.img", "-i - < in/a.img", "-i -palette < in/a.img"}) {
    const shell_result one = run(args);
    EXPECT_EQ(one.status, 0) << args;
    const std::string name = args == "-info in/a.img" ? "in/a.img" : "-";
    EXPECT_EQ(one.out, name + expected.substr(8, expected.find('\n') - 7)) << args;
  }
  for (const std::string args :
       {"-info -png a", "-info -plain a", "-json -outdir o a", "-info -d a"}) {
    const shell_result refused = run(args);
    EXPECT_EQ(refused.status, 1) << args;
    EXPECT_EQ(refused.err, "usage: gemconv [-debug] [gem IMG file]\n") << args;
  }
}

// What -info says of every damaged file is what the stored reading's conversion says: the same
// message, the rows it wrote, and for a file cut short the byte it ran out at. Where it clips a
// record past its line (the classic reading's failures), it says how many; a GEM header that no
// reading takes keeps its facts, and the stored reading's refusal.
TEST_F(Cli, InfoGivesTheConversionsMessageAndRows) {
  const std::map<std::string, damaged_file> stored = {
      {"0 planes", {"", {}, "illegal number of planes (0)", NO_OUTPUT}},
      {"solid run too long on line 2", {"", {}, "1 record clipped at a line end", 2}},
      {"bit string too long", {"", {}, "end of file reached", 0}},
      {"pattern run too long", {"", {}, "1 record clipped at a line end", 1}},
  };
  for (damaged_file damaged : damaged_files()) {
    const auto other = stored.find(damaged.name);
    if (other != stored.end()) {
      damaged.message = other->second.message;
      damaged.rows = other->second.rows;
    }
    file("d.img", damaged.content);
    const shell_result r = run("-info d.img");
    const std::string& line = r.out;
    const bool clipped = damaged.message.ends_with(" clipped at a line end");
    EXPECT_EQ(r.status, damaged.message.empty() || clipped ? 0 : 1) << damaged.name;
    if (damaged.rows == NO_OUTPUT) {
      if (damaged.content.size() >= 16 && damaged.content[0] == 0 && damaged.content[1] == 1) {
        // A GEM header: its facts, then what stopped the reading at its start.
        EXPECT_TRUE(line.starts_with("d.img: GEM image, version 1, header 8 words, "))
            << damaged.name << ": " << line;
        EXPECT_TRUE(line.ends_with("; " + damaged.message + " at row 0, byte 16\n"))
            << damaged.name << ": " << line;
      } else {
        EXPECT_EQ(line, "d.img: not a GEM image: " + damaged.message + "\n") << damaged.name;
      }
      continue;
    }
    if (clipped) {
      EXPECT_TRUE(line.ends_with("; " + damaged.message + "\n")) << damaged.name << ": " << line;
      continue;
    }
    const std::string rows = "\"row\": " + std::to_string(damaged.rows) + ", ";
    EXPECT_NE(run("-json d.img").out.find(rows), std::string::npos) << damaged.name;
    if (damaged.message.empty()) {
      EXPECT_TRUE(line.ends_with("; ok\n")) << damaged.name << ": " << line;
    } else {
      const std::string stop =
          "; " + damaged.message + " at row " + std::to_string(damaged.rows) + ", byte ";
      const std::size_t at = line.find(stop);
      ASSERT_NE(at, std::string::npos) << damaged.name << ": " << line;
      const std::string offset = line.substr(at + stop.size());
      if (damaged.message == "end of file reached") {
        EXPECT_EQ(offset, std::to_string(damaged.content.size()) + "\n") << damaged.name;
      }
    }
  }
}

// -json gives one object a line that a JSON parser takes, file names of any bytes included.
TEST_F(Cli, InfoJsonParses) {
  file("q\"uo\\te.img", bitmap());
  file("new\nline\x01.img", lines(1, 8, 2, 1).solid(0x82).data);
  file("bad\xff\xc3.img", {'n', 'o'});
  file("caf\xc3\xa9.img", ximg_header(1, 8, 1, {0, 0, 0, 1000, 1000, 1000}).solid(0x81).data);
  const std::string check =
      "/usr/bin/python3 -c 'import json, sys\n"
      "for line in sys.stdin.buffer.read().decode().splitlines():\n"
      "    o = json.loads(line)\n"
      "    print(o[\"file\"].encode(\"unicode_escape\").decode(), o.get(\"kind\"), o[\"ok\"],\n"
      "          o[\"message\"], o.get(\"row\"), o.get(\"offset\"), o.get(\"dpi_x\"),\n"
      "          o.get(\"palette_model\"), o.get(\"palette_entries\"), o.get(\"gemconv\"))'";
  const shell_result r = run("-json *.img missing", "| " + check + " > out");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "bad\\\\xff\\\\xc3.img not a GEM image False unknown version number (28271) None "
            "None None None None None\n"
            "caf\\xe9.img XIMG True None 1 35 298.8 RGB 2 {'writes': 'PBM'}\n"
            "new\\nline\\x01.img GEM image True None 2 18 298.8 None 0 {'writes': 'PBM'}\n"
            "q\"uo\\\\te.img GEM image True None 2 22 298.8 None 0 {'writes': 'PBM'}\n"
            "missing None False No such file or directory None None None None None None\n");
}

// -json tells apart what looks alike: a name of a byte that is not UTF-8 from a name holding the
// text of its escape (the first also gives its bytes), a colour model of 0xFFFF from none, and a
// picture of no pixels, which PNG cannot hold, from one it can.
TEST_F(Cli, InfoJsonTellsApartWhatLooksAlike) {
  if (!png_available()) GTEST_SKIP() << "the png field differs without PNG output";
  file("\xff.img", bitmap());
  file("\\xff.img", bitmap());
  gem model = ximg_header(1, 8, 1, {0, 0, 0, 1000, 1000, 1000});
  model.data[20] = model.data[21] = 0xFF;  // word 10
  file("model.img", model.solid(0x81).data);
  file("empty.img", header(1, 0, 5).data);
  const std::string check =
      "/usr/bin/python3 -c 'import json, sys, base64\n"
      "for line in sys.stdin.buffer.read().decode().splitlines():\n"
      "    o = json.loads(line)\n"
      "    raw = o.get(\"file_bytes\")\n"
      "    print(o[\"file\"], raw and base64.b64decode(raw), o.get(\"palette_model\"), "
      "o[\"png\"])'";
  const shell_result r = run("-json \"$(printf '\\377.img')\" '\\xff.img' model.img empty.img",
                             "| " + check + " > out");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "\\xff.img b'\\xff.img' None {'writes': 'PNG 1-bit grey'}\n"
            "\\xff.img None None {'writes': 'PNG 1-bit grey'}\n"
            "model.img None 65535 {'fails': 'unsupported XIMG colour model (-1)'}\n"
            "empty.img None None {'fails': 'PNG cannot hold an empty image (0 x 5)'}\n");
}

// -info and -json close the standard input they read, as a conversion does: run in one process
// many times over under a low descriptor limit (ulimit -n 32), every run gives its lines, and
// each run's input descriptor is closed when it returns.
TEST_F(Cli, ReportsCloseTheirStandardInputRunAfterRun) {
  const fs::path input = file("a.img", bitmap());
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  low.rlim_cur = std::min<rlim_t>(32, before.rlim_cur);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int run = 0; run < 100 && !HasFailure(); ++run) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-info"}, {"-json"}, {"-json", "-", "-"}}) {
      std::FILE* const in = std::fopen(input.c_str(), "rb");
      if (in == nullptr) {
        ADD_FAILURE() << "no descriptor left at run " << run;
        break;
      }
      const int descriptor = ::fileno(in);
      const run_result r = convert_stream(in, args);
      // "-" twice: the second reads on from the end of the first, an empty file.
      EXPECT_EQ(r.status, args.size() == 1 ? 0 : 1) << args[0] << " " << run << ": " << r.err;
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), args.size() == 1 ? 1 : 2);
      EXPECT_EQ(r.out.substr(0, 2), args[0] == "-info" ? "-:" : "{\"") << args[0] << " " << run;
      EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1) << args[0] << " left its input open";
    }
  }
  ::setrlimit(RLIMIT_NOFILE, &before);
}
