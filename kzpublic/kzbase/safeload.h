// Library loading that never looks in the program's own folder. An installer is started from a
// downloads folder where anyone may have dropped a DLL named like a system one; the classic search
// order would load it with the installer's rights. Stateless; any thread.
#pragma once

#include <windows.h>

namespace kzbase {

// Makes the system folder the only default place of the DLL search for this process (the
// program's folder and the current directory drop out), for LoadLibrary calls and delay-loaded
// imports alike. Call first thing at start-up; returns false when the system refuses.
bool RestrictDllSearchToSystemFolder();

// A bare file name ("version.dll") is loaded from the system folder only. A path is loaded as that
// file, its own dependencies found in its folder and then the system folder; a relative path is
// made absolute against the current directory first. Null with the last error set on failure.
HMODULE LoadLibrarySafely(const wchar_t* nameOrPath);

// Binds the program's imports that it loads only when first needed (the digest, certificate and
// security libraries; see cmake/delayload.cmake), from the system folder, once; returns when they
// are bound. Call before the first use of any of them. A program without such imports (a test
// linked the ordinary way) has nothing to bind.
void BindImportsOnNeed();

// Binds the program's imports of one library it binds on first use ("comctl32.dll"; see
// cmake/delayload.cmake), from the system folder, once; returns when they are bound. Call before the
// first call into that library or the first window of a class it registers. False when the program
// binds no such library on first use: it is bound at start-up, or linked the ordinary way (a test).
bool BindImportsOf(const char* library);

// True when the text names a file without any folder part.
bool IsBareLibraryName(const wchar_t* nameOrPath);

}  // namespace kzbase
