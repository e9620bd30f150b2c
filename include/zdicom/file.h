// zdicom/file.h: ZDicomFile, the byte stream under every data set.
//
// A stream is a file, a caller's memory buffer, or a movable memory block
// that the stream grows itself. Data sets read from it, write to it and keep
// element values in it. Offsets are 32-bit: a stream never exceeds 4 GiB - 1
// bytes, and a larger file is refused when it is opened.
//
//   ZDicomFile f;
//   if (f.Open("out.bin", FILE_CREATE | FILE_WRITE | FILE_OWNED)) {
//     f.Write(bytes, count);
//     ok = f.Flush();
//     f.Close(false);
//   }
//
// Writes to a file are buffered and reads are served from a read-ahead
// buffer; Flush() pushes pending writes to the file and reports a write
// failure (a full disk) that a buffered Write could not yet see. Close
// and zero-length writes flush too.
#ifndef ZDICOM_FILE_H
#define ZDICOM_FILE_H

#include <zdicom/global_memory.h>
#include <zdicom/types.h>

// Mode bits.
inline constexpr uint16_t FILE_CREATE = 0x0001;           // create, truncating an existing file
inline constexpr uint16_t FILE_READ = 0x0002;             // open for reading
inline constexpr uint16_t FILE_WRITE = 0x0004;            // open for writing
inline constexpr uint16_t FILE_TEMPORARY = 0x0008;        // with FILE_CREATE: new unique "DIC…" file in the folder given as path
inline constexpr uint16_t FILE_MEMORY = 0x0010;           // memory stream, no file
inline constexpr uint16_t FILE_KERNEL_IO = 0x0020;        // the imaging kernel's file routines
inline constexpr uint16_t FILE_OWNED = 0x0040;            // Close(false) releases the handle or block
inline constexpr uint16_t FILE_DELETE_ON_CLOSE = 0x0080;  // the file goes away with its handle
inline constexpr uint16_t FILE_FIXED_BUFFER = 0x1000;     // memory stream over a caller's buffer: never resized or freed
inline constexpr uint16_t FILE_NO_TRUNCATE = 0x2000;      // memory stream: a zero-length write fails

// Longest path a stream keeps, terminator included; a longer one is dropped.
inline constexpr uint32_t ZDICOM_MAX_PATH = 260;

namespace zd::detail {
struct StreamBuffers;
}

class ZDICOM_EXPORT ZDicomFile {
 public:
  ZDicomFile();
  ~ZDicomFile();
  ZDicomFile(const ZDicomFile&) = delete;
  ZDicomFile& operator=(const ZDicomFile&) = delete;

  // Closes (without force), then opens. A memory mode only resets the
  // stream. A file mode opens or creates the file at position 0. A path of
  // ZDICOM_MAX_PATH characters or more is stored as empty.
  bool Open(const char* path, uint16_t mode);
  // Releases the handle or block when FILE_OWNED is set or `force` is true;
  // otherwise leaves it to its owner (pending writes are still flushed).
  // A caller's fixed buffer is never freed.
  void Close(bool force);

  // Reads exactly `length` bytes; on a short read copies what there is,
  // advances by that and returns false.
  bool Read(void* buffer, uint32_t length);
  // Writes at the position and advances; a zero `length` truncates the
  // stream at the position. Writing past the end of a memory stream zero-fills
  // the gap.
  bool Write(const void* buffer, uint32_t length);
  // origin 0: from the start, 1: from the position, 2: from the size. A
  // result below 0 or above 4 GiB - 1, or another origin, fails.
  bool Seek(int32_t offset, uint16_t origin);
  uint32_t Tell() const { return position_; }
  // Moves to an absolute position anywhere in the 32-bit range (Seek's
  // signed offset reaches only 2 GiB from the start).
  bool SeekTo(uint32_t position);
  // Pushes buffered writes to the file. False when a write failed.
  bool Flush();
  // Writes `length` bytes of `source`, from its offset `offset`, at this
  // stream's position, as Read and Write would; between two files the bytes
  // never pass through the process. The source's position is unchanged.
  bool CopyFrom(ZDicomFile* source, uint32_t offset, uint32_t length);

  // Adopts a handle opened elsewhere: a movable block (ZHGLOBAL) with
  // FILE_MEMORY, else a file descriptor. Without FILE_OWNED the owner keeps
  // it. False when the handle is unusable or its size is 4 GiB or more (the
  // stream is then closed).
  bool SetHandle(int32_t handle, uint16_t mode);
  // Memory stream over the caller's buffer (FILE_MEMORY | FILE_FIXED_BUFFER,
  // plus FILE_NO_TRUNCATE when asked). False for a null buffer or size 0.
  bool SetMemoryBuffer(uint8_t* buffer, uint32_t size, bool noTruncate);

  const char* GetPath() const { return path_; }
  // File descriptor (-1 when closed) or memory block handle (0 when none).
  // A block the stream grew without FILE_OWNED belongs to the caller, who
  // takes it from here and frees it with Z_GlobalFree.
  int32_t GetHandle() const { return handle_; }
  uint16_t GetMode() const { return mode_; }
  uint32_t GetSize() const { return size_; }
  // Memory mode: the stream's bytes (GetSize() of them), null if none.
  uint8_t* GetBuffer() const { return buffer_; }
  bool IsMemory() const { return (mode_ & FILE_MEMORY) != 0; }

 private:
  bool IsOpenFile() const { return !IsMemory() && handle_ >= 0; }
  void Detach();
  bool OpenFileMode();
  bool ReadFile(uint8_t* out, uint32_t length);
  bool WriteFile(const uint8_t* in, uint32_t length);
  bool ReadMemory(uint8_t* out, uint32_t length);
  bool WriteMemory(const uint8_t* in, uint32_t length);
  bool TruncateFile();
  bool TruncateMemory();
  bool ResizeBlock(uint32_t newSize);

  char path_[ZDICOM_MAX_PATH];
  int32_t handle_;
  uint16_t mode_;
  uint32_t size_;
  uint32_t position_;
  uint8_t* buffer_;
  // What the open descriptor allows, and the read-ahead/write-behind buffers.
  bool readable_;
  bool writable_;
  zd::detail::StreamBuffers* buffers_;
};

#endif
