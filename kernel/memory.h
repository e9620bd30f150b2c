// kernel/memory.h: the kernel's two memory families.
//
// Both families sit on the C heap, but every block carries a small header
// naming its family, so a block returned to the wrong family is refused and
// counted instead of corrupting the other allocator's books. Tests read the
// live-block counters to prove that a path frees what it allocates.
#ifndef ZDICOM_KERNEL_MEMORY_H
#define ZDICOM_KERNEL_MEMORY_H

#include <cstddef>
#include <cstdint>

namespace zd::kernel {

// Blocks are at most 4 GiB - 1 bytes: sizes are 32-bit in this interface.
inline constexpr std::uint64_t kMaxBlockSize = 0xFFFFFFFFu;

bool IsMemoryFamily(std::int32_t family) noexcept;

// Null on a bad family, on count x size above kMaxBlockSize, or when the heap
// is exhausted. A size of 0 gives a valid, distinct block.
void* Allocate(std::int32_t family, std::size_t count, std::size_t size) noexcept;

// A null block allocates. On failure the block is left as it was.
void* Reallocate(std::int32_t family, void* block, std::size_t size) noexcept;

// False (and nothing freed) when the block belongs to another family.
bool Free(std::int32_t family, void* block) noexcept;

// The byte size of a live block of `family`; 0 for null or another family's
// block. Lets bitmap calls check that a record's geometry fits its memory.
std::uint64_t BlockSize(std::int32_t family, const void* block) noexcept;

// The family that allocated a live block; 0 for null or a foreign block.
std::int32_t FamilyOf(const void* block) noexcept;

// Blocks allocated and not yet freed in a family.
std::int64_t LiveBlocks(std::int32_t family) noexcept;

// Frees and reallocations refused because the block came from the other family.
std::uint64_t MisdirectedCalls() noexcept;

}  // namespace zd::kernel

#endif
