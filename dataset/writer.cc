// ZDicomDS: saving Part 10 files and bare data sets.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/transfer_syntax.h>

#include <cstring>
#include <string>

#include "dataset/encoded_set.h"
#include "dataset/writer.h"
#include "platform/file_io.h"
#include "platform/open_files.h"

namespace {

// Tag (0002,0010) packed as group << 16 | element, the same layout FirstMetaElement reads the
// group from with tag >> 16.
constexpr uint32_t kTransferSyntaxTag = 0x00020010;

// The big-endian bit is checked first, so it wins over either VR bit. Otherwise the explicit-VR
// bit picks between the two little-endian UIDs.
const char* UidForEncoding(uint16_t flags) {
  if (flags & DS_BIG_ENDIAN) return "1.2.840.10008.1.2.2";
  return (flags & DS_EXPLICIT_VR) ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2";
}

}  // namespace

// Finds the first (0002,0010) element, or inserts a UI element for it when there is none, then
// stores the UID bytes without a terminator. It returns false for an out-of-range compression, a
// failed insert or a failed store.
bool ZDicomDS::SetTS(uint16_t encoding, int32_t compression) {
  // Indexed by compression value. The null slot is the uncompressed case, which takes its UID from
  // the encoding flags instead.
  static constexpr const char* kCompressed[] = {
      nullptr,
      "1.2.840.10008.1.2.5",
      "1.2.840.10008.1.2.4.70",
      "1.2.840.10008.1.2.4.50",
      "1.2.840.10008.1.2.4.80",
      "1.2.840.10008.1.2.4.81",
      "1.2.840.10008.1.2.4.90",
      "1.2.840.10008.1.2.4.91",
  };
  // Bounds the index before kCompressed is read.
  if (compression < 0 || compression > COMPRESSION_J2K) return false;
  const char* uid = compression == COMPRESSION_NONE ? UidForEncoding(encoding) : kCompressed[compression];
  DICOMELEMENT* e = FindFirstElement(nullptr, kTransferSyntaxTag, true);
  if (e == nullptr) e = InsertUnder(nullptr, kTransferSyntaxTag, VR_UI, false, 0);
  return e != nullptr && SetBinaryValue(e, uid, static_cast<uint32_t>(std::strlen(uid))) != 0;
}

// Writes to a new file beside the target and moves it over the target only after a full save. A
// failed save therefore leaves the existing file as it was and deletes the partial one.
uint16_t ZDicomDS::SaveDS(const char* path, uint16_t flags) {
  if (path == nullptr || *path == '\0' || std::strlen(path) >= ZDICOM_MAX_PATH) return DICOM_ERROR_OPEN;
  // The values of a loaded data set may still live in the target.
  if (zd::platform::IsPathHeld(path)) return DICOM_ERROR_OPEN;
  std::string temporary;
  const int fd = zd::platform::CreateSiblingFile(path, &temporary);
  if (fd < 0) return DICOM_ERROR_OPEN;
  ZDicomFile stream;
  // The handle is closed here only because SetHandle refused to take it.
  if (!stream.SetHandle(fd, FILE_WRITE | FILE_KERNEL_IO | FILE_OWNED)) {
    zd::platform::CloseFile(fd);
    zd::platform::RemoveFile(temporary.c_str());
    return DICOM_ERROR_OPEN;
  }
  // The stream overload closes the stream before returning, so the file is complete and closed
  // before it is moved.
  uint16_t rc = SaveDS(&stream, flags);
  if (rc == DICOM_SUCCESS && !zd::platform::MoveFileOver(temporary.c_str(), path)) rc = DICOM_ERROR_FILE;
  if (rc != DICOM_SUCCESS) zd::platform::RemoveFile(temporary.c_str());
  return rc;
}

// Walks only the top-level siblings and relies on them being in ascending tag order. For example,
// a first element of 0x00080016 stops the walk at once and yields null.
DICOMELEMENT* ZDicomDS::FirstMetaElement() {
  for (DICOMLINK* n = tree_.first; n != nullptr; n = n->next) {
    auto* e = reinterpret_cast<DICOMELEMENT*>(n);
    if ((e->tag >> 16) == 0x0002) return e;
    if ((e->tag >> 16) > 0x0002) break;
  }
  return nullptr;
}

// The stream is closed whether or not the save succeeded.
uint16_t ZDicomDS::SaveDS(ZDicomFile* stream, uint16_t flags) {
  if (stream == nullptr) return DICOM_ERROR_PARAMETER;
  zd::detail::SaveContext context;
  context.stream = stream;
  const uint16_t rc = SaveInto(context, flags);
  stream->Close(false);
  return rc;
}

