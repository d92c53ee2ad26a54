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
#include <numeric>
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

  // Runs any command line the same way (an independent reader).
  shell_result shell(const std::string& command_line) {
    const std::string command = "cd '" + dir.string() + "' && " + command_line + " > out 2> err";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "out"), read_file(dir / "err")};
  }

  // Runs `gemenc <args>` the same way.
  shell_result encode(const std::string& args, const std::string& redirect_out = "> out") {
    const std::string command =
        "cd '" + dir.string() + "' && " GEMENC_COMMAND " " + args + " " + redirect_out + " 2> err";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "out"), read_file(dir / "err")};
  }

  // Every file below the folder but the run's own out and err, with its content, so that a run
  // that must leave nothing behind (no output, no temporary) can be seen to.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
      const std::string name = entry.path().lexically_relative(dir).string();
      if (name == "out" || name == "err") continue;
      found[name] = entry.is_regular_file() ? read_file(entry.path()) : "(folder)";
    }
    return found;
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
      // Habits of other programs stay usage reports, the line as it always was.
      {"a.img -png", "usage: gemconv [-debug] [gem IMG file]\n", ""},
      {"a.img out.png", "usage: gemconv [-debug] [gem IMG file]\n", ""},
      {"-o", "usage: gemconv [-debug] [gem IMG file]\n", ""},
      {"-O x.pnm a.img", "usage: gemconv [-debug] [gem IMG file]\n", ""},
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
  EXPECT_TRUE(
      help.out.starts_with("gemconv converts GEM raster images (.IMG) to PNG or PNM. "
                           "Common forms:\n  gemconv -png -o out.png in.img "))
      << help.out;
  EXPECT_NE(help.out.find(
                "\nusage: gemconv [-debug] [-palette] [-plain | -png] [-square] [-o FILE] [gem IMG "
                "file]\n"),
            std::string::npos);
  EXPECT_NE(help.out.find("  -png "), std::string::npos);
  EXPECT_NE(help.out.find("  -square "), std::string::npos);
  EXPECT_NE(help.out.find("  -o FILE "), std::string::npos);
  EXPECT_EQ(help.err, "");
  for (const std::string args : {"-h", "a.img -h"}) {
    const shell_result h = run(args);
    EXPECT_EQ(h.status, 0) << args;
    EXPECT_EQ(h.out, help.out) << args;
  }
  const shell_result encoder_help = encode("-h");
  EXPECT_EQ(encoder_help.status, 0);
  EXPECT_TRUE(
      encoder_help.out.starts_with("gemenc writes a GEM raster image (.IMG) from a PNM or "
                                   "PNG. Common forms:\n  gemenc -o out.img in.png "))
      << encoder_help.out;
  EXPECT_NE(encoder_help.out.find("  -dpi X[,Y] "), std::string::npos);
  EXPECT_EQ(encode("--help").out, encoder_help.out);
  const shell_result version = run("--version");
  EXPECT_EQ(version.out, "gemconv " GEMCONV_VERSION "\n");
}

// -o FILE: the kind from the name's ending in any case, the same bytes as standard output gets,
// and nothing else left in the folder (no temporary).
TEST_F(Cli, OutputFileTakesItsKindFromItsName) {
  file("a.img", bitmap());
  gem colour = header(4, 16, 1);
  full_line(colour, 4, 16);
  file("c.img", colour.data);
  fs::create_directories(dir / "sub");
  const bool png = png_available();
  struct output_case {
    std::string args, output, same_as;  // same_as: the arguments that write it to standard output
  };
  const output_case cases[] = {
      {"-o out.pnm a.img", "out.pnm", "a.img"},
      {"-o out.pbm a.img", "out.pbm", "a.img"},
      {"-o out.pgm a.img", "out.pgm", "a.img"},  // a bitmap, which PGM readers take
      {"-o out.ppm a.img", "out.ppm", "a.img"},  // the same, which PPM readers take
      {"-o out.ppm c.img", "out.ppm", "c.img"},
      {"-o OUT.PNM c.img", "OUT.PNM", "c.img"},
      {"-plain -o out.pnm c.img", "out.pnm", "-plain c.img"},
      {"-palette -o out.pnm c.img", "out.pnm", "-palette c.img"},
      {"-square -o out.pbm a.img", "out.pbm", "-square a.img"},
      {"-o sub/out.pnm a.img", "sub/out.pnm", "a.img"},
      {"-o out.pnm < a.img", "out.pnm", "< a.img"},
      {"-o out.pnm - < c.img", "out.pnm", "c.img"},
      {"-o out.png c.img", "out.png", "-png c.img"},
      {"-png -o out.png c.img", "out.png", "-png c.img"},
      {"-o Out.Png -palette a.img", "Out.Png", "-png a.img"},
  };
  for (const output_case& c : cases) {
    if (!png && c.same_as.starts_with("-png")) continue;
    const std::map<std::string, std::string> before = files();
    const shell_result r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.args;
    EXPECT_EQ(r.err, "") << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    const std::string written = read_file(dir / c.output);
    EXPECT_EQ(written, run(c.same_as).out) << c.args;
    // Read back by PIL, not by us: the kind and size the name says.
    std::ofstream(dir / "check.py") << "import sys\nfrom PIL import Image\n"
                                       "i = Image.open(sys.argv[1])\n"
                                       "print(i.format, i.size)\n";
    const shell_result pil = shell("/usr/bin/python3 check.py '" + c.output + "'");
    const bool is_png = c.same_as.starts_with("-png");
    const bool is_colour = c.same_as.find("c.img") != std::string::npos;
    EXPECT_EQ(pil.out,
              std::string(is_png ? "PNG" : "PPM") + (is_colour ? " (16, 1)\n" : " (8, 2)\n"))
        << c.args << ": " << pil.err;
    fs::remove(dir / "check.py");
    std::map<std::string, std::string> after = files();
    after.erase(c.output);
    std::map<std::string, std::string> expected = before;
    expected.erase(c.output);
    EXPECT_EQ(after, expected) << c.args << " left other files";
    fs::remove(dir / c.output);
  }
}

