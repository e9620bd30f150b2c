// ZDicomDS: annotation pages kept as private elements.
//
// The creator (gggg,00ee) = ANN_PRIVATE_CREATOR reserves elements
// (gggg,ee00) … (gggg,eeFF), one per page; each holds the page block of the
// annotation library, passed through unchanged as VR UN.
#include <zdicom/dataset.h>
#include <zdicom/dictionary.h>
#include <zdicom/errors.h>
#include <zdicom/kernel.h>
#include <zdicom/presentation.h>

#include <cstring>
#include <vector>

#include "dataset/dataset_aux.h"

namespace {

// sizeof counts the terminating NUL of ANN_PRIVATE_CREATOR, which the stored value leaves out.
constexpr uint32_t kCreatorLength = sizeof(ANN_PRIVATE_CREATOR) - 1;
// Passed as AnnDelete's index, this value deletes whole page elements instead of asking the
// library to shorten them.
constexpr uint32_t kWholePage = 0xFFFFFFFFu;
// Stepping by 2 from this odd group keeps every probed group odd, as private groups are.
constexpr uint16_t kFirstGroup = 0x0051;
constexpr uint16_t kLastGroup = 0x00FF;

uint32_t Tag(uint16_t group, uint16_t element) { return (uint32_t{group} << 16) | element; }

// Records where our creator sits; page n lives at (group, element << 8 | n). Example: creator
// (0051,0010) puts page 3 at (0051,1003), tag 0x00511003.
struct Creator {
  uint16_t group = 0;
  uint16_t element = 0;  // 0x10 … 0xFF
  // The page must fit in the low byte; callers bound it by ANN_PAGES.
  uint32_t PageTag(uint32_t page) const { return Tag(group, static_cast<uint16_t>(element << 8 | page)); }
  uint32_t GroupElement() const { return Tag(group, element); }
};

// Exactly the creator text: a value of another length (even one padded with
// a space) belongs to someone else.
bool IsOurCreator(ZDicomDS& ds, DICOMELEMENT* e) {
  const uint16_t group = static_cast<uint16_t>(e->tag >> 16), element = static_cast<uint16_t>(e->tag);
  // A private creator needs an odd group and an element from 0x10 to 0xFF. The length test runs
  // before any read, so the buffer below is exactly big enough.
  if ((group & 1) == 0 || element < 0x10 || element > 0xFF || e->length != kCreatorLength) return false;
  char text[kCreatorLength];
  return ds.GetBinaryValue(e, text, kCreatorLength) != 0 && std::memcmp(text, ANN_PRIVATE_CREATOR, kCreatorLength) == 0;
}

// The first creator of ours at the top level, in data set order.
bool FindCreator(ZDicomDS& ds, Creator* out) {
  // Only the first match counts; a second element with the same text is never used for pages.
  for (DICOMELEMENT* e = ds.GetFirstElement(nullptr, true, true); e != nullptr; e = ds.GetNextElement(e, true, true)) {
    if (IsOurCreator(ds, e)) {
      *out = Creator{static_cast<uint16_t>(e->tag >> 16), static_cast<uint16_t>(e->tag)};
      return true;
    }
  }
  return false;
}

DICOMELEMENT* FindTop(ZDicomDS& ds, uint32_t tag) { return ds.FindFirstElement(nullptr, tag, true); }

// A global memory block holding an element's value; 0 when it cannot be
// read (a sequence, a failed read, no memory).
class ValueBlock {
 public:
  // Copies the value into locked movable global memory. For a zero length nothing is read, so ok()
  // then depends only on the allocation and the lock. After a failed read the handle is kept, so
  // the destructor still releases it.
  ValueBlock(ZDicomDS& ds, DICOMELEMENT* e) {
    if (e->length == UNDEFINED_LENGTH) return;
    handle_ = Z_GlobalAlloc(ZGMEM_MOVEABLE, e->length);
    if (handle_ == 0) return;
    data_ = Z_GlobalLock(handle_);
    size_ = e->length;
    if (data_ == nullptr || (size_ > 0 && ds.GetBinaryValue(e, data_, size_) == 0)) data_ = nullptr;
  }
  ~ValueBlock() {
    if (handle_ == 0) return;
    Z_GlobalUnlock(handle_);
    Z_GlobalFree(handle_);
  }
  ValueBlock(const ValueBlock&) = delete;
  ValueBlock& operator=(const ValueBlock&) = delete;
  bool ok() const { return data_ != nullptr; }
  const void* data() const { return data_; }
  uint32_t size() const { return size_; }

