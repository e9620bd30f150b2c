// tree_lister: prints the element tree our reader builds, in the listing
// pydicom_tree.py prints for pydicom, so the two can be compared line by line.
//
//   tree_lister FILE...            for each file:
//     == PATH
//     rc CODE                      LoadDS's result
//     flags HEX                    the data set flags after loading
//     DEPTH TAG VR LENGTH          one line per element, tree pre-order
//   tree_lister --dictionary TAG...   each tag's dictionary VR (UN when unknown)
//
// TAG and LENGTH are 8 hex digits; VR is its two letters, or 4 hex digits
// when they are not printable.
#include <zdicom/dataset.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string VrText(uint16_t vr) {
  char a = static_cast<char>(vr >> 8);
  char b = static_cast<char>(vr & 0xFF);
  char text[8];
  if (a >= 0x21 && a <= 0x7E && b >= 0x21 && b <= 0x7E) {
    std::snprintf(text, sizeof text, "%c%c", a, b);
  } else {
    std::snprintf(text, sizeof text, "%04X", vr);
  }
  return text;
}

void ListFile(const char* path) {
  ZDicomDS ds(nullptr);
  uint16_t rc = ds.LoadDS(path, 0);
  std::printf("== %s\nrc %u\nflags %04X\n", path, rc, ds.GetFlags());
  for (DICOMELEMENT* e = ds.GetFirstElement(nullptr, false, true); e;
       e = ds.GetNextElement(e, false, true)) {
    std::printf("%u %08X %s %08X\n", ds.GetLevelElement(e), e->tag, VrText(e->vr).c_str(),
                e->length);
  }
  std::fflush(stdout);
}

int ListDictionary(int count, char** tags) {
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    unsigned long tag = std::strtoul(tags[i], &end, 16);
    if (end == tags[i] || *end != '\0') {
      std::fprintf(stderr, "tree_lister: not a hex tag: %s\n", tags[i]);
      return 2;
    }
    const DICOMTAG* row = ZDicomTag::Find(static_cast<uint32_t>(tag));
    std::printf("%08lX %s\n", tag, row ? VrText(row->vr).c_str() : "UN");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--dictionary") == 0) {
    return ListDictionary(argc - 2, argv + 2);
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: tree_lister FILE... | tree_lister --dictionary TAG...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) ListFile(argv[i]);
  return 0;
}
