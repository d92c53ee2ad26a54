// The many-files run: the inputs gathered (folders walked, in sorted order), then each one
// converted into a temporary file beside its output and renamed into place only once complete.
// A file that fails leaves nothing behind, and the run goes on with the next.
#include "driver/batch.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "driver/whole_output.hpp"

namespace fs = std::filesystem;

namespace {

// A file to convert, and where its output goes.
struct job {
  fs::path input;
  fs::path folder;  // of the output
  fs::path stem;    // the output's name without its extension
};

std::string utf8(const fs::path& path) {
  return utf8_of_path(path);
}

fs::path path_of(const char* utf8_name) {
  return path_of_utf8(utf8_name);
}

bool is_img(const fs::path& path) {
  std::string extension = utf8(path.extension());
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".img";
}

// The files a named folder holds, in sorted path order, each with `root`. A folder that cannot
// be read or entered is one failure, reported as a file's would be, and the walk goes on past it.
void add_folder(const fs::path& root, std::vector<found_input>& files,
                std::vector<std::string>& failures) {
  std::vector<fs::path> found;
  std::vector<fs::path> folders{root};  // still to walk, the next last
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::vector<fs::path> inner;
    std::error_code error;
    fs::directory_iterator entry(folder, error), end;
    for (; !error && entry != end; entry.increment(error)) {
      // The entry's own status, not the listing's idea of it: only this fails in a folder
      // that can be read but not entered.
      const fs::path& path = entry->path();
      const fs::file_status status = fs::symlink_status(path, error);
      if (error == std::errc::no_such_file_or_directory) {
        error.clear();  // gone since the listing
      } else if (error) {
        break;
      } else if (fs::is_directory(status)) {
        inner.push_back(path);
      } else if (is_img(path)) {
        std::error_code ignored;
        if (fs::is_regular_file(path, ignored)) found.push_back(path);
      }
    }
    if (error) failures.push_back(pm_printable(utf8(folder).c_str()) + ": " + error.message());
    std::sort(inner.begin(), inner.end());
    folders.insert(folders.end(), inner.rbegin(), inner.rend());
  }
  std::sort(found.begin(), found.end());
  for (fs::path& file : found) files.push_back({std::move(file), root});
}

// A line of the terminal's progress display, rewritten in place.
struct progress {
  std::FILE* stream = nullptr;  // null when messages do not go to a terminal
  std::size_t shown = 0;        // characters on the line now
};

// At most `room` bytes of the end of `name`, cut where a UTF-8 character starts, so that the
// progress line stays one line on a common terminal.
std::string tail_of(const std::string& name, std::size_t room) {
  if (name.size() <= room) return name;
  std::size_t from = name.size() - (room - 3);
  while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
  return "..." + name.substr(from);
}

void show(progress& line, const std::string& text) {
  if (line.stream == nullptr) return;
  const std::size_t pad = line.shown > text.size() ? line.shown - text.size() : 0;
  std::fprintf(line.stream, "\r%s%s\r%s", text.c_str(), std::string(pad, ' ').c_str(),
               text.c_str());
  std::fflush(line.stream);
  line.shown = text.size();
}

void clear(progress& line) {
  if (line.stream == nullptr || line.shown == 0) return;
  std::fprintf(line.stream, "\r%s\r", std::string(line.shown, ' ').c_str());
  std::fflush(line.stream);
  line.shown = 0;
}

// Outputs written in this run, to find a second input with the same output. Keyed by the
// name in lower case; names that differ only in case are one file where the file system says
// they are (Windows, macOS).
using written_outputs =
    std::unordered_map<std::string, std::vector<std::pair<fs::path, std::string>>>;

