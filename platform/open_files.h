// platform/open_files.h: files that data sets still read their values from.
//
// Linux has no share modes, so a save could replace a file whose bytes a
// live data set still points into. Streams holding such a file register it
// here; the writer asks before replacing a target.
#ifndef ZDICOM_PLATFORM_OPEN_FILES_H
#define ZDICOM_PLATFORM_OPEN_FILES_H

#include "platform/file_io.h"

namespace zd::platform {

// Counted: a file registered twice stays held until released twice.
void HoldOpenFile(const FileIdentity& file);
void ReleaseOpenFile(const FileIdentity& file);

bool IsFileHeld(const FileIdentity& file);
// False when the path does not exist.
bool IsPathHeld(const char* path);

}  // namespace zd::platform

#endif
