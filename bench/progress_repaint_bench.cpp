// One repaint of the install window's progress page, in this process: the window is built from the
// program's own skin, the progress page selected, and then (a) the whole page and (b) what one
// progress tick changes (the bar and its label) are repainted synchronously many times. Run by hand
// under wine64 on a display:
//
//   progress_repaint_bench.exe [repaints]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "allcontrols.h"
#include "dlginstall.h"
#include "label.h"
#include "paintmanager.h"
#include "progress.h"
#include "resourcemanager.h"
#include "tablayout.h"
#include "windowroad.h"

namespace {

// Milliseconds between two counter readings; with a frequency of 10,000,000 and b − a = 25,000
// ticks the result is 2.5.
double Ms(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER frequency) {
  return 1000.0 * static_cast<double>(b.QuadPart - a.QuadPart) / frequency.QuadPart;
}

// Sorts times in place and expects at least one time. With 500 times the median is element 250 and
// the p95 is element 475 of the sorted list.
void Report(const char* what, std::vector<double>& times) {
  std::sort(times.begin(), times.end());
  std::printf("%s over %zu repaints: median %.3f ms, p95 %.3f ms, max %.3f ms\n", what, times.size(),
              times[times.size() / 2], times[times.size() * 95 / 100], times.back());
}

// Handles all queued messages without waiting; the paint manager sees each one before standard
// translation and dispatch.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (!SkinUI::CPaintManagerUI::TranslateMessage(&msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int repaints = argc > 1 ? _wtoi(argv[1]) : 500;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  SkinUI::CPaintManagerUI::SetInstance(instance);
  // The skin is read from a ZIP resource in this executable. A missing resource or a failed open
  // stops the bench with exit code 1.
  HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(kSkinZipResourceId), L"ZIP");
  HGLOBAL loaded = found ? LoadResource(instance, found) : nullptr;
  if (!loaded || !SkinUI::CPaintManagerUI::OpenSkinZipFromMemory(LockResource(loaded),
                                                                  SizeofResource(instance, found), L"")) {
    std::printf("no skin\n");
    return 1;
  }
  // Language and control registration come before the window is created, because building it needs
  // both.
  SkinUI::CResourceManager::GetInstance().LoadLanguageXml(L"Language/en.xml");
  SkinUI::RegisterAllControls();
  CoInitialize(nullptr);

  CDlgInstall window;
  if (!window.Create(nullptr, L"", WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU,
                     WS_EX_WINDOWEDGE)) {
    std::printf("no window\n");
    return 1;
  }
  SkinUI::CPaintManagerUI& pm = window.GetPaintManager();
  // dynamic_cast yields null if a name is missing or names another kind of control; any null ends
  // the run with exit code 1.
  auto* tab = dynamic_cast<SkinUI::CTabLayoutUI*>(pm.FindControl(L"TabMain"));
  auto* bar = dynamic_cast<SkinUI::CProgressUI*>(pm.FindControl(L"ProgressInstall"));
  auto* label = dynamic_cast<SkinUI::CLabelUI*>(pm.FindControl(L"LabelInstallValue"));
  if (!tab || !bar || !label) return 1;
  tab->SelectItem(1, false);
  // About 200 ms of message handling lets the paints left over from the page switch finish before
  // anything is timed.
  for (int i = 0; i < 20; ++i) {
    Pump();
    Sleep(10);
  }
  HWND hwnd = window.GetHWND();

  LARGE_INTEGER frequency, a, b;
  QueryPerformanceFrequency(&frequency);
  std::vector<double> page, tick;
  for (int i = 0; i < repaints; ++i) {
    // The whole client area is invalidated outside the timed span, so only the synchronous paint
    // done by UpdateWindow is measured.
    InvalidateRect(hwnd, nullptr, FALSE);
    QueryPerformanceCounter(&a);
    UpdateWindow(hwnd);
    QueryPerformanceCounter(&b);
    page.push_back(Ms(a, b, frequency));
    Pump();
  }
  for (int i = 0; i < repaints; ++i) {
    // Values cycle 1 to 99, so each tick differs from the one before; i = 98 gives 99 and i = 99
    // wraps back to 1.
    const int value = 1 + i % 99;
    QueryPerformanceCounter(&a);
    bar->SetValue(value);
    wchar_t text[64];
    swprintf(text, 64, L"Installing... (%d%%)", value);
    label->SetText(text);
    // Nothing is invalidated by hand here: UpdateWindow paints only the update region left pending
    // after the two setters, so this times what a tick itself repaints.
    UpdateWindow(hwnd);
    QueryPerformanceCounter(&b);
    tick.push_back(Ms(a, b, frequency));
    Pump();
  }
  Report("progress page, whole window", page);
  Report("progress page, one tick (bar and label)", tick);
  DestroyWindow(hwnd);
  return 0;
}
