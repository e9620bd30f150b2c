// The tool's command table. Each command is one function with its own
// option parsing and help text; main() only dispatches.
#ifndef ZDICOM_TOOL_COMMAND_H
#define ZDICOM_TOOL_COMMAND_H

#include <cstdint>
#include <span>
#include <string_view>

namespace zdtool {

struct Command {
  std::string_view name;
  std::string_view summary;  // one line for the command list
  std::string_view usage;    // shown by `zdicom help NAME` and `NAME --help`
  // Arguments after the command name. Returns the process exit code.
  int (*run)(std::span<char*> args);
};

std::span<const Command> Commands();
const Command* FindCommand(std::string_view name);

// "zdicom: <what>: <error name>: <message>" on standard error; returns 1.
int ReportError(std::string_view what, uint16_t code);
// "zdicom: <message>" on standard error; returns 2 (a usage error).
int ReportUsage(std::string_view message);

// True when `args` asks for help (-h or --help anywhere).
bool WantsHelp(std::span<char*> args);
void PrintUsage(const Command& command);

}  // namespace zdtool

#endif
