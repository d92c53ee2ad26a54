// Command-line set-up: the program name, the library's own options, keyword matching.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "kovrin/kovrin.hpp"
#include "kovrin/platform.hpp"
#include "kovrin/settings.hpp"

namespace {

// Prints to standard output and ends the run with status 0 (--help, --version).
[[noreturn]] void print_and_exit(const std::string& text) {
  // A failure either to write or to flush ends the run through pm_write_failed with that errno
  // value, so no failed --help or --version write ends with status 0.
  if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
    pm_write_failed(errno);
  }
  // Status 0 with an empty message: the run frame catches it and ends quietly.
  throw pm_exit{0, ""};
}

}  // namespace

void pnm_init(int* argc, char** argv, const pm_program& program) {
  kovrin_settings& settings = kovrin_state();
  settings.progname = program.name;  // when argv[0] is missing or names nothing
  settings.plain = false;
  if (*argc > 0 && argv[0] != nullptr) {
    std::string name = platform_program_name(argv[0]);
    if (!name.empty()) settings.progname = std::move(name);
  }

  // Kept arguments shift down in place, in their order; for "prog -plain in.pnm", argv becomes
  // {prog, in.pnm} and argc 2.
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "-plain") == 0) {
      settings.plain = true;
    } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      print_and_exit(std::string(program.forms != nullptr ? program.forms : "") + "usage: " +
                     settings.progname + " " + program.help_synopsis + "\n" + program.options);
    } else if (std::strcmp(argument, "--version") == 0) {
      print_and_exit(std::string(program.name) + " " + program.version + "\n");
    } else {
      argv[kept++] = argv[i];
    }
  }
  // With argc 0, argv is left as it is.
  if (*argc > 0) {
    argv[kept] = nullptr;
    *argc = kept;
  }
}

bool pm_plainoutput() {
  return kovrin_state().plain;
}

int pm_keymatch(const char* argument, const char* keyword, int min_length) {
  const std::size_t length = std::strlen(argument);
  // A negative min_length counts as 0.
  const auto shortest = static_cast<std::size_t>(std::max(min_length, 0));
  // An argument matches as a prefix of the keyword, case ignored; for keyword "verbose" with
  // min_length 3, "VER" matches but "ve" and "verboses" do not.
  if (length < shortest || length > std::strlen(keyword)) return 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto a = static_cast<unsigned char>(argument[i]);
    const auto k = static_cast<unsigned char>(keyword[i]);
    if (std::tolower(a) != std::tolower(k)) return 0;
  }
  return 1;
}
