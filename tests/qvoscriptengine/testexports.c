/* A library for the call bridge's tests: exports in both 32-bit conventions, results whose upper
 * half is dirty on x86_64, texts and out-parameters. Undecorated names (--kill-at on i686). */
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#define EXPORT __declspec(dllexport)

EXPORT int __cdecl AddThreeCdecl(int a, int b, int c) { return a + b + c; }
EXPORT int __stdcall SubStdcall(int a, int b) { return a - b; }

/* Eight arguments: on x86_64 four travel on the stack. Each lands in its own decimal digit. */
EXPORT int __stdcall DigitsOfEight(int a, int b, int c, int d, int e, int f, int g, int h) {
  return a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f + 1000000 * g + 10000000 * h;
}

/* 64-bit results whose low half is the 32-bit answer. */
EXPORT uint64_t DirtyUpperHalf(void) { return 0xDEADBEEF00000007ull; }
EXPORT uint64_t ZeroLowerHalf(void) { return 0x100000000ull; }
EXPORT int MinusOne(void) { return -1; }

EXPORT uint32_t __stdcall SetErrorAndReturn(uint32_t code) {
  SetLastError(code);
  return code;
}

/* The argument word as the callee sees it. */
EXPORT uintptr_t EchoWord(uintptr_t word) { return word; }
EXPORT intptr_t EchoSigned(intptr_t word) { return word; }
EXPORT int EchoInt(int value) { return value; }

EXPORT size_t __stdcall LengthOf(const char* text) { return text ? strlen(text) : (size_t)-1; }

EXPORT const char* AnsiText(void) { return "caf\xe9"; }
EXPORT const wchar_t* WideText(void) { return L"\x5bbd\x5b57\x7b26"; }
EXPORT void* NullPointer(void) { return NULL; }

static const int32_t kTable[3] = {11, -22, 33};
EXPORT const int32_t* StaticTable(void) { return kTable; }

/* Out-parameters: fill a caller's buffer. */
EXPORT int __stdcall FillWide(wchar_t* buffer, int capacity) {
  const wchar_t text[] = L"filled";
  if (capacity < 7) return 0;
  memcpy(buffer, text, sizeof text);
  return 6;
}
EXPORT int __stdcall StoreSum(int32_t* out, int a, int b) {
  *out = a + b;
  return 1;
}

/* 1 when the callee's frame sits where the x64 convention puts it: the stack 16-byte aligned at
 * the call, so the saved frame pointer lands on a 16-byte boundary. */
EXPORT int StackAlignedAtCall(void) {
  return ((uintptr_t)__builtin_frame_address(0) & 15) == (sizeof(void*) == 8 ? 0 : 8);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
