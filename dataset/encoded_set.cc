/*
 * Builds a data set's encoded bytes as an ordered list of runs drawn from three places: an
 * in-memory literal stream, byte ranges of read-only source files reached through descriptors this
 * set duplicates, and a temporary spill file. While encoding, callers write to Literal() or
 * Spill() and register value runs with AddSourceRun or AddSpillRun, each of which first closes the
 * pending literal run so that runs stay in output order. ReadNext then walks the runs in sequence
 * with a cursor made of a run index and an offset inside that run. Any failure to add a run sets
 * failed_, and ReadNext refuses to read after that.
 */
#include "dataset/encoded_set.h"

#include <algorithm>

#include "platform/file_io.h"

namespace zd::detail {

// A null folder becomes an empty string, which Spill turns back into null; if the in-memory
// literal stream cannot be opened, the set is marked failed at once.
EncodedSet::EncodedSet(const char* folder) : folder_(folder != nullptr ? folder : "") {
  if (!literal_.Open(nullptr, FILE_CREATE | FILE_READ | FILE_WRITE | FILE_MEMORY | FILE_OWNED)) failed_ = true;
}

EncodedSet::~EncodedSet() {
  // Only the duplicates made by AddSourceRun are closed here, not the source streams' own handles.
  for (const auto& [handle, fd] : descriptors_) zd::platform::CloseFile(fd);
  literal_.Close(true);
  if (spillOpen_) spill_.Close(true);
}

bool EncodedSet::IsSourceStream(const ZDicomFile* stream) {
  // Files the library opened for reading only: it never writes them, so
  // their bytes stay what they were when the set was encoded.
  return stream != nullptr && !stream->IsMemory() && stream->GetHandle() >= 0 && (stream->GetMode() & FILE_WRITE) == 0;
}

bool EncodedSet::Add(Run run) {
  if (run.length == 0) return true;
  // The sum is taken in 64 bits so it cannot wrap: size_ 0xFFFFFF00 plus length 0x200 would wrap
  // to 0x100 in 32 bits and pass the check.
  if (static_cast<uint64_t>(size_) + run.length > zd::platform::kMaxStreamSize) {
    failed_ = true;
    return false;
  }
  runs_.push_back(run);
  size_ += run.length;
  return true;
}

void EncodedSet::CloseLiteral() {
  const uint32_t end = literal_.GetSize();
  // The run covers the bytes written since the last close: with literalStart_ 100 and end 350 it
  // is offset 100, length 250, and literalStart_ moves to 350 so those bytes are never added
  // twice.
  if (end > literalStart_) Add({Kind::kLiteral, -1, literalStart_, end - literalStart_});
  literalStart_ = end;
}

bool EncodedSet::AddSourceRun(ZDicomFile* source, uint32_t offset, uint32_t length) {
  if (!IsSourceStream(source)) return false;
  // Literal bytes written before this value must come before its run.
  CloseLiteral();
  auto known = descriptors_.find(source->GetHandle());
  // One duplicate per source handle, reused by every later run from the same file.
  if (known == descriptors_.end()) {
    const int fd = zd::platform::DuplicateFile(source->GetHandle());
    if (fd < 0) {
      failed_ = true;
      return false;
    }
    known = descriptors_.emplace(source->GetHandle(), fd).first;
  }
  return Add({Kind::kSource, known->second, offset, length});
}

ZDicomFile* EncodedSet::Spill() {
  if (!spillOpen_) {
    const uint16_t mode = FILE_CREATE | FILE_READ | FILE_WRITE | FILE_TEMPORARY | FILE_DELETE_ON_CLOSE | FILE_OWNED;
    spillOpen_ = spill_.Open(folder_.empty() ? nullptr : folder_.c_str(), mode);
    if (!spillOpen_) {
      failed_ = true;
      return nullptr;
    }
  }
  // The cursor goes to the end so that new bytes land after earlier spilled values and never over
  // runs already recorded.
  spill_.Seek(0, 2);
  return &spill_;
}

void EncodedSet::AddSpillRun(uint32_t start, uint32_t length) {
  CloseLiteral();
  Add({Kind::kSpill, -1, start, length});
}

bool EncodedSet::ReadNext(uint8_t* out, uint32_t length) {
  // Reads are all or nothing at the size check: with 10 bytes remaining, a request for 12 returns
  // false with nothing copied.
  if (failed_ || length > Remaining()) return false;
  while (length > 0) {
    const Run& r = runs_[run_];
    // For example, with a run of 100 bytes, inRun_ at 90 and 30 bytes wanted, n is 10, and the
    // remaining 20 come from the next run.
    const uint32_t n = std::min(length, r.length - inRun_);
    bool ok = false;
    switch (r.kind) {
      case Kind::kLiteral:
        ok = literal_.SeekTo(r.offset + inRun_) && literal_.Read(out, n);
        break;
      case Kind::kSpill:
        ok = spill_.SeekTo(r.offset + inRun_) && spill_.Read(out, n);
        break;
      case Kind::kSource:
        ok = zd::platform::ReadAt(r.fd, out, n, static_cast<uint64_t>(r.offset) + inRun_) == n;
        break;
    }
    // Chunks already copied in this call stay counted in the cursor.
    if (!ok) return false;
    out += n;
    length -= n;
    position_ += n;
    inRun_ += n;
    // Because length never exceeds Remaining, run_ never steps past the last run while bytes are
    // still wanted.
    if (inRun_ == r.length) {
      ++run_;
      inRun_ = 0;
    }
  }
  return true;
}

}  // namespace zd::detail
