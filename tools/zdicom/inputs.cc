/*
 * Turns a command's file arguments into a list of inputs and draws a progress bar while the
 * command works through them. ExpandInputs appends files in argument order, with each folder's
 * files sorted by path among themselves. A Progress is built with the total, stepped once per file
 * and cleared before other output; its destructor clears it as well.
 */
#include "tools/zdicom/inputs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/zdicom/system.h"

namespace fs = std::filesystem;

namespace zdtool {

bool ExpandInputs(const std::vector<std::string>& args, std::vector<Input>* inputs) {
  for (const std::string& arg : args) {
    std::error_code ec;
    // A folder that cannot be fully walked contributes the files found before the error, with no
    // message.
    if (fs::is_directory(arg, ec)) {
      std::vector<Input> found;
      for (auto it = fs::recursive_directory_iterator(arg, fs::directory_options::skip_permission_denied, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) {
          found.push_back({it->path().string(), fs::relative(it->path(), arg, ec).string()});
        }
      }
      // Sorting each folder's files keeps the order stable across runs, since directory iteration
      // order is unspecified.
      std::sort(found.begin(), found.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
      inputs->insert(inputs->end(), found.begin(), found.end());
    } else if (fs::exists(arg, ec)) {
      inputs->push_back({arg, fs::path(arg).filename().string()});
    } else {
      std::fprintf(stderr, "zdicom: %s: no such file or folder\n", arg.c_str());
      return false;
    }
  }
  return true;
}

// With one step or none the bar is never drawn. This also means total_ is above 1 wherever Step
// divides by it.
Progress::Progress(size_t total) : total_(total), shown_(total > 1 && IsTerminal(stderr)) {}

Progress::~Progress() { Clear(); }

void Progress::Step(const std::string& label) {
  ++done_;
  if (!shown_) return;
  constexpr int kWidth = 30;
  // For example, 3 of 4 done gives 30 * 3 / 4 = 22 marks.
  const int filled = static_cast<int>(kWidth * done_ / total_);
  // A long label keeps its last 37 characters after "...", 40 in all, which fills the %-40s field.
  std::string name = label.size() > 40 ? "..." + label.substr(label.size() - 37) : label;
  std::fprintf(stderr, "\r[%-*s] %zu/%zu %-40s", kWidth, std::string(filled, '#').c_str(), done_, total_, name.c_str());
  std::fflush(stderr);
}

void Progress::Clear() {
  if (shown_ && done_ > 0) {
    // 100 spaces cover the bar line: 32 for the bar, then the counts and 40 for the label.
    std::fprintf(stderr, "\r%*s\r", 100, "");
    std::fflush(stderr);
  }
}

}  // namespace zdtool
