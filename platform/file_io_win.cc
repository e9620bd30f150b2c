// platform/file_io_win.cc: the file calls on Win32 handles.
//
// A HANDLE travels as the int the streams hold (INVALID_HANDLE_VALUE is -1);
// kernel handles have 32 significant bits on every Windows. Paths arrive as
// UTF-8 and go to the wide-character calls.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/file_io.h"
#include "platform/random.h"

namespace zd::platform {
namespace {

HANDLE H(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }
int Fd(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

std::wstring Wide(const char* utf8) {
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::string Narrow(const wchar_t* wide) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// The system's error as the errno the contract promises.
void SetErrno(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_NAME: case ERROR_INVALID_DRIVE:
      errno = ENOENT; break;
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: case ERROR_WRITE_PROTECT:
      errno = EACCES; break;
    case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_TOO_MANY_OPEN_FILES: errno = EMFILE; break;
    case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY: errno = ENOMEM; break;
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_INVALID_HANDLE: errno = EBADF; break;
    default: errno = EIO; break;
  }
}

bool IsDirectory(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DWORD DesiredAccess(Access access) {
  switch (access) {
    case Access::kRead: return GENERIC_READ;
    case Access::kWrite: return GENERIC_WRITE;
    case Access::kReadWrite: return GENERIC_READ | GENERIC_WRITE;
  }
  return GENERIC_READ;
}

// Not inherited by child processes, like O_CLOEXEC.
SECURITY_ATTRIBUTES* NoInherit() {
  static SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  return &attributes;
}

// A new file that no other file had the name of; its descriptor or -1.
int CreateNew(const std::wstring& path, DWORD flags) {
  // Deleting must stay possible for a delete-on-close file's other opens.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, NoInherit(), CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetErrno(::GetLastError());
    return -1;
  }
  return Fd(h);
}

std::string RandomSuffix(size_t length) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char noise[16] = {};
  if (!SecureRandom(noise, sizeof noise)) {
    for (auto& b : noise) b = static_cast<unsigned char>(Rand15());
  }
  std::string out;
  for (size_t i = 0; i < length && i < sizeof noise; ++i) out += kDigits[noise[i] % 36];
  return out;
}

// A new file named `base` and `length` random characters; its descriptor or -1.
int CreateUnique(const std::string& base, size_t length, DWORD flags, std::string* createdPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = base + RandomSuffix(length);
    const int fd = CreateNew(Wide(name.c_str()), flags);
    if (fd == -1 && errno == EEXIST) continue;
    if (fd == -1) return -1;
    if (createdPath != nullptr) *createdPath = name;
    return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

int OpenFile(const char* path, const OpenRequest& request) {
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return -1;
  }
  const std::wstring wide = Wide(path);
  if (wide.empty()) {
    errno = ENOENT;  // not UTF-8
    return -1;
  }
  // Readers share with readers only: a file a data set reads its values
  // from is neither rewritten nor replaced under it.
  DWORD share = FILE_SHARE_READ;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (request.sequential) flags |= FILE_FLAG_SEQUENTIAL_SCAN;
  if (request.deleteOnClose) {
    flags |= FILE_FLAG_DELETE_ON_CLOSE;
    share |= FILE_SHARE_DELETE;
  }
  HANDLE h = ::CreateFileW(wide.c_str(), DesiredAccess(request.access) | (request.deleteOnClose ? DELETE : 0), share,
                           NoInherit(), request.create ? CREATE_ALWAYS : OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (IsDirectory(wide)) {
      errno = EISDIR;
    } else {
      SetErrno(error);
    }
    return -1;
  }
  return Fd(h);
}

std::string TemporaryDirectory() {
  wchar_t buffer[MAX_PATH + 2] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH + 1) return ".";
  std::string dir = Narrow(buffer);
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();  // keeps "C:\"
  return dir;
}

int CreateTemporaryFile(const std::string& directory, const char* prefix, std::string* createdPath,
                        bool deleteOnClose) {
  std::string base = directory.empty() ? TemporaryDirectory() : directory;
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  return CreateUnique(base + prefix, 6, deleteOnClose ? FILE_FLAG_DELETE_ON_CLOSE : 0, createdPath);
}

int CreateSiblingFile(const std::string& target, std::string* createdPath) {
  // A new file takes the folder's permissions, as files made by Explorer do.
  return CreateUnique(target + ".", 8, 0, createdPath);
}

bool MoveFileOver(const char* source, const char* target) {
  return ::MoveFileExW(Wide(source).c_str(), Wide(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool FileExists(const char* path) {
  return path != nullptr && ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool SyncFile(int fd) { return ::FlushFileBuffers(H(fd)) != 0; }

namespace {

// An OVERLAPPED offset on a synchronous handle makes a positional transfer;
// it also moves the handle's position, which the streams never rely on.
// Loops over short counts; stops at the end of the file or an error.
template <class Byte, class Call>
size_t Transfer(int fd, Byte* data, size_t length, uint64_t offset, Call call) {
  size_t done = 0;
  while (done < length) {
    OVERLAPPED at{};
    const uint64_t where = offset + done;
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    const DWORD want = length - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length - done);
    DWORD n = 0;
    if (!call(H(fd), data + done, want, &n, &at) || n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace

size_t ReadAt(int fd, void* buffer, size_t length, uint64_t offset) {
  return Transfer(fd, static_cast<unsigned char*>(buffer), length, offset, ::ReadFile);
}

size_t WriteAt(int fd, const void* buffer, size_t length, uint64_t offset) {
  return Transfer(fd, static_cast<const unsigned char*>(buffer), length, offset, ::WriteFile);
}

bool Truncate(int fd, uint64_t length) {
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  return ::SetFileInformationByHandle(H(fd), FileEndOfFileInfo, &info, sizeof info) != 0;
}

bool AccessOf(int fd, bool* readable, bool* writable) {
  if (fd == -1 || ::GetFileType(H(fd)) == FILE_TYPE_UNKNOWN) return false;
  // A transfer of no bytes checks the access without moving anything.
  DWORD n = 0;
  char none = 0;
  OVERLAPPED at{};
  *readable = ::ReadFile(H(fd), &none, 0, &n, &at) != 0 || ::GetLastError() != ERROR_ACCESS_DENIED;
  at = OVERLAPPED{};
  *writable = ::WriteFile(H(fd), &none, 0, &n, &at) != 0 || ::GetLastError() != ERROR_ACCESS_DENIED;
  return true;
}

bool CloseFile(int fd) { return fd != -1 && ::CloseHandle(H(fd)) != 0; }

size_t CopyRange(int from, uint64_t fromOffset, int to, uint64_t toOffset, size_t length) {
  size_t done = 0;
  static thread_local unsigned char buffer[64 * 1024];
  while (done < length) {
    const size_t want = length - done < sizeof buffer ? length - done : sizeof buffer;
    const size_t n = ReadAt(from, buffer, want, fromOffset + done);
    if (n == 0 || WriteAt(to, buffer, n, toOffset + done) != n) return done;
    done += n;
  }
  return done;
}

int DuplicateFile(int fd) {
  HANDLE copy = nullptr;
  if (fd == -1 || !::DuplicateHandle(::GetCurrentProcess(), H(fd), ::GetCurrentProcess(), &copy, 0, FALSE,
                                     DUPLICATE_SAME_ACCESS)) {
    return -1;
  }
  return Fd(copy);
}

bool RemoveFile(const char* path) { return path != nullptr && ::DeleteFileW(Wide(path).c_str()) != 0; }

int64_t FileSize(int fd) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(H(fd), &size)) return -1;
  return size.QuadPart;
}

int64_t CurrentOffset(int fd) {
  LARGE_INTEGER zero{};
  LARGE_INTEGER at;
  if (!::SetFilePointerEx(H(fd), zero, &at, FILE_CURRENT)) return -1;
  return at.QuadPart;
}

bool SetOffset(int fd, uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return ::SetFilePointerEx(H(fd), to, nullptr, FILE_BEGIN) != 0;
}

bool IdentityOf(int fd, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (fd == -1 || !::GetFileInformationByHandle(H(fd), &info)) return false;
  *identity = {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return true;
}

bool IdentityOf(const char* path, FileIdentity* identity) {
  if (path == nullptr) return false;
  // No access asked: this works on a file others hold without sharing.
  HANDLE h = ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = IdentityOf(Fd(h), identity);
  ::CloseHandle(h);
  return ok;
}

}  // namespace zd::platform
