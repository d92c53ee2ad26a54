// The platform layer: file names, command lines, binary streams, descriptor reads and closed
// pipes on POSIX and Windows.
#include "kovrin/platform.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kovrin/kovrin.hpp"

#if defined(_WIN32)
#include <windows.h>  // first: the other Windows headers need its types
#endif
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(_WIN32)
namespace {

std::string utf8_of(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  text.pop_back();  // the terminating NUL
  return text;
}

std::wstring wide_of(const char* text) {
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), size);
  wide.pop_back();
  return wide;
}

// cmd.exe and PowerShell pass wildcards on as typed, so the program expands them as a POSIX
// shell would: in the last part of the name, the matches sorted, and a pattern that matches
// nothing kept as it is.
void add_expanded(const wchar_t* argument, std::vector<std::string>& words) {
  const std::wstring word = argument;
  const std::size_t last = word.find_last_of(L"\\/");
  const std::wstring folder = last == std::wstring::npos ? L"" : word.substr(0, last + 1);
  if (word.find_first_of(L"*?", folder.size()) == std::wstring::npos) {
    words.push_back(utf8_of(argument));
    return;
  }
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(argument, &found);
  if (search == INVALID_HANDLE_VALUE) {
    words.push_back(utf8_of(argument));
    return;
  }
  std::vector<std::string> matches;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") matches.push_back(utf8_of((folder + name).c_str()));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(matches.begin(), matches.end());
  words.insert(words.end(), matches.begin(), matches.end());
}

}  // namespace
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

std::vector<std::string> pm_utf8args(int argc, char** argv) {
  std::vector<std::string> words;
#if defined(_WIN32)
  // main()'s argv is in the ANSI code page, which turns other characters into '?': the wide
  // command line holds them all.
  (void)argc, (void)argv;
  int count = 0;
  wchar_t** const wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 0; i < count; ++i) {
      if (i == 0) {
        words.push_back(utf8_of(wide[i]));
      } else {
        add_expanded(wide[i], words);
      }
    }
    LocalFree(wide);
    return words;
  }
#endif
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) words.emplace_back(argv[i]);
  return words;
}

std::FILE* platform_fopen(const char* name, const char* mode) {
#if defined(_WIN32)
  // The narrow fopen takes the ANSI code page; the wide one takes every name.
  const std::wstring wide_name = wide_of(name);
  const std::wstring wide_mode = wide_of(mode);
  if (wide_name.empty()) {
    errno = EINVAL;  // not UTF-8
    return nullptr;
  }
  std::FILE* const file = _wfopen(wide_name.c_str(), wide_mode.c_str());
  if (file == nullptr && errno == EACCES) {
    // Windows refuses to open a folder as "Permission denied"; say what POSIX says.
    const DWORD attributes = GetFileAttributesW(wide_name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      errno = EISDIR;
    }
  }
  return file;
#else
  // POSIX opens a folder for reading, and only its first read fails.
  std::FILE* const file = std::fopen(name, mode);
  struct stat status {};
  if (file != nullptr && fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
#endif
}

std::FILE* platform_create(const char* name) {
#if defined(_WIN32)
  // As platform_fopen: the wide call takes every name.
  const std::wstring wide_name = wide_of(name);
  if (wide_name.empty()) {
    errno = EINVAL;  // not UTF-8
    return nullptr;
  }
  const int fd =
      _wopen(wide_name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* const file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
  return file;
#else
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);  // less the umask
  if (fd < 0) return nullptr;
  std::FILE* const file = fdopen(fd, "wb");
  if (file == nullptr) ::close(fd);
  return file;
#endif
}

bool platform_terminal(std::FILE* stream) {
#if defined(_WIN32)
  const int fd = _fileno(stream);
  return fd >= 0 && _isatty(fd) != 0;
#else
  const int fd = fileno(stream);
  return fd >= 0 && isatty(fd) != 0;
#endif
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
  return _fileno(stream);  // -2 for a stream without one
#else
  return fileno(stream);
#endif
}

std::size_t platform_read(int fd, std::uint8_t* into, std::size_t room) {
#if defined(_WIN32)
  // _read takes what a pipe holds, as read(2) does; fread would wait to fill the buffer.
  for (;;) {
    const int n = _read(fd, into, static_cast<unsigned>(std::min<std::size_t>(room, INT_MAX)));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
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

bool platform_pipe_closed(int error_number) {
#if defined(_WIN32)
  // The C runtime turns a pipe whose reader has gone (ERROR_NO_DATA) into EINVAL.
  return error_number == EPIPE || error_number == EINVAL;
#else
  return error_number == EPIPE;
#endif
}

void* platform_allocate_large(std::size_t bytes) {
#if defined(__linux__)
  // Linux backs memory with 2 MiB pages where it is asked to (and the system allows it): the
  // buffer aligned to them and rounded up to whole ones, then advised. The advice may be
  // refused; the memory is the same either way.
  constexpr std::size_t LARGE_PAGE = std::size_t{1} << 21;
  if (bytes >= LARGE_PAGE && bytes <= SIZE_MAX - LARGE_PAGE) {
    const std::size_t rounded = (bytes + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    void* const memory = std::aligned_alloc(LARGE_PAGE, rounded);
    if (memory != nullptr) madvise(memory, rounded, MADV_HUGEPAGE);
    return memory;
  }
#endif
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void platform_free_large(void* memory) {
  std::free(memory);
}
