// The many-files run: -outdir DIR PATH...
#pragma once

#include <cstdio>
#include <span>

#include "driver/convert.hpp"

// Converts every named file, and every .img file below every named folder, into
// options.outdir, each as the single-file run converts it; one message line for each file
// that fails and, where `messages` (the stream messages go to) is a terminal, a progress line
// and a summary. Returns the exit status:
// 0 when every file converted, 1 otherwise (driver/batch.cpp).
int convert_many(const run_options& options, std::span<char* const> paths, std::FILE* messages);
