// ZDicomFile over files and memory blocks.
//
// File transfers are positional (pread/pwrite at the stream's own position),
// so the descriptor's offset is only touched when the stream hands a
// borrowed descriptor back. Small reads come from a read-ahead buffer and
// small sequential writes gather in a write-behind buffer: the reader asks
// for element headers of a few bytes and the writer emits them, and a
// system call for each would dominate.
#include <zdicom/file.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/file_io.h"

namespace zd::detail {

// Both buffers have this size: reads with at least this many bytes left go straight to the caller,
// and writes of at least this size go straight to the file, both bypassing the buffers.
inline constexpr uint32_t kStreamBufferSize = 64 * 1024;

// Allocated on the first small read or write and freed by the destructor. The read buffer mirrors
// the file bytes [readStart, readStart + readLength). The write buffer holds one contiguous run of
// bytes bound for [writeStart, writeStart + writeLength) that has not reached the file yet.
struct StreamBuffers {
  uint8_t read[kStreamBufferSize];
  uint32_t readStart = 0;
  uint32_t readLength = 0;  // 0: nothing cached
  uint8_t write[kStreamBufferSize];
  uint32_t writeStart = 0;
  uint32_t writeLength = 0;  // 0: nothing pending
};

}  // namespace zd::detail

namespace {

using zd::detail::kStreamBufferSize;
using zd::detail::StreamBuffers;
namespace platform = zd::platform;

// Half-open ranges, where an empty range overlaps nothing. For example, (10, 5) covers 10..14 and
// (15, 3) covers 15..17: 10 < 18 holds but 15 < 15 fails, so there is no overlap. The 64-bit
// arithmetic keeps start + length from wrapping.
bool Overlaps(uint64_t aStart, uint64_t aLength, uint64_t bStart, uint64_t bLength) {
  return aLength != 0 && bLength != 0 && aStart < bStart + bLength && bStart < aStart + aLength;
}

// The access a descriptor is opened with, by mode. The kernel's file
// routines open read-write unless the stream only reads an existing file.
platform::Access AccessFor(uint16_t mode, bool* readable, bool* writable) {
  // Kernel I/O always reads. It writes unless the mode reads without writing or creating:
  // FILE_READ | FILE_CREATE, for instance, opens read-write.
  if ((mode & FILE_KERNEL_IO) != 0) {
    bool readOnly = (mode & FILE_READ) && !(mode & FILE_WRITE) && !(mode & FILE_CREATE);
    *readable = true;
    *writable = !readOnly;
    return readOnly ? platform::Access::kRead : platform::Access::kReadWrite;
  }
  *readable = (mode & FILE_READ) != 0;
  *writable = (mode & FILE_WRITE) != 0;
  // A mode with neither flag opens for reading, with both readable and writable left false.
  if (*readable && *writable) return platform::Access::kReadWrite;
  return *writable ? platform::Access::kWrite : platform::Access::kRead;
}

}  // namespace

ZDicomFile::ZDicomFile()
    : path_{},
      // A closed file is -1, not 0: descriptor 0 is standard input here.
      handle_(-1),
      mode_(0),
      size_(0),
      position_(0),
      buffer_(nullptr),
      readable_(false),
      writable_(false),
      buffers_(nullptr) {}

ZDicomFile::~ZDicomFile() {
  Close(false);
  delete buffers_;
}

// Close(false) releases only what the stream owns and Detach forgets the rest, so reopening never
// closes a borrowed handle. A path too long for path_ leaves it empty rather than truncated. A
// memory stream starts with handle 0, meaning no block; the first write allocates one.
bool ZDicomFile::Open(const char* path, uint16_t mode) {
  Close(false);
  Detach();
  mode_ = mode;
  size_ = 0;
  position_ = 0;
  path_[0] = '\0';
  if (path != nullptr && std::strlen(path) < ZDICOM_MAX_PATH) {
    std::strcpy(path_, path);
  }
  if (IsMemory()) {
    handle_ = 0;
    return true;
  }
  return OpenFileMode();
}

