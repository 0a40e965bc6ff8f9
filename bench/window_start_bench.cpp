// Process start to first painted install window: starts the real VarnholtSetup.exe (window mode,
// English, a scratch LOCALAPPDATA) and measures until its install page shows on the screen (the
// install button's fill at its pixel), then closes it. Run by hand under wine64 on a display:
//
//   window_start_bench.exe <installer path> [runs]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "installwindowdriver.h"

using namespace installdriver;

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::printf("usage: window_start_bench <installer> [runs]\n");
    return 2;
  }
  const int runs = argc > 2 ? _wtoi(argv[2]) : 7;
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("varnholt-bench-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(scratch / "Varnholt");
  SetEnvironmentVariableW(L"LOCALAPPDATA", scratch.c_str());
  WritePrivateProfileStringW(L"Frontend", L"Language", L"en", (scratch / "Varnholt" / "cfg.ini").c_str());

  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    InstallerRun run;
    if (!run.Start(argv[1], L"")) return 1;
    bool painted = false;
    HWND window = nullptr;
    for (int spin = 0; spin < 60000 && !painted && !run.Exited(); ++spin) {
      if (window == nullptr) window = run.FindOwn(L"CDlgInstall");
      if (window != nullptr) {
        if (run.window() == nullptr) run.WaitForWindow();
        painted = ColourNear(run.Pixel(kInstallButtonFill), kAccentDisabled);
      }
      if (!painted) Sleep(1);
    }
    QueryPerformanceCounter(&now);
    if (!painted) {
      std::printf("run %d: the window did not paint\n", i);
      return 1;
    }
    const double ms = 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) / frequency.QuadPart;
    times.push_back(ms);
    std::printf("run %d: %.1f ms\n", i, ms);
    PostMessageW(run.window(), WM_CLOSE, 0, 0);
    run.WaitExit(20000);
  }
  std::sort(times.begin(), times.end());
  std::printf("start to first painted window over %d runs: min %.1f ms, median %.1f ms, max %.1f ms\n",
              runs, times.front(), times[times.size() / 2], times.back());
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return 0;
}
