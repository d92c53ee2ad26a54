// One conversion run, from the command line to the closed output.
#pragma once

#include <cstdio>

// Converts as the command line asks, reading standard input from `std_in`, writing the image
// to `std_out` and messages to `std_err`. Closes `std_out`, and the input once it has chosen
// one: `std_in` or the file named. Returns the exit
// status: 0 after a complete conversion or --help/--version, 1 after any reported failure.
int run_gemconv(int argc, char** argv, std::FILE* std_in, std::FILE* std_out, std::FILE* std_err);
