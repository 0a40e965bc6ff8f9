// One start of a program, tried once more when the new process died before it ran a line of its
// own. Under load, Wine now and then fails a CreateProcess that way and answers
// ERROR_INTERNAL_ERROR: the image was never entered, so a second start repeats nothing the program
// did. Windows gives that answer hardly ever; there the second try costs nothing. Every other
// failure is the caller's to report, with its error. Stateless; any thread.
#pragma once

#include <windows.h>

#include <functional>

namespace kzbase {

// Calls `start` (a CreateProcess* call that fills the caller's PROCESS_INFORMATION) and answers
// what it answers. When it fails with ERROR_INTERNAL_ERROR, logs that `program` did not come up,
// waits half a second and calls it once more. On failure the last error is the last call's.
BOOL StartTryingOnceMore(const wchar_t* program, const std::function<BOOL()>& start);

}  // namespace kzbase
