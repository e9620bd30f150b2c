// The smallest program: started many times by library_load.py to time a
// process start with the library (built twice: linked to libzdicom, whose
// load builds its tables, and linked to nothing of ours). With --rss it
// prints its resident set size in KiB before returning.
#ifdef ZDICOM_PROBE_LINKED
#include <zdicom/zdicom.h>
#endif

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
#ifdef ZDICOM_PROBE_LINKED
  // A use of the library, so that no linker drops it as unneeded.
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) std::puts(ZDicomGetLibraryVersion());
#endif
  if (argc > 1 && std::strcmp(argv[1], "--rss") == 0) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) break;
    }
    std::fclose(status);
    std::printf("%ld\n", kib);
  }
  return 0;
}
