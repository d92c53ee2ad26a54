// An output file written whole or not at all: into a hidden temporary beside it, renamed into
// place only once complete. The many-files run writes each output so, and -o its one.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "kovrin/kovrin.hpp"

// The name of the temporary that attempt `attempt` writes an output of `room` bytes of name
// into: hidden, and never longer than the output's name, so that any output whose name the
// file system takes has one; empty once no such name is left.
std::string temporary_name(unsigned attempt, std::size_t room);

// An output being written: where it goes, and the temporary that holds it until it is whole.
struct whole_output {
  std::filesystem::path path;
  std::filesystem::path temporary;  // empty when there is none
  std::FILE* file = nullptr;        // the temporary's stream while it is open
};

// Creates the temporary beside `output.path` (in the same folder, which must exist), the one an
// interrupt removes (pm_catchinterrupts), and opens `output.file` on it. It replaces nothing: a
// name that exists is passed over. Failure ends the run with a message naming the output.
void open_whole_output(whole_output& output);

// Closes the temporary and renames it into place, replacing any earlier file of the name.
// Failure ends the run with a message, naming the output where `name_it` says so (a many-files
// run names the input instead), the temporary removed.
void finish_whole_output(whole_output& output, bool name_it);

// Closes and removes the temporary, if there is one: after a failure, nothing is left.
void discard_whole_output(whole_output& output) noexcept;

// Ends the run where the output named `output` would be the file `input` reads (by device and
// file number, so another name or a link of it counts too), or is a folder: before anything is
// written.
void refuse_output_of_input(const pm_input& input, const char* output);

// A UTF-8 name as a path, and a path as the UTF-8 name the kovrin functions take.
std::filesystem::path path_of_utf8(const char* name);
std::string utf8_of_path(const std::filesystem::path& path);
