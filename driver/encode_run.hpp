// One gemenc run, from the command line to the closed output.
#pragma once

#include <cstdio>

// Encodes as the command line asks, reading standard input from `std_in` unless a file is
// named, writing the GEM image to `std_out` and messages to `std_err`; closes `std_out` and
// the input. Returns the exit status: 0 after a complete image or --help/--version, 1 after
// any reported failure.
int run_gemenc(int argc, char** argv, std::FILE* std_in, std::FILE* std_out, std::FILE* std_err);
