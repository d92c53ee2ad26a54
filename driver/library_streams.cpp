// The programs' streams as the library's callbacks.
#include "driver/library_streams.hpp"

#include <cerrno>
#include <cstring>

#include "gemimg/gemimg.h"

std::int64_t read_program_input(void* input, void* into, std::size_t room) {
  // An error reads as the end, as the programs have always taken it.
  return static_cast<std::int64_t>(
      pm_readinto(*static_cast<pm_input*>(input), static_cast<std::uint8_t*>(into), room));
}

int write_program_output(void* output, const void* bytes, std::size_t count) {
  auto& out = *static_cast<program_output*>(output);
  if (count == 0 || std::fwrite(bytes, 1, count, out.file) == count) return 0;
  out.error = errno;
  return out.error != 0 ? out.error : -1;
}

void trace_program_line(void*, const char* line) {
  pm_message("%s", line);
}

void end_with_library_error(int status, const char* message, const program_output* output) {
  if (status == GEMIMG_ERROR_WRITE && output != nullptr) pm_write_failed(output->error);
  pm_error("%s", message);
}
