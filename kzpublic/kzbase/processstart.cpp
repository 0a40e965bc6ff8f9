#include "processstart.h"

#include "kzbaselog.h"
#include "strconv.h"

namespace kzbase {

namespace {
// Long enough for a loaded machine to finish what it was busy with, short enough that a person
// does not notice it.
constexpr DWORD kPauseBeforeSecondStartMs = 500;
}  // namespace

BOOL StartTryingOnceMore(const wchar_t* program, const std::function<BOOL()>& start) {
  if (start()) return TRUE;
  DWORD error = GetLastError();
  if (error != ERROR_INTERNAL_ERROR) return FALSE;
  KZLOG_INFO("[Process] %s ended before it ran (error %lu); starting it once more",
             WideToUtf8(program).c_str(), error);
  Sleep(kPauseBeforeSecondStartMs);
  return start();
}

}  // namespace kzbase
