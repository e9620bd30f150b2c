// ZDicomDS: loading Part 10 files and bare data sets.
//
// Which encoding a stream uses is found by trying candidates in a fixed
// order; the meta group's transfer syntax rejects a candidate that does not
// match it. Values are not loaded: each element records where its bytes lie.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>

#include <cstring>

#include "dataset/dataset_aux.h"
#include "dataset/reader.h"
#include "platform/open_files.h"

namespace {

constexpr uint16_t kImplicitLittle = DS_IMPLICIT_VR | DS_LITTLE_ENDIAN;
constexpr uint16_t kExplicitLittle = DS_EXPLICIT_VR | DS_LITTLE_ENDIAN;
constexpr uint16_t kExplicitBig = DS_EXPLICIT_VR | DS_BIG_ENDIAN;

struct Candidates {
  uint16_t list[4];  // room for implicit VR once more, after explicit (unknown syntaxes)
  int count;
  bool Has(uint16_t encoding) const {
    for (int i = 0; i < count; ++i) {
      if (list[i] == encoding) return true;
    }
    return false;
  }
};

Candidates CandidatesFor(uint16_t flags) {
  const bool little = flags & DS_LITTLE_ENDIAN, big = flags & DS_BIG_ENDIAN;
  const bool implicitVr = flags & DS_IMPLICIT_VR, explicitVr = flags & DS_EXPLICIT_VR;
  if (little && implicitVr) return {{kImplicitLittle}, 1};
  if (little && explicitVr) return {{kExplicitLittle}, 1};
  if (little) return {{kImplicitLittle, kExplicitLittle}, 2};
  if (big) return {{kExplicitBig}, 1};
  if (implicitVr) return {{kImplicitLittle}, 1};
  if (explicitVr) return {{kExplicitLittle, kExplicitBig}, 2};
  return {{kImplicitLittle, kExplicitLittle, kExplicitBig}, 3};
}

}  // namespace

void ZDicomDS::ClearForReading() {
  while (tree_.first != nullptr) DeleteSubtree(reinterpret_cast<DICOMELEMENT*>(tree_.first));
  if (tempStream_.Seek(0, 0)) tempStream_.Write(nullptr, 0);
  if (aux_ != nullptr) {
    aux_->repairCount = 0;
    aux_->elementOffsets.clear();
    aux_->mixedLevels = false;
  }
}

void ZDicomDS::CloseInput() {
  if (input_ != nullptr) input_->Close(false);
  if (aux_ != nullptr && input_ == &aux_->inflated) loadStream_.Close(false);
  if (input_ == &loadStream_ && aux_ != nullptr && aux_->holdsFile) {
    zd::platform::ReleaseOpenFile(aux_->heldFile);
    aux_->holdsFile = false;
  }
  input_ = &loadStream_;
}

uint16_t ZDicomDS::LoadDS(const char* path, uint16_t flags) {
  if (conformanceRunning_) return DICOM_ERROR_PARAMETER;  // the check walks the elements
  ResetDS();
  if (!loadStream_.Open(path, FILE_READ | FILE_KERNEL_IO | FILE_OWNED)) {
    if (flags & DS_KEEP_PIXEL_DATA_INTACT) flags_ |= DS_KEEP_PIXEL_DATA_INTACT;
    return DICOM_ERROR_OPEN;
  }
  // Saving over this file is refused while its values are read from it.
  if (aux_ != nullptr && zd::platform::IdentityOf(loadStream_.GetHandle(), &aux_->heldFile)) {
    zd::platform::HoldOpenFile(aux_->heldFile);
    aux_->holdsFile = true;
  }
  uint16_t rc = LoadDS(&loadStream_, flags, false);
  if (rc == DICOM_SUCCESS) rc = FixBadElements();
  if (rc != DICOM_SUCCESS) ResetAfterFailure(flags);
  return rc;
}

uint16_t ZDicomDS::LoadDSMemory(uint8_t* buffer, uint32_t length, uint16_t flags) {
  if (conformanceRunning_) return DICOM_ERROR_PARAMETER;
  ResetDS();
  if (buffer == nullptr || length == 0) return DICOM_ERROR_PARAMETER;
  loadStream_.Open(nullptr, FILE_MEMORY);
  loadStream_.SetMemoryBuffer(buffer, length, true);
  uint16_t rc = LoadDS(&loadStream_, flags, false);
  if (rc == DICOM_SUCCESS) rc = FixBadElements();
  if (rc != DICOM_SUCCESS) ResetAfterFailure(flags);
  return rc;
}

// A failed load leaves the data set empty, its input closed.
void ZDicomDS::ResetAfterFailure(uint16_t flags) {
  ResetDS();
  if (flags & DS_KEEP_PIXEL_DATA_INTACT) flags_ |= DS_KEEP_PIXEL_DATA_INTACT;
}

