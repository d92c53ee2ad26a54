// The many-files run: -outdir DIR PATH...
#pragma once

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "driver/convert.hpp"

// Converts every named file, and every .img file below every named folder, into
// options.outdir, each as the single-file run converts it; one message line for each file
// that fails and, where `messages` (the stream messages go to) is a terminal, a progress line
// and a summary. Returns the exit status:
// 0 when every file converted, 1 otherwise (driver/batch.cpp).
int convert_many(const run_options& options, std::span<char* const> paths, std::FILE* messages);

// A file to read: named on the command line (`root` empty), or found below the named folder
// `root`.
struct found_input {
  std::filesystem::path path;
  std::filesystem::path root;
};

// The files a command line names: each named file as it is, and every .img file below each
// named folder in sorted path order; `failures` holds a message for each folder that could not
// be read or entered (driver/batch.cpp).
struct found_inputs {
  std::vector<found_input> files;
  std::vector<std::string> failures;
};
found_inputs find_inputs(std::span<char* const> paths);

// A path as the UTF-8 name the kovrin functions take.
std::string utf8_path(const std::filesystem::path& path);
