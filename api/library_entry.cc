// The library's load and unload hooks: the process-wide dictionaries are
// filled when the library is loaded and emptied when it is unloaded.
#include <zdicom/dictionary.h>

#include "dictionary/allocator.h"

namespace {

__attribute__((constructor)) void OnLoad() {
  zd::alloc::SetMode(1);
  ZDicomVR::Default();
  ZDicomUID::Default();
  ZDicomTag::Default();
}

__attribute__((destructor)) void OnUnload() {
  ZDicomTag::Reset();
  ZDicomUID::Reset();
  ZDicomVR::Reset();
}

}  // namespace