// For a temporary file, path_ names the folder it is created in. The size is checked because size_
// and position_ are 32-bit: a larger file is closed again and the open fails.
bool ZDicomFile::OpenFileMode() {
  platform::Access access = AccessFor(mode_, &readable_, &writable_);
  const bool create = (mode_ & FILE_CREATE) != 0;
  const bool deleteOnClose = (mode_ & FILE_DELETE_ON_CLOSE) != 0;
  int fd;
  if (create && (mode_ & FILE_TEMPORARY) != 0) {
    fd = platform::CreateTemporaryFile(path_, "DIC", nullptr, deleteOnClose);
  } else {
    platform::OpenRequest request;
    request.access = access;
    request.create = create;
    request.sequential = true;
    request.deleteOnClose = deleteOnClose;
    fd = platform::OpenFile(path_, request);
  }
  if (fd < 0) {
    handle_ = -1;
    return false;
  }
  int64_t size = platform::FileSize(fd);
  if (size < 0 || static_cast<uint64_t>(size) > platform::kMaxStreamSize) {
    platform::CloseFile(fd);
    handle_ = -1;
    return false;
  }
  handle_ = fd;
  size_ = static_cast<uint32_t>(size);
  return true;
}

// Forgets a handle or block that Close left to its owner.
void ZDicomFile::Detach() {
  // A borrowed memory block is unlocked but never freed. The read and write buffers are emptied
  // without flushing, since the descriptor they belonged to is forgotten.
  if (IsMemory()) {
    if (handle_ > 0 && buffer_ != nullptr) Z_GlobalUnlock(handle_);
    handle_ = 0;
  } else {
    handle_ = -1;
  }
  buffer_ = nullptr;
  readable_ = writable_ = false;
  if (buffers_ != nullptr) buffers_->readLength = buffers_->writeLength = 0;
}

// Resources are released when forced or when the mode has FILE_OWNED. A non-owned memory stream
// keeps all its state. A fixed buffer is never freed, only forgotten.
void ZDicomFile::Close(bool force) {
  const bool release = force || (mode_ & FILE_OWNED) != 0;
  if (IsMemory()) {
    if (!release) return;
    if ((mode_ & FILE_FIXED_BUFFER) == 0 && handle_ > 0) {
      if (buffer_ != nullptr) Z_GlobalUnlock(handle_);
      Z_GlobalFree(handle_);
    }
    handle_ = 0;
    buffer_ = nullptr;
    size_ = 0;
    position_ = 0;
    return;
  }
  if (handle_ < 0) return;
  // Pending writes go to the file before the descriptor is closed or handed back.
  Flush();
  if (release) {
    platform::CloseFile(handle_);
    handle_ = -1;
    readable_ = writable_ = false;
  } else {
    // The owner continues from where the stream stopped.
    platform::SetOffset(handle_, position_);
  }
  // The owner may change the file from here on, so the read-ahead bytes are stale.
  if (buffers_ != nullptr) buffers_->readLength = 0;
}

// The pending run goes out in one positional write at writeStart. On a short write, say 60 of 100
// bytes, the 40 unwritten bytes move to the buffer's front and writeStart advances by 60.
bool ZDicomFile::Flush() {
  if (!IsOpenFile() || buffers_ == nullptr || buffers_->writeLength == 0) return true;
  StreamBuffers& b = *buffers_;
  size_t done = platform::WriteAt(handle_, b.write, b.writeLength, b.writeStart);
  if (done != b.writeLength) {
    // Keep what did not reach the file, so a later Flush can retry.
    std::memmove(b.write, b.write + done, b.writeLength - done);
    b.writeStart += static_cast<uint32_t>(done);
    b.writeLength -= static_cast<uint32_t>(done);
    return false;
  }
  b.writeLength = 0;
  return true;
}

