/*
 * The POSIX side of the file calls: each function works on a plain descriptor and reports failure
 * as -1 or false, leaving errno from the failing call except where it sets one itself. Opening
 * retries EINTR and refuses directories. New files come from mkostemp or from an O_EXCL loop with
 * random suffixes. The positional transfers loop over short counts and EINTR without using the
 * descriptor's position, and CopyRange builds on them whenever the kernel copy stops.
 */
#include "platform/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/random.h"

namespace zd::platform {
namespace {

// Maps the access mode to the open flag; the final return covers a value outside the enum.
int OpenFlags(Access access) {
  switch (access) {
    case Access::kRead: return O_RDONLY;
    case Access::kWrite: return O_WRONLY;
    case Access::kReadWrite: return O_RDWR;
  }
  return O_RDONLY;
}

}  // namespace

int OpenFile(const char* path, const OpenRequest& request) {
  // An empty path fails as a missing file, without calling the system.
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return -1;
  }
  int flags = OpenFlags(request.access) | O_CLOEXEC;
  // With create, an existing file is truncated to zero length.
  if (request.create) flags |= O_CREAT | O_TRUNC;
  int fd;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  // A path that opens as a directory is closed again and reported as EISDIR.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  // Only a hint: its result is ignored and the open succeeds either way.
  if (request.sequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The name goes at once; the file lives until its descriptor is closed,
  // even if the process dies first.
  if (request.deleteOnClose) ::unlink(path);
  return fd;
}

std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

int CreateTemporaryFile(const std::string& directory, const char* prefix,
                        std::string* createdPath, bool deleteOnClose) {
  // An empty directory means TMPDIR or /tmp, and the slash is added only when missing: "/tmp" with
  // prefix "scan" gives "/tmp/scanXXXXXX".
  std::string name = directory.empty() ? TemporaryDirectory() : directory;
  if (name.back() != '/') name += '/';
  name += prefix;
  name += "XXXXXX";
  // mkostemp rewrites the six X's in place, so the name reported afterwards is the one actually
  // created.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  if (deleteOnClose) ::unlink(name.c_str());
  if (createdPath != nullptr) *createdPath = name;
  return fd;
}

int CreateSiblingFile(const std::string& target, std::string* createdPath) {
  struct stat existing;
  // The target's mode is taken before the loop so the new file can copy it.
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t noise = 0;
    SecureRandom(&noise, sizeof noise);
    char suffix[16];
    // A 32-bit random value as eight hex digits: 0x1a2b gives ".00001a2b".
    std::snprintf(suffix, sizeof suffix, ".%08x", noise);
    std::string name = target + suffix;
    // O_EXCL: never an existing file; 0666 lets the umask decide, as for
    // any new file.
    int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
      // A name collision just tries another suffix; any other error ends the attempt.
      if (errno == EEXIST) continue;
      return -1;
    }
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    if (exists) ::fchmod(fd, existing.st_mode & 07777);
    if (createdPath != nullptr) *createdPath = name;
    return fd;
  }
  // After 100 collisions the call gives up as if the name existed.
  errno = EEXIST;
  return -1;
}

bool MoveFileOver(const char* source, const char* target) { return ::rename(source, target) == 0; }

bool FileExists(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0;
}

bool SyncFile(int fd) { return ::fsync(fd) == 0; }

size_t ReadAt(int fd, void* buffer, size_t length, uint64_t offset) {
  size_t done = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (done < length) {
    ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means end of file and a negative count an error; both return the bytes moved so far.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t WriteAt(int fd, const void* buffer, size_t length, uint64_t offset) {
  size_t done = 0;
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (done < length) {
    ssize_t n = ::pwrite(fd, in + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool Truncate(int fd, uint64_t length) {
  int rc;
  do {
    rc = ::ftruncate(fd, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool AccessOf(int fd, bool* readable, bool* writable) {
  const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
  if (flags < 0) return false;
  const int access = flags & O_ACCMODE;
  *readable = access == O_RDONLY || access == O_RDWR;
  *writable = access == O_WRONLY || access == O_RDWR;
  return true;
}

bool CloseFile(int fd) { return fd >= 0 && ::close(fd) == 0; }

size_t CopyRange(int from, uint64_t fromOffset, int to, uint64_t toOffset, size_t length) {
  size_t done = 0;
  // In the kernel where it can; pages then never pass through the process.
  while (done < length) {
    // Offsets go by pointer, so the descriptors' own positions stay where they were.
    auto in = static_cast<off_t>(fromOffset + done);
    auto out = static_cast<off_t>(toOffset + done);
    const ssize_t n = ::copy_file_range(from, &in, to, &out, length - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return done;  // end of the source
    // Any error other than EINTR falls through to the buffered copy, which resumes at `done`.
    break;                    // not supported between these files: copy by hand
  }
  char buffer[64 * 1024];
  while (done < length) {
    const size_t want = std::min(sizeof buffer, length - done);
    const size_t n = ReadAt(from, buffer, want, fromOffset + done);
    // A read of nothing or a short write ends the copy with the count so far.
    if (n == 0 || WriteAt(to, buffer, n, toOffset + done) != n) return done;
    done += n;
  }
  return done;
}

int DuplicateFile(int fd) { return fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1; }

bool RemoveFile(const char* path) { return path != nullptr && ::unlink(path) == 0; }

int64_t FileSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t CurrentOffset(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

bool SetOffset(int fd, uint64_t offset) {
  // True only when lseek lands exactly on the requested offset.
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool IdentityOf(int fd, FileIdentity* identity) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  *identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool IdentityOf(const char* path, FileIdentity* identity) {
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) return false;
  *identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

}  // namespace zd::platform
