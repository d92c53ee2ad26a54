// The order of the whole run: options, input, header, the image (PNM or PNG), close-down.
#include "driver/run.hpp"

#include <new>
#include <utility>

#include "img/img_reader.hpp"
#include "kovrin/kovrin.hpp"
#include "output/row_loop.hpp"
#include "png/png_writer.hpp"

#ifndef GEMCONV_VERSION
#define GEMCONV_VERSION "unknown"
#endif

namespace {

constexpr const char* SYNOPSIS = "[-debug] [gem IMG file]";
constexpr pm_program PROGRAM{
    "gemconv", GEMCONV_VERSION, SYNOPSIS, "[-debug] [-palette] [-plain | -png] [gem IMG file]",
    "  -debug     trace every decoded record and plane line on standard error\n"
    "  -palette   show files in the colours they store (XIMG palettes), 1 to 8 planes\n"
    "  -plain     write plain (ASCII) PBM or PPM instead of raw\n"
    "  -png       write PNG in the colours the file stores, read as with -palette\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"};

// What the command line asks for, besides what pnm_init takes.
struct run_options {
  bool debug = false;    // -debug: trace every record and every finished plane line
  bool palette = false;  // -palette: read stored palettes and 1 to 8 planes
  bool png = false;      // -png: write PNG, reading as -palette does
};

void convert(int argc, char** argv, std::FILE* std_in, std::FILE*& output, pm_input& input) {
  pnm_init(&argc, argv, PROGRAM);

  run_options options;
  int index = 1;
  while (index < argc && argv[index][0] == '-' && argv[index][1] != '\0') {
    if (pm_keymatch(argv[index], "-debug", 2) != 0) {
      options.debug = true;
    } else if (pm_keymatch(argv[index], "-palette", 3) != 0) {
      options.palette = true;
    } else if (pm_keymatch(argv[index], "-png", 3) != 0) {
      options.png = true;
    } else {
      pm_usage(SYNOPSIS);
    }
    ++index;
  }
  // PNG is raw by nature, and needs zlib: both are known before any file is opened.
  if (options.png && pm_plainoutput()) pm_usage(SYNOPSIS);
  if (options.png && !png_available()) pm_error("this gemconv was built without PNG output");
  if (index < argc) {
    input = pm_openr(argv[index]);
    ++index;
  } else {
    input = pm_wrapinput(std_in);
  }
  if (index != argc) pm_usage(SYNOPSIS);

  const img_header header = read_img_header(input, options.palette || options.png);
  const output_kind kind =
      choose_output(header, options.png ? output_format::png : output_format::pnm);
  write_image(input, header, kind, options.debug, output);

  pm_close(input);
  pm_closeout(std::exchange(output, nullptr));
}

}  // namespace

int run_gemconv(int argc, char** argv, std::FILE* std_in, std::FILE* std_out, std::FILE* std_err) {
  for (std::FILE* stream : {std_in, std_out, std_err}) pm_binarymode(stream);
  std::FILE* const earlier_messages = pm_message_stream(std_err);
  std::FILE* output = std_out;
  pm_input input;  // none until the command line names one
  int status = 0;
  try {
    try {
      convert(argc, argv, std_in, output, input);
    } catch (const std::bad_alloc&) {
      pm_error("out of memory");
    }
  } catch (const pm_exit& exit) {
    pm_report(exit);
    status = exit.status;
  }
  // After a failure the rows already written still go out; closing errors change nothing then.
  pm_close(input);
  if (output != nullptr) std::fclose(output);
  pm_message_stream(earlier_messages);
  return status;
}
