// Annotation pages from arbitrary bytes: as a page block (a page that loads
// must save and load again to the same page), shortened by one object, and
// as a data set whose private pages are counted, loaded and deleted.
#include <zdicom/annot.h>
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/kernel.h>
#include <zdicom/presentation.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> Save(ZANNOBJECT page) {
  ZHGLOBAL block = 0;
  uint32_t size = 0;
  if (Z_AnnSaveMemory(page, ZANN_FORMAT_PAGE, 0, nullptr, &block, &size) != ZK_SUCCESS) abort();
  const auto* bytes = static_cast<const uint8_t*>(Z_GlobalLock(block));
  std::vector<uint8_t> out(bytes, bytes + size);
  Z_GlobalFree(block);
  return out;
}

void Block(const uint8_t* data, uint32_t size, uint32_t index) {
  ZANNOBJECT page = nullptr;
  if (Z_AnnLoadMemory(data, size, 0, &page) == ZK_SUCCESS) {
    const std::vector<uint8_t> saved = Save(page);
    ZANNOBJECT again = nullptr;
    if (Z_AnnLoadMemory(saved.data(), static_cast<uint32_t>(saved.size()), 0, &again) != ZK_SUCCESS) abort();
    if (Save(again) != saved) abort();
    Z_AnnDestroy(again);
    Z_AnnDestroy(page);
  }
  ZHGLOBAL shortened = 0;
  uint32_t shortenedSize = 0;
  if (Z_AnnDeletePageMemory(data, size, index, &shortened, &shortenedSize) == ZK_SUCCESS) {
    // What is left is a sound page too.
    ZANNOBJECT rest = nullptr;
    if (Z_AnnLoadMemory(Z_GlobalLock(shortened), shortenedSize, 0, &rest) != ZK_SUCCESS) abort();
    Z_AnnDestroy(rest);
    Z_GlobalFree(shortened);
  }
}

void DataSet(const uint8_t* data, size_t size, uint8_t selector) {
  std::vector<uint8_t> bytes(data, data + size);
  ZDicomDS ds(nullptr);
  const uint16_t flags = (selector & 1) != 0 ? DS_EXPLICIT_VR | DS_LITTLE_ENDIAN : 0;
  if (ds.LoadDSMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), flags | DS_LOAD_CLOSE) != DICOM_SUCCESS) {
    return;
  }
  uint32_t pages[ANN_PAGES], where = 0;
  if (ds.AnnCount(pages, &where) != DICOM_SUCCESS) return;
  for (uint32_t p = 0; p < ANN_PAGES; ++p) {
    if (pages[p] == 0) continue;
    ZANNOBJECT page = nullptr;
    if (ds.AnnLoad(&page, p, 0) == DICOM_SUCCESS) {
      // Saved back over itself, merged, the page must still load.
      const ZANNSAVEOPTIONS merge{sizeof(ZANNSAVEOPTIONS), ZANN_SAVE_MERGE, nullptr, 0};
      if (ds.AnnSave(page, ZANN_FORMAT_PAGE, 0, (selector & 2) != 0 ? &merge : nullptr, p, &where) !=
          DICOM_SUCCESS) {
        abort();
      }
      Z_AnnDestroy(page);
      page = nullptr;
      if (ds.AnnLoad(&page, p, 0) != DICOM_SUCCESS) abort();
      Z_AnnDestroy(page);
    }
  }
  ds.AnnDelete((selector & 4) != 0 ? -1 : 0, (selector & 8) != 0 ? 0xFFFFFFFFu : selector >> 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0xFFFFFFF0u) return 0;
  const uint8_t selector = data[0];
  Block(data + 1, static_cast<uint32_t>(size - 1), selector % 16);
  DataSet(data + 1, size - 1, selector);
  return 0;
}
