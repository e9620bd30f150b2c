// An application outside the project: it sees only the installed headers
// and the shared library.
#include <zdicom/zdicom.h>

#include <cstdio>
#include <cstring>

int main() {
  ZDicomFile stream;
  if (!stream.Open(nullptr, FILE_MEMORY | FILE_OWNED) || !stream.Write("DICM", 4) ||
      stream.GetSize() != 4) {
    std::puts("memory stream failed");
    return 1;
  }
  if (std::strcmp(ZDicomGetErrorName(DICOM_ERROR_MEMORY), "DICOM_ERROR_MEMORY") != 0) {
    std::puts("error table failed");
    return 1;
  }
  struct_ZARN_Bitmap bitmap;
  if (Z_KernelInitBitmap(&bitmap, sizeof bitmap, 4, 4, 8) != ZK_SUCCESS) {
    std::puts("kernel failed");
    return 1;
  }
  std::printf("zdicom %s linked\n", ZDicomGetLibraryVersion());
  return 0;
}
