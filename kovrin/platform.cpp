// The platform layer: file names, binary streams and descriptor reads on POSIX and Windows.
#include "kovrin/platform.hpp"

#include <cerrno>
#include <cstring>

#include "kovrin/kovrin.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

std::string platform_program_name(const char* argv0) {
  std::string name = argv0;
#if defined(_WIN32)
  // Windows passes the full path, with either separator, and the ".exe" in any case.
  name.erase(0, name.find_last_of("/\\") + 1);
  if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) {
    name.resize(name.size() - 4);
  }
#else
  name.erase(0, name.find_last_of('/') + 1);
#endif
  return name;
}

void pm_binarymode(std::FILE* stream) {
#if defined(_WIN32)
  // The C library's streams translate 0x0A to 0x0D 0x0A until they are switched to binary.
  const int fd = _fileno(stream);
  if (fd >= 0) _setmode(fd, _O_BINARY);
#else
  (void)stream;  // POSIX streams are always binary
#endif
}

int platform_descriptor(std::FILE* stream) {
#if defined(_WIN32)
  // No read(2) to wait on here: the C library reads, in binary mode.
  (void)stream;
  return -1;
#else
  return fileno(stream);
#endif
}

std::size_t platform_read(int fd, std::uint8_t* into, std::size_t room) {
#if defined(_WIN32)
  (void)fd, (void)into, (void)room;
  return 0;  // never called: platform_descriptor gives no descriptor to read
#else
  for (;;) {
    const ssize_t n = ::read(fd, into, room);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor that does not block (a caller's event loop may leave a pipe so) has
      // nothing yet: wait until it has, or is closed.
      pollfd wanted{fd, POLLIN, 0};
      if (::poll(&wanted, 1, -1) < 0 && errno != EINTR) return 0;
    } else if (errno != EINTR) {
      return 0;
    }
  }
#endif
}
