// The order of the whole run: options, input, header, the image (PNM or PNG), close-down; or,
// with -outdir, the many-files run; or, with -info or -json, the files' reports.
#include "driver/run.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "driver/batch.hpp"
#include "driver/convert.hpp"
#include "driver/info.hpp"
#include "driver/program.hpp"
#include "driver/whole_output.hpp"
#include "kovrin/kovrin.hpp"

namespace {

// The short form pm_usage prints for every command-line mistake below; PROGRAM's longer text lists
// each of the three forms in full.
constexpr const char* SYNOPSIS = "[-debug] [gem IMG file]";
// Given to pnm_init before any option is read, so -h, --help and --version print these texts.
constexpr pm_program PROGRAM{
    "gemconv",
    GEMCONV_VERSION,
    SYNOPSIS,
    "[-debug] [-palette] [-plain | -png] [-square] [-o FILE] [gem IMG file]\n"
    "       gemconv [-debug] [-palette] [-plain | -png] [-square] -outdir DIR PATH...\n"
    "       gemconv -info [-json] [-square] [PATH...]",
    "  -debug     trace every decoded record and plane line on standard error\n"
    "  -palette   show every kind of GEM file in the colours it stores: XIMG and Atari ST\n"
    "             palettes, grey levels, 1 to 8 planes, true colour of 15 to 32 bits\n"
    "  -plain     write plain (ASCII) PBM or PPM instead of raw\n"
    "  -png       write PNG in the colours the file stores, read as with -palette\n"
    "  -square    repeat the columns or rows of pixels far from square (1.5 to 1 or more)\n"
    "  -o FILE    write FILE instead of standard output, whole or not at all: .png as -png,\n"
    "             .pnm the PBM or PPM the other options give, .pbm or .pgm a bitmap only,\n"
    "             .ppm either\n"
    "  -outdir    convert every named file, and every .img below every named folder, into DIR\n"
    "  -info      describe every named file (folders walked as by -outdir) and check its\n"
    "             records, one line a file, writing no image\n"
    "  -json      as -info, one JSON object a line\n"
    "  -h, --help print this help and exit\n"
    "  --version  print the version and exit\n",
    "gemconv converts GEM raster images (.IMG) to PNG or PNM. Common forms:\n"
    "  gemconv -png -o out.png in.img      in.img as PNG, in the colours it stores\n"
    "  gemconv -o out.pnm in.img           as PBM or PPM, in the classic colours\n"
    "  gemconv -png in.img > out.png       PNG on standard output\n"
    "  gemconv -png -outdir DIR PATH...    every file named, and every .img below each folder\n"
    "  gemconv -info PATH...               what each file is, one line a file\n"
    "\n"};

// The output -o names: its kind from its name's ending, in any letter case.
enum class named_kind { png, any_pnm, bitmap, pixmap_or_bitmap };

// Only the last ending counts, folded to lower case: "scan.tar.Pgm" gives ".pgm", a bitmap. A name
// with no ending, or any other, ends the run through pm_error.
named_kind kind_of_output(const char* name) {
  std::string ending = utf8_of_path(path_of_utf8(name).extension());
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ending == ".png") return named_kind::png;
  if (ending == ".pnm") return named_kind::any_pnm;
  if (ending == ".pbm" || ending == ".pgm") return named_kind::bitmap;
  if (ending == ".ppm") return named_kind::pixmap_or_bitmap;
  pm_error("%s: -o names a .png, .pnm, .pbm, .pgm or .ppm file", pm_printable(name).c_str());
}