// -o's refusals and failures: one message, the status, and the folder as it was, an earlier
// output of the name kept. A picture's file is never replaced by the conversion: not by its
// name, another name of it (a link), nor through standard input.
TEST_F(Cli, OutputFileRefusesAndLeavesNothing) {
  file("a.img", bitmap());
  gem colour = header(4, 16, 1);
  full_line(colour, 4, 16);
  file("c.img", colour.data);
  file("in.pnm", bitmap());  // a GEM image whatever its name
  file("bad.img", header(1, 8, 2).bits({0xF0}).data);
  file("keep.png", {'k', 'e', 'e', 'p'});
  fs::create_directories(dir / "dir.png");
  fs::create_hard_link(dir / "in.pnm", dir / "link.pnm");
  fs::create_symlink("in.pnm", dir / "sym.pnm");
  const bool png = png_available();
  const std::string usage = "usage: gemconv [-debug] [gem IMG file]\n";
  const std::string endings = ": -o names a .png, .pnm, .pbm, .pgm or .ppm file\n";
  struct refusal {
    std::string args, err;
    bool needs_png = false;
  };
  const refusal cases[] = {
      {"-o out.jpg a.img", "gemconv: out.jpg" + endings},
      {"-o out a.img", "gemconv: out" + endings},
      {"-o pics a.img", "gemconv: pics" + endings},  // not -outdir's abbreviation
      {"-o out.pbm c.img",
       "gemconv: out.pbm: this picture is a PPM pixmap, which a .pbm file does not hold: name it "
       ".ppm or .pnm\n"},
      {"-o OUT.PGM c.img",
       "gemconv: OUT.PGM: this picture is a PPM pixmap, which a .PGM file does not hold: name it "
       ".ppm or .pnm\n"},
      {"-png -o out.ppm a.img", "gemconv: out.ppm: -png writes PNG: name the output .png\n"},
      {"-plain -o out.png a.img", usage, true},
      {"-o out.png -outdir pics a.img",
       "gemconv: -o and -outdir do not go together: -o names one output file, -outdir a folder\n"},
      {"-o out.pnm a.img c.img",
       "gemconv: -o writes one file: name one input, or use -outdir for "
       "many\n"},
      {"-o out.pnm a.img -png", usage},
      {"-info -o out.png a.img", usage},
      {"-o out.pnm missing.img", "gemconv: missing.img: No such file or directory\n"},
      {"-o missing/out.pnm a.img", "gemconv: missing/out.pnm: No such file or directory\n"},
      {"-o dir.png a.img", "gemconv: dir.png: Is a directory\n", true},
      {"-o out.pnm bad.img", "gemconv: end of file reached\n"},
      {"-o keep.png bad.img", "gemconv: end of file reached\n", true},
      {"-o in.pnm in.pnm", "gemconv: in.pnm is the input of this run\n"},
      {"-o ./in.pnm in.pnm", "gemconv: ./in.pnm is the input of this run\n"},
      {"-o link.pnm in.pnm", "gemconv: link.pnm is the input of this run\n"},
      {"-o sym.pnm in.pnm", "gemconv: sym.pnm is the input of this run\n"},
      {"-o in.pnm sym.pnm", "gemconv: in.pnm is the input of this run\n"},
      {"-o in.pnm < in.pnm", "gemconv: in.pnm is the input of this run\n"},
      {"-o in.pnm - < link.pnm", "gemconv: in.pnm is the input of this run\n"},
  };
  const std::map<std::string, std::string> before = files();
  for (const refusal& c : cases) {
    if (c.needs_png && !png) continue;
    const shell_result r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(files(), before) << c.args << " changed the folder";
  }
  // -outdir keeps its longer abbreviations, from -ou.
  const shell_result outdir = run("-ou pics a.img");
  EXPECT_EQ(outdir.status, 0) << outdir.err;
  EXPECT_EQ(read_file(dir / "pics" / "a.pbm"), BITMAP_OUT);
}

