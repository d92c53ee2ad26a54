// Messages: errors and usage reports end the run by throwing pm_exit; traces print at once.
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <utility>

#include "kovrin/kovrin.hpp"
#include "kovrin/platform.hpp"
#include "kovrin/settings.hpp"

// Formats printf-style text and routes it: pm_error, pm_usage and pm_write_failed end the run by
// throwing pm_exit with status 1, while pm_message and pm_trace print at once. They share the
// settings object from kovrin_state, whose messages stream and progname every printed line uses.
// pm_message_stream swaps that stream and returns the previous one. Whoever catches pm_exit turns
// it into a line with pm_exitline or prints it with pm_report.
kovrin_settings& kovrin_state() {
  static kovrin_settings settings;
  return settings;
}

namespace {

// Measures with a copy of the list because vsnprintf consumes it, then formats into a string one
// longer for the NUL; an empty or failed format gives an empty string.
std::string format_message(const char* format, std::va_list args) {
  std::string line;
  std::va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    line.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(line.data(), static_cast<std::size_t>(length) + 1, format, args);
    line.pop_back();  // the terminating NUL
  }
  return line;
}

}  // namespace

std::FILE* pm_message_stream(std::FILE* stream) {
  return std::exchange(kovrin_state().messages, stream);
}

void pm_error(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string message = format_message(format, args);
  va_end(args);
  throw pm_exit{1, std::move(message)};
}

void pm_message(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string message = format_message(format, args);
  va_end(args);
  std::fprintf(kovrin_state().messages, "%s: %s\n", kovrin_state().progname.c_str(),
               message.c_str());
}

void pm_trace(const pm_tracer& tracer, const char* format, ...) {
  if (tracer.emit == nullptr) return;
  // A trace comes a record at a time: its line is formatted on the stack, once, where it fits
  // (every line the decoders trace does), and only a longer one takes memory.
  std::array<char, 256> text;
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(text.data(), text.size(), format, copy);
  va_end(copy);
  // The 256-byte buffer holds 255 characters plus the NUL, so a length of 256 or more goes to the
  // heap path with the still unread args.
  if (length >= 0 && static_cast<std::size_t>(length) < text.size()) {
    va_end(args);
    tracer.emit(tracer.user, text.data());
    return;
  }
  const std::string line = format_message(format, args);
  va_end(args);
  tracer.emit(tracer.user, line.c_str());
}

// Each trace line goes through pm_message, so it carries the program name and goes to the current
// messages stream.
pm_tracer pm_messagetracer() {
  return {[](void*, const char* line) { pm_message("%s", line); }, nullptr};
}

void pm_usage(const char* synopsis) {
  throw pm_exit{1, synopsis, true};
}

std::string pm_exitline(const pm_exit& exit) {
  const std::string& name = kovrin_state().progname;
  // A usage exit prints even an empty synopsis; otherwise an empty message, as in the closed-pipe
  // exit, prints nothing.
  if (exit.usage) return "usage: " + name + " " + exit.message;
  return exit.message.empty() ? "" : name + ": " + exit.message;
}

void pm_report(const pm_exit& exit) {
  const std::string line = pm_exitline(exit);
  if (!line.empty()) std::fprintf(kovrin_state().messages, "%s\n", line.c_str());
  // Flushes even when no line was printed.
  std::fflush(kovrin_state().messages);
}

void pm_write_failed(int error_number) {
  // A reader that closed the pipe ends the run quietly with status 1.
  if (platform_pipe_closed(error_number)) throw pm_exit{1, ""};
  pm_error("write error: %s", std::strerror(error_number));
}
