/*
 * Sets the DLL search and loads libraries so that no lookup reaches the program's own folder. The
 * two binding helpers each look up a named export of the program's own module once per process,
 * and do nothing or answer false when it is absent.
 */
#include "safeload.h"

#include <cwchar>
#include <string>

namespace kzbase {

bool RestrictDllSearchToSystemFolder() {
  // SetDllDirectoryW("") also takes the current directory out of the search of code that bypasses
  // the default directories (older style LoadLibrary callers inside system libraries).
  SetDllDirectoryW(L"");
  // The result of SetDllDirectoryW is not checked; only SetDefaultDllDirectories decides the
  // answer.
  return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

void BindImportsOnNeed() {
  using BindFn = void (*)();
  // Resolved on the first call only, so a null lookup stays null for the whole process.
  static const BindFn bind = reinterpret_cast<BindFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(nullptr), "VarnholtBindImportsOnNeed")));
  if (bind != nullptr) bind();
}

bool BindImportsOf(const char* library) {
  using BindFn = BOOL (*)(const char*);
  static const BindFn bind = reinterpret_cast<BindFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(nullptr), "VarnholtBindImportsOf")));
  return bind != nullptr && bind(library) != FALSE;
}

bool IsBareLibraryName(const wchar_t* nameOrPath) {
  // "C:x.dll" holds a colon, so it counts as a path and not a bare name.
  return nameOrPath && *nameOrPath && !wcschr(nameOrPath, L'\\') && !wcschr(nameOrPath, L'/') &&
         !wcschr(nameOrPath, L':');
}

HMODULE LoadLibrarySafely(const wchar_t* nameOrPath) {
  if (!nameOrPath || !*nameOrPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (IsBareLibraryName(nameOrPath))
    return LoadLibraryExW(nameOrPath, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR wants an absolute path.
  DWORD length = GetFullPathNameW(nameOrPath, 0, nullptr, nullptr);
  if (length == 0) return nullptr;
  std::wstring full(length, L'\0');
  // The first call counts the terminator (say 12). Success returns the length without it (11), so
  // a result of 12 or more means the path did not fit.
  length = GetFullPathNameW(nameOrPath, length, full.data(), nullptr);
  if (length == 0 || length >= full.size()) return nullptr;
  full.resize(length);
  return LoadLibraryExW(full.c_str(), nullptr,
                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace kzbase