// An interrupt while -o's temporary is being written removes it, and the run ends as the signal
// ends it; an earlier file of the name stays as it was.
TEST_F(Cli, OutputFileInterruptedLeavesNothing) {
  gem g = header(4, 64, 400);  // 1616 bytes
  for (int row = 0; row < 400; ++row) full_line(g, 4, 64);
  file("c.img", g.data);
  file("out.ppm", {'o', 'l', 'd'});
  // The header and a row, then input that does not end until the run is stopped.
  std::ofstream(dir / "stop.sh")
      << "mkfifo feed\n"
         "( head -c 200 c.img; exec sleep 20 ) > feed &\n"
         "feeder=$!\n" GEMCONV_COMMAND
         " -o out.ppm < feed 2> err &\n"
         "pid=$!\n"
         "for i in $(seq 100); do ls -A | grep -q '^\\.gc' && break; sleep 0.05; done\n"
         "ls -A | grep '^\\.gc' > seen\n"
         "kill -TERM $pid\n"
         "wait $pid\n"
         "echo $? > status\n"
         "kill $feeder\n"
         "rm feed\n";
  ASSERT_EQ(std::system(("cd '" + dir.string() + "' && bash stop.sh").c_str()), 0);
  // Named as -outdir names them, cut to the length of the output's name.
  EXPECT_EQ(read_file(dir / "seen"), ".gc0\n") << "no temporary was seen being written";
  EXPECT_EQ(read_file(dir / "status"), "143\n");
  EXPECT_EQ(read_file(dir / "out.ppm"), "old");
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".gc")) << entry.path();
  }
}

// gemenc -o: the same bytes as standard output gets, whole or not at all, never the input.
TEST_F(Cli, EncoderOutputFile) {
  file("a.pbm", {'P', '1', '\n', '2', ' ', '1', '\n', '1', ' ', '0', '\n'});
  file("in.img", {'P', '1', '\n', '2', ' ', '1', '\n', '1', ' ', '0', '\n'});  // a PNM
  file("bad.pbm", {'P', '4', '\n', '8', ' ', '2', '\n', 0});
  file("keep.img", {'k', 'e', 'e', 'p'});
  const std::string gem_of_a = encode("a.pbm").out;
  ASSERT_GT(gem_of_a.size(), 16u) << encode("a.pbm").err;
  for (const std::string args : {"-o new.img a.pbm", "-o new.IMG < a.pbm", "-d -o new.img a.pbm"}) {
    const std::map<std::string, std::string> before = files();
    const shell_result r = encode(args, "> out 2>/dev/null");
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out, "") << args;
    const std::string name = args.find("IMG") != std::string::npos ? "new.IMG" : "new.img";
    std::map<std::string, std::string> after = files();
    EXPECT_EQ(after[name], gem_of_a) << args;
    after.erase(name);
    EXPECT_EQ(after, before) << args;
    fs::remove(dir / name);
  }
  const std::string usage =
      "usage: gemenc [-debug] [-planes N | -truecolour] [PNM, PNG, JPEG or GIF file]\n";
  struct refusal {
    std::string args, err;
  };
  const refusal cases[] = {
      {"-o out.png a.pbm", "gemenc: out.png: -o names a .img file\n"},
      {"-o out a.pbm", "gemenc: out: -o names a .img file\n"},
      {"-o", usage},
      {"-o out.img a.pbm a.pbm", usage},
      {"-o keep.img bad.pbm", "gemenc: end of file in the PNM raster\n"},
      {"-o out.img bad.pbm", "gemenc: end of file in the PNM raster\n"},
      {"-o missing/out.img a.pbm", "gemenc: missing/out.img: No such file or directory\n"},
      {"-o in.img in.img", "gemenc: in.img is the input of this run\n"},
      {"-o in.img < in.img", "gemenc: in.img is the input of this run\n"},
  };
  const std::map<std::string, std::string> before = files();
  for (const refusal& c : cases) {
    const shell_result r = encode(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
    EXPECT_EQ(files(), before) << c.args << " changed the folder";
  }
}

