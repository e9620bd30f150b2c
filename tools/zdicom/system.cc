/*
 * Each function declared in the header has one body per platform, chosen at compile time. Windows
 * uses the C runtime's calls and other systems use POSIX calls. The functions share no state and
 * need no order of calls.
 */
#include "tools/zdicom/system.h"

#include <csignal>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace zdtool {

#if defined(_WIN32)

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

std::tm LocalTime(std::time_t when) {
  std::tm out = {};
  // Note that localtime_s takes the output first, which is the reverse of localtime_r's argument
  // order.
  localtime_s(&out, &when);
  return out;
}

std::tm UtcTime(std::time_t when) {
  std::tm out = {};
  gmtime_s(&out, &when);
  return out;
}

void CatchStopSignals(void (*handler)(int)) {
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
}

// A folder entry is written with the file on Windows.
bool SyncToDisk(const std::string& path, const std::string&) {
  const int fd = _open(path.c_str(), _O_RDWR | _O_BINARY);
  if (fd < 0) return false;
  const bool ok = _commit(fd) == 0;
  _close(fd);
  return ok;
}

#else

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

std::tm LocalTime(std::time_t when) {
  std::tm out = {};
  ::localtime_r(&when, &out);
  return out;
}

std::tm UtcTime(std::time_t when) {
  std::tm out = {};
  ::gmtime_r(&when, &out);
  return out;
}

void CatchStopSignals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // The struct is value-initialised, so sa_flags stays zero and SA_RESTART is off. A blocked call
  // therefore returns with EINTR when the signal arrives.
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool SyncToDisk(const std::string& path, const std::string& folder) {
  bool ok = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ok = ::fsync(fd) == 0;
    ::close(fd);
  }
  // The folder is synced even when the file could not be opened or synced. The result is true only
  // if both syncs succeeded.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ok = ::fsync(dir) == 0 && ok;
    ::close(dir);
  }
  return ok;
}

#endif

}  // namespace zdtool