// Returns the exit status of a many-files run or of the reports, or -1 after a complete
// single-file run.
int convert(int argc, char** argv, std::FILE* std_in, std::FILE*& output, pm_input& input,
            std::FILE* std_err) {
  // -plain is not matched in the loop below, yet pm_plainoutput is asked later, so pnm_init takes
  // the common options first; it gets argc by address and may change it.
  pnm_init(&argc, argv, PROGRAM);

  run_options options;
  bool info = false, json = false;
  int index = 1;
  // Options end at the first word not starting with '-', or at a lone "-", which names standard
  // input: with "-png - x", "-" is the input.
  while (index < argc && argv[index][0] == '-' && argv[index][1] != '\0') {
    // The number is the shortest abbreviation accepted: "-de" is -debug, while -palette and -png
    // need three letters to tell them apart.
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
    } else if (std::strcmp(argv[index], "-o") == 0) {
      // An option that needs a value cannot be the last word.
      if (++index == argc) pm_usage(SYNOPSIS);
      options.output = argv[index];
    } else if (pm_keymatch(argv[index], "-outdir", 3) != 0) {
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
    if (options.outdir != nullptr || options.output != nullptr || options.png || options.debug ||
        pm_plainoutput()) {
      pm_usage(SYNOPSIS);
    }
    // The words after the options are the paths; none means standard input alone.
    const std::span<char* const> paths{argv + index, static_cast<std::size_t>(argc - index)};
    const int status = report_files(paths, json, options.square, std_in, output);
    // Handed back as null, so run_program does not close the stream a second time.
    pm_closeout(std::exchange(output, nullptr));
    return status;
  }
  // -o names one output, its kind by its ending, before any file is opened.
  named_kind wanted = named_kind::any_pnm;
  if (options.output != nullptr) {
    if (options.outdir != nullptr) {
      pm_error("-o and -outdir do not go together: -o names one output file, -outdir a folder");
    }
    wanted = kind_of_output(options.output);
    // "-png -o out.ppm" is refused, while "-o out.png" alone turns -png on.
    if (wanted != named_kind::png && options.png) {
      pm_error("%s: -png writes PNG: name the output .png", pm_printable(options.output).c_str());
    }
    if (wanted == named_kind::png) options.png = true;
  }
  // PNG is raw by nature, and needs zlib: both are known before any file is opened.
  if (options.png && pm_plainoutput()) pm_usage(SYNOPSIS);
  if (options.png && !png_built()) pm_error("this gemconv was built without PNG output");
  if (options.outdir != nullptr) {
    // Files only, and at least one: standard input has no name to give its output.
    const std::span<char* const> paths{argv + index, static_cast<std::size_t>(argc - index)};
    // "-" is refused too, as standard input gives no name for a file in DIR.
    if (paths.empty()) pm_usage(SYNOPSIS);
    for (const char* path : paths) {
      if (path[0] == '-' && path[1] == '\0') pm_usage(SYNOPSIS);
    }
    return convert_many(options, paths, std_err);
  }
  // No word left, or a lone "-", means standard input.
  const bool from_std_in = index == argc || std::strcmp(argv[index], "-") == 0;
  // Only extra words that are all non-options end the run here: with "-o a.pnm x.img -debug" the
  // out-of-place -debug instead reaches the usage report below, while "-o a.pnm x.img y.img" ends
  // here.
  if (options.output != nullptr && argc - index > 1 &&
      std::none_of(argv + index + 1, argv + argc, [](const char* word) {
        return word[0] == '-' && word[1] != '\0';  // an option out of place: a usage report
      })) {
    pm_error("-o writes one file: name one input, or use -outdir for many");
  }
  const bool to_std_out = options.output == nullptr;
  // Standard output is checked only when it receives raw output; plain output goes to a terminal
  // as text, and a file named by -o is not checked.
  pm_refuseterminals(from_std_in ? std_in : nullptr,
                     pm_plainoutput() || !to_std_out ? nullptr : output);
  input = from_std_in ? pm_wrapinput(std_in) : pm_openr(argv[index]);
  if (index < argc) ++index;
  // One input at most: any word after it is a usage error.
  if (index != argc) pm_usage(SYNOPSIS);
  if (!to_std_out) refuse_output_of_input(input, options.output);

  // The header is read before the -o file is made, so a picture the named kind cannot hold ends
  // the run with no file left behind.
  image_start image = start_image(input, options);
  if (to_std_out) {
    finish_image(image, options, output);
  } else {
    if (wanted == named_kind::bitmap && image.info.kind != GEMIMG_KIND_BITMAP) {
      const std::string name = pm_printable(options.output);
      pm_error(
          "%s: this picture is a PPM pixmap, which a %s file does not hold: name it .ppm "
          "or .pnm",
          name.c_str(), name.substr(name.size() - 4).c_str());
    }
    pm_catchinterrupts();
    whole_output out;
    out.path = path_of_utf8(options.output);
    // Any failure, including pm_error's exit, discards the partly written file and is thrown on to
    // run_program, so a named output exists whole or not at all.
    try {
      open_whole_output(out);
      finish_image(image, options, out.file);
      finish_whole_output(out, true);
    } catch (...) {
      discard_whole_output(out);
      throw;
    }
  }

  pm_close(input);
  pm_closeout(std::exchange(output, nullptr));
  // -1 leaves run_program's status at 0.
  return -1;
}

}  // namespace

// convert gets run_program's own output and input by reference, so whatever it leaves open after a
// failure is closed there.
int run_gemconv(int argc, char** argv, std::FILE* std_in, std::FILE* std_out, std::FILE* std_err) {
  return run_program(std_in, std_out, std_err, [&](std::FILE*& output, pm_input& input) {
    return convert(argc, argv, std_in, output, input, std_err);
  });
}
