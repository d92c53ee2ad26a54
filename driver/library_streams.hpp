// The programs' streams as the library's callbacks: input from kovrin's buffered input, output
// to a stream with the reason of a failed write kept, and trace lines as the program's messages.
#pragma once

#include <cstddef>
#include <cstdio>

#include "kovrin/kovrin.hpp"

// Hands over what `input` (a pm_input) has buffered, or one read of its stream when it has
// nothing: the library is never made to wait for bytes a pipe has not yet sent.
std::int64_t read_program_input(void* input, void* into, std::size_t room);

struct program_output {
  std::FILE* file;
  int error = 0;  // errno of the write that failed
};
// Writes to a program_output's stream; 0, or the write's errno (-1 where it set none).
int write_program_output(void* output, const void* bytes, std::size_t count);

// A trace line printed as pm_message prints it.
void trace_program_line(void* unused, const char* line);

// Ends the run as the library's failure `message` says: a failed write as kovrin ends it
// (quietly for a closed pipe), anything else with the message.
[[noreturn]] void end_with_library_error(int status, const char* message,
                                         const program_output* output);
