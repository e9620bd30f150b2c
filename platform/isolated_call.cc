// platform/isolated_call.cc: a forked child with an anonymous shared
// mapping for its output.
#include "platform/isolated_call.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)

namespace zd::platform {

IsolatedStatus RunIsolated(std::span<uint8_t> out, const std::function<int(std::span<uint8_t>)>& work, int* result) {
  std::memset(out.data(), 0, out.size());
  *result = work(out);
  return IsolatedStatus::kDone;
}

}  // namespace zd::platform

#else

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zd::platform {
namespace {

// The child's report ahead of its output: whether it returned, and what.
struct Header {
  int32_t returned;
  int32_t result;
};
constexpr size_t kHeaderBytes = 16;
static_assert(sizeof(Header) <= kHeaderBytes);

}  // namespace

IsolatedStatus RunIsolated(std::span<uint8_t> out, const std::function<int(std::span<uint8_t>)>& work, int* result) {
  const size_t bytes = kHeaderBytes + out.size();
  void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return IsolatedStatus::kNoMemory;
  auto* base = static_cast<uint8_t*>(mapping);
  auto* header = reinterpret_cast<Header*>(base);
  header->returned = 0;
  const pid_t child = fork();
  if (child < 0) {
    munmap(mapping, bytes);
    return IsolatedStatus::kNoMemory;
  }
  if (child == 0) {
    // A fuzzer's or a test runner's abort handler would report the child's
    // abort as the caller's own.
    signal(SIGABRT, SIG_DFL);
    // Nor does the library write to the caller's standard error: an
    // assertion's text would.
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, STDERR_FILENO);
    header->result = work(std::span<uint8_t>(base + kHeaderBytes, out.size()));
    header->returned = 1;
    _exit(0);  // no exit handlers, no stdio flush: those belong to the caller
  }
  int wstatus = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &wstatus, 0);
  } while (waited < 0 && errno == EINTR);
  IsolatedStatus status = IsolatedStatus::kStopped;
  if (waited == child && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0 && header->returned == 1) {
    *result = header->result;
    std::memcpy(out.data(), base + kHeaderBytes, out.size());
    status = IsolatedStatus::kDone;
  }
  munmap(mapping, bytes);
  return status;
}

}  // namespace zd::platform

#endif