std::string lower_key(const fs::path& path) {
  std::string key = utf8(path.lexically_normal());
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

// The input that wrote `output` earlier in this run, or an empty string.
std::string earlier_writer(const written_outputs& written, const fs::path& output) {
  const auto found = written.find(lower_key(output));
  if (found == written.end()) return {};
  for (const auto& [path, input] : found->second) {
    std::error_code error;
    if (path == output || fs::equivalent(path, output, error)) return input;
  }
  return {};
}

// The inputs of the run, so that no output replaces one: the identity of each file, and the
// name of each that is not there (keyed as written_outputs are).
struct run_inputs {
  std::set<std::array<std::uint64_t, 2>> files;
  std::unordered_set<std::string> missing;
};

run_inputs inputs_of(const std::vector<job>& jobs) {
  run_inputs inputs;
  for (const job& file : jobs) {
    std::array<std::uint64_t, 2> id{};
    if (pm_fileid(utf8(file.input).c_str(), id)) {
      inputs.files.insert(id);
    } else {
      inputs.missing.insert(lower_key(file.input));
    }
  }
  return inputs;
}

bool is_input(const run_inputs& inputs, const fs::path& output) {
  std::array<std::uint64_t, 2> id{};
  if (pm_fileid(utf8(output).c_str(), id) && inputs.files.count(id) != 0) return true;
  return inputs.missing.count(lower_key(output)) != 0;
}

// Converts one file; every failure ends it through pm_error (or a filesystem or allocation
// exception), with a message that does not name the input (the caller does), leaving no
// output and no temporary behind.
void convert_one(const job& file, const std::string& name, const run_options& options,
                 const run_inputs& inputs, written_outputs& written) {
  int error_number = 0;
  pm_input input = pm_tryopenr(utf8(file.input).c_str(), error_number);
  if (input.file == nullptr) pm_error("%s", std::strerror(error_number));
  whole_output out;
  try {
    image_start image = start_image(input, options);
    const char* extension = options.png                             ? ".png"
                            : image.info.kind == GEMIMG_KIND_BITMAP ? ".pbm"
                                                                    : ".ppm";
    fs::path output = file.folder / file.stem;
    output += extension;
    const std::string shown = pm_printable(utf8(output).c_str());
    const std::string earlier = earlier_writer(written, output);
    if (!earlier.empty()) {
      pm_error("%s is already the output of %s", shown.c_str(), earlier.c_str());
    }
    if (is_input(inputs, output)) pm_error("%s is an input of this run", shown.c_str());
    std::error_code made;
    fs::create_directories(file.folder, made);
    if (made) {
      pm_error("%s: %s", pm_printable(utf8(file.folder).c_str()).c_str(), made.message().c_str());
    }
    out.path = output;
    open_whole_output(out);
    finish_image(image, options, out.file);
    finish_whole_output(out, false);
    written[lower_key(output)].emplace_back(output, name);
  } catch (...) {
    discard_whole_output(out);
    pm_close(input);
    throw;
  }
  pm_close(input);
}

}  // namespace

std::string utf8_path(const fs::path& path) {
  return utf8(path);
}

found_inputs find_inputs(std::span<char* const> paths) {
  found_inputs inputs;
  for (const char* path : paths) {
    const fs::path named = path_of(path);
    std::error_code error;
    if (fs::is_directory(named, error)) {
      add_folder(named, inputs.files, inputs.failures);
    } else {
      inputs.files.push_back({named, {}});
    }
  }
  return inputs;
}

int convert_many(const run_options& options, std::span<char* const> paths, std::FILE* messages) {
  const fs::path outdir = path_of(options.outdir);
  found_inputs found = find_inputs(paths);
  std::vector<std::string>& failures = found.failures;  // of folders that could not be walked
  std::vector<job> jobs;
  for (const found_input& file : found.files) {
    if (file.root.empty()) {
      jobs.push_back({file.path, outdir, file.path.stem()});
    } else {
      const fs::path relative = file.path.lexically_relative(file.root);
      jobs.push_back({file.path, outdir / relative.parent_path(), relative.stem()});
    }
  }
  const run_inputs inputs = inputs_of(jobs);
  std::error_code made;
  fs::create_directories(outdir, made);
  if (made) pm_error("%s: %s", pm_printable(options.outdir).c_str(), made.message().c_str());

  pm_catchinterrupts();
  progress line{pm_isterminal(messages) ? messages : nullptr, 0};
  for (const std::string& failure : failures) pm_message("%s", failure.c_str());
  written_outputs written;
  std::size_t done = 0, failed = failures.size();
  for (const job& file : jobs) {
    const std::string name = pm_printable(utf8(file.input).c_str());
    show(line,
         std::to_string(done) + " / " + std::to_string(jobs.size()) + "  " + tail_of(name, 60));
    if (options.debug) {
      clear(line);
      pm_message("%s", name.c_str());
    }
    std::string message;
    try {
      try {
        convert_one(file, name, options, inputs, written);
      } catch (const std::bad_alloc&) {
        pm_error("out of memory");
      } catch (const fs::filesystem_error& error) {
        pm_error("%s", error.code().message().c_str());
      }
    } catch (const pm_exit& exit) {
      message = exit.message.empty() ? "write error" : exit.message;
    }
    if (!message.empty()) {
      clear(line);
      pm_message("%s: %s", name.c_str(), message.c_str());
      ++failed;
    }
    ++done;
  }
  clear(line);
  if (line.stream != nullptr) {
    const std::size_t converted = jobs.size() - (failed - failures.size());
    pm_message("%s converted, %s failed", std::to_string(converted).c_str(),
               std::to_string(failed).c_str());
  }
  return failed == 0 ? 0 : 1;
}
