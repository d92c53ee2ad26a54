// -info and -json: a line of facts for each file, read through the decoder without writing any
// image.
#pragma once

#include <cstdio>
#include <span>

#include "kovrin/kovrin.hpp"

// Reports on `output` every file `paths` names (folders walked as -outdir walks them; "-" is
// `std_in`), or `std_in` alone when `paths` is empty: one line each, as text or, with `json`,
// as a JSON object (driver/info.cpp). Folders that cannot be walked are reported through
// pm_message. Returns the exit status: 0 when every file is a GEM image whose records all
// decode, 1 otherwise. With `square`, each reading says the size it writes where -square
// repeats columns or rows.
int report_files(std::span<char* const> paths, bool json, bool square, std::FILE* std_in,
                 std::FILE* output);
