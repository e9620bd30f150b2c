// dictionary/allocator.h: the library's allocator trio.
//
// Element nodes, piece arrays, cached values and scratch buffers come from
// one of the imaging kernel's two memory families, chosen process-wide
// (mode 1 or 2, initially 1). A block always goes back to the family that
// gave it, so switching the mode while blocks are live is safe.
#ifndef ZDICOM_DICTIONARY_ALLOCATOR_H
#define ZDICOM_DICTIONARY_ALLOCATOR_H

#include <cstddef>
#include <cstdint>

namespace zd::alloc {

// count x size bytes, or null.
void* Allocate(size_t count, size_t size);
// Same as Allocate, zero-filled.
void* AllocateZeroed(size_t count, size_t size);
// A null block allocates; on failure the block stays as it was.
void* Reallocate(void* block, size_t size);
void Free(void* block);

// Selects family 1 or 2 and returns the previous mode; any other value
// changes nothing and returns 0.
uint16_t SetMode(uint16_t mode);
uint16_t Mode();

// The dictionaries' allocator: always the kernel's first family.
void* AllocateKernel(size_t size);
void FreeKernel(void* block);
// A heap copy of `text` from the kernel allocator, or null.
char* CopyString(const char* text);
// Replaces *slot with a copy of `text`; the old string stays when the copy
// cannot be made or `text` is null.
bool ReplaceString(char** slot, const char* text);

}  // namespace zd::alloc

#endif
