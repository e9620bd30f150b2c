// ZDicomDS: copying the content of one data set into another.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "dataset/byte_order.h"

namespace {

DICOMELEMENT* AsElement(DICOMLINK* link) { return reinterpret_cast<DICOMELEMENT*>(link); }

constexpr uint32_t kCopyChunk = 1024 * 1024;  // a multiple of every unit size

}  // namespace

uint16_t ZDicomDS::ReplaceValueFrom(DICOMELEMENT* element, ZDicomDS* source, DICOMELEMENT* from) {
  // The destination takes the source's form: a container it was loses its
  // children, and its former value goes.
  while (element->link.child != nullptr) DeleteSubtree(AsElement(element->link.child));
  ClearValue(element);
  if (from->length == 0) return DICOM_SUCCESS;

  // The value arrives in chunks, converted through host order, and lands as
  // one contiguous run at the end of the temporary stream: one piece.
  std::vector<uint8_t> chunk;
  try {
    chunk.resize(std::min(from->length, kCopyChunk));
  } catch (...) {
    return DICOM_ERROR_MEMORY;
  }
  uint32_t start = 0;
  const bool little = IsStoredLittleEndian(element);
  for (uint32_t done = 0; done < from->length;) {
    const uint32_t n = std::min(from->length - done, kCopyChunk);
    if (!source->GetFileBinaryValue(from, chunk.data(), done, n)) return DICOM_ERROR_READ;
    uint32_t at;
    if (!AppendToTemp(chunk.data(), n, element->vr, little, &at)) return DICOM_ERROR_FILE;
    if (done == 0) start = at;
    done += n;
  }
  element->pieceOffsets[0] = start;
  element->pieceStreams[0] = &tempStream_;
  element->pieceLengths[0] = from->length;
  element->pieceCount = 1;
  element->length = from->length;
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::CopyDS(DICOMELEMENT* destinationParent, ZDicomDS* source, DICOMELEMENT* sourceParent) {
  if (source == nullptr) return DICOM_ERROR_PARAMETER;
  if (!CheckElement(destinationParent) || !source->CheckElement(sourceParent)) return DICOM_ERROR_PARAMETER;
  if (tree_.first == nullptr) {
    flags_ = source->flags_;
    std::memcpy(preamble_, source->preamble_, sizeof preamble_);
  }

  // A directory's records and links keep their identities.
  uint32_t sourceClass = 0;
  const bool directory = source->GetClass(&sourceClass, nullptr) && sourceClass == IOD_CLASS_DIRECTORY;

  // Levels still to copy, without recursion: a hostile file may nest deep.
  struct Level {
    DICOMELEMENT* from;  // source parent, null for the top level
    DICOMELEMENT* to;    // destination parent, null for the top level
  };
  std::vector<Level> pending{{sourceParent, destinationParent}};
  while (!pending.empty()) {
    Level level = pending.back();
    pending.pop_back();
    // The destination level's elements by tag, so reuse is not a scan per element.
    std::unordered_map<uint32_t, DICOMELEMENT*> existing;
    for (DICOMLINK* n = level.to ? level.to->link.child : tree_.first; n != nullptr; n = n->next) {
      existing.emplace(AsElement(n)->tag, AsElement(n));
    }
    DICOMLINK* first = level.from ? level.from->link.child : source->tree_.first;
    for (DICOMELEMENT* src = AsElement(first); src != nullptr; src = AsElement(src->link.next)) {
      const bool container = src->length >= 0xFFFFFFFEu;
      DICOMELEMENT* dst = nullptr;
      if (src->tag != TAG_ITEM) {
        auto it = existing.find(src->tag);
        if (it != existing.end()) dst = it->second;
      }
      if (dst == nullptr) {
        if (level.to == nullptr) {
          dst = InsertElement(nullptr, false, src->tag, src->vr, container, 0xFFFFFFFFu);
        } else {
          dst = InsertElement(level.to, true, src->tag, src->vr, container, 0xFFFFFFFFu);
        }
        if (dst == nullptr) return DICOM_ERROR_MEMORY;
        if (src->tag != TAG_ITEM) existing.emplace(src->tag, dst);
      }
      if (directory) dst->offset = src->offset;
      if (container) {
        pending.push_back({src, dst});
      } else {
        uint16_t rc = ReplaceValueFrom(dst, source, src);
        if (rc != DICOM_SUCCESS) return rc;
      }
    }
  }
  RefreshKeys();
  return DICOM_SUCCESS;
}
