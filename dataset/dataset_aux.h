// dataset/dataset_aux.h: the data set's auxiliary block.
#ifndef ZDICOM_DATASET_DATASET_AUX_H
#define ZDICOM_DATASET_DATASET_AUX_H

#include <zdicom/dataset.h>

#include "imaging/entry_points.h"
#include "imaging/j2k_options.h"
#include "platform/file_io.h"
#include "signature/crypto_entry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zd::detail {

// Odd-length values the reader found and the writer may have to pad.
struct RepairEntry {
  uint32_t marker;
  DICOMELEMENT* element;
  uint32_t toRepair;
};
inline constexpr uint32_t kRepairListSize = 50;

struct KeyIndex;

struct DataSetAux {
  // Where the temporary stream goes when it is first needed (empty: the system's folder).
  std::string tempDirectory;
  RepairEntry repairs[kRepairListSize] = {};
  uint32_t repairCount = 0;
  bool busy = false;  // a transfer-syntax change is running
  // Stream offset of each element's tag, when DS_RECORD_ELEMENT_OFFSETS is set.
  std::unordered_map<const DICOMELEMENT*, uint32_t> elementOffsets;
  // Set once any level holds items next to other elements. Until then every
  // level of non-items is in ascending tag order, which lets an ascending
  // insertion append without scanning its level.
  bool mixedLevels = false;
  // The file the load stream reads values from, registered so that saving
  // over it is refused.
  bool holdsFile = false;
  zd::platform::FileIdentity heldFile;
  // The record FindModule fills, and the elements it points to.
  DICOMMODULE module = {};
  std::vector<DICOMELEMENT*> moduleElements;
  // A deflated data set, inflated; the values of such a data set live here.
  ZDicomFile inflated;
  // The filter and image-processing functions this data set calls.
  zd::imaging::EntryPoints entryPoints = zd::imaging::BoundEntryPoints();
  // The JPEG 2000 options frames are encoded with (GetJ2KOptions, SetJ2KOptions).
  FILEJ2KOPTIONS j2kOptions = zd::imaging::DefaultJ2kOptions();
  // The crypto functions signatures call.
  zd::signature::CryptoEntryPoints crypto = zd::signature::BoundCryptoEntryPoints();
  // Counts insertions and deletions of elements: the directory key index
  // describes one version of the tree.
  uint64_t treeVersion = 0;
  std::shared_ptr<KeyIndex> keyIndex;
  // The callback OnConvertZARNAnnObjToDicomAnnObj calls.
  DICOMANNCONVERSIONCALLBACK annConversion = nullptr;
  void* annConversionUserData = nullptr;
};

}  // namespace zd::detail

#endif
