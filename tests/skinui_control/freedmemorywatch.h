// A watch over the memory that operator delete frees on this thread while the watch is alive:
// each freed block is filled with a pattern and held back from the heap instead of being
// released, so a write made through a pointer to a deleted object lands in the held block and
// shows when the blocks are checked. The held blocks go back to the heap when the watch ends.
//
// The test program's operator delete (freedmemorytrap.cpp) hands every block of the C heap to
// HoldFreedBlock first; without a watch it frees at once as usual. One watch at a time, on the
// thread that made it.
#pragma once

#include <cstddef>

namespace freedwatch {

class FreedMemoryWatch {
 public:
  FreedMemoryWatch();
  ~FreedMemoryWatch();
  FreedMemoryWatch(const FreedMemoryWatch&) = delete;
  FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

  // Blocks freed while watched.
  size_t HeldBlocks() const;
  // Held blocks that were written after they were freed.
  size_t BlocksWrittenAfterFree() const;
};

// For the program's operator delete: true when the live watch on this thread took the C-heap
// block `p` (the caller must then not free it).
bool HoldFreedBlock(void* p) noexcept;

}  // namespace freedwatch
