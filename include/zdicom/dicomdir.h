// zdicom/dicomdir.h: ZDicomDir, the DICOMDIR of a file-set.
//
// A DICOMDIR is a data set of the Basic Directory class whose records form a
// PATIENT / STUDY / SERIES / IMAGE tree (the directory record keys of
// ZDicomDS). ZDicomDir files DICOM files found under one root folder into
// that tree and writes it as ROOT/DICOMDIR.
//
//   ZDicomDir dir("/data/cd", nullptr);
//   if (dir.InsertDicomFile(nullptr) == DICOM_SUCCESS)  // every file below the root
//     dir.SaveDicomDir(0);
//
// Derive from it and override OnInsertDicomFile to follow or steer a folder
// search. Referenced File IDs hold the path below the root with '\' between
// its components; on disk they are '/'. A Referenced File ID that would leave
// the root ('..', an absolute path, a symbolic link pointing outside) is
// never turned into a path.
#ifndef ZDICOM_DICOMDIR_H
#define ZDICOM_DICOMDIR_H

#include <zdicom/types.h>

/* DICOMDIROPTIONS.options */
#define DICOMDIR_REJECT_INVALID_FILE_ID 0x1u     /* refuse paths that break the File ID rules */
#define DICOMDIR_INSERT_ICON_IMAGE_SEQUENCE 0x2u /* a 128 x 128 icon in every IMAGE record */

/* OnInsertDicomFile's status before a file is inserted. */
#define DICOMDIR_STATUS_BEFORE_INSERT 300

typedef struct DICOMDIROPTIONS {
  uint32_t structSize;       /* 12 */
  int32_t includeSubfolders; /* the folder search descends into subfolders (default 1) */
  uint32_t options;          /* DICOMDIR_… (default 0) */
} DICOMDIROPTIONS;

#ifdef __cplusplus
static_assert(sizeof(DICOMDIROPTIONS) == 12, "DICOMDIROPTIONS is 12 bytes");

#include <zdicom/dataset.h>

namespace zd::detail {
struct DicomDirLookup;
}

class ZDICOM_EXPORT ZDicomDir : public ZDicomDS {
 public:
  // A new, empty DICOMDIR for the root `folder` (may be null: no root yet).
  ZDicomDir(const char* folder, const char* tempDirectory);
  ~ZDicomDir() override;

  // Starts a new, empty DICOMDIR for `folder` (null clears the root).
  // DICOM_ERROR_DICOMDIR_FOLDER when the folder does not exist.
  uint16_t ResetDicomDir(const char* folder);
  // Loads an existing DICOMDIR; the folder holding it becomes the root. The
  // values are copied out of the file, so it can be saved over.
  uint16_t LoadDS(const char* file, uint16_t flags);
  // One file, or with null every file below the root (see OnInsertDicomFile).
  uint16_t InsertDicomFile(const char* file);
  // A data set already in memory; `file` (may be null) is its path, which
  // becomes the IMAGE record's Referenced File ID.
  uint16_t InsertDicomDS(ZDicomDS& ds, const char* file);
  // Writes ROOT/DICOMDIR (explicit VR little endian, with the meta header).
  uint16_t SaveDicomDir(uint16_t flags);
  // (0004,1130) File-set ID, when the DICOMDIR has the element; always 0.
  uint16_t SetFileSetID(const char* id);
  // (0004,1141) and (0004,1142); a null file removes both.
  uint16_t SetDescriptorFile(const char* file, const char* characterSet);
  // Null restores the defaults and gives DICOM_ERROR_PARAMETER.
  uint16_t SetOptions(const DICOMDIROPTIONS* options);
  // The first `size` bytes of the options (at most 12); structSize becomes `size`.
  uint16_t GetOptions(DICOMDIROPTIONS* options, int32_t size);
  // The root as it is used: single '/' separators and one trailing '/'; null without a root.
  const char* GetFolder() const { return folder_; }

  // Whether `fileID` (components split at '\') keeps the File ID rules:
  // 1 to 8 components of 1 to 8 characters each. Nonzero when it does.
  static uint32_t CheckFileID(const char* fileID);
  // The file a record refers to: the root joined with its Referenced File
  // ID, into `buffer` of `size` bytes. DICOM_ERROR_PARAMETER when the record
  // names no file, DICOM_ERROR_BAD_DATA when the ID would leave the root
  // (the path is not given out), DICOM_ERROR_DICOMDIR_FOLDER without a root.
  uint16_t GetReferencedFile(DICOMELEMENT* key, char* buffer, uint32_t size);

  // Called during a folder search only: before a file is inserted (status
  // DICOMDIR_STATUS_BEFORE_INSERT), after it (the insertion's result), or
  // with a null data set when the file could not be read (the load error),
  // when a folder could not be read (DICOM_ERROR_OPEN, `file` names the
  // folder) or a link leads to a file outside the root (DICOM_ERROR_BAD_DATA).
  // 0 continues, DICOM_ERROR_FORMAT skips the file (before) or continues,
  // anything else ends the search with that code.
  virtual uint16_t OnInsertDicomFile(const char* file, ZDicomDS* ds, uint16_t status);

 private:
  uint16_t GetRelativePath(const char* file, char** relative);
  uint16_t SearchFolder(const char* folder, int32_t recurse);
  DICOMELEMENT* FindDirectoryRecord(DICOMELEMENT* parent, int32_t level, const char* key);
  void SetSelectionKey(DICOMELEMENT* record, ZDicomDS& ds, uint32_t tag, uint16_t vr, int32_t removeIfAbsent);
  void DeleteDRElement(DICOMELEMENT* record, uint32_t tag);
  uint16_t InsertIconImageSequence(DICOMELEMENT* record, ZDicomDS& ds);
  void ResetOptions();
  uint16_t InsertFile(const char* file);
  // The record of `key` on a level, made when there is none yet.
  uint16_t FileRecord(DICOMELEMENT* parent, int32_t level, const char* type, const char* key,
                      DICOMELEMENT** record);
  void RememberRecord(DICOMELEMENT* parent, int32_t level, const char* key, DICOMELEMENT* record);
  void KeepKeyIndex(uint64_t before);

  char* folder_;
  DICOMDIROPTIONS options_;
  bool searching_;
  zd::detail::DicomDirLookup* lookup_;
};

#endif
#endif
