// platform/file_io.h: the file calls every stream goes through.
//
// Thin wrappers over POSIX descriptors (Win32 file handles on Windows, as
// the same int) with the library's 32-bit offset policy: a file of 4 GiB or
// more is refused rather than read with wrapped offsets. Everything here
// works on plain descriptors so the stream classes stay portable. Paths are
// UTF-8 on every system.
#ifndef ZDICOM_PLATFORM_FILE_IO_H
#define ZDICOM_PLATFORM_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zd::platform {

// Largest size or offset a stream can address.
inline constexpr uint64_t kMaxStreamSize = 0xFFFFFFFFull;

enum class Access { kRead, kWrite, kReadWrite };

struct OpenRequest {
  Access access = Access::kRead;
  bool create = false;          // create, truncating an existing file
  bool sequential = false;      // access pattern hint
  bool deleteOnClose = false;   // the file goes once its last descriptor closes
};

// On Windows a file opened for reading is shared for reading only: nobody
// writes to, renames or deletes a file a data set still reads its values from.

// Opens `path`; returns a descriptor or -1 (errno set).
int OpenFile(const char* path, const OpenRequest& request);

// Creates a unique file named "<prefix>XXXXXX" in `directory` (the system
// temporary directory when empty). Returns the descriptor or -1; the full
// name goes to `createdPath` when it is not null.
// The file is always open for reading and writing; with `deleteOnClose` it
// goes once its last descriptor closes (or the process ends).
int CreateTemporaryFile(const std::string& directory, const char* prefix,
                        std::string* createdPath, bool deleteOnClose = false);

// Creates a new file next to `target` ("<target>.XXXXXX", read-write) for
// writing it safely: the caller renames it over the target when complete.
// Its permissions are those of the target when that exists, else the usual
// ones of a new file. Returns the descriptor or -1.
int CreateSiblingFile(const std::string& target, std::string* createdPath);
// Atomically replaces `target` with `source` (same filesystem).
bool MoveFileOver(const char* source, const char* target);
bool FileExists(const char* path);
// Pushes the file's data to the disk.
bool SyncFile(int fd);

// The system temporary directory: $TMPDIR when it is set, else /tmp
// (GetTempPath on Windows).
std::string TemporaryDirectory();

// Positional transfers: they loop over short counts and EINTR, and return
// the number of bytes moved (less than asked only at end of file or on error).
size_t ReadAt(int fd, void* buffer, size_t length, uint64_t offset);
size_t WriteAt(int fd, const void* buffer, size_t length, uint64_t offset);

// Copies `length` bytes between two files (in the kernel when it can);
// returns the number copied.
size_t CopyRange(int from, uint64_t fromOffset, int to, uint64_t toOffset, size_t length);

bool Truncate(int fd, uint64_t length);
// Whether a descriptor the caller opened can be read and written; false
// for a descriptor that is not open.
bool AccessOf(int fd, bool* readable, bool* writable);
bool CloseFile(int fd);
// A second descriptor of the same open file (close-on-exec), or -1; read
// it with ReadAt, since the two share one file position.
int DuplicateFile(int fd);
bool RemoveFile(const char* path);

// Size of the open file, or -1.
int64_t FileSize(int fd);
// Current offset of the descriptor, or -1; SetOffset moves it.
int64_t CurrentOffset(int fd);
bool SetOffset(int fd, uint64_t offset);

// Identity of a file, for telling whether two names or descriptors are one file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
bool IdentityOf(int fd, FileIdentity* identity);
bool IdentityOf(const char* path, FileIdentity* identity);

}  // namespace zd::platform

#endif
