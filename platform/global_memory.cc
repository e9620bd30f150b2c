// Handle table of movable blocks. A handle carries its slot and a generation
// count, so a stale handle of a freed block is refused even after the slot
// has been reused.
#include <zdicom/global_memory.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr uint32_t kSlotBits = 20;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
constexpr uint32_t kGenerationMask = 0x7FF;  // keeps handles positive

struct Block {
  unsigned char* data = nullptr;
  uint32_t size = 0;
  uint32_t capacity = 0;
  uint32_t locks = 0;
  uint32_t generation = 1;
  bool used = false;
};

struct Table {
  std::mutex lock;
  std::vector<Block> blocks;   // slot i has handle index i + 1
  std::vector<uint32_t> free;  // slots ready for reuse
};

Table& TheTable() {
  static Table table;
  return table;
}

ZHGLOBAL MakeHandle(uint32_t slot, uint32_t generation) {
  return static_cast<ZHGLOBAL>(((generation & kGenerationMask) << kSlotBits) | (slot + 1));
}

// Caller holds the table lock.
Block* Find(Table& t, ZHGLOBAL handle) {
  if (handle <= 0) return nullptr;
  uint32_t h = static_cast<uint32_t>(handle);
  uint32_t index = h & kSlotMask;
  if (index == 0 || index > t.blocks.size()) return nullptr;
  Block& b = t.blocks[index - 1];
  if (!b.used || (b.generation & kGenerationMask) != (h >> kSlotBits)) return nullptr;
  return &b;
}

// Grows geometrically so that a run of small growing resizes copies each
// byte a bounded number of times.
bool Reserve(Block& b, uint32_t size) {
  if (size <= b.capacity && b.data != nullptr) return true;
  uint64_t want = b.capacity + b.capacity / 2;
  if (want < size) want = size;
  if (want < 64) want = 64;
  if (want > 0xFFFFFFFFull) want = 0xFFFFFFFFull;
  auto* p = static_cast<unsigned char*>(std::realloc(b.data, static_cast<size_t>(want)));
  if (p == nullptr) return false;
  b.data = p;
  b.capacity = static_cast<uint32_t>(want);
  return true;
}

}  // namespace

ZHGLOBAL ZAPI Z_GlobalAlloc(uint32_t /*flags*/, uint32_t size) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  uint32_t slot;
  if (!t.free.empty()) {
    slot = t.free.back();
  } else {
    if (t.blocks.size() >= kSlotMask) return 0;
    slot = static_cast<uint32_t>(t.blocks.size());
    t.blocks.emplace_back();
  }
  const bool reused = !t.free.empty();
  // Exact size at first: most blocks never grow.
  auto* data = static_cast<unsigned char*>(std::calloc(size == 0 ? 1 : size, 1));
  if (data == nullptr) {
    if (!reused) t.free.push_back(slot);
    return 0;
  }
  if (reused) t.free.pop_back();
  Block& b = t.blocks[slot];
  b.data = data;
  b.capacity = size == 0 ? 1 : size;
  b.size = size;
  b.locks = 0;
  b.used = true;
  return MakeHandle(slot, b.generation);
}

ZHGLOBAL ZAPI Z_GlobalReAlloc(ZHGLOBAL handle, uint32_t size, uint32_t /*flags*/) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  Block* b = Find(t, handle);
  if (b == nullptr) return 0;
  if (size > b->size) {
    if (!Reserve(*b, size)) return 0;
    std::memset(b->data + b->size, 0, size - b->size);
  } else if (size < b->capacity / 4 && b->capacity > 4096) {
    // Give memory back after a large shrink.
    uint32_t keep = size < 64 ? 64 : size;
    auto* p = static_cast<unsigned char*>(std::realloc(b->data, keep));
    if (p != nullptr) {
      b->data = p;
      b->capacity = keep;
    }
  }
  b->size = size;
  return handle;
}

void* ZAPI Z_GlobalLock(ZHGLOBAL handle) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  Block* b = Find(t, handle);
  if (b == nullptr) return nullptr;
  ++b->locks;
  return b->data;
}

int32_t ZAPI Z_GlobalUnlock(ZHGLOBAL handle) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  Block* b = Find(t, handle);
  if (b == nullptr || b->locks == 0) return 0;
  return static_cast<int32_t>(--b->locks);
}

uint32_t ZAPI Z_GlobalSize(ZHGLOBAL handle) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  Block* b = Find(t, handle);
  return b == nullptr ? 0 : b->size;
}

ZHGLOBAL ZAPI Z_GlobalFree(ZHGLOBAL handle) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  Block* b = Find(t, handle);
  if (b == nullptr) return handle;
  std::free(b->data);
  *b = Block{nullptr, 0, 0, 0, b->generation + 1, false};
  t.free.push_back(static_cast<uint32_t>(b - t.blocks.data()));
  return 0;
}
