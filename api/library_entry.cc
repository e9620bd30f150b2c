// The library's load and unload hooks: the process-wide dictionaries are
// filled when the library is loaded and emptied when it is unloaded. Linux
// runs them as the shared object's constructor and destructor; Windows from
// DllMain, and from constructor and destructor only where the objects are
// linked into a program (the tests' archive), which gets no DllMain call.
#include <zdicom/context_group.h>
#include <zdicom/dictionary.h>
#include <zdicom/iod.h>

#include "dictionary/allocator.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

void OnLoad() {
  zd::alloc::SetMode(1);
  ZDicomVR::Default();
  ZDicomUID::Default();
  ZDicomTag::Default();
  ZDicomIOD::Default();  // element names come from the tag dictionary
}

void OnUnload() {
  ZDicomContextGroup::Reset();  // loaded on request only, never at load
  ZDicomIOD::Reset();
  ZDicomTag::Reset();
  ZDicomUID::Reset();
  ZDicomVR::Reset();
}

#if defined(_WIN32)
// True when these objects sit in the program itself rather than in a DLL.
bool LinkedIntoProgram() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&OnLoad), &self);
  return self == GetModuleHandleW(nullptr);
}

__attribute__((constructor)) void OnProgramStart() {
  if (LinkedIntoProgram()) OnLoad();
}

__attribute__((destructor)) void OnProgramEnd() {
  if (LinkedIntoProgram()) OnUnload();
}
#else
__attribute__((constructor)) void OnLibraryLoad() { OnLoad(); }

__attribute__((destructor)) void OnLibraryUnload() { OnUnload(); }
#endif

}  // namespace

#if defined(_WIN32)
// Process attach (1) builds the tables, process detach (0) empties them;
// thread attach and detach (2, 3) need nothing. Any other reason is refused.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      OnLoad();
      return TRUE;
    case DLL_PROCESS_DETACH:
      OnUnload();
      return TRUE;
    case DLL_THREAD_ATTACH:
    case DLL_THREAD_DETACH:
      return TRUE;
    default:
      return FALSE;
  }
}
#endif