 private:
  ZHGLOBAL handle_ = 0;
  void* data_ = nullptr;
  uint32_t size_ = 0;
};

// A block the library made, freed on every path.
class LibraryBlock {
 public:
  LibraryBlock() = default;
  ~LibraryBlock() {
    if (handle != 0) Z_GlobalFree(handle);
  }
  LibraryBlock(const LibraryBlock&) = delete;
  LibraryBlock& operator=(const LibraryBlock&) = delete;
  // Zeroing the source's handle leaves a single owner to free it, which lets AnnDelete keep blocks
  // in a vector.
  LibraryBlock(LibraryBlock&& other) noexcept : handle(other.handle), size(other.size) { other.handle = 0; }
  // Stores the block as the element's value; false when that fails.
  bool StoreInto(ZDicomDS& ds, DICOMELEMENT* e) {
    void* bytes = Z_GlobalLock(handle);
    if (bytes == nullptr) return false;
    const bool stored = ds.SetBinaryValue(e, bytes, size) != 0;
    Z_GlobalUnlock(handle);
    return stored;
  }
  ZHGLOBAL handle = 0;
  uint32_t size = 0;
};

// Only the kernel's no-memory code becomes DICOM_ERROR_MEMORY; every other library failure becomes
// DICOM_ERROR_PRESENTATION.
uint16_t LibraryFailure(int32_t kernelCode) {
  return kernelCode == ZK_ERROR_NO_MEMORY ? DICOM_ERROR_MEMORY : DICOM_ERROR_PRESENTATION;
}

}  // namespace

