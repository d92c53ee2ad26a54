// Test harness shared by the tests and the fuzz target: argument vectors, the PNM header of an
// output, and whole conversions run in-process with their output, messages and status.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run.hpp"
#include "gem_builder.hpp"
#include "kovrin/kovrin.hpp"

// An argument vector for `words`, which must outlive it; argv[argc] is a null pointer.
inline std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// What a PNM header says: kind, size, maxval (1 for bitmaps) and where the raster starts.
struct pnm_layout {
  char magic = 0;  // '1', '3', '4' or '6'
  long width = 0, height = 0, maxval = 1;
  std::size_t raster = 0;
};

// Parses the header we write ("P4\n8 2\n", "P6\n8 2\n3\n"); false when it is not one.
inline bool parse_pnm_header(std::string_view text, pnm_layout& layout) {
  std::size_t at = 0;
  const auto number = [&](long& value) {
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
    for (value = 0; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      value = value * 10 + (text[at] - '0');
      if (value > 1000000) return false;
    }
    return at < text.size() && (text[at] == ' ' || text[at] == '\n') && (++at, true);
  };
  if (text.size() < 3 || text[0] != 'P' || text[2] != '\n') return false;
  layout.magic = text[1];
  at = 3;
  if (layout.magic != '1' && layout.magic != '3' && layout.magic != '4' && layout.magic != '6')
    return false;
  if (!number(layout.width) || !number(layout.height)) return false;
  layout.maxval = 1;
  if ((layout.magic == '3' || layout.magic == '6') && !number(layout.maxval)) return false;
  layout.raster = at;
  return true;
}

// Bytes a raw row takes (P4, P6 with one byte a sample).
inline std::size_t raw_row_bytes(const pnm_layout& layout) {
  const auto width = static_cast<std::size_t>(layout.width);
  return layout.magic == '4' ? (width + 7) / 8 : 3 * width;
}

// A whole file's bytes, and a file made of `content`.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
inline void write_file(const std::filesystem::path& path, const bytes& content) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()),
             static_cast<std::streamsize>(content.size()));
}

// A file of its own in the temporary folder, removed with this object.
struct temp_file {
  std::filesystem::path path;
  temp_file() {
    static std::atomic<unsigned> count{0};
    static const unsigned session = std::random_device{}();
    path = std::filesystem::temp_directory_path() /
           ("gemconv_test_" + std::to_string(session) + "_" + std::to_string(count++));
  }
  ~temp_file() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;

  std::FILE* open(const char* mode) const { return std::fopen(path.string().c_str(), mode); }
  std::string contents() const { return read_file(path); }
};

// A readable stream holding `content`, from a file in the temporary folder (the old Windows C
// runtime's tmpfile writes to the drive's root, which ordinary users may not write). The file
// is removed at once where the system allows that while it is open, else when the tests end.
inline std::FILE* stream_of(const bytes& content) {
  static std::vector<std::unique_ptr<temp_file>> still_open;
  auto file = std::make_unique<temp_file>();
  write_file(file->path, content);
  std::FILE* const f = file->open("rb");
  if (f == nullptr) std::abort();
  std::error_code refused;
  if (!std::filesystem::remove(file->path, refused)) still_open.push_back(std::move(file));
  return f;
}

// `content` as a kovrin input stream, closed when it goes out of scope.
struct input_of {
  pm_input stream;
  explicit input_of(const bytes& content) : stream(pm_wrapinput(stream_of(content))) {}
  ~input_of() { pm_close(stream); }
  input_of(const input_of&) = delete;
  input_of& operator=(const input_of&) = delete;
};

struct run_result {
  int status;
  std::string out;
  std::string err;
};

// Runs the converter with the given arguments after argv[0], `input` as its standard input
// (closed by the run), output and messages caught in files.
inline run_result convert_stream(std::FILE* input, std::vector<std::string> args = {}) {
  std::vector<std::string> words{"gemconv"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = argv_of(words);
  const temp_file out, err;
  std::FILE* const err_stream = err.open("wb");
  const int status =
      run_gemconv(static_cast<int>(words.size()), argv.data(), input, out.open("wb"), err_stream);
  std::fclose(err_stream);
  return {status, out.contents(), err.contents()};
}

inline run_result convert(const bytes& input, std::vector<std::string> args = {}) {
  return convert_stream(stream_of(input), std::move(args));
}