// gemenc -pixel and -dpi: the header's pixel size as its words 4 and 5 give it, and as ffmpeg's
// GEM decoder reads it (its sample aspect ratio); without them a PNM gives 372 x 372 and a PNG
// its pHYs size, which -png writes, so that a picture keeps its pixel size through the pipe.
TEST_F(Cli, EncoderPixelSize) {
  file("a.pbm", {'P', '1', '\n', '2', ' ', '1', '\n', '1', ' ', '0', '\n'});
  gem tall = header(1, 8, 2);
  tall.data[8] = 0;  // pixels 169 microns wide and 372 tall
  tall.data[9] = 169;
  tall.data[10] = 372 >> 8;
  tall.data[11] = 372 & 0xFF;
  file("tall.img", tall.bits({0xF0}).bits({0x0F}).data);
  const bool ffprobe = std::system("command -v ffprobe > /dev/null 2>&1") == 0;
  struct size_case {
    std::string args;
    int width, height;
    bool needs_png = false;
  };
  const size_case cases[] = {
      {"a.pbm", 372, 372},
      {"-pixel 169 372 a.pbm", 169, 372},
      {"-pi 1 32767 < a.pbm", 1, 32767},
      {"-dpi 300 a.pbm", 85, 85},
      {"-dpi 300,150 a.pbm", 85, 169},
      {"-dpi 72.5 a.pbm", 350, 350},
      {"-DP 25400,1 a.pbm", 1, 25400},
      {"-truecolour -dpi 100 a.pbm", 254, 254},
      {"-pixel 7 9 -planes 2 a.pbm", 7, 9},
      {"x.png", 169, 372, true},  // gemconv -png tall.img
      {"-pixel 40 50 x.png", 40, 50, true},
      {"-dpi 254 x.png", 100, 100, true},
  };
  if (png_available()) {
    ASSERT_EQ(run("-png -o x.png tall.img").status, 0);
  }
  for (const size_case& c : cases) {
    if (c.needs_png && !png_available()) continue;
    const shell_result r = encode("-o p.img " + c.args);
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
    const std::string gem = read_file(dir / "p.img");
    ASSERT_GE(gem.size(), 16u) << c.args;
    const auto word = [&](std::size_t at) {
      return static_cast<unsigned char>(gem[2 * at]) << 8 |
             static_cast<unsigned char>(gem[2 * at + 1]);
    };
    EXPECT_EQ(word(4), c.width) << c.args;
    EXPECT_EQ(word(5), c.height) << c.args;
    if (ffprobe) {
      const int common = std::gcd(c.width, c.height);
      const shell_result probe = shell(
          "ffprobe -v error -show_entries stream=sample_aspect_ratio -of "
          "default=noprint_wrappers=1:nokey=1 p.img");
      EXPECT_EQ(probe.out,
                std::to_string(c.width / common) + ":" + std::to_string(c.height / common) + "\n")
          << c.args << ": " << probe.err;
    }
  }
  const std::string usage =
      "usage: gemenc [-debug] [-planes N | -truecolour] [PNM, PNG, JPEG or GIF file]\n";
  const std::string pixel = ": a GEM pixel is 1 to 32767 microns a side\n";
  const std::string dpi = ": give dots per inch from 1 to 25400, as X or X,Y\n";
  const std::pair<std::string, std::string> refusals[] = {
      {"-pixel 0 5 a.pbm", "gemenc: -pixel 0 5" + pixel},
      {"-pixel 32768 1 a.pbm", "gemenc: -pixel 32768 1" + pixel},
      {"-pixel 99999999999 1 a.pbm", "gemenc: -pixel 99999999999 1" + pixel},
      {"-pixel 5x 1 a.pbm", "gemenc: -pixel 5x 1" + pixel},
      {"-pixel '' 1 a.pbm", "gemenc: -pixel  1" + pixel},
      {"-pixel 5", usage},
      {"-dpi 0.5 a.pbm", "gemenc: -dpi 0.5" + dpi},
      {"-dpi 25401 a.pbm", "gemenc: -dpi 25401" + dpi},
      {"-dpi 300, a.pbm", "gemenc: -dpi 300," + dpi},
      {"-dpi ,300 a.pbm", "gemenc: -dpi ,300" + dpi},
      {"-dpi 1.2.3 a.pbm", "gemenc: -dpi 1.2.3" + dpi},
      {"-dpi -300 a.pbm", "gemenc: -dpi -300" + dpi},
      {"-dpi", usage},
      {"-pixel 1 2 -dpi 3 a.pbm", usage},
  };
  for (const auto& [args, err] : refusals) {
    const shell_result r = encode(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err, err) << args;
    EXPECT_EQ(r.out, "") << args;
  }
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
