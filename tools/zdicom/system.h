// tools/zdicom/system.h: the few operating system calls the tool makes, the
// same on Linux and Windows.
#ifndef ZDICOM_TOOLS_ZDICOM_SYSTEM_H
#define ZDICOM_TOOLS_ZDICOM_SYSTEM_H

#include <cstdio>
#include <ctime>
#include <string>

namespace zdtool {

// Whether the stream is a terminal (progress lines only go to terminals).
bool IsTerminal(std::FILE* stream);

// Broken-down local and UTC time of `when`.
std::tm LocalTime(std::time_t when);
std::tm UtcTime(std::time_t when);

// Calls `handler` on an interrupt or termination request; on Linux without
// restarting the interrupted call, so that a wait ends at once.
void CatchStopSignals(void (*handler)(int));

// Pushes the file, and on Linux its folder entry, to the disk.
bool SyncToDisk(const std::string& path, const std::string& folder);

}  // namespace zdtool

#endif
