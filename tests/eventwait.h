// How a test waits for what a program does (starts, ends, shows a window or a box, writes a file):
// it looks until the event is there, with a bound only as a last resort. The bound lies far past
// the slowest seen with every core of the machine busy, when everything runs 5 to 10 times slower;
// only a case that fails waits it out.
#pragma once

#include <windows.h>

#include <functional>

constexpr DWORD kEventBoundMs = 120000;

// Looks at `done` about every `everyMs` until it holds (true) or `boundMs` have passed (false),
// taking this thread's messages meanwhile: an installer's SendMessage to a listener window of this
// thread is answered while the thread waits.
inline bool WaitUntil(const std::function<bool()>& done, DWORD boundMs = kEventBoundMs,
                      DWORD everyMs = 20) {
  for (const ULONGLONG end = GetTickCount64() + boundMs;;) {
    if (done()) return true;
    if (GetTickCount64() >= end) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, everyMs, QS_ALLINPUT);
  }
}
