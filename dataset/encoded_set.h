// dataset/encoded_set.h: a data set as the writer would save it, held as
// runs instead of one copy, so that a network send can encode it piece by
// piece as the socket drains.
//
// Headers, generated elements and small values are kept in memory; large
// values that live in a source file (which the library never writes) are
// referred to through a descriptor of their own, so the runs survive edits
// and even the deletion of the data set; other large values (edited ones,
// values in memory) are copied into a temporary spill file.
//
//   zd::detail::EncodedSet set(folder);
//   if (ds.SaveDS(&set, flags) == DICOM_SUCCESS)
//     while (set.Remaining() > 0) set.ReadNext(buffer, n);
#ifndef ZDICOM_DATASET_ENCODED_SET_H
#define ZDICOM_DATASET_ENCODED_SET_H

#include <zdicom/file.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zd::detail {

class EncodedSet {
 public:
  // Values up to this size are copied while encoding; longer ones become runs.
  static constexpr uint32_t kInlineLimit = 16 * 1024;

  explicit EncodedSet(const char* folder);
  ~EncodedSet();
  EncodedSet(const EncodedSet&) = delete;
  EncodedSet& operator=(const EncodedSet&) = delete;

  // The stream headers and small values are written to while encoding.
  ZDicomFile* Literal() { return &literal_; }
  // Ends the literal run at the stream's current end; called before a value
  // run is added and once at the end.
  void CloseLiteral();
  // A run of `length` bytes at `offset` of a read-only source stream.
  bool AddSourceRun(ZDicomFile* source, uint32_t offset, uint32_t length);
  // The spill stream, created on first use; bytes written at its end
  // become a run with AddSpillRun(start, length).
  ZDicomFile* Spill();
  void AddSpillRun(uint32_t start, uint32_t length);
  // Whether a stream's bytes can be referred to rather than copied.
  static bool IsSourceStream(const ZDicomFile* stream);

  // Total bytes, and the sequential read cursor.
  uint32_t Size() const { return size_; }
  uint32_t Remaining() const { return size_ - position_; }
  // Copies the next `length` bytes; false on a read failure or past the end.
  bool ReadNext(uint8_t* out, uint32_t length);

 private:
  enum class Kind : uint8_t { kLiteral, kSource, kSpill };
  struct Run {
    Kind kind;
    int fd;           // kSource: our own descriptor
    uint32_t offset;  // in the literal stream, the source file or the spill
    uint32_t length;
  };
  bool Add(Run run);

  std::string folder_;
  ZDicomFile literal_;
  uint32_t literalStart_ = 0;
  ZDicomFile spill_;
  bool spillOpen_ = false;
  std::unordered_map<int, int> descriptors_;  // source handle -> our duplicate
  std::vector<Run> runs_;
  uint32_t size_ = 0;
  uint32_t position_ = 0;
  size_t run_ = 0;        // run holding position_
  uint32_t inRun_ = 0;    // offset inside it
  bool failed_ = false;   // a run could not be added: the set is unusable
};

}  // namespace zd::detail

#endif
