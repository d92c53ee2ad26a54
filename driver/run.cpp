// The order of the whole run: options, input, header, the image (PNM or PNG), close-down; or,
// with -outdir, the many-files run; or, with -info or -json, the files' reports.
#include "driver/run.hpp"

#include <cstring>
#include <span>
#include <utility>

#include "driver/batch.hpp"
#include "driver/convert.hpp"
#include "driver/info.hpp"
#include "driver/program.hpp"
#include "kovrin/kovrin.hpp"

namespace {

constexpr const char* SYNOPSIS = "[-debug] [gem IMG file]";
constexpr pm_program PROGRAM{
    "gemconv", GEMCONV_VERSION, SYNOPSIS,
    "[-debug] [-palette] [-plain | -png] [-square] [gem IMG file]\n"
    "       gemconv [-debug] [-palette] [-plain | -png] [-square] -outdir DIR PATH...\n"
    "       gemconv -info [-json] [-square] [PATH...]",
    "  -debug     trace every decoded record and plane line on standard error\n"
    "  -palette   show every kind of GEM file in the colours it stores: XIMG and Atari ST\n"
    "             palettes, grey levels, 1 to 8 planes, true colour of 15 to 32 bits\n"
    "  -plain     write plain (ASCII) PBM or PPM instead of raw\n"
    "  -png       write PNG in the colours the file stores, read as with -palette\n"
    "  -square    repeat the columns or rows of pixels far from square (1.5 to 1 or more)\n"
    "  -outdir    convert every named file, and every .img below every named folder, into DIR\n"
    "  -info      describe every named file (folders walked as by -outdir) and check its\n"
    "             records, one line a file, writing no image\n"
    "  -json      as -info, one JSON object a line\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"};

// Returns the exit status of a many-files run or of the reports, or -1 after a complete
// single-file run.
int convert(int argc, char** argv, std::FILE* std_in, std::FILE*& output, pm_input& input,
            std::FILE* std_err) {
  pnm_init(&argc, argv, PROGRAM);

  run_options options;
  bool info = false, json = false;
  int index = 1;
  while (index < argc && argv[index][0] == '-' && argv[index][1] != '\0') {
    if (pm_keymatch(argv[index], "-debug", 2) != 0) {
      options.debug = true;
    } else if (pm_keymatch(argv[index], "-palette", 3) != 0) {
      options.palette = true;
    } else if (pm_keymatch(argv[index], "-png", 3) != 0) {
      options.png = true;
    } else if (pm_keymatch(argv[index], "-info", 2) != 0) {
      info = true;
    } else if (pm_keymatch(argv[index], "-json", 2) != 0) {
      json = true;
    } else if (pm_keymatch(argv[index], "-square", 2) != 0) {
      options.square = true;
    } else if (pm_keymatch(argv[index], "-outdir", 2) != 0) {
      if (++index == argc) pm_usage(SYNOPSIS);
      options.outdir = argv[index];
    } else {
      pm_usage(SYNOPSIS);
    }
    ++index;
  }
  // The reports write no image, so no option of one applies but -square, whose sizes they give;
  // -palette is one of the readings every report gives anyway.
  if (info || json) {
    if (options.outdir != nullptr || options.png || options.debug || pm_plainoutput()) {
      pm_usage(SYNOPSIS);
    }
    const std::span<char* const> paths{argv + index, static_cast<std::size_t>(argc - index)};
    const int status = report_files(paths, json, options.square, std_in, output);
    pm_closeout(std::exchange(output, nullptr));
    return status;
  }
  // PNG is raw by nature, and needs zlib: both are known before any file is opened.
  if (options.png && pm_plainoutput()) pm_usage(SYNOPSIS);
  if (options.png && !png_built()) pm_error("this gemconv was built without PNG output");
  if (options.outdir != nullptr) {
    // Files only, and at least one: standard input has no name to give its output.
    const std::span<char* const> paths{argv + index, static_cast<std::size_t>(argc - index)};
    if (paths.empty()) pm_usage(SYNOPSIS);
    for (const char* path : paths) {
      if (path[0] == '-' && path[1] == '\0') pm_usage(SYNOPSIS);
    }
    return convert_many(options, paths, std_err);
  }
  const bool from_std_in = index == argc || std::strcmp(argv[index], "-") == 0;
  pm_refuseterminals(from_std_in ? std_in : nullptr, pm_plainoutput() ? nullptr : output);
  input = from_std_in ? pm_wrapinput(std_in) : pm_openr(argv[index]);
  if (index < argc) ++index;
  if (index != argc) pm_usage(SYNOPSIS);

  image_start image = start_image(input, options);
  finish_image(image, options, output);

  pm_close(input);
  pm_closeout(std::exchange(output, nullptr));
  return -1;
}

}  // namespace

int run_gemconv(int argc, char** argv, std::FILE* std_in, std::FILE* std_out, std::FILE* std_err) {
  return run_program(std_in, std_out, std_err, [&](std::FILE*& output, pm_input& input) {
    return convert(argc, argv, std_in, output, input, std_err);
  });
}
