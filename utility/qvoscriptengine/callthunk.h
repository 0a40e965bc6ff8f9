// The machine-level half of the library call bridge: calls a function address with an array of
// pointer-sized words as its integer arguments. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvose {

// At most this many arguments go to one call (2 KiB of machine stack on x86_64).
constexpr size_t kMaxCallWords = 256;

// Calls `function` with words[0] as its first argument and returns the raw result register
// (eax on i686, rax on x86_64).
//
// i686: the words are pushed last to first; the stack pointer is restored from the thunk's own
// frame after the call, so stdcall and cdecl callees both work and a callee that pops more or fewer
// words than were pushed (a wrong argument count) leaves the caller's stack intact.
// x86_64: the one Windows x64 convention: the first four words in rcx, rdx, r8, r9, the rest on the
// stack above the 32-byte shadow area, the stack 16-byte aligned at the call.
extern "C" uintptr_t qvose_call_words(const void* function, const uintptr_t* words, size_t count);

}  // namespace qvose
