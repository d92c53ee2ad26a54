// Buffered input: opening, refilling, runs of bytes and big-endian words.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kovrin/kovrin.hpp"
#include "kovrin/platform.hpp"

namespace {

constexpr std::size_t BUFFER_BYTES = 1 << 16;
constexpr std::size_t LONGEST_RUN = 4096;

}  // namespace

pm_input pm_wrapinput(std::FILE* file) {
  pm_input input;
  input.file = file;
  input.fd = platform_descriptor(file);
  input.buffer.resize(BUFFER_BYTES);
  return input;
}

pm_input pm_openr(const char* name) {
  if (std::strcmp(name, "-") == 0) return pm_wrapinput(stdin);
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) pm_error("%s: %s", name, std::strerror(errno));
  return pm_wrapinput(file);
}

void pm_close(pm_input& input) {
  if (input.file != nullptr) std::fclose(input.file);
  input.file = nullptr;
}

bool pm_refill(pm_input& input) {
  if (input.next != 0) {
    std::memmove(input.buffer.data(), input.buffer.data() + input.next, input.end - input.next);
    input.end -= input.next;
    input.next = 0;
  }
  std::uint8_t* const space = input.buffer.data() + input.end;
  const std::size_t room = input.buffer.size() - input.end;
  std::size_t got = 0;
  if (input.fd >= 0) {
    got = platform_read(input.fd, space, room);
  } else if (input.file != nullptr) {
    got = std::fread(space, 1, room, input.file);
  }
  input.end += got;
  return got != 0;
}

std::span<const std::uint8_t> pm_readbytes_refill(pm_input& input, std::size_t count) {
  if (count > LONGEST_RUN) std::abort();  // a caller's bug
  while (input.end - input.next < count && pm_refill(input)) {
  }
  const std::size_t have = std::min(count, input.end - input.next);
  const std::span<const std::uint8_t> bytes{input.buffer.data() + input.next, have};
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
