// Whole-or-absent output: a temporary beside the output, renamed into place once complete.
#include "driver/whole_output.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "kovrin/kovrin.hpp"

namespace fs = std::filesystem;

// Copying the bytes into a u8string makes the path read them as UTF-8 whatever the locale.
fs::path path_of_utf8(const char* name) {
  const std::string text = name;
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of_path(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// It cannot be the output's name, which ends in its extension, and creating it fails where a
// file of that name exists (an input, an earlier output, anything else), so it replaces nothing.
std::string temporary_name(unsigned attempt, std::size_t room) {
  // For example, attempt 3 with room 10 gives ".gc3.tmp"; room 5 gives ".gc3"; room 2 gives ".3";
  // room 1 gives the empty string.
  const std::string number = std::to_string(attempt);
  std::string name = ".gc";  // appended to: g++ 12 warns wrongly of "." + a string
  name += number;
  if (name.size() + 4 <= room) return name + ".tmp";
  if (name.size() <= room) return name;
  name = ".";
  name += number;
  return name.size() <= room ? name : std::string();
}

void open_whole_output(whole_output& output) {
  const std::string shown = pm_printable(utf8_of_path(output.path).c_str());
  // The filename's byte count caps every temporary name, so one fits wherever the output's own
  // name does.
  const std::size_t room = utf8_of_path(output.path.filename()).size();
  const fs::path folder = output.path.parent_path();
  // Each pass tries the next attempt's name. A name that exists (EEXIST) is skipped, and any other
  // error ends the run.
  for (unsigned attempt = 0; output.file == nullptr; ++attempt) {
    const std::string hidden = temporary_name(attempt, room);
    if (hidden.empty()) pm_error("%s: no free name for a temporary beside it", shown.c_str());
    output.temporary = folder / path_of_utf8(hidden.c_str());
    int error_number = 0;
    output.file = pm_createtemporary(utf8_of_path(output.temporary).c_str(), error_number);
    if (output.file == nullptr) {
      // Cleared so that discarding afterwards removes nothing this run did not create.
      output.temporary.clear();
      if (error_number != EEXIST) pm_error("%s: %s", shown.c_str(), std::strerror(error_number));
    }
  }
}

void finish_whole_output(whole_output& output, bool name_it) {
  try {
    // The file is nulled before closing, so a throwing close leaves no stream for the discard to
    // close again.
    pm_closeout(std::exchange(output.file, nullptr));
  } catch (...) {
    discard_whole_output(output);
    throw;
  }
  std::error_code error;
  // The error_code form lets a failure remove the temporary before the message ends the run.
  fs::rename(output.temporary, output.path, error);
  if (error) {
    discard_whole_output(output);
    if (!name_it) pm_error("%s", error.message().c_str());
    pm_error("%s: %s", pm_printable(utf8_of_path(output.path).c_str()).c_str(),
             error.message().c_str());
  }
  // The temporary's name now holds the output, so it is released from the interrupt's removal.
  pm_releasetemporary();
  output.temporary.clear();
}

void discard_whole_output(whole_output& output) noexcept {
  if (output.file != nullptr) std::fclose(std::exchange(output.file, nullptr));
  if (!output.temporary.empty()) {
    std::error_code ignored;
    fs::remove(output.temporary, ignored);
    pm_releasetemporary();
    output.temporary.clear();
  }
}

void refuse_output_of_input(const pm_input& input, const char* output) {
  std::array<std::uint64_t, 2> input_id{}, output_id{};
  // The ids are compared only when both lookups succeed.
  if (input.file != nullptr && pm_streamid(input.file, input_id) && pm_fileid(output, output_id) &&
      input_id == output_id) {
    pm_error("%s is the input of this run", pm_printable(output).c_str());
  }
  std::error_code error;
  // With an error_code, a path that does not exist reads as no folder instead of throwing.
  if (std::filesystem::is_directory(path_of_utf8(output), error)) {
    pm_error("%s: Is a directory", pm_printable(output).c_str());
  }
}
