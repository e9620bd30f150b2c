// kernel/annot/page_memory.cc: pages to and from memory blocks.
#include <zdicom/kernel.h>

#include "kernel/annot/page_block.h"

namespace za = zd::kernel::annot;

namespace {

// A null block with size 0 gives an empty span, which ParsePage then refuses at the magic check.
std::span<const uint8_t> Bytes(const void* block, uint32_t size) {
  return {static_cast<const uint8_t*>(block), size};
}

}  // namespace

// Without merge, previous stays empty and the block holds only the container's items; with merge,
// the earlier records come first. The container itself is not changed, and flags is ignored.
int32_t ZAPI Z_AnnSaveMemory(ZANNOBJECT container, uint32_t format, uint32_t /*flags*/,
                             const ZANNSAVEOPTIONS* options, ZHGLOBAL* block, uint32_t* size) {
  if (container == nullptr || container->type != ZANN_CONTAINER || block == nullptr || size == nullptr) {
    return ZK_ERROR_BAD_PARAMETER;
  }
  if (format != ZANN_FORMAT_PAGE) return ZK_ERROR_BAD_PARAMETER;
  if (options != nullptr && options->structSize != sizeof(ZANNSAVEOPTIONS)) return ZK_ERROR_STRUCT_SIZE;
  za::ParsedPage previous;
  if (options != nullptr && (options->flags & ZANN_SAVE_MERGE) != 0 && options->previous != nullptr) {
    // The earlier objects are kept byte for byte, after a full check.
    const int32_t rc = za::ParsePage(Bytes(options->previous, options->previousSize), false, &previous);
    if (rc != ZK_SUCCESS) return rc;
  }
  return za::WritePage(previous.records, container, block, size);
}

int32_t ZAPI Z_AnnLoadMemory(const void* block, uint32_t size, uint32_t /*flags*/, ZANNOBJECT* container) {
  if (container == nullptr || (block == nullptr && size > 0)) return ZK_ERROR_BAD_PARAMETER;
  za::ParsedPage parsed;
  // On success the caller owns a new container with no parent. On failure *container is left
  // untouched.
  const int32_t rc = za::ParsePage(Bytes(block, size), true, &parsed);
  if (rc != ZK_SUCCESS) return rc;
  *container = parsed.page;
  return ZK_SUCCESS;
}

// Writes a new, shorter block; the input block is only read.
int32_t ZAPI Z_AnnDeletePageMemory(const void* block, uint32_t size, uint32_t index, ZHGLOBAL* shortened,
                                   uint32_t* shortenedSize) {
  if (shortened == nullptr || shortenedSize == nullptr || (block == nullptr && size > 0)) {
    return ZK_ERROR_BAD_PARAMETER;
  }
  za::ParsedPage parsed;
  const int32_t rc = za::ParsePage(Bytes(block, size), false, &parsed);
  if (rc != ZK_SUCCESS) return rc;
  // index counts top-level records only, whatever they contain.
  if (index >= parsed.records.size()) return ZK_ERROR_INDEX;
  parsed.records.erase(parsed.records.begin() + index);
  // With an empty page, WritePage emits just the header and the remaining raw records.
  ZAnnObject empty;
  empty.type = ZANN_CONTAINER;
  return za::WritePage(parsed.records, &empty, shortened, shortenedSize);
}
