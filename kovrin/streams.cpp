// Input streams and big-endian reads; closing a stream reports a failed final write.
#include <stdio_ext.h>

#include <cerrno>
#include <cstring>

#include "kovrin/kovrin.hpp"
#include "kovrin/settings.hpp"

std::FILE* pm_openr(const char* name) {
  if (std::strcmp(name, "-") == 0) return stdin;
  std::FILE* stream = std::fopen(name, "rb");
  if (stream == nullptr) pm_error("%s: %s", name, std::strerror(errno));
  return stream;
}

void pm_close(std::FILE* stream) {
  // Output still buffered is written now; a failure here is as real as one in a row write.
  if (__fwritable(stream) != 0 && std::fflush(stream) != 0) {
    const int error_number = errno;
    std::fclose(stream);
    pm_write_failed(error_number);
  }
  if (std::fclose(stream) != 0) pm_error("cannot close stream: %s", std::strerror(errno));
}

int pm_readbigshort(std::FILE* stream, std::int16_t* value) {
  const int high = std::getc(stream);
  if (high == EOF) return -1;
  const int low = std::getc(stream);
  if (low == EOF) return -1;
  *value = static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
  return 0;
}