// The literal stream is closed only on success; on failure it is left as it was.
uint16_t ZDicomDS::SaveDS(zd::detail::EncodedSet* runs, uint16_t flags) {
  if (runs == nullptr) return DICOM_ERROR_PARAMETER;
  zd::detail::SaveContext context;
  context.stream = runs->Literal();
  context.runs = runs;
  const uint16_t rc = SaveInto(context, flags);
  if (rc == DICOM_SUCCESS) runs->CloseLiteral();
  return rc;
}

// Completes the flags from the data set's own flags, writes the optional preamble, temporarily
// sets (0002,0010) to match the chosen encoding, writes the top level and then restores the old
// (0002,0010).
uint16_t ZDicomDS::SaveInto(zd::detail::SaveContext& context, uint16_t flags) {
  ZDicomFile* stream = context.stream;
  uint16_t encoding = 0;
  int32_t compression = 0;
  GetTS(&encoding, &compression, nullptr);

  // Complete the flags from the data set's own where they leave a choice.
  if ((flags & (DS_METAHEADER_PRESENT | DS_METAHEADER_ABSENT)) == 0) {
    flags |= flags_ & (DS_METAHEADER_PRESENT | DS_METAHEADER_ABSENT);
  }
  // Compressed data is always written explicit little-endian, whatever the caller asked. Example:
  // flags holding DS_BIG_ENDIAN for a compressed set lose it and gain DS_EXPLICIT_VR and
  // DS_LITTLE_ENDIAN.
  if (compression > COMPRESSION_NONE) {
    flags = static_cast<uint16_t>((flags & ~(DS_BIG_ENDIAN | DS_IMPLICIT_VR)) | DS_EXPLICIT_VR | DS_LITTLE_ENDIAN);
  } else {
    if ((flags & (DS_LITTLE_ENDIAN | DS_BIG_ENDIAN)) == 0) flags |= flags_ & (DS_LITTLE_ENDIAN | DS_BIG_ENDIAN);
    if ((flags & (DS_IMPLICIT_VR | DS_EXPLICIT_VR)) == 0) flags |= flags_ & (DS_IMPLICIT_VR | DS_EXPLICIT_VR);
  }
  // The only combination refused: implicit VR with big-endian byte order.
  if ((flags & DS_BIG_ENDIAN) && (flags & DS_IMPLICIT_VR)) return DICOM_ERROR_PARAMETER;

  if (flags & DS_METAHEADER_PRESENT) {
    // The preamble bytes are followed by the four-byte DICM marker.
    if (!stream->Write(preamble_, sizeof preamble_) || !stream->Write("DICM", 4)) return DICOM_ERROR_FILE;
  }

  // (0002,0010) names the encoding written; the data set keeps its own. A
  // bare data set without a meta group stays bare: a lone (0002,0010) would
  // make an invalid file of it.
  DICOMELEMENT* ts = FindFirstElement(nullptr, kTransferSyntaxTag, true);
  const bool hadTs = ts != nullptr;
  const bool hasMeta = FirstMetaElement() != nullptr;
  // A compressed set keeps its own transfer syntax. Excluding the meta group also skips the retag.
  const bool retag = compression == COMPRESSION_NONE && (flags & DS_EXCLUDE_METAHEADER_GROUP) == 0 &&
                     (hasMeta || (flags & DS_METAHEADER_PRESENT) != 0);
  std::string saved;
  // Keeps up to 256 bytes of the old value so it can be put back; a failed read leaves nothing
  // saved.
  if (retag && hadTs && ts->length != UNDEFINED_LENGTH) {
    saved.assign(std::min<uint32_t>(ts->length, 256), '\0');
    if (!saved.empty() && !GetFileBinaryValue(ts, saved.data(), 0, static_cast<uint32_t>(saved.size()))) saved.clear();
  }
  // The completed flags serve as the encoding here. UidForEncoding reads only their byte-order and
  // VR bits.
  if (retag) SetTS(flags, COMPRESSION_NONE);

  context.flags = flags;
  context.little = (flags & DS_BIG_ENDIAN) == 0;
  context.explicitVr = (flags & DS_EXPLICIT_VR) != 0;
  // Writes the top level using the byte order and VR chosen above.
  uint16_t rc = WriteSequence(context, nullptr, 0);
  if (rc == DICOM_SUCCESS && !stream->Flush()) rc = DICOM_ERROR_FILE;

  if (retag) {
    // Looked up again because SetTS may have inserted the element. The restore's result does not
    // change rc.
    ts = FindFirstElement(nullptr, kTransferSyntaxTag, true);
    if (!hadTs) {
      DeleteElement(ts);  // there was none before the save
    } else if (ts != nullptr) {
      SetBinaryValue(ts, saved.data(), static_cast<uint32_t>(saved.size()));
      FreeValue(ts);
    }
  }
  return rc;
}