// Copies `length` bytes from the source's `offset` to this stream's position. Two distinct open
// files with the range inside the source use the kernel's range copy. Otherwise the bytes pass
// through a 64 KiB stack chunk, seeking both sides on each round.
bool ZDicomFile::CopyFrom(ZDicomFile* source, uint32_t offset, uint32_t length) {
  if (source == nullptr) return false;
  if (length == 0) return true;
  if (static_cast<uint64_t>(position_) + length > platform::kMaxStreamSize) return false;
  if (source != this && IsOpenFile() && writable_ && source->IsOpenFile() && source->readable_ &&
      static_cast<uint64_t>(offset) + length <= source->size_) {
    // Both sides' buffered bytes reach their files first; what this stream
    // had read ahead over the range is stale afterwards.
    if (!source->Flush() || !Flush()) return false;
    if (buffers_ != nullptr && Overlaps(position_, length, buffers_->readStart, buffers_->readLength)) {
      buffers_->readLength = 0;
    }
    const size_t n = platform::CopyRange(source->handle_, offset, handle_, position_, length);
    position_ += static_cast<uint32_t>(n);
    size_ = std::max(size_, position_);
    return n == length;
  }
  uint8_t chunk[64 * 1024];
  // The source's position is put back afterwards. This stream ends just past the bytes written.
  const uint32_t back = source->position_;
  const uint32_t target = position_;
  bool ok = true;
  for (uint32_t done = 0; ok && done < length;) {
    const uint32_t n = std::min<uint32_t>(sizeof chunk, length - done);
    ok = source->SeekTo(offset + done) && source->Read(chunk, n) && SeekTo(target + done) && Write(chunk, n);
    done += n;
  }
  if (source != this) source->SeekTo(back);
  return ok;
}

bool ZDicomFile::Read(void* buffer, uint32_t length) {
  if (buffer == nullptr && length != 0) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  return IsMemory() ? ReadMemory(out, length) : ReadFile(out, length);
}

bool ZDicomFile::Write(const void* buffer, uint32_t length) {
  // A zero-length write truncates the stream at the current position, so Seek(0, 0) followed by
  // Write(nullptr, 0) empties it.
  if (length == 0) return IsMemory() ? TruncateMemory() : TruncateFile();
  if (buffer == nullptr) return false;
  // The sum is taken in 64 bits so position + length cannot wrap past the 32-bit position.
  if (static_cast<uint64_t>(position_) + length > platform::kMaxStreamSize) return false;
  const auto* in = static_cast<const uint8_t*>(buffer);
  return IsMemory() ? WriteMemory(in, length) : WriteFile(in, length);
}

// A short read copies what is there, advances, and returns false. For example, size 10, position 8
// and length 4 copy 2 bytes, leave position at 10 and fail.
bool ZDicomFile::ReadMemory(uint8_t* out, uint32_t length) {
  if (buffer_ == nullptr || position_ > size_) return false;
  uint32_t n = std::min(length, size_ - position_);
  if (n != 0) std::memcpy(out, buffer_ + position_, n);
  position_ += n;
  return n == length;
}

// The request is clamped to the file's size. Pending writes that overlap it are flushed first,
// because size_ already counts them. Each round serves bytes from the read window, reads a large
// remainder directly, or refills the window at the current offset.
bool ZDicomFile::ReadFile(uint8_t* out, uint32_t length) {
  if (!IsOpenFile() || !readable_) return false;
  uint32_t available = size_ > position_ ? size_ - position_ : 0;
  uint32_t want = std::min(length, available);
  if (buffers_ != nullptr && Overlaps(position_, want, buffers_->writeStart, buffers_->writeLength) &&
      !Flush()) {
    return false;
  }
  uint32_t done = 0;
  while (done < want) {
    uint32_t at = position_ + done;
    uint32_t left = want - done;
    if (buffers_ != nullptr && buffers_->readLength != 0 && at >= buffers_->readStart &&
        at < buffers_->readStart + buffers_->readLength) {
      uint32_t offset = at - buffers_->readStart;
      uint32_t n = std::min(left, buffers_->readLength - offset);
      std::memcpy(out + done, buffers_->read + offset, n);
      done += n;
      continue;
    }
    if (left >= kStreamBufferSize) {
      // Large reads go straight to the caller.
      size_t n = platform::ReadAt(handle_, out + done, left, at);
      done += static_cast<uint32_t>(n);
      if (n < left) break;
      continue;
    }
    if (buffers_ == nullptr) buffers_ = new zd::detail::StreamBuffers;
    // The window never extends past size_. Here `at` is below size_ because `want` was clamped to
    // it.
    uint32_t fill = std::min<uint32_t>(kStreamBufferSize, size_ - at);
    // Pending writes inside the read-ahead window must reach the file first.
    if (Overlaps(at, fill, buffers_->writeStart, buffers_->writeLength) && !Flush()) break;
    size_t n = platform::ReadAt(handle_, buffers_->read, fill, at);
    buffers_->readStart = at;
    buffers_->readLength = static_cast<uint32_t>(n);
    // An empty read ends the loop instead of refilling forever. The position then advances only by
    // what arrived, and the shortfall makes the call fail.
    if (n == 0) break;
  }
  position_ += done;
  return done == length;
}

