// Movable blocks are the system's own: a ZHGLOBAL is an HGLOBAL, so a block
// a caller made with GlobalAlloc can be handed to a stream, and a stream's
// block to any Windows call that takes one. The system, not the library,
// decides whether a freed handle comes back from a later allocation.
#include <windows.h>

#include <zdicom/global_memory.h>

namespace {

// The interface's handles have 32 bits, as the handles of 32-bit Windows do
// (a 64-bit build, not a target, is only good for checks with small handles).
static_assert(sizeof(void*) != 4 || sizeof(HGLOBAL) == sizeof(ZHGLOBAL), "a handle travels in 32 bits");

HGLOBAL H(ZHGLOBAL handle) { return reinterpret_cast<HGLOBAL>(static_cast<intptr_t>(handle)); }
ZHGLOBAL Z(HGLOBAL handle) { return static_cast<ZHGLOBAL>(reinterpret_cast<intptr_t>(handle)); }

// What a block of no bytes locks to: the system gives no address for it.
unsigned char g_empty[1];

bool IsEmptyBlock(HGLOBAL h) {
  const UINT flags = ::GlobalFlags(h);
  return flags != GMEM_INVALID_HANDLE && (flags & GMEM_DISCARDED) != 0;
}

}  // namespace

ZHGLOBAL ZAPI Z_GlobalAlloc(uint32_t /*flags*/, uint32_t size) {
  // Always movable (handles, never addresses) and zeroed, whatever is asked.
  return Z(::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size));
}

ZHGLOBAL ZAPI Z_GlobalReAlloc(ZHGLOBAL handle, uint32_t size, uint32_t /*flags*/) {
  if (handle == 0) return 0;
  return Z(::GlobalReAlloc(H(handle), size, GMEM_MOVEABLE | GMEM_ZEROINIT));
}

void* ZAPI Z_GlobalLock(ZHGLOBAL handle) {
  if (handle == 0) return nullptr;
  void* p = ::GlobalLock(H(handle));
  if (p == nullptr && IsEmptyBlock(H(handle))) return g_empty;
  return p;
}

int32_t ZAPI Z_GlobalUnlock(ZHGLOBAL handle) {
  if (handle == 0) return 0;
  return ::GlobalUnlock(H(handle)) ? 1 : 0;
}

uint32_t ZAPI Z_GlobalSize(ZHGLOBAL handle) {
  if (handle == 0) return 0;
  return static_cast<uint32_t>(::GlobalSize(H(handle)));
}

ZHGLOBAL ZAPI Z_GlobalFree(ZHGLOBAL handle) {
  if (handle == 0) return 0;
  return Z(::GlobalFree(H(handle)));
}
