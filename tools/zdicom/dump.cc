// zdicom dump: the elements of DICOM files, one line each, like the dump
// tools users know:
//   (0010,0010) PN    8 Patient's Name                 [DOE^JOHN]
#include <zdicom/zdicom.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/zdicom/command.h"
#include "tools/zdicom/inputs.h"
#include "tools/zdicom/print_elements.h"

namespace zdtool {
namespace {

int DumpFile(const char* path, size_t width, Progress& progress) {
  ZDicomDS ds(nullptr);
  const uint16_t rc = ds.LoadDS(path, 0);
  if (rc != DICOM_SUCCESS) {
    progress.Clear();
    return ReportError(path, rc);
  }
  std::printf("# %s\n", path);
  PrintElements(ds, width);
  return 0;
}

}  // namespace

int RunDump(std::span<char*> args) {
  size_t width = 64;
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); ++i) {
    if (std::strcmp(args[i], "--width") == 0) {
      if (i + 1 == args.size()) return ReportUsage("--width needs a number");
      width = std::strtoul(args[++i], nullptr, 10);
    } else if (args[i][0] == '-' && args[i][1] != '\0') {
      return ReportUsage(std::string("unknown option ") + args[i]);
    } else {
      paths.push_back(args[i]);
    }
  }
  if (paths.empty()) return ReportUsage("dump needs at least one file or folder");
  std::vector<Input> inputs;
  if (!ExpandInputs(paths, &inputs)) return 1;
  // The bar only when the listing goes elsewhere than the terminal.
  Progress progress(::isatty(STDOUT_FILENO) ? 0 : inputs.size());
  int status = 0;
  for (const Input& input : inputs) {
    progress.Step(input.relative);
    if (DumpFile(input.path.c_str(), width, progress) != 0) status = 1;
  }
  return status;
}

}  // namespace zdtool
