// The order of a gemenc run: options, input, the whole picture read, the GEM image written,
// close-down.
#include "driver/encode_run.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "driver/library_streams.hpp"
#include "driver/program.hpp"
#include "driver/whole_output.hpp"
#include "gemimg/gemimg.h"
#include "kovrin/kovrin.hpp"

namespace {

// The encoder's message in gemenc's words, which name its options where the library's name what
// any caller can do.
std::string in_gemencs_words(std::string message) {
  // Two library endings are rewritten and the rest of the message is kept as it is; a message with
  // neither comes back unchanged.
  const std::string too_many =
      "a GEM image holds 256: write true colour (24 planes) or reduce the colours";
  // The prefix before the fixed ending stays, so whatever the library said about the picture still
  // leads the new text.
  if (message.ends_with(too_many)) {
    return message.substr(0, message.size() - too_many.size()) +
           "a GEM image holds 256: reduce them with -colors 256 (and -dither for smooth "
           "gradients), or write true colour with -truecolour";
  }
  // The plane count sits between the last ": " and this ending: "…: 4 planes or more hold them"
  // becomes "…: -planes 4 or more holds them".
  const std::string more_planes = " planes or more hold them";
  const std::size_t colon = message.rfind(": ");
  if (message.ends_with(more_planes) && colon != std::string::npos) {
    const std::string planes =
        message.substr(colon + 2, message.size() - more_planes.size() - colon - 2);
    return message.substr(0, colon) + ": -planes " + planes + " or more holds them";
  }
  return message;
}

// pm_usage prints this for an unknown option, an option missing its argument, or a forbidden
// combination.
constexpr const char* SYNOPSIS = "[-debug] [-planes N | -truecolour] [PNM, PNG, JPEG or GIF file]";
constexpr pm_program PROGRAM{
    "gemenc",
    GEMCONV_VERSION,
    SYNOPSIS,
    "[-debug] [-planes N | -truecolour] [-colors N [-dither]]\n"
    "              [-pixel W H | -dpi X[,Y]] [-o FILE] [PNM, PNG, JPEG or GIF file]",
    "  -debug        trace the kind, planes and pattern length chosen, and the record bytes\n"
    "  -planes N     write N planes (1 to 8) where they hold the colours; without it, the\n"
    "                fewest of 1, 2, 4 and 8 that do\n"
    "  -truecolour   write 24 planes, red, green and blue bytes a pixel (XIMG), whatever the\n"
    "                colours\n"
    "  -pixel W H    give the header pixels of W x H microns (1 to 32767); without it or\n"
    "                -dpi, a PNG's pHYs size, else 372 x 372\n"
    "  -dpi X[,Y]    the same in dots per inch, X both ways unless Y is given\n"
    "  -colors N     reduce a picture of more than N colours (2 to 256) to N at most, in the\n"
    "                fewest planes that hold them\n"
    "  -dither       with -colors, diffuse each pixel's error over its neighbours\n"
    "  -o FILE       write FILE (.img) instead of standard output, whole or not at all\n"
    "  -h, --help    print this help and exit\n"
    "  --version     print the version and exit\n",
    "gemenc writes a GEM raster image (.IMG) from a PNM or PNG. Common forms:\n"
    "  gemenc -o out.img in.png                   in.png as a GEM image\n"
    "  gemenc in.ppm > out.img                    on standard output\n"
    "  gemconv -png in.img | gemenc -o copy.img   a copy of in.img with its pixel size\n"
    "  gemenc -dpi 300 -o out.img in.pnm          pixels of 85 x 85 microns\n"
    "\n"};

// A whole number of microns for one side of a pixel: 1 to 32767, as the header holds it.
std::uint32_t microns_of(const char* text) {
  // The value becomes 32768 at the first non-digit or once it has passed 32767, and then stays
  // there, so it cannot overflow. For example, "40000" reaches 40000 and is refused, "400000"
  // stops at 32768, and "12a" stops at the 'a'.
  std::uint32_t value = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9' || value > 32767) value = 32768;
    if (value <= 32767) value = value * 10 + static_cast<std::uint32_t>(*at - '0');
  }
  // An empty text, "0" and anything past 32767 all give 0, which the caller takes as a refusal.
  return text[0] == '\0' || value < 1 || value > 32767 ? 0 : value;
}

