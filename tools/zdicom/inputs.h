// Expanding the tool's file arguments and showing progress over them.
#ifndef ZDICOM_TOOL_INPUTS_H
#define ZDICOM_TOOL_INPUTS_H

#include <cstddef>
#include <string>
#include <vector>

namespace zdtool {

struct Input {
  std::string path;      // the file to read
  std::string relative;  // its path below the folder it was found in (its name for a plain file)
};

// Files as given, and every regular file below the folders given, in a
// stable order. False (with a message) when an argument does not exist.
bool ExpandInputs(const std::vector<std::string>& args, std::vector<Input>* inputs);

// A one-line progress bar on standard error, drawn only when standard error
// is a terminal and there is more than one step.
class Progress {
 public:
  explicit Progress(size_t total);
  ~Progress();
  void Step(const std::string& label);
  // Clears the bar before other output goes to the terminal.
  void Clear();

 private:
  size_t total_;
  size_t done_ = 0;
  bool shown_;
};

}  // namespace zdtool

#endif
