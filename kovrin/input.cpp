// Buffered input: opening, refilling, runs of bytes and big-endian words.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kovrin/kovrin.hpp"
#include "kovrin/platform.hpp"

namespace {

// A stream's buffer starts at FIRST_BUFFER_BYTES and doubles, up to BUFFER_BYTES, once the
// stream has given as many bytes as it holds: a short file or one read of a header takes a
// small buffer, and no more memory is set up than the bytes read ask for.
constexpr std::size_t FIRST_BUFFER_BYTES = 1 << 12;
constexpr std::size_t BUFFER_BYTES = 1 << 16;
constexpr std::size_t LONGEST_RUN = 4096;
static_assert(LONGEST_RUN <= FIRST_BUFFER_BYTES);

}  // namespace

std::string pm_printable(const char* name) {
  std::string out;
  for (const char* at = name; *at != '\0'; ++at) {
    const auto c = static_cast<unsigned char>(*at);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      static constexpr char hex[] = "0123456789abcdef";
      out += {'\\', 'x', hex[c >> 4], hex[c & 15]};
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

pm_input pm_wrapinput(std::FILE* file) {
  pm_input input;
  input.file = file;
  input.fd = platform_descriptor(file);
  return input;
}

pm_input pm_memoryinput(std::span<const std::uint8_t> memory) {
  pm_input input;
  input.bytes = memory.data();
  input.end = memory.size();
  return input;
}

pm_input pm_callbackinput(pm_read_function read, void* user) {
  pm_input input;
  input.read = read;
  input.user = user;
  return input;
}

pm_input pm_tryopenr(const char* name, int& error_number) {
  if (std::strcmp(name, "-") == 0) return pm_wrapinput(stdin);
  std::FILE* const file = platform_fopen(name, "rb");
  if (file == nullptr) {
    error_number = errno;
    return {};
  }
  return pm_wrapinput(file);
}

pm_input pm_openr(const char* name) {
  int error_number = 0;
  pm_input input = pm_tryopenr(name, error_number);
  if (input.file == nullptr) {
    pm_error("%s: %s", pm_printable(name).c_str(), std::strerror(error_number));
  }
  return input;
}

void pm_catchinterrupts() {
  platform_catch_interrupts();
}

std::FILE* pm_createtemporary(const char* name, int& error_number) {
  std::FILE* const file = platform_create_temporary(name);
  if (file == nullptr) error_number = errno;
  return file;
}

void pm_releasetemporary() {
  platform_release_temporary();
}

bool pm_fileid(const char* name, std::array<std::uint64_t, 2>& id) {
  return platform_file_id(name, id);
}

bool pm_streamid(std::FILE* stream, std::array<std::uint64_t, 2>& id) {
  return platform_stream_id(stream, id);
}

bool pm_isterminal(std::FILE* stream) {
  return platform_terminal(stream);
}

void pm_refuseterminals(std::FILE* input, std::FILE* output) {
  if (input != nullptr && platform_terminal(input)) {
    pm_error("standard input is a terminal: name a file or redirect input");
  }
  if (output != nullptr && platform_terminal(output)) {
    pm_error("will not write a binary image to a terminal: redirect standard output");
  }
}

void pm_close(pm_input& input) {
  if (input.file != nullptr) std::fclose(input.file);
  input.file = nullptr;
}

namespace {

// One read of the input's stream, its descriptor, its FILE or the caller's function, into
// `into`: the bytes it gave, 0 at the end (a memory input has no stream).
std::size_t read_stream(pm_input& input, std::uint8_t* into, std::size_t room) {
  if (input.fd >= 0) return platform_read(input.fd, into, room);
  if (input.file != nullptr) return std::fread(into, 1, room, input.file);
  if (input.read != nullptr) return std::min(input.read(input.user, into, room), room);
  return 0;
}

bool has_stream(const pm_input& input) {
  return input.fd >= 0 || input.file != nullptr || input.read != nullptr;
}

}  // namespace

bool pm_refill(pm_input& input) {
  if (input.buffer.empty()) {
    // Memory is all there from the start. A stream's buffer is taken at its first refill, so
    // that an input read only through pm_readinto (into the caller's memory) never has one.
    if (!has_stream(input)) return false;
    input.buffer.resize(FIRST_BUFFER_BYTES);
    input.bytes = input.buffer.data();
  }
  if (input.next != 0) {
    std::memmove(input.buffer.data(), input.buffer.data() + input.next, input.end - input.next);
    input.end -= input.next;
    input.before += input.next;
    input.next = 0;
  }
  // The unread bytes (fewer than a run's LONGEST_RUN when a run asks for more) always leave
  // room in a buffer of FIRST_BUFFER_BYTES or more.
  if (input.buffer.size() < BUFFER_BYTES && input.before + input.end >= input.buffer.size()) {
    input.buffer.resize(2 * input.buffer.size());
    input.bytes = input.buffer.data();
  }
  std::uint8_t* const space = input.buffer.data() + input.end;
  const std::size_t room = input.buffer.size() - input.end;
  const std::size_t got = read_stream(input, space, room);
  input.end += got;
  return got != 0;
}

std::span<const std::uint8_t> pm_readall(pm_input& input) {
  if (has_stream(input)) {
    pm_refill(input);  // takes the buffer, and keeps the unread bytes at its start
    while (true) {
      if (input.end == input.buffer.size()) {
        input.buffer.resize(2 * input.buffer.size());
        input.bytes = input.buffer.data();
      }
      const std::size_t got =
          read_stream(input, input.buffer.data() + input.end, input.buffer.size() - input.end);
      if (got == 0) break;
      input.end += got;
    }
  }
  return {input.bytes + input.next, input.end - input.next};
}

std::size_t pm_readinto(pm_input& input, std::uint8_t* into, std::size_t room) {
  if (input.next == input.end) {
    const std::size_t got = read_stream(input, into, room);
    input.before += got;
    return got;
  }
  const std::size_t count = std::min(room, input.end - input.next);
  std::memcpy(into, input.bytes + input.next, count);
  input.next += count;
  return count;
}

std::span<const std::uint8_t> pm_readbytes_refill(pm_input& input, std::size_t count) {
  if (count > LONGEST_RUN) std::abort();  // a caller's bug
  while (input.end - input.next < count && pm_refill(input)) {
  }
  const std::size_t have = std::min(count, input.end - input.next);
  const std::span<const std::uint8_t> bytes{input.bytes + input.next, have};
  input.next += have;
  return bytes;
}

int pm_readbigshort(pm_input& input, std::int16_t* value) {
  const int high = pm_getc(input);
  if (high == EOF) return -1;
  const int low = pm_getc(input);
  if (low == EOF) return -1;
  *value = static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
  return 0;
}
