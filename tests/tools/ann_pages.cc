// ann_pages write IN OUT | ann_pages check FILE: writes two annotation pages
// into a copy of a file, or checks that a file still holds them exactly.
#include <zdicom/zdicom.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The two page numbers that are written and checked. Check uses them as indexes into flags, so
// each must be below ANN_PAGES.
constexpr uint32_t kPages[] = {0, 200};

// Page `n`'s content: a few shapes whose coordinates only a lossless trip keeps.
ZANNOBJECT MakePage(uint32_t n) {
  ZANNOBJECT page = nullptr, line = nullptr, text = nullptr, poly = nullptr;
  Z_AnnCreate(ZANN_CONTAINER, &page);
  Z_AnnCreate(ZANN_RULER, &line);
  // The first end's x is 0 on page 0 and 20 on page 200, so the two pages hold different rulers.
  const ZANNPOINT ends[2] = {{0.1 * n, 1.0 / 3}, {1e-300, 12345.678}};
  Z_AnnSetPoints(line, ends, 2);
  Z_AnnInsert(page, line, ZANN_APPEND);
  Z_AnnCreate(ZANN_TEXT_POINTER, &text);
  // The text also differs by page, so a page loaded from the wrong number fails the comparison.
  Z_AnnSetText(text, n == 0 ? "first page" : "page two hundred, odd length");
  const ZANNRECT box{1, 2, 3.5, 4.25};
  Z_AnnSetRect(text, &box);
  Z_AnnInsert(page, text, ZANN_APPEND);
  Z_AnnCreate(ZANN_CLOSED_CURVE, &poly);
  std::vector<ZANNPOINT> pts;
  // Page 0 gets 50 points and page 200 gets 250. Point i is (0.7i, -i²), so i = 3 gives (2.1, -9).
  for (uint32_t i = 0; i < 50 + n; ++i) pts.push_back({i * 0.7, -1.0 * i * i});
  Z_AnnSetPoints(poly, pts.data(), static_cast<uint32_t>(pts.size()));
  Z_AnnSetFillMode(poly, ZANN_FILL_OPAQUE);
  // The shapes go in the same order on every call, so two calls with the same n build the same
  // tree for Block to compare.
  Z_AnnInsert(page, poly, ZANN_APPEND);
  return page;
}

// Serialises a page in the page format and copies the bytes out. It returns an empty vector when
// the save does not succeed.
std::vector<uint8_t> Block(ZANNOBJECT page) {
  ZHGLOBAL block = 0;
  uint32_t size = 0;
  if (Z_AnnSaveMemory(page, ZANN_FORMAT_PAGE, 0, nullptr, &block, &size) != ZK_SUCCESS) return {};
  const auto* bytes = static_cast<const uint8_t*>(Z_GlobalLock(block));
  // The bytes are copied before Z_GlobalFree, and the locked pointer is not used after the block
  // is freed.
  std::vector<uint8_t> out(bytes, bytes + size);
  Z_GlobalFree(block);
  return out;
}

int Write(const char* in, const char* out) {
  ZDicomDS ds(nullptr);
  // The comma expression prints the message and then returns 1.
  if (ds.LoadDS(in, DS_LOAD_CLOSE) != DICOM_SUCCESS) return std::fprintf(stderr, "%s: cannot load\n", in), 1;
  for (uint32_t n : kPages) {
    ZANNOBJECT page = MakePage(n);
    const uint16_t rc = ds.AnnSave(page, ZANN_FORMAT_PAGE, 0, nullptr, n, nullptr);
    // The page is destroyed before rc is tested, so it is freed on the failure path as well.
    Z_AnnDestroy(page);
    if (rc != DICOM_SUCCESS) return std::fprintf(stderr, "AnnSave page %u: %u\n", n, rc), 1;
  }
  // The pages reach OUT only through this save, after both AnnSave calls have succeeded.
  const uint16_t rc = ds.SaveDS(out, DS_METAHEADER_PRESENT);
  if (rc != DICOM_SUCCESS) return std::fprintf(stderr, "%s: cannot save (%u)\n", out, rc), 1;
  return 0;
}

int Check(const char* path) {
  ZDicomDS ds(nullptr);
  if (ds.LoadDS(path, DS_LOAD_CLOSE) != DICOM_SUCCESS) return std::fprintf(stderr, "%s: cannot load\n", path), 1;
  uint32_t flags[ANN_PAGES], where = 0, held = 0;
  if (ds.AnnCount(flags, &where) != DICOM_SUCCESS) return std::fprintf(stderr, "%s: no pages\n", path), 1;
  // A file holding exactly pages 0 and 200 with flag 1 each gives held == 2.
  for (uint32_t f : flags) held += f;
  // Any extra or missing page fails here. For example, pages 0, 5 and 200 give held = 3.
  if (held != 2 || flags[kPages[0]] != 1 || flags[kPages[1]] != 1) {
    return std::fprintf(stderr, "%s: %u pages, not pages 0 and 200\n", path, held), 1;
  }
  for (uint32_t n : kPages) {
    ZANNOBJECT loaded = nullptr, expected = MakePage(n);
    const uint16_t rc = ds.AnnLoad(&loaded, n, 0);
    // When AnnLoad fails, the && stops before Block runs. Otherwise the check compares the
    // serialised bytes of the loaded page with those of a freshly built one.
    const bool same = rc == DICOM_SUCCESS && Block(loaded) == Block(expected);
    // loaded can still be null when AnnLoad fails.
    if (loaded != nullptr) Z_AnnDestroy(loaded);
    Z_AnnDestroy(expected);
    if (!same) return std::fprintf(stderr, "%s: page %u differs (AnnLoad %u)\n", path, n, rc), 1;
  }
  return 0;
}

}  // namespace

// Exit codes: 0 when the step succeeds, 1 when a step fails, 2 for bad usage.
int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "write") == 0) return Write(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "check") == 0) return Check(argv[2]);
  std::fprintf(stderr, "usage: ann_pages write IN OUT | ann_pages check FILE\n");
  return 2;
}
