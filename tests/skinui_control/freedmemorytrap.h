// Makes a use of freed heap memory fault where it happens. While a FreedMemoryTrap exists, every
// block made by operator new gets whole pages of its own; deleting such a block (then or later)
// takes the pages' access away and never hands them out again. Code that goes on using an object
// after it was deleted then dies with an access violation at the first read instead of reading
// stale bytes unnoticed. Blocks made outside a trap live on the C heap as usual.
//
// Every block costs at least a page while the trap is on: meant for one short test case at a time.
// The test program's thread only.
#pragma once

namespace advtest {

class FreedMemoryTrap {
 public:
  FreedMemoryTrap();
  ~FreedMemoryTrap();
  FreedMemoryTrap(const FreedMemoryTrap&) = delete;
  FreedMemoryTrap& operator=(const FreedMemoryTrap&) = delete;
  // Blocks the trap has handed out so far (all traps together).
  static long Blocks();
};

}  // namespace advtest
