// The library's load and unload hooks: the process-wide dictionaries are
// filled when the library is loaded and emptied when it is unloaded.
#include <zdicom/context_group.h>
#include <zdicom/dictionary.h>
#include <zdicom/iod.h>

#include "dictionary/allocator.h"

namespace {

__attribute__((constructor)) void OnLoad() {
  zd::alloc::SetMode(1);
  ZDicomVR::Default();
  ZDicomUID::Default();
  ZDicomTag::Default();
  ZDicomIOD::Default();  // element names come from the tag dictionary
}

__attribute__((destructor)) void OnUnload() {
  ZDicomContextGroup::Reset();  // loaded on request only, never at load
  ZDicomIOD::Reset();
  ZDicomTag::Reset();
  ZDicomUID::Reset();
  ZDicomVR::Reset();
}

}  // namespace
