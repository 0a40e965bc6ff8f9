// The install window driver's reading of the screen, against a window of this process that keeps
// changing between two looks.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "installwindowdriver.h"

namespace {

using installdriver::ColourNear;
using installdriver::kAccent;
using installdriver::kInstallButtonFill;
using installdriver::kStartButtonFill;
using installdriver::kTrack;

constexpr wchar_t kFlipClass[] = L"VarnholtDriverTestFlip";

// Even paints show the install page's look at the two points (both accent), odd ones the progress
// page's (neither).
std::atomic<int> g_paints{0};

LRESULT CALLBACK FlipProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    HBRUSH brush = CreateSolidBrush(g_paints.fetch_add(1) % 2 == 0 ? kAccent : kTrack);
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// No single picture of the window shows the completion page (start point accent, install point
// not), but a start point read before a change and an install point read after it would: the two
// are read from one copy of the screen.
TEST(InstallWindowDriver, TwoPointsAreReadFromOnePictureOfAWindowThatChanges) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = &FlipProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kFlipClass;
  RegisterClassW(&windowClass);
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> tried{false}, stop{false};
  std::thread painter([&] {
    HWND made = CreateWindowExW(WS_EX_TOPMOST, kFlipClass, L"flip", WS_POPUP | WS_VISIBLE, 0, 0, 600,
                                400, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    window = made;
    tried = true;
    while (made != nullptr && !stop) {
      InvalidateRect(made, nullptr, FALSE);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
    DestroyWindow(made);
  });
  while (!tried) Sleep(10);

  // Read until each look has been seen many times over a number of paints, however slowly the
  // painter and this thread take their turns on a busy machine; the bound only ends a run in which
  // the window never changes.
  constexpr int kLooksEach = 100;
  int installLooks = 0, progressLooks = 0, mixed = 0;
  for (const ULONGLONG end = GetTickCount64() + kEventBoundMs;
       window.load() != nullptr &&
       (installLooks < kLooksEach || progressLooks < kLooksEach || g_paints.load() <= 10) &&
       GetTickCount64() < end;) {
    const auto [start, install] =
        installdriver::PixelsTogether(window.load(), kStartButtonFill, kInstallButtonFill);
    const bool startAccent = ColourNear(start, kAccent), installAccent = ColourNear(install, kAccent);
    if (startAccent && installAccent) ++installLooks;
    else if (!startAccent && !installAccent) ++progressLooks;
    else ++mixed;
  }
  stop = true;
  painter.join();
  UnregisterClassW(kFlipClass, GetModuleHandleW(nullptr));

  ASSERT_NE(nullptr, window.load()) << "no window to read";
  EXPECT_EQ(0, mixed) << "of " << installLooks + progressLooks + mixed << " reads";
  // The window did change while it was read: both looks were seen.
  EXPECT_GE(installLooks, kLooksEach) << "the window did not change while it was read";
  EXPECT_GE(progressLooks, kLooksEach) << "the window did not change while it was read";
  EXPECT_GT(g_paints.load(), 10);
}

}  // namespace