// Dots per inch as microns a pixel, the nearest whole number: 0 where `text` is not a number
// (digits, perhaps a point and more digits) of 1 to 25400.
std::uint32_t microns_of_dpi(std::string_view text) {
  // Digits after the point are added at a scale that shrinks tenfold each time, so "72.5" builds
  // 72 and then 0.5.
  double dpi = 0, scale = 1;
  bool point = false, digits = false;
  for (const char c : text) {
    // A second point falls to the else branch and refuses the text.
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9' && dpi < 1e6) {
      digits = true;
      if (point) scale /= 10;
      dpi = point ? dpi + (c - '0') * scale : dpi * 10 + (c - '0');
    } else {
      return 0;
    }
  }
  if (!digits || dpi < 1 || dpi > 25400) return 0;
  // For example, 300 dpi is 25400 / 300 = 84.67, rounded to 85, and 1 dpi is 25400.
  return static_cast<std::uint32_t>(std::floor(25400 / dpi + 0.5));  // 1 to 25400
}

// -colors' count: 2 to 256, in decimal digits.
int colours_asked(const char* count) {
  int value = 0;
  std::size_t digits = 0;
  // The loop stops once the value passes 256, so a long run of digits cannot overflow. For "99999"
  // it stops at 999, and the '9' still left is refused below.
  for (; count[digits] >= '0' && count[digits] <= '9' && value <= 256; ++digits) {
    value = 10 * value + (count[digits] - '0');
  }
  if (digits == 0 || count[digits] != '\0' || value < 2 || value > 256) {
    pm_error("-colors %s: a picture is reduced to 2 to 256 colours", pm_printable(count).c_str());
  }
  return value;
}