// Read-ahead bytes under the written range are dropped. size_ grows as soon as bytes are buffered,
// even though they reach the file only at the next Flush.
bool ZDicomFile::WriteFile(const uint8_t* in, uint32_t length) {
  if (!IsOpenFile() || !writable_) return false;
  if (buffers_ != nullptr &&
      Overlaps(position_, length, buffers_->readStart, buffers_->readLength)) {
    buffers_->readLength = 0;
  }
  // A write contiguous with the pending run is appended. For example, writeStart 100, writeLength
  // 20, position 120 and 8 new bytes give writeLength 28.
  if (buffers_ != nullptr && buffers_->writeLength != 0 &&
      position_ == buffers_->writeStart + buffers_->writeLength &&
      buffers_->writeLength + length <= kStreamBufferSize) {
    std::memcpy(buffers_->write + buffers_->writeLength, in, length);
    buffers_->writeLength += length;
  } else {
    if (!Flush()) return false;
    if (length >= kStreamBufferSize) {
      size_t n = platform::WriteAt(handle_, in, length, position_);
      position_ += static_cast<uint32_t>(n);
      size_ = std::max(size_, position_);
      return n == length;
    }
    if (buffers_ == nullptr) buffers_ = new zd::detail::StreamBuffers;
    std::memcpy(buffers_->write, in, length);
    buffers_->writeStart = position_;
    buffers_->writeLength = length;
  }
  position_ += length;
  size_ = std::max(size_, position_);
  return true;
}

// The flush comes first so that pending bytes beyond the new end do not reach the file after the
// cut.
bool ZDicomFile::TruncateFile() {
  if (!IsOpenFile() || !writable_ || !Flush()) return false;
  if (!platform::Truncate(handle_, position_)) return false;
  size_ = position_;
  if (buffers_ != nullptr) buffers_->readLength = 0;
  return true;
}

// Resizes the stream's own block (allocating one when there is none) and
// relocks it, since a resize may move it.
bool ZDicomFile::ResizeBlock(uint32_t newSize) {
  // With no block yet, a moveable one is allocated. If a resize fails, the old block is relocked
  // so buffer_ still points at valid memory.
  if (handle_ <= 0) {
    ZHGLOBAL block = Z_GlobalAlloc(ZGMEM_MOVEABLE | ZGMEM_SHARE, newSize);
    if (block == 0) return false;
    handle_ = block;
  } else {
    if (buffer_ != nullptr) Z_GlobalUnlock(handle_);
    buffer_ = nullptr;
    if (Z_GlobalReAlloc(handle_, newSize, ZGMEM_MOVEABLE) == 0) {
      buffer_ = static_cast<uint8_t*>(Z_GlobalLock(handle_));
      return false;
    }
  }
  buffer_ = static_cast<uint8_t*>(Z_GlobalLock(handle_));
  return buffer_ != nullptr;
}

