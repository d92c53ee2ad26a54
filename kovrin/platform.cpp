// The platform layer: file names, command lines, binary streams, descriptor reads, closed
// pipes, file identities and the removal of a temporary on an interrupt, on POSIX and Windows.
#include "kovrin/platform.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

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
#include <pthread.h>
#include <signal.h>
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

#if defined(_WIN32)
namespace {

// The one piece of process state: the temporary file being written, for the console handler,
// which Windows runs on a thread of its own, to remove. `temporary_state` says whether the
// name is whole and the file ours, and keeps the two threads from meeting halfway: the
// handler waits while a file is being created, and once it has begun no other is.
constexpr int TEMPORARY_NONE = 0, TEMPORARY_CREATING = 1, TEMPORARY_HELD = 2, TEMPORARY_ENDING = 3;
wchar_t temporary_name[32768];  // the longest name Windows takes
std::atomic<int> temporary_state{TEMPORARY_NONE};

BOOL WINAPI remove_temporary(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  int state = temporary_state.load();
  while (state == TEMPORARY_CREATING ||
         !temporary_state.compare_exchange_weak(state, TEMPORARY_ENDING)) {
    if (state == TEMPORARY_CREATING) Sleep(1);
    state = temporary_state.load();
  }
  if (state == TEMPORARY_HELD) DeleteFileW(temporary_name);
  return FALSE;  // the next handler, the system's, ends the process
}

[[noreturn]] void wait_for_the_end() {
  for (;;) Sleep(INFINITE);  // the console handler is ending the process
}

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_INVALID_NAME:
      return EINVAL;
    default:
      return EIO;
  }
}

}  // namespace
#else
namespace {

// The one piece of process state: the name of the temporary file being written, empty when
// there is none, for the signal handler to remove (unlink is safe in a handler). It is written
// only while the three signals are blocked, so the handler never sees half a name, nor the
// name of a file that turned out to be someone else's.
char temporary_name[4096];  // PATH_MAX on Linux: a longer name is refused by open() anyway

sigset_t interrupts() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal_number);
  return set;
}

void remove_temporary(int signal_number) {
  if (temporary_name[0] != '\0') ::unlink(temporary_name);
  // Raised again with the default action, the signal ends the process once this returns, and
  // the parent sees it as it was (status 128 + N in a shell).
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace
#endif

void platform_catch_interrupts() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(remove_temporary, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = remove_temporary;
  action.sa_mask = interrupts();
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction earlier {};
    if (sigaction(signal_number, nullptr, &earlier) == 0 && earlier.sa_handler != SIG_IGN) {
      sigaction(signal_number, &action, nullptr);
    }
  }
#endif
}

std::FILE* platform_create_temporary(const char* name) {
#if defined(_WIN32)
  // As platform_fopen, a wide name; shared for deletion, so that the console handler can
  // remove it while it is open (it goes once the process has ended).
  const std::wstring wide_name = wide_of(name);
  if (wide_name.empty()) {
    errno = EINVAL;  // not UTF-8
    return nullptr;
  }
  if (wide_name.size() >= std::size(temporary_name)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  int state = TEMPORARY_NONE;
  if (!temporary_state.compare_exchange_strong(state, TEMPORARY_CREATING)) wait_for_the_end();
  const HANDLE handle =
      CreateFileW(wide_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  if (handle != INVALID_HANDLE_VALUE) {
    std::copy(wide_name.c_str(), wide_name.c_str() + wide_name.size() + 1, temporary_name);
  }
  temporary_state.store(handle != INVALID_HANDLE_VALUE ? TEMPORARY_HELD : TEMPORARY_NONE);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_of(error);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  std::FILE* const file = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (file == nullptr) {
    if (fd < 0) {
      CloseHandle(handle);
    } else {
      _close(fd);
    }
    DeleteFileW(wide_name.c_str());
    platform_release_temporary();
    errno = EMFILE;
  }
  return file;
#else
  const std::size_t length = std::strlen(name);
  if (length >= sizeof temporary_name) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  const sigset_t blocked = interrupts();
  sigset_t earlier;
  pthread_sigmask(SIG_BLOCK, &blocked, &earlier);
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);  // less the umask
  const int open_error = errno;
  if (fd >= 0) std::memcpy(temporary_name, name, length + 1);
  pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
  if (fd < 0) {
    errno = open_error;
    return nullptr;
  }
  std::FILE* const file = fdopen(fd, "wb");
  if (file == nullptr) {
    const int fdopen_error = errno;
    ::close(fd);
    ::unlink(name);
    platform_release_temporary();
    errno = fdopen_error;
  }
  return file;
#endif
}

void platform_release_temporary() {
#if defined(_WIN32)
  int state = TEMPORARY_HELD;
  if (!temporary_state.compare_exchange_strong(state, TEMPORARY_NONE) &&
      state == TEMPORARY_ENDING) {
    wait_for_the_end();
  }
#else
  const sigset_t blocked = interrupts();
  sigset_t earlier;
  pthread_sigmask(SIG_BLOCK, &blocked, &earlier);
  temporary_name[0] = '\0';
  pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
#endif
}

bool platform_file_id(const char* name, std::array<std::uint64_t, 2>& id) {
#if defined(_WIN32)
  // No access asked for, and folders too: only the file's identity is read.
  const std::wstring wide_name = wide_of(name);
  if (wide_name.empty()) return false;
  const HANDLE handle =
      CreateFileW(wide_name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  CloseHandle(handle);
  id = {information.dwVolumeSerialNumber,
        std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
  return known;
#else
  struct stat status {};
  if (::stat(name, &status) != 0) return false;
  id = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return true;
#endif
}

bool platform_stream_id(std::FILE* stream, std::array<std::uint64_t, 2>& id) {
#if defined(_WIN32)
  const int fd = _fileno(stream);
  if (fd < 0) return false;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(handle, &information) == 0) return false;
  id = {information.dwVolumeSerialNumber,
        std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
  return true;
#else
  const int fd = ::fileno(stream);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) return false;
  id = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return true;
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
