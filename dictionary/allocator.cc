/*
 * Routes general allocations to one of the kernel's two memory families, chosen by a process-wide
 * mode. Reallocate and Free ask the kernel which family a block came from, so each block returns
 * to its own family. Dictionary strings always use family 1.
 */
#include "dictionary/allocator.h"

#include <atomic>
#include <cstring>

#include "kernel/memory.h"

namespace zd::alloc {
namespace {

std::atomic<uint16_t> g_mode{1};

}  // namespace

uint16_t SetMode(uint16_t mode) {
  // Any value other than 1 or 2 leaves the mode unchanged.
  if (mode != 1 && mode != 2) return 0;
  // The atomic exchange yields the previous mode.
  return g_mode.exchange(mode);
}

uint16_t Mode() { return g_mode.load(std::memory_order_relaxed); }

void* Allocate(size_t count, size_t size) { return kernel::Allocate(Mode(), count, size); }

void* AllocateZeroed(size_t count, size_t size) {
  void* block = Allocate(count, size);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}

void* Reallocate(void* block, size_t size) {
  // A null block becomes a fresh allocation from the current mode's family.
  if (block == nullptr) return Allocate(1, size);
  return kernel::Reallocate(kernel::FamilyOf(block), block, size);
}

void Free(void* block) {
  if (block != nullptr) kernel::Free(kernel::FamilyOf(block), block);
}

// Always family 1, as one count of size bytes.
void* AllocateKernel(size_t size) { return kernel::Allocate(1, 1, size); }

void FreeKernel(void* block) {
  if (block != nullptr) kernel::Free(1, block);
}

char* CopyString(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(AllocateKernel(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

bool ReplaceString(char** slot, const char* text) {
  char* copy = CopyString(text);
  if (copy == nullptr) return false;
  // The old string is freed only after the copy has succeeded.
  FreeKernel(*slot);
  *slot = copy;
  return true;
}

}  // namespace zd::alloc