bool ZDicomFile::WriteMemory(const uint8_t* in, uint32_t length) {
  uint32_t end = position_ + length;  // cannot wrap: checked by Write
  // The block grows to exactly the new end. A fixed buffer cannot grow, so a write past its end
  // fails.
  if (end > size_ || buffer_ == nullptr) {
    if ((mode_ & FILE_FIXED_BUFFER) != 0) return false;
    if (!ResizeBlock(end)) return false;
    size_ = end;
  }
  std::memcpy(buffer_ + position_, in, length);
  position_ = end;
  return true;
}

bool ZDicomFile::TruncateMemory() {
  // At position 0, an owned block is freed outright. Otherwise the block is resized to the
  // position.
  if ((mode_ & (FILE_NO_TRUNCATE | FILE_FIXED_BUFFER)) != 0) return false;
  if (position_ == 0 && handle_ > 0 && (mode_ & FILE_OWNED) != 0) {
    if (buffer_ != nullptr) Z_GlobalUnlock(handle_);
    Z_GlobalFree(handle_);
    handle_ = 0;
    buffer_ = nullptr;
  } else if (handle_ > 0 || position_ > 0) {
    // A borrowed block is shrunk, never freed under its owner.
    if (!ResizeBlock(position_)) return false;
  }
  size_ = position_;
  return true;
}

// Origin 0 counts from the start, 1 from the position and 2 from the end. Targets past the end are
// allowed, and a later write extends the stream. No I/O happens.
bool ZDicomFile::Seek(int32_t offset, uint16_t origin) {
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = position_; break;
    case 2: base = size_; break;
    default: return false;
  }
  if (!IsMemory() && handle_ < 0) return false;
  int64_t target = base + offset;
  if (target < 0 || static_cast<uint64_t>(target) > platform::kMaxStreamSize) return false;
  position_ = static_cast<uint32_t>(target);
  return true;
}

// There is no bounds check; a read beyond the end then fails.
bool ZDicomFile::SeekTo(uint32_t position) {
  if (!IsMemory() && handle_ < 0) return false;
  position_ = position;
  return true;
}

// The stream adopts a descriptor or a memory block. A file stream starts at the descriptor's
// current offset and takes its access from the descriptor, and Close hands that offset back unless
// FILE_OWNED is set. A memory block is locked and its whole size becomes the stream's size.
bool ZDicomFile::SetHandle(int32_t handle, uint16_t mode) {
  Close(false);
  Detach();
  mode_ = mode;
  size_ = 0;
  position_ = 0;
  if (IsMemory()) {
    auto* data = static_cast<uint8_t*>(Z_GlobalLock(handle));
    if (data == nullptr) return false;
    handle_ = handle;
    buffer_ = data;
    size_ = Z_GlobalSize(handle);
    return true;
  }
  int64_t at = platform::CurrentOffset(handle);
  int64_t size = platform::FileSize(handle);
  bool readable = false;
  bool writable = false;
  if (at < 0 || size < 0 || !platform::AccessOf(handle, &readable, &writable) ||
      static_cast<uint64_t>(size) > platform::kMaxStreamSize || static_cast<uint64_t>(at) > platform::kMaxStreamSize) {
    return false;
  }
  readable_ = readable;
  writable_ = writable;
  handle_ = handle;
  size_ = static_cast<uint32_t>(size);
  position_ = static_cast<uint32_t>(at);
  return true;
}

// The caller's buffer is wrapped with a mode lacking FILE_OWNED and with FILE_FIXED_BUFFER, so it
// is never grown or freed. A null or empty buffer leaves an empty stream and returns false.
bool ZDicomFile::SetMemoryBuffer(uint8_t* buffer, uint32_t size, bool noTruncate) {
  Close(false);
  Detach();
  mode_ = FILE_MEMORY | FILE_FIXED_BUFFER | (noTruncate ? FILE_NO_TRUNCATE : 0);
  size_ = 0;
  position_ = 0;
  handle_ = 0;
  if (buffer == nullptr || size == 0) return false;
  buffer_ = buffer;
  size_ = size;
  return true;
}
