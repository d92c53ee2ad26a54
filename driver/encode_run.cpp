// The order of a gemenc run: options, input, the whole picture read, the GEM image written,
// close-down.
#include "driver/encode_run.hpp"

#include <cstring>
#include <string>
#include <utility>

#include "driver/library_streams.hpp"
#include "driver/program.hpp"
#include "gemimg/gemimg.h"
#include "kovrin/kovrin.hpp"

namespace {

// The encoder's message in gemenc's words, which name its options where the library's name what
// any caller can do.
std::string in_gemencs_words(std::string message) {
  const std::string too_many =
      "a GEM image holds 256: write true colour (24 planes) or reduce the colours";
  if (message.ends_with(too_many)) {
    return message.substr(0, message.size() - too_many.size()) +
           "a GEM image holds 256: reduce them first (for example with ImageMagick's -colors "
           "256), or write true colour with -truecolour";
  }
  const std::string more_planes = " planes or more hold them";
  const std::size_t colon = message.rfind(": ");
  if (message.ends_with(more_planes) && colon != std::string::npos) {
    const std::string planes =
        message.substr(colon + 2, message.size() - more_planes.size() - colon - 2);
    return message.substr(0, colon) + ": -planes " + planes + " or more holds them";
  }
  return message;
}

constexpr const char* SYNOPSIS = "[-debug] [-planes N | -truecolour] [PNM, PNG, JPEG or GIF file]";
constexpr pm_program PROGRAM{
    "gemenc", GEMCONV_VERSION, SYNOPSIS, SYNOPSIS,
    "  -debug        trace the kind, planes and pattern length chosen, and the record bytes\n"
    "  -planes N     write N planes (1 to 8) where they hold the colours; without it, the\n"
    "                fewest of 1, 2, 4 and 8 that do\n"
    "  -truecolour   write 24 planes, red, green and blue bytes a pixel (XIMG), whatever the\n"
    "                colours\n"
    "  --help        print this help and exit\n"
    "  --version     print the version and exit\n"};

int encode(int argc, char** argv, std::FILE* std_in, std::FILE*& output, pm_input& input) {
  pnm_init(&argc, argv, PROGRAM);
  bool debug = false;
  int planes = 0;  // the fewest that other readers take
  bool true_colour = false;
  int index = 1;
  while (index < argc && argv[index][0] == '-' && argv[index][1] != '\0') {
    if (pm_keymatch(argv[index], "-debug", 2) != 0) {
      debug = true;
    } else if (pm_keymatch(argv[index], "-planes", 3) != 0 && index + 1 < argc) {
      const char* count = argv[++index];
      if (count[0] < '1' || count[0] > '8' || count[1] != '\0') {
        pm_error("-planes %s: a GEM image has 1 to 8 planes", pm_printable(count).c_str());
      }
      planes = count[0] - '0';
    } else if (pm_keymatch(argv[index], "-truecolour", 3) != 0) {
      true_colour = true;
    } else {
      pm_usage(SYNOPSIS);
    }
    ++index;
  }
  // GEM images have no plain form; true colour has no planes to choose.
  if (index + 1 < argc || pm_plainoutput() || (true_colour && planes != 0)) pm_usage(SYNOPSIS);
  const bool from_std_in = index == argc || std::strcmp(argv[index], "-") == 0;
  pm_refuseterminals(from_std_in ? std_in : nullptr, output);
  input = from_std_in ? pm_wrapinput(std_in) : pm_openr(argv[index]);

  gemimg_encode_options options{};
  options.size = sizeof options;
  options.planes = planes;
  options.true_colour = true_colour ? 1 : 0;
  if (debug) options.trace = trace_program_line;
  program_output out{output};
  gemimg_encode_result result{};
  result.size = sizeof result;
  const int status =
      gemimg_encode_file(read_program_input, &input, &options, write_program_output, &out, &result);
  if (status != GEMIMG_OK) {
    end_with_library_error(status, in_gemencs_words(result.message).c_str(), &out);
  }
  pm_close(input);
  pm_closeout(std::exchange(output, nullptr));
  return -1;
}

}  // namespace

int run_gemenc(int argc, char** argv, std::FILE* std_in, std::FILE* std_out, std::FILE* std_err) {
  return run_program(std_in, std_out, std_err, [&](std::FILE*& output, pm_input& input) {
    return encode(argc, argv, std_in, output, input);
  });
}
