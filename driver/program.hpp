// What both programs' runs share: binary streams, messages to the run's own stream, one report
// of how the run ended, and the input and output closed whatever happened.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "kovrin/kovrin.hpp"

// The build names the version; a build that does not says so.
#ifndef GEMCONV_VERSION
#define GEMCONV_VERSION "unknown"
#endif

// Runs `body(output, input)`, which reads from the input it opens (or none), writes to
// `output` and closes it (setting it to null) once complete, and may return a status of its
// own (or -1 for 0). Returns the exit status.
template <typename Body>
int run_program(std::FILE* std_in, std::FILE* std_out, std::FILE* std_err, Body body) {
  for (std::FILE* stream : {std_in, std_out, std_err}) pm_binarymode(stream);
  std::FILE* const earlier_messages = pm_message_stream(std_err);
  std::FILE* output = std_out;
  pm_input input;  // none until the command line names one
  int status = 0;
  try {
    try {
      const int own = body(output, input);
      if (own >= 0) status = own;
    } catch (const std::exception&) {
      // Memory, or what else the system refused (a lock, a thread's resources), ends the run
      // as memory does.
      pm_error("out of memory");
    }
  } catch (const pm_exit& exit) {
    pm_report(exit);
    status = exit.status;
  }
  // After a failure what was written still goes out; closing errors change nothing then.
  pm_close(input);
  if (output != nullptr) std::fclose(output);
  pm_message_stream(earlier_messages);
  return status;
}

// A program's main: the command line as UTF-8 words (see pm_utf8args), then `run` with the
// standard streams.
template <typename Run>
int program_main(int argc, char** argv, Run run) {
  std::vector<std::string> words = pm_utf8args(argc, argv);
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  return run(static_cast<int>(words.size()), args.data(), stdin, stdout, stderr);
}
