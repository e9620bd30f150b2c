// offset_table_probe: edits a file's frames through the library and saves
// it, for offset_table_peers.py to hand to DCMTK, GDCM and pydicom.
//
//   offset_table_probe IN OUT [--split] [--delete FIRST COUNT] [--per-fragment]
//
//   --split         every fragment of encapsulated data cut in two items, so
//                   that each frame runs over two fragments
//   --delete        DeleteImage(pixel data, FIRST, COUNT); may be repeated
//   --per-fragment  after the rebuild, a table of one entry per fragment
//                   written over it (what peers make of such a table)
//
// The pixel data's Basic Offset Table is rebuilt with RefreshImage before
// saving. Prints "frames N" and "table E0 E1 ..." of the saved data set;
// exits 1 with a message on any failure.
#include <zdicom/zdicom.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kPixelData = 0x7FE00010;

int Fail(const char* what, unsigned code) {
  std::fprintf(stderr, "offset_table_probe: %s failed (%u)\n", what, code);
  return 1;
}

std::vector<DICOMELEMENT*> Items(ZDicomDS& ds, DICOMELEMENT* pixels) {
  std::vector<DICOMELEMENT*> items;
  for (DICOMELEMENT* i = ds.GetChildElement(pixels, true); i != nullptr; i = ds.GetNextElement(i, true, true)) {
    items.push_back(i);
  }
  return items;
}

// Cuts each fragment at an even byte near its middle into two items.
bool Split(ZDicomDS& ds, DICOMELEMENT* pixels) {
  const std::vector<DICOMELEMENT*> items = Items(ds, pixels);
  for (size_t n = 1; n < items.size(); ++n) {
    DICOMELEMENT* item = items[n];
    std::vector<uint8_t> bytes(item->length);
    if (bytes.size() < 4 || ds.GetBinaryValue(item, bytes.data(), 0, item->length) == 0) return false;
    const uint32_t half = static_cast<uint32_t>(bytes.size() / 2) & ~1u;
    // Items go before the index-th item of the level: after this one.
    uint32_t index = 0;
    for (DICOMELEMENT* i = ds.GetChildElement(pixels, true); i != item; i = ds.GetNextElement(i, true, true)) ++index;
    DICOMELEMENT* tail = ds.InsertElement(pixels, true, 0xFFFEE000u, VR_OB, false, index + 1);
    if (tail == nullptr || ds.SetBinaryValue(tail, bytes.data() + half, item->length - half) == 0 ||
        ds.SetBinaryValue(item, bytes.data(), half) == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: offset_table_probe IN OUT [--split] [--delete FIRST COUNT] [--per-fragment]\n");
    return 2;
  }
  bool split = false, perFragment = false;
  std::vector<std::pair<uint32_t, uint32_t>> deletions;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--split") == 0) {
      split = true;
    } else if (std::strcmp(argv[i], "--per-fragment") == 0) {
      perFragment = true;
    } else if (std::strcmp(argv[i], "--delete") == 0 && i + 2 < argc) {
      deletions.emplace_back(static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10)),
                             static_cast<uint32_t>(std::strtoul(argv[i + 2], nullptr, 10)));
      i += 2;
    } else {
      std::fprintf(stderr, "offset_table_probe: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  ZDicomDS ds(nullptr);
  uint16_t rc = ds.LoadDS(argv[1], DS_LOAD_CLOSE);
  if (rc != DICOM_SUCCESS) return Fail("LoadDS", rc);
  DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, kPixelData, true);
  if (pixels == nullptr) return Fail("finding the pixel data", 0);
  if (split && (pixels->length != UNDEFINED_LENGTH || !Split(ds, pixels))) return Fail("splitting", 0);
  for (const auto& [first, count] : deletions) {
    if ((rc = ds.DeleteImage(pixels, first, count)) != DICOM_SUCCESS) return Fail("DeleteImage", rc);
  }
  if ((rc = ds.RefreshImage(pixels)) != DICOM_SUCCESS) return Fail("RefreshImage", rc);

  std::vector<uint8_t> table;
  if (pixels->length == UNDEFINED_LENGTH) {
    const std::vector<DICOMELEMENT*> items = Items(ds, pixels);
    if (perFragment) {
      uint32_t at = 0;
      for (size_t n = 1; n < items.size(); ++n) {
        for (int b = 0; b < 4; ++b) table.push_back(static_cast<uint8_t>(at >> (8 * b)));
        at += 8 + items[n]->length;
      }
      if (ds.SetBinaryValue(items[0], table.data(), static_cast<uint32_t>(table.size())) == 0) {
        return Fail("writing the per-fragment table", 0);
      }
    }
    table.assign(items[0]->length, 0);
    if (!table.empty() && ds.GetBinaryValue(items[0], table.data(), 0, items[0]->length) == 0) {
      return Fail("reading the table", 0);
    }
  }
  if ((rc = ds.SaveDS(argv[2], 0)) != DICOM_SUCCESS) return Fail("SaveDS", rc);
  std::printf("frames %u\ntable", ds.GetCountImage(pixels));
  for (size_t i = 0; i + 4 <= table.size(); i += 4) {
    std::printf(" %u", table[i] | table[i + 1] << 8 | table[i + 2] << 16 | static_cast<uint32_t>(table[i + 3]) << 24);
  }
  std::printf("\n");
  return 0;
}
