// The control for runs under wine: standard input to its end, then out to standard output,
// with nothing of gemconv in between. The streams are set to binary and read as the programs
// set and read them (pm_binarymode, platform_read: _read on the descriptor, which returns
// what a pipe holds), and written through the C library's stream, flushed and closed, as
// pm_closeout does. Built with the programs' flags and runtime, in the Windows build alone;
// tests/stdin_stress.py runs it beside gemconv.exe.
#include <fcntl.h>
#include <io.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>

int main() {
  for (std::FILE* stream : {stdin, stdout}) _setmode(_fileno(stream), _O_BINARY);
  std::array<std::uint8_t, 1 << 16> buffer{};
  for (;;) {
    const int n = _read(_fileno(stdin), buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "stdin_echo: read error %d\n", errno);
      return 2;
    }
    if (n == 0) break;
    if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), stdout) !=
        static_cast<std::size_t>(n)) {
      std::fprintf(stderr, "stdin_echo: write error %d\n", errno);
      return 3;
    }
  }
  if (std::fflush(stdout) != 0 || std::fclose(stdout) != 0) {
    std::fprintf(stderr, "stdin_echo: close error %d\n", errno);
    return 3;
  }
  return 0;
}