// Resolves the creator (existing, requested or newly chosen), finds or makes the page element, has
// the library write the annotations into a memory block, and stores that block as the page's
// value. `groupElement` is both a request on entry and a report on success.
uint16_t ZDicomDS::AnnSave(ZANNOBJECT annotations, uint32_t format, uint32_t flags, const ZANNSAVEOPTIONS* options,
                           uint32_t page, uint32_t* groupElement) {
  if (annotations == nullptr || page >= ANN_PAGES) return DICOM_ERROR_PARAMETER;
  const auto save = aux_->entryPoints.annSaveMemory;
  if (save == nullptr) return DICOM_ERROR_ANN_LIBRARY;
  // A nonzero request names an odd group and an element that is either 0 (any) or 0x10 to 0xFF.
  // Example: 0x00530000 asks for group 0x0053, with element 0x10 if a creator must be made;
  // 0x00530011 asks for (0053,0011); 0x00520010 is refused for its even group.
  const uint32_t wanted = groupElement != nullptr ? *groupElement : 0;
  const auto wantedGroup = static_cast<uint16_t>(wanted >> 16), wantedElement = static_cast<uint16_t>(wanted);
  if (wanted != 0 && ((wantedGroup & 1) == 0 || (wantedElement != 0 && (wantedElement < 0x10 || wantedElement > 0xFF)))) {
    return DICOM_ERROR_PARAMETER;
  }

  Creator creator;
  // An existing creator always wins. A request must agree with its group, and with its element
  // when one was given.
  if (FindCreator(*this, &creator)) {
    if (wanted != 0 && (wantedGroup != creator.group || (wantedElement != 0 && wantedElement != creator.element))) {
      return DICOM_ERROR_ANN_GROUP;
    }
  } else {
    if (wanted != 0) {
      creator = Creator{wantedGroup, static_cast<uint16_t>(wantedElement != 0 ? wantedElement : 0x10)};
      // Another creator's slot is never taken over: its private data would
      // then be read as ours.
      if (FindTop(*this, creator.GroupElement()) != nullptr) return DICOM_ERROR_ANN_GROUP;
    } else {
      // Only (gggg,0010) is probed, so a group whose first slot is taken is passed over even if
      // higher slots are free. With no free group the result is DICOM_ERROR_MEMORY.
      uint16_t group = kFirstGroup;
      while (group <= kLastGroup && FindTop(*this, Tag(group, 0x10)) != nullptr) group += 2;
      if (group > kLastGroup) return DICOM_ERROR_MEMORY;
      creator = Creator{group, 0x10};
    }
    // The creator is written as LO. If its value cannot be set, the element is removed again, so
    // no empty creator stays behind.
    DICOMELEMENT* e = InsertElement(nullptr, false, creator.GroupElement(), VR_LO, false, 0xFFFFFFFF);
    if (e == nullptr) return DICOM_ERROR_MEMORY;
    if (SetBinaryValue(e, ANN_PRIVATE_CREATOR, kCreatorLength) == 0) {
      DeleteElement(e);
      return DICOM_ERROR_MEMORY;
    }
  }
  // Reported on every path that goes on to save, e.g. 0x00510010 for a newly chosen first group.
  if (groupElement != nullptr) *groupElement = creator.GroupElement();

  DICOMELEMENT* pageElement = FindTop(*this, creator.PageTag(page));
  const bool existed = pageElement != nullptr;
  if (!existed) {
    // The page goes in as VR UN with no value yet; a later failure in this call leaves it in
    // place.
    pageElement = InsertElement(nullptr, false, creator.PageTag(page), VR_UN, false, 0xFFFFFFFF);
    if (pageElement == nullptr) return DICOM_ERROR_MEMORY;
  }
  LibraryBlock block;
  int32_t rc;
  // Merging happens only when options were given and the page already existed. A new page, or null
  // options, goes straight to the library.
  if (options != nullptr && existed) {
    // The library merges into what the page holds now.
    ValueBlock current(*this, pageElement);
    if (!current.ok()) return DICOM_ERROR_PRESENTATION;
    // `current` stays locked until this branch ends, after the library has read from it.
    ZANNSAVEOPTIONS merged = *options;
    // An empty page is handed on as a null pointer with size 0.
    merged.previous = current.size() > 0 ? current.data() : nullptr;
    merged.previousSize = current.size();
    rc = save(annotations, format, flags, &merged, &block.handle, &block.size);
  } else {
    rc = save(annotations, format, flags, options, &block.handle, &block.size);
  }
  if (rc != ZK_SUCCESS) return LibraryFailure(rc);
  // The library's block is freed by LibraryBlock's destructor on every return, whether it was
  // stored or not.
  return block.StoreInto(*this, pageElement) ? DICOM_SUCCESS : DICOM_ERROR_MEMORY;
}

// The library entry point is checked before the arguments, so a missing library is reported ahead
// of a bad page number. No creator and no page element both give DICOM_ERROR_ANN_MISSING, and
// `*annotations` is written only on success.
uint16_t ZDicomDS::AnnLoad(ZANNOBJECT* annotations, uint32_t page, uint32_t loadOptions) {
  const auto load = aux_->entryPoints.annLoadMemory;
  if (load == nullptr) return DICOM_ERROR_ANN_LIBRARY;
  if (annotations == nullptr || page >= ANN_PAGES) return DICOM_ERROR_PARAMETER;
  Creator creator;
  if (!FindCreator(*this, &creator)) return DICOM_ERROR_ANN_MISSING;
  DICOMELEMENT* e = FindTop(*this, creator.PageTag(page));
  if (e == nullptr) return DICOM_ERROR_ANN_MISSING;
  ValueBlock value(*this, e);
  if (!value.ok()) return DICOM_ERROR_PRESENTATION;
  ZANNOBJECT loaded = nullptr;
  if (load(value.data(), value.size(), loadOptions, &loaded) != ZK_SUCCESS) return DICOM_ERROR_PRESENTATION;
  *annotations = loaded;
  return DICOM_SUCCESS;
}

