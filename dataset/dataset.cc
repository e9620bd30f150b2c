// ZDicomDS: construction, reset, flags, preamble and element checks.
#include <zdicom/dataset.h>

#include <algorithm>
#include <cstring>

#include "dataset/dataset_aux.h"
#include "dictionary/allocator.h"

ZDicomDS::ZDicomDS(const char* tempDirectory)
    : flags_(DS_DEFAULT_FLAGS),
      aux_(new (std::nothrow) zd::detail::DataSetAux),
      preamble_{},
      input_(&loadStream_),
      conformanceRunning_(false),
      debugCallback_(nullptr),
      debugUserData_(nullptr) {
  // The temporary file is made when the first value needs it: a server
  // holds several idle data sets per connection, and a descriptor each
  // would soon run out.
  if (aux_ != nullptr && tempDirectory != nullptr) aux_->tempDirectory = tempDirectory;
}

bool ZDicomDS::OpenTempStream() {
  if (tempStream_.GetHandle() >= 0) return true;
  // Without a temporary stream the data set still holds elements; only
  // writing new values fails.
  const char* folder = aux_ != nullptr ? aux_->tempDirectory.c_str() : "";
  return tempStream_.Open(folder, FILE_CREATE | FILE_READ | FILE_WRITE | FILE_TEMPORARY | FILE_OWNED |
                                      FILE_DELETE_ON_CLOSE);
}

ZDicomDS::~ZDicomDS() {
  ResetDS();
  tempStream_.Close(true);
  delete aux_;
}

void ZDicomDS::ResetDS() {
  if (conformanceRunning_) return;  // a conformance callback may not pull the elements away
  while (tree_.first != nullptr) DeleteSubtree(reinterpret_cast<DICOMELEMENT*>(tree_.first));
  if (tempStream_.Seek(0, 0)) tempStream_.Write(nullptr, 0);
  flags_ = DS_DEFAULT_FLAGS;
  CloseInput();
  if (aux_ != nullptr) {
    aux_->repairCount = 0;
    aux_->elementOffsets.clear();
    aux_->mixedLevels = false;
  }
}

void ZDicomDS::SetKeepPixelDataIntactFlag(bool keep) {
  flags_ = keep ? (flags_ | DS_KEEP_PIXEL_DATA_INTACT) : (flags_ & ~DS_KEEP_PIXEL_DATA_INTACT);
}

bool ZDicomDS::GetKeepPixelDataIntactFlag() const { return (flags_ & DS_KEEP_PIXEL_DATA_INTACT) != 0; }

void ZDicomDS::SetDebugDS(DICOMDEBUGCALLBACK callback, void* userData) {
  debugCallback_ = callback;
  debugUserData_ = userData;
}

void ZDicomDS::GetPreamble(char* buffer, uint16_t length) const {
  if (buffer != nullptr) std::memcpy(buffer, preamble_, std::min<size_t>(length, sizeof preamble_));
}

void ZDicomDS::SetPreamble(const char* buffer, uint16_t length) {
  if (buffer != nullptr) std::memcpy(preamble_, buffer, std::min<size_t>(length, sizeof preamble_));
}

bool ZDicomDS::CheckElement(DICOMELEMENT* element) {
  if (debugCallback_ == nullptr || element == nullptr) return true;
  if (tree_.Exists(&element->link)) return true;
  debugCallback_(element, DEBUG_INVALID_ELEMENT, debugUserData_);
  return false;
}

void ZDicomDS::FreeCachedValue(DICOMELEMENT* element) {
  zd::alloc::Free(element->value);
  element->value = nullptr;
  element->valueCount = 0xFFFFFFFFu;
}

bool ZDicomDS::IsStoredLittleEndian(const DICOMELEMENT* element) const {
  return (element->tag >> 16) == 0x0002 || (flags_ & DS_LITTLE_ENDIAN) != 0;
}
