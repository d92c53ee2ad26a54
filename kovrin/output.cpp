// Closing an output stream: output still buffered is written now, and a failure here is as
// real as one in a row write.
#include <stdio_ext.h>

#include <cerrno>
#include <cstring>

#include "kovrin/kovrin.hpp"
#include "kovrin/settings.hpp"

void pm_close(std::FILE* stream) {
  if (__fwritable(stream) != 0 && std::fflush(stream) != 0) {
    const int error_number = errno;
    std::fclose(stream);
    pm_write_failed(error_number);
  }
  if (std::fclose(stream) != 0) pm_error("cannot close stream: %s", std::strerror(errno));
}
