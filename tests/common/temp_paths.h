// tests/common/temp_paths.h: fresh folders and files under the system's
// temporary folder, the same way on Linux and Windows.
//
//   const std::string dir = zd::test::MakeTempDir("zdicom-writer");  // ".../zdicom-writer-5f3a..."
//   const std::string file = zd::test::MakeTempFile("zdicom-reader"); // created, empty
#ifndef ZDICOM_TESTS_COMMON_TEMP_PATHS_H
#define ZDICOM_TESTS_COMMON_TEMP_PATHS_H

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace zd::test {

inline std::string UniqueTempName(const std::string& stem) {
  static std::mt19937_64 generator{std::random_device{}()};
  char token[17];
  std::snprintf(token, sizeof token, "%016llx", static_cast<unsigned long long>(generator()));
  std::error_code ec;
  return (std::filesystem::temp_directory_path(ec) / (stem + "-" + token)).string();
}

// A new, empty folder; "" when none could be made.
inline std::string MakeTempDir(const std::string& stem) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path = UniqueTempName(stem);
    std::error_code ec;
    if (std::filesystem::create_directory(path, ec) && !ec) return path;
  }
  return "";
}

// A new, empty file; "" when none could be made.
inline std::string MakeTempFile(const std::string& stem) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path = UniqueTempName(stem);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) continue;
    std::ofstream created(path, std::ios::binary);
    if (created) return path;
  }
  return "";
}

}  // namespace zd::test

#endif