// `pageFlags` must have room for ANN_PAGES entries; each one is set to 1 when that page's element
// is present. Example: creator (0051,0010) with element (0051,1005) sets pageFlags[5]. Pages of
// other creators fall outside the tag range and are not counted.
uint16_t ZDicomDS::AnnCount(uint32_t* pageFlags, uint32_t* groupElement) {
  if (pageFlags == nullptr) return DICOM_ERROR_PARAMETER;
  Creator creator;
  if (!FindCreator(*this, &creator)) return DICOM_ERROR_ANN_MISSING;
  for (uint32_t page = 0; page < ANN_PAGES; ++page) pageFlags[page] = 0;
  // One walk over the creator's block of elements instead of 256 look-ups.
  const uint32_t first = creator.PageTag(0), last = creator.PageTag(ANN_PAGES - 1);
  for (DICOMELEMENT* e = GetFirstElement(nullptr, true, true); e != nullptr; e = GetNextElement(e, true, true)) {
    // Page tags are contiguous, so e->tag - first is the page number.
    if (e->tag >= first && e->tag <= last) pageFlags[e->tag - first] = 1;
  }
  if (groupElement != nullptr) *groupElement = creator.GroupElement();
  return DICOM_SUCCESS;
}

// A `page` of -1 means every page. An `index` of kWholePage deletes whole page elements. Any other
// index asks the library to remove that entry from each page block, and only that case needs the
// library. DICOM_ERROR_ANN_MISSING comes back when there is no creator or none of the chosen pages
// exist.
uint16_t ZDicomDS::AnnDelete(int32_t page, uint32_t index) {
  if (page < -1 || page >= static_cast<int32_t>(ANN_PAGES)) return DICOM_ERROR_PARAMETER;
  const auto shorten = aux_->entryPoints.annDeletePageMemory;
  if (index != kWholePage && shorten == nullptr) return DICOM_ERROR_ANN_LIBRARY;
  Creator creator;
  if (!FindCreator(*this, &creator)) return DICOM_ERROR_ANN_MISSING;

  std::vector<DICOMELEMENT*> pages;
  const uint32_t from = page < 0 ? 0 : static_cast<uint32_t>(page);
  const uint32_t to = page < 0 ? ANN_PAGES - 1 : from;
  // push_back can throw on allocation; that is reported as DICOM_ERROR_MEMORY instead of escaping.
  try {
    for (uint32_t p = from; p <= to; ++p) {
      if (DICOMELEMENT* e = FindTop(*this, creator.PageTag(p))) pages.push_back(e);
    }
  } catch (...) {
    return DICOM_ERROR_MEMORY;
  }
  if (pages.empty()) return DICOM_ERROR_ANN_MISSING;

  if (index == kWholePage) {
    for (DICOMELEMENT* e : pages) DeleteElement(e);
    return DICOM_SUCCESS;
  }
  // Every page is shortened before any is stored, so a page that cannot be
  // leaves all of them as they were.
  std::vector<LibraryBlock> shortened;
  try {
    // With capacity reserved up front, the push_back below never reallocates, so it needs no try
    // block.
    shortened.reserve(pages.size());
  } catch (...) {
    return DICOM_ERROR_MEMORY;
  }
  for (DICOMELEMENT* e : pages) {
    ValueBlock value(*this, e);
    if (!value.ok()) return DICOM_ERROR_PRESENTATION;
    LibraryBlock block;
    const int32_t rc = shorten(value.data(), value.size(), index, &block.handle, &block.size);
    // An index that one page lacks refuses the whole call before anything is stored. With page -1,
    // every page must hold that entry.
    if (rc == ZK_ERROR_INDEX) return DICOM_ERROR_PARAMETER;
    if (rc != ZK_SUCCESS) return LibraryFailure(rc);
    shortened.push_back(std::move(block));
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    if (!shortened[i].StoreInto(*this, pages[i])) return DICOM_ERROR_MEMORY;
  }
  return DICOM_SUCCESS;
}