// Reads the options, opens the input and the output, and encodes. Closing the output also sets the
// caller's `output` to null.
int encode(int argc, char** argv, std::FILE* std_in, std::FILE*& output, pm_input& input) {
  pnm_init(&argc, argv, PROGRAM);
  bool debug = false;
  int planes = 0;  // the fewest that other readers take
  bool true_colour = false;
  std::uint32_t pixel_width = 0, pixel_height = 0;  // 0: the input's own, or 372 x 372
  bool pixel = false, dpi = false;
  const char* output_name = nullptr;  // -o FILE
  int colours = 0;                    // no reduction
  bool dither = false;
  int index = 1;
  // Options end at the first argument that does not start with '-', or at a lone "-", which stands
  // for standard input. An option missing its argument fails its own test and falls through to
  // pm_usage.
  while (index < argc && argv[index][0] == '-' && argv[index][1] != '\0') {
    if (pm_keymatch(argv[index], "-debug", 2) != 0) {
      debug = true;
    } else if (pm_keymatch(argv[index], "-planes", 3) != 0 && index + 1 < argc) {
      const char* count = argv[++index];
      // Only a single digit from 1 to 8 is taken, so "08" and "10" are refused.
      if (count[0] < '1' || count[0] > '8' || count[1] != '\0') {
        pm_error("-planes %s: a GEM image has 1 to 8 planes", pm_printable(count).c_str());
      }
      planes = count[0] - '0';
    } else if (pm_keymatch(argv[index], "-truecolour", 3) != 0) {
      true_colour = true;
    } else if (pm_keymatch(argv[index], "-pixel", 3) != 0 && index + 2 < argc) {
      const char* width = argv[++index];
      const char* height = argv[++index];
      pixel_width = microns_of(width);
      pixel_height = microns_of(height);
      if (pixel_width == 0 || pixel_height == 0) {
        pm_error("-pixel %s %s: a GEM pixel is 1 to 32767 microns a side",
                 pm_printable(width).c_str(), pm_printable(height).c_str());
      }
      pixel = true;
    } else if (pm_keymatch(argv[index], "-dpi", 3) != 0 && index + 1 < argc) {
      // With no comma, both sides get X. For example, "300,150" gives 85 x 169 microns.
      const std::string_view text = argv[++index];
      const std::size_t comma = text.find(',');
      pixel_width = microns_of_dpi(text.substr(0, comma));
      pixel_height =
          comma == std::string_view::npos ? pixel_width : microns_of_dpi(text.substr(comma + 1));
      if (pixel_width == 0 || pixel_height == 0) {
        pm_error("-dpi %s: give dots per inch from 1 to 25400, as X or X,Y",
                 pm_printable(argv[index]).c_str());
      }
      dpi = true;
    } else if (std::strcmp(argv[index], "-o") == 0 && index + 1 < argc) {
      output_name = argv[++index];
    } else if (pm_keymatch(argv[index], "-colors", 3) != 0 && index + 1 < argc) {
      colours = colours_asked(argv[++index]);
    } else if (pm_keymatch(argv[index], "-dither", 3) != 0) {
      dither = true;
    } else {
      pm_usage(SYNOPSIS);
    }
    ++index;
  }
  // GEM images have no plain form; true colour has no planes or colours to choose; -dither
  // goes with -colors; one pixel size.
  if (index + 1 < argc || pm_plainoutput() || (true_colour && (planes != 0 || colours != 0)) ||
      (dither && colours == 0) || (pixel && dpi)) {
    pm_usage(SYNOPSIS);
  }
  // The extension is compared in lower case, so "OUT.IMG" is taken.
  if (output_name != nullptr) {
    std::string ending = utf8_of_path(path_of_utf8(output_name).extension());
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ending != ".img") pm_error("%s: -o names a .img file", pm_printable(output_name).c_str());
  }
  const bool from_std_in = index == argc || std::strcmp(argv[index], "-") == 0;
  // Only the streams this run actually uses are checked: standard input only when it is read, and
  // the output stream only without -o.
  pm_refuseterminals(from_std_in ? std_in : nullptr, output_name == nullptr ? output : nullptr);
  input = from_std_in ? pm_wrapinput(std_in) : pm_openr(argv[index]);
  // This runs after the input is open and before the output file is opened.
  if (output_name != nullptr) refuse_output_of_input(input, output_name);

  gemimg_encode_options options{};
  options.size = sizeof options;
  options.planes = planes;
  options.true_colour = true_colour ? 1 : 0;
  options.pixel_width = pixel_width;
  options.pixel_height = pixel_height;
  options.colours = colours;
  options.dither = dither ? 1 : 0;
  if (debug) options.trace = trace_program_line;
  whole_output file;
  if (output_name != nullptr) {
    // Interrupts are caught only when there is a whole output file to discard.
    pm_catchinterrupts();
    file.path = path_of_utf8(output_name);
    open_whole_output(file);
  }
  try {
    // With -o, the encoder writes into the whole output's stream instead of `output`.
    program_output out{output_name != nullptr ? file.file : output};
    gemimg_encode_result result{};
    result.size = sizeof result;
    const int status = gemimg_encode_file(read_program_input, &input, &options,
                                          write_program_output, &out, &result);
    if (status != GEMIMG_OK) {
      end_with_library_error(status, in_gemencs_words(result.message).c_str(), &out);
    }
    if (output_name != nullptr) finish_whole_output(file, true);
  } catch (...) {
    discard_whole_output(file);
    throw;
  }
  pm_close(input);
  // std::exchange closes the stream and leaves the caller's pointer null in one step.
  pm_closeout(std::exchange(output, nullptr));
  return -1;
}

}  // namespace

int run_gemenc(int argc, char** argv, std::FILE* std_in, std::FILE* std_out, std::FILE* std_err) {
  // The lambda captures argc and argv by reference, and run_program decides when to call it.
  return run_program(std_in, std_out, std_err, [&](std::FILE*& output, pm_input& input) {
    return encode(argc, argv, std_in, output, input);
  });
}