uint16_t ZDicomDS::LoadDS(ZDicomFile* stream, uint16_t flags, bool acceptPartial) {
  if (stream == nullptr || conformanceRunning_) return DICOM_ERROR_PARAMETER;
  uint16_t rc = LoadFrom(stream, flags, acceptPartial);
  if (flags & DS_KEEP_PIXEL_DATA_INTACT) flags_ |= DS_KEEP_PIXEL_DATA_INTACT;
  return rc;
}

uint16_t ZDicomDS::LoadFrom(ZDicomFile* stream, uint16_t flags, bool acceptPartial) {
  if (input_ != stream) CloseInputIfOther(stream);
  input_ = stream;

  // The prefix: "DICM" after a 128-byte preamble (Part 10), at offset 0
  // (skipped), or nothing (a bare data set).
  uint8_t prefix[132] = {};
  bool part10 = false;
  uint32_t start = 0;
  if (!stream->SeekTo(0)) return DICOM_ERROR_SEEK;
  if (flags & DS_METAHEADER_PRESENT) {
    if (!stream->Read(prefix, sizeof prefix)) return DICOM_ERROR_READ;
    if (std::memcmp(prefix + 128, "DICM", 4) != 0) return DICOM_ERROR_FORMAT;
    part10 = true;
  } else if (!(flags & DS_METAHEADER_ABSENT)) {
    stream->Read(prefix, sizeof prefix);  // a short stream is no error here
    if (std::memcmp(prefix + 128, "DICM", 4) == 0) {
      part10 = true;
    } else if (std::memcmp(prefix, "DICM", 4) == 0) {
      start = 4;
    }
  }

  if (part10) {
    ZDicomFile* inflated = InflateIfDeflated(stream);
    if (inflated != stream) {
      // The values now live in the inflated copy; our own file is done with.
      if (stream == &loadStream_) CloseInput();
      stream = inflated;
      input_ = inflated;
    }
  }

  zd::detail::LoadContext context;
  context.stream = stream;
  context.deflated = aux_ != nullptr && stream == &aux_->inflated;
  context.streamSize = stream->GetSize();
  context.part10 = part10;
  context.loadClose = (flags & DS_LOAD_CLOSE) != 0;
  context.recordOffsets = (flags & DS_RECORD_ELEMENT_OFFSETS) != 0;

  Candidates candidates = context.deflated ? Candidates{{kExplicitLittle}, 1} : CandidatesFor(flags);
  context.checkSyntax = part10 || candidates.count > 1;
  context.implicitForUnknown = !candidates.Has(kExplicitLittle);
  bool loaded = false;
  for (int i = 0; i < candidates.count && !loaded; ++i) {
    ClearForReading();
    context.candidate = candidates.list[i];
    context.compression = 0;
    context.unknownSyntax = false;
    flags_ = static_cast<uint16_t>(context.candidate | (part10 ? DS_METAHEADER_PRESENT : DS_METAHEADER_ABSENT) |
                                   (flags & (DS_LOAD_CLOSE | DS_RECORD_ELEMENT_OFFSETS)));
    if (!stream->SeekTo(part10 ? 132 : start)) continue;
    uint32_t length = UNDEFINED_LENGTH;
    uint16_t rc = ReadLevel(context, nullptr, &length, false, 0, context.candidate);
    // A stream that yields no element at all holds no data set.
    if (rc == DICOM_SUCCESS && !acceptPartial && tree_.first != nullptr) {
      loaded = true;
    } else if (HoldsPartialImage()) {
      loaded = true;  // stopped early, but what was read is an image
    } else if (context.unknownSyntax && context.candidate == kImplicitLittle && !context.implicitForUnknown) {
      // Turned away for an unknown syntax: implicit VR again once explicit VR has had its turn.
      context.implicitForUnknown = true;
      candidates.list[candidates.count++] = kImplicitLittle;
    }
  }
  if (!loaded) {
    ClearForReading();
    return DICOM_ERROR_FORMAT;
  }
  if (part10) std::memcpy(preamble_, prefix, sizeof preamble_);
  RefreshKeys();
  if (context.loadClose) CloseInput();
  return DICOM_SUCCESS;
}

// Pixel data somewhere and more than 10 elements in the whole tree.
bool ZDicomDS::HoldsPartialImage() {
  bool pixels = false;
  uint32_t count = 0;
  for (DICOMLINK* n = tree_.first; n != nullptr; n = tree_.GetNext(n, false)) {
    pixels = pixels || reinterpret_cast<DICOMELEMENT*>(n)->tag == TAG_PIXEL_DATA;
    ++count;
  }
  return pixels && count > 10;
}

// Loading from another stream leaves the data set's own load stream; a file
// it held is released.
void ZDicomDS::CloseInputIfOther(ZDicomFile* stream) {
  if (input_ == &loadStream_ && stream != &loadStream_) CloseInput();
}
