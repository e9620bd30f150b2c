// ZDicomDS: re-encoding the odd-length values a Part 10 file carried.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>

#include <string>
#include <vector>

#include "dataset/dataset_aux.h"

namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

// Each value is set again from its values, the way the typed setters store
// it: text values trimmed and joined, binary values as whole units; storing
// pads the result to even length.
uint16_t ZDicomDS::FixBadElements() {
  if (aux_ == nullptr) return DICOM_SUCCESS;
  for (uint32_t i = 0; i < aux_->repairCount; ++i) {
    zd::detail::RepairEntry& entry = aux_->repairs[i];
    DICOMELEMENT* e = entry.element;
    if (entry.toRepair == 0 || e == nullptr || e->length == UNDEFINED_LENGTH) continue;
    std::string raw;
    try {
      raw.assign(e->length, '\0');
    } catch (...) {
      return DICOM_ERROR_MEMORY;
    }
    if (!GetFileBinaryValue(e, raw.data(), 0, e->length)) continue;  // unreadable: left as read
    const DICOMVR* row = ZDicomVR::Find(e->vr);
    const uint16_t kind = row != nullptr ? (row->restrict & 0xFF00) : VR_CLASS_BINARY;
    std::string encoded;
    if (kind == VR_CLASS_STRING) {
      raw.resize(std::char_traits<char>::length(raw.c_str()));
      size_t start = 0;
      while (true) {
        const size_t slash = raw.find('\\', start);
        encoded += Trimmed(raw.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        encoded += '\\';
        start = slash + 1;
      }
    } else if (kind == VR_CLASS_TEXT) {
      encoded = raw;
    } else {
      const uint32_t unit = row != nullptr && row->unitSize > 1 ? row->unitSize : 1;
      encoded = raw.substr(0, raw.size() / unit * unit);
    }
    ClearValue(e);
    if (!encoded.empty() && !InsertFileBinaryValue(e, encoded.data(), 0xFFFFFFFFu, static_cast<uint32_t>(encoded.size()))) {
      return DICOM_ERROR_FILE;
    }
  }
  aux_->repairCount = 0;
  return DICOM_SUCCESS;
}
