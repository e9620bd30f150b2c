// kernel/memory.cc: the two memory families and their exported entry points.
#include "kernel/memory.h"

#include <zdicom/kernel.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace zd::kernel {
namespace detail {

// Sits in front of every block; its size keeps the caller's part aligned
// like malloc's.
struct alignas(std::max_align_t) BlockHeader {
  // Allocate sets this to kLiveMagic with the family number in its low byte, and Free zeroes it,
  // so a header whose magic does not match fails IsLive.
  std::uint32_t magic;
  // This field is checked together with magic, and a block counts as live only when both agree on
  // the family.
  std::int32_t family;
  // The payload byte count as requested, not as rounded by malloc; BlockSize reports it and
  // Reallocate rewrites it.
  std::uint64_t size;
};

// The low byte is zero so that OR-ing in the family fills it, e.g. family 2 gives 0x5A4B4D02.
constexpr std::uint32_t kLiveMagic = 0x5A4B4D00u;  // "ZKM" + family

// One counter per family, indexed by family - 1.
std::atomic<std::int64_t> live_blocks[2];
// The counters are statistics that order no other memory, hence relaxed atomics throughout.
std::atomic<std::uint64_t> misdirected_calls;

// HeaderOf is the inverse of PayloadOf, which skips forward over the header.
BlockHeader* HeaderOf(void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - sizeof(BlockHeader));
}

bool IsLive(std::int32_t family, const BlockHeader* header) {
  return header->magic == (kLiveMagic | static_cast<std::uint32_t>(family)) &&
         header->family == family;
}

void* PayloadOf(BlockHeader* header) {
  return reinterpret_cast<unsigned char*>(header) + sizeof(BlockHeader);
}

// True when the block was handed out by `family`; counts the call otherwise.
bool Owns(std::int32_t family, BlockHeader* header) {
  if (IsLive(family, header)) return true;
  misdirected_calls.fetch_add(1, std::memory_order_relaxed);
  return false;
}

}  // namespace detail

bool IsMemoryFamily(std::int32_t family) noexcept {
  return family == ZK_MEMORY_FAMILY_1 || family == ZK_MEMORY_FAMILY_2;
}

void* Allocate(std::int32_t family, std::size_t count, std::size_t size) noexcept {
  if (!IsMemoryFamily(family)) return nullptr;
  // Overflow is checked by division before multiplying, e.g. size 16 allows count up to
  // 0x0FFFFFFF. Size 0 skips the check, giving a header-only block.
  if (size != 0 && count > kMaxBlockSize / size) return nullptr;
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * size;
  auto* header = static_cast<detail::BlockHeader*>(
      std::malloc(sizeof(detail::BlockHeader) + static_cast<std::size_t>(bytes)));
  if (!header) return nullptr;
  header->magic = detail::kLiveMagic | static_cast<std::uint32_t>(family);
  header->family = family;
  header->size = bytes;
  // The counter moves only once malloc has succeeded, so a failed allocation leaves LiveBlocks
  // unchanged.
  detail::live_blocks[family - 1].fetch_add(1, std::memory_order_relaxed);
  return detail::PayloadOf(header);
}

void* Reallocate(std::int32_t family, void* block, std::size_t size) noexcept {
  if (!block) return Allocate(family, 1, size);
  // This path bypasses Allocate, so it checks the limit itself.
  if (!IsMemoryFamily(family) || size > kMaxBlockSize) return nullptr;
  detail::BlockHeader* header = detail::HeaderOf(block);
  if (!detail::Owns(family, header)) return nullptr;
  // realloc moves the header too, so magic and family carry over and only size needs updating. On
  // failure the old block stays valid and counted, and the live count never changes here.
  auto* moved =
      static_cast<detail::BlockHeader*>(std::realloc(header, sizeof(detail::BlockHeader) + size));
  if (!moved) return nullptr;
  moved->size = size;
  return detail::PayloadOf(moved);
}

bool Free(std::int32_t family, void* block) noexcept {
  // A null block with a valid family succeeds, as free(NULL) does.
  if (!block) return IsMemoryFamily(family);
  if (!IsMemoryFamily(family)) return false;
  detail::BlockHeader* header = detail::HeaderOf(block);
  if (!detail::Owns(family, header)) return false;
  // The magic is cleared before the memory goes back, so the header no longer reads as live.
  header->magic = 0;
  std::free(header);
  detail::live_blocks[family - 1].fetch_sub(1, std::memory_order_relaxed);
  return true;
}

std::uint64_t BlockSize(std::int32_t family, const void* block) noexcept {
  // BlockSize uses IsLive rather than Owns, so a foreign block gives 0 without counting a
  // misdirected call.
  if (!block || !IsMemoryFamily(family)) return 0;
  const detail::BlockHeader* header = detail::HeaderOf(const_cast<void*>(block));
  return detail::IsLive(family, header) ? header->size : 0;
}

std::int32_t FamilyOf(const void* block) noexcept {
  if (!block) return 0;
  const detail::BlockHeader* header = detail::HeaderOf(const_cast<void*>(block));
  // Because the magic encodes the family, at most one family can match.
  for (std::int32_t family : {ZK_MEMORY_FAMILY_1, ZK_MEMORY_FAMILY_2}) {
    if (detail::IsLive(family, header)) return family;
  }
  return 0;
}

std::int64_t LiveBlocks(std::int32_t family) noexcept {
  if (!IsMemoryFamily(family)) return 0;
  return detail::live_blocks[family - 1].load(std::memory_order_relaxed);
}

std::uint64_t MisdirectedCalls() noexcept {
  return detail::misdirected_calls.load(std::memory_order_relaxed);
}

}  // namespace zd::kernel

namespace zk = zd::kernel;

// The 32-bit count and size are widened, and Allocate checks their product.
ZDICOM_EXTERN_C ZDICOM_EXPORT void* ZAPI Z_KernelMemAlloc(int32_t family, uint32_t count,
                                                          uint32_t size) {
  return zk::Allocate(family, count, size);
}

ZDICOM_EXTERN_C ZDICOM_EXPORT void* ZAPI Z_KernelMemRealloc(int32_t family, void* block,
                                                            uint32_t size) {
  return zk::Reallocate(family, block, size);
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelMemFree(int32_t family, void* block) {
  // Both a bad family and a foreign block map to ZK_ERROR_BAD_PARAMETER.
  return zk::Free(family, block) ? ZK_SUCCESS : ZK_ERROR_BAD_PARAMETER;
}
