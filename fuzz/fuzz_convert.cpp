// Fuzz target: the whole conversion in-process on the fuzzer's bytes, with the options taken
// from the last byte (bit 0 -debug, bit 1 -plain). A run must end in a complete image and
// status 0, or in status 1 with one message and whole rows only; anything else aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/run.hpp"

namespace {

// A write-only stream that counts bytes and lines and keeps the first few bytes.
struct sink {
  std::size_t bytes = 0;
  std::size_t lines = 0;
  std::string start;
};

ssize_t sink_write(void* cookie, const char* data, std::size_t size) {
  sink& s = *static_cast<sink*>(cookie);
  if (s.start.size() < 32) s.start.append(data, std::min(size, 32 - s.start.size()));
  s.bytes += size;
  for (std::size_t i = 0; i < size; ++i) s.lines += data[i] == '\n';
  return static_cast<ssize_t>(size);
}

std::FILE* open_sink(sink& s) {
  const cookie_io_functions_t functions{nullptr, sink_write, nullptr, nullptr};
  return fopencookie(&s, "w", functions);
}

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Header length and bytes per row that the output's own header promises.
struct layout {
  std::size_t header;
  std::size_t row;
  long rows;
};

layout parse_header(const std::string& start) {
  char magic = 0;
  int width = -1, height = -1, maxval = 0, used = 0, more = 0;
  if (std::sscanf(start.c_str(), "P%c %d %d%n", &magic, &width, &height, &used) != 3) {
    broken("unreadable PNM header");
  }
  const bool pixmap = magic == '3' || magic == '6';
  if (pixmap) {
    if (std::sscanf(start.c_str() + used, " %d%n", &maxval, &more) != 1 || maxval != 3) {
      broken("pixmap without maxval 3");
    }
    used += more;
  }
  const auto w = static_cast<std::size_t>(width);
  const std::size_t row = magic == '4'   ? (w + 7) / 8
                          : magic == '6' ? 3 * w
                          : magic == '1' ? w + (w + 69) / 70
                                         : 6 * w;  // P3: 3w one-digit samples in lines of 35
  return {static_cast<std::size_t>(used) + 1, row, height};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* const nowhere = std::fopen("/dev/null", "w");
  const std::uint8_t options = size > 0 ? data[size - 1] : 0;
  const std::size_t body = size > 0 ? size - 1 : 0;

  std::vector<std::string> words{"gemconv"};
  if (options & 1) words.push_back("-debug");
  if (options & 2) words.push_back("-plain");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::vector<std::uint8_t> copy(data, data + body);
  copy.push_back(0);  // fmemopen wants a buffer of at least one byte
  std::FILE* input = body > 0 ? fmemopen(copy.data(), body, "rb") : std::fopen("/dev/null", "rb");
  sink out, err;
  std::FILE* err_stream = options & 1 ? nowhere : open_sink(err);
  const int status =
      run_gemconv(static_cast<int>(words.size()), argv.data(), input, open_sink(out), err_stream);
  if (err_stream != nowhere) std::fclose(err_stream);

  if (status != 0 && status != 1) broken("exit status");
  if (!(options & 1)) {
    if (status == 0 && err.bytes != 0) broken("message after success");
    if (status == 1 && err.lines != 1) broken("not exactly one message line");
  }
  if (out.bytes == 0) {
    if (status == 0) broken("success without output");
    return 0;
  }
  const layout expected = parse_header(out.start);
  if (out.bytes < expected.header) broken("output shorter than its header");
  const std::size_t raster = out.bytes - expected.header;
  if (status == 0 && raster != expected.row * static_cast<std::size_t>(expected.rows)) {
    broken("complete output disagrees with its header");
  }
  if (expected.row != 0 && (raster % expected.row != 0 ||
                            raster / expected.row > static_cast<std::size_t>(expected.rows))) {
    broken("partial output is not whole rows");
  }
  return 0;
}
