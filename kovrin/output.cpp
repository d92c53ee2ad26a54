// Output streams: closing writes what is still buffered, and a failure then is as real as one
// in a row write.
#include <cerrno>
#include <cstring>

#include "kovrin/kovrin.hpp"
#include "kovrin/settings.hpp"

void pm_closeout(std::FILE* stream) {
  if (std::fflush(stream) != 0) {
    const int error_number = errno;
    std::fclose(stream);
    pm_write_failed(error_number);
  }
  if (std::fclose(stream) != 0) pm_error("cannot close stream: %s", std::strerror(errno));
}
