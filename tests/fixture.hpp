// Test fixtures: GEM files built in code one record at a time, and whole conversions run
// in-process with their standard output, standard error and exit status captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "kovrin/kovrin.hpp"

using bytes = std::vector<std::uint8_t>;

struct gem {
  bytes data;

  gem& word(int value) {  // big-endian 16-bit
    data.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    data.push_back(static_cast<std::uint8_t>(value & 0xFF));
    return *this;
  }
  gem& raw(std::initializer_list<int> values) {
    for (const int v : values) data.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  gem& solid(int opcode) { return raw({opcode}); }
  gem& bits(std::initializer_list<int> literal) {
    raw({0x80, static_cast<int>(literal.size())});
    return raw(literal);
  }
  gem& pattern(int count, std::initializer_list<int> pattern_bytes) {
    raw({0x00, count});
    return raw(pattern_bytes);
  }
  gem& repeat(int count) { return raw({0x00, 0x00, 0xFF, count}); }
};

// The sixteen-byte header; header_words above 8 adds that many extra zero words.
inline gem header(int planes, int width, int height, int pattern_length = 1, int header_words = 8) {
  gem g;
  g.word(1).word(header_words).word(planes).word(pattern_length).word(85).word(85);
  g.word(width).word(height);
  for (int extra = 8; extra < header_words; ++extra) g.word(0);
  return g;
}

// A readable stream holding `content` (tmpfile, since fmemopen refuses empty buffers).
inline std::FILE* stream_of(const bytes& content) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) std::abort();
  if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
  std::rewind(f);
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

// Runs the converter on `input` as standard input with the given arguments after argv[0].
inline run_result convert(const bytes& input, std::vector<std::string> args = {}) {
  std::vector<std::string> words{"gemconv"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  testing::internal::CaptureStderr();
  const int status =
      run_gemconv(static_cast<int>(words.size()), argv.data(), stream_of(input), out, stderr);
  run_result result{status, std::string(buffer, size), testing::internal::GetCapturedStderr()};
  std::free(buffer);
  return result;
}
