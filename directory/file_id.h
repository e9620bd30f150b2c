// directory/file_id.h: paths of a file-set and the File IDs that name them.
//
// A File ID is the path below the file-set root with '\' between its
// components (a CS value per component). On disk the separator is '/'. The
// helpers here are pure string work except ResolveFileId, which asks the
// file system where symbolic links lead.
#ifndef ZDICOM_DIRECTORY_FILE_ID_H
#define ZDICOM_DIRECTORY_FILE_ID_H

#include <cstdint>
#include <string>
#include <string_view>

namespace zd::directory {

// Runs of '/' collapsed to one, and exactly one trailing '/'. Empty stays empty.
std::string NormaliseFolder(std::string_view folder);

// The path of `file` below `root` ('/' separators), compared after both are
// made absolute and lexically normal. False when the file is not strictly
// inside the root, or the result would name a parent ('..').
bool RelativePath(std::string_view root, std::string_view file, std::string* relative);

// The relative path as a File ID value: '/' turned into '\'. False when a
// component holds a '\' itself (it would name another file).
bool ToFileId(std::string_view relative, std::string* fileId);

// 1 to 8 components of 1 to 8 characters, split at '\' (a '\' in the first
// position is an ordinary character).
bool CheckFileId(std::string_view fileId);

enum class Resolve { kOk, kEmpty, kOutsideRoot };

// The file a stored File ID value names below `root`: the value's padding
// and the spaces around its components dropped, components joined with '/'.
// An absolute value, an empty component, '.' or '..', a '/' or NUL inside a
// component, or a symbolic link on the way that leads out of the root gives
// kOutsideRoot, and `path` is left empty.
Resolve ResolveFileId(std::string_view root, std::string_view value, std::string* path);

}  // namespace zd::directory

#endif
