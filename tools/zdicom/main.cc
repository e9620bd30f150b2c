// zdicom: the command-line tool over the library's main jobs.
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "tools/zdicom/command.h"

// Maps --version/-V and --help/-h to their commands, then runs the named command on the arguments
// after its name. A help request to any other command prints that command's usage and exits 0.
// With no command at all, help is printed and the exit code is 2.
int main(int argc, char** argv) {
  using namespace zdtool;
  if (argc < 2) {
    const Command* help = FindCommand("help");
    help->run({});
    return 2;
  }
  std::string_view name = argv[1];
  if (name == "--version" || name == "-V") name = "version";
  if (name == "--help" || name == "-h") name = "help";
  const Command* command = FindCommand(name);
  if (command == nullptr) return ReportUsage("unknown command '" + std::string(name) + "'");
  std::span<char*> args(argv + 2, static_cast<size_t>(argc - 2));
  if (command->name != "help" && WantsHelp(args)) {
    PrintUsage(*command);
    return 0;
  }
  return command->run(args);
}
