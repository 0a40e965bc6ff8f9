// The program's operator new and delete, with the page-per-block mode of FreedMemoryTrap. Outside
// a trap they are the C heap's malloc and free, as the library's own operators are, except that a
// live FreedMemoryWatch holds back what is freed.
#include "freedmemorytrap.h"
#include "freedmemorywatch.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t kPage = 4096;
// A trapped block starts 16 bytes into its first page, after a header that names it: a block of
// the C heap never has this marker in front of it at that page offset.
constexpr size_t kHeader = 16;
constexpr uint64_t kMarker = 0x50415254'44454552ull;
constexpr size_t kRegion = size_t{512} << 20;

int g_traps = 0;
long g_blocks = 0;
char* g_next = nullptr;  // the unused rest of the reserved region
char* g_end = nullptr;

void* TrappedAlloc(size_t size) {
  const size_t bytes = (size + kHeader + kPage - 1) / kPage * kPage;
  if (g_next == nullptr || static_cast<size_t>(g_end - g_next) < bytes) {
    const size_t region = bytes > kRegion ? bytes : kRegion;
    g_next = static_cast<char*>(::VirtualAlloc(nullptr, region, MEM_RESERVE, PAGE_NOACCESS));
    if (g_next == nullptr) return nullptr;
    g_end = g_next + region;
  }
  char* base = g_next;
  g_next += bytes;
  if (::VirtualAlloc(base, bytes, MEM_COMMIT, PAGE_READWRITE) == nullptr) return nullptr;
  std::memcpy(base, &kMarker, sizeof(kMarker));
  std::memcpy(base + sizeof(kMarker), &bytes, sizeof(bytes));
  ++g_blocks;
  return base + kHeader;
}

bool IsTrapped(void* p) {
  if (reinterpret_cast<uintptr_t>(p) % kPage != kHeader) return false;
  uint64_t marker = 0;
  std::memcpy(&marker, static_cast<char*>(p) - kHeader, sizeof(marker));
  return marker == kMarker;
}

void Release(void* p) {
  if (p == nullptr) return;
  if (!IsTrapped(p)) {
    if (!freedwatch::HoldFreedBlock(p)) std::free(p);
    return;
  }
  char* base = static_cast<char*>(p) - kHeader;
  size_t bytes = 0;
  std::memcpy(&bytes, base + sizeof(kMarker), sizeof(bytes));
  // Decommitted, never reused: any later touch of the block faults.
  ::VirtualFree(base, bytes, MEM_DECOMMIT);
}

void* Allocate(size_t size) {
  if (size == 0) size = 1;
  void* p = g_traps > 0 ? TrappedAlloc(size) : std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace advtest {

FreedMemoryTrap::FreedMemoryTrap() { ++g_traps; }
FreedMemoryTrap::~FreedMemoryTrap() { --g_traps; }
long FreedMemoryTrap::Blocks() { return g_blocks; }

}  // namespace advtest
