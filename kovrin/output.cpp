// Output streams: every write is checked, and closing writes what is still buffered, where a
// failure is as real as one in a row write.
#include <cerrno>
#include <cstring>

#include "kovrin/kovrin.hpp"
#include "kovrin/settings.hpp"

void pm_writebytes(std::FILE* stream, std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
    pm_write_failed(errno);
  }
}

void pm_writebytes(const pm_sink& sink, std::span<const std::uint8_t> bytes) {
  if (sink.file != nullptr) {
    pm_writebytes(sink.file, bytes);
    return;
  }
  if (bytes.empty()) return;
  const int error = sink.write(sink.user, bytes.data(), bytes.size());
  if (error > 0) pm_error("write error: %s", std::strerror(error));
  if (error != 0) pm_error("write error");
}

void pm_closeout(std::FILE* stream) {
  if (std::fflush(stream) != 0) {
    const int error_number = errno;
    std::fclose(stream);
    pm_write_failed(error_number);
  }
  if (std::fclose(stream) != 0) pm_error("cannot close stream: %s", std::strerror(errno));
}
