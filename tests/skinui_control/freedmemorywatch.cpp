#include "freedmemorywatch.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace freedwatch {

namespace {

constexpr unsigned char kFreedFill = 0xDD;

struct HeldBlock {
  unsigned char* start;
  size_t size;
};

// The held blocks of the live watch on this thread, or null.
thread_local std::vector<HeldBlock>* t_held = nullptr;
// Set while a block is being held: the vector's own growth frees its old storage directly.
thread_local bool t_holding = false;

}  // namespace

FreedMemoryWatch::FreedMemoryWatch() {
  static thread_local std::vector<HeldBlock> blocks;
  blocks.clear();
  t_held = &blocks;
}

FreedMemoryWatch::~FreedMemoryWatch() {
  std::vector<HeldBlock>* held = t_held;
  t_held = nullptr;
  for (const HeldBlock& block : *held) std::free(block.start);
  held->clear();
}

size_t FreedMemoryWatch::HeldBlocks() const { return t_held != nullptr ? t_held->size() : 0; }

size_t FreedMemoryWatch::BlocksWrittenAfterFree() const {
  size_t written = 0;
  if (t_held == nullptr) return 0;
  for (const HeldBlock& block : *t_held) {
    for (size_t i = 0; i < block.size; ++i) {
      if (block.start[i] != kFreedFill) {
        ++written;
        break;
      }
    }
  }
  return written;
}

bool HoldFreedBlock(void* p) noexcept {
  if (t_held == nullptr || t_holding) return false;
  t_holding = true;
  const size_t size = _msize(p);
  std::memset(p, kFreedFill, size);
  t_held->push_back(HeldBlock{static_cast<unsigned char*>(p), size});
  t_holding = false;
  return true;
}

}  // namespace freedwatch
