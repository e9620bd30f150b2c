// The in-process half of the DICOMDIR benchmark (bench/dicomdir/run.sh).
//
//   dicomdir_walk make RECORDS FOLDER   files about RECORDS records (IMAGE
//                                       records with their SERIES, STUDY and
//                                       PATIENT records) and saves FOLDER/DICOMDIR
//   dicomdir_walk walk FILE [REPEAT]    loads the DICOMDIR and walks its tree
//
// Each prints "records N ms T" (T the median of the repeats, in milliseconds).
#include <zdicom/zdicom.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double Ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void Set(ZDicomDS& ds, uint32_t tag, const std::string& text) {
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, true);
  if (e == nullptr) e = ds.InsertElement(nullptr, false, tag, 0, false, 0);
  std::string v = text;
  if (v.size() % 2 != 0) v += '\0';
  ds.SetBinaryValue(e, v.data(), static_cast<uint32_t>(v.size()));
}

int Make(uint32_t records, const char* folder) {
  ZDicomDir dir(folder, nullptr);
  if (dir.GetFolder() == nullptr) return 2;
  // 10 series of 10 images per study, 5 studies per patient: 100 images
  // come with 11.2 records of the levels above.
  const uint32_t images = static_cast<uint32_t>(static_cast<uint64_t>(records) * 1000 / 1112);
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < images; ++i) {
    ZDicomDS ds(nullptr);
    const uint32_t series = i / 10, study = series / 10, patient = study / 5;
    Set(ds, 0x00100020, "P" + std::to_string(patient));
    Set(ds, 0x00100010, "Name^" + std::to_string(patient));
    Set(ds, 0x0020000D, "1.2.826.0.1." + std::to_string(study));
    Set(ds, 0x0020000E, "1.2.826.0.2." + std::to_string(series));
    Set(ds, 0x00080018, "1.2.826.0.3." + std::to_string(i));
    Set(ds, 0x00080016, "1.2.840.10008.5.1.4.1.1.7");
    Set(ds, 0x00200013, std::to_string(i % 10 + 1));
    if (dir.InsertDicomDS(ds, nullptr) != DICOM_SUCCESS) return 1;
  }
  const double filed = Ms(start);
  if (dir.SaveDicomDir(0) != DICOM_SUCCESS) return 1;
  uint32_t n = 0;
  for (DICOMELEMENT* k = dir.GetFirstKey(nullptr, false); k != nullptr; k = dir.GetNextKey(k, false)) ++n;
  std::printf("records %u ms %.1f\n", n, filed);
  return 0;
}

int Walk(const char* file, int repeat) {
  std::vector<double> times;
  uint32_t n = 0;
  for (int r = 0; r < repeat; ++r) {
    const auto start = std::chrono::steady_clock::now();
    ZDicomDir dir(nullptr, nullptr);
    if (dir.LoadDS(file, 0) != DICOM_SUCCESS) return 1;
    n = 0;
    size_t typeBytes = 0;
    for (DICOMELEMENT* k = dir.GetFirstKey(nullptr, false); k != nullptr; k = dir.GetNextKey(k, false)) {
      ++n;
      const char* type = dir.GetValueKey(k);
      typeBytes += type != nullptr ? std::strlen(type) : 0;
      if (dir.GetParentKey(k) == k) return 1;
    }
    times.push_back(Ms(start));
    if (typeBytes == 0 && n != 0) return 1;
  }
  std::sort(times.begin(), times.end());
  std::printf("records %u ms %.1f\n", n, times[times.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "make") == 0) return Make(static_cast<uint32_t>(std::atoi(argv[2])), argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "walk") == 0) return Walk(argv[2], argc >= 4 ? std::max(1, std::atoi(argv[3])) : 3);
  std::fprintf(stderr, "usage: dicomdir_walk make RECORDS FOLDER | walk FILE [REPEAT]\n");
  return 2;
}
