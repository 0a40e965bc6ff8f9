// A person's way through the install window, for a display nobody watches: scripts/run.sh starts
// this beside a private X server. It starts the installer, ticks the licence box, installs, waits for
// the completion page, writes a screenshot of each of the three pages and closes the window.
//
//   install_window_demo.exe <installer path> <screenshot folder> [installer arguments...]
//
// Exit code: the installer's, or 90 when a page did not show up in time.
#include <windows.h>

#include <cstdio>
#include <string>

#include "installwindowdriver.h"

using namespace installdriver;

namespace {

// The 32-bit installer runs emulated in the walk scripts/smoke-i686.sh makes, several times slower
// than the installer the tests drive; that script bounds the whole walk.
constexpr DWORD kEmulatedWithin = 2 * kInstallsWithin;

int Fail(const char* what, InstallerRun& run, POINT at) {
  std::printf("demo: %s (pixel %s)\n", what, Hex(run.Pixel(at)).c_str());
  return 90;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::printf("usage: install_window_demo <installer> <screenshot folder> [arguments...]\n");
    return 2;
  }
  std::wstring arguments;
  for (int i = 3; i < argc; ++i) arguments += std::wstring(i > 3 ? L" " : L"") + argv[i];
  const std::filesystem::path shots = argv[2];

  InstallerRun run;
  if (!run.Start(argv[1], arguments)) {
    std::printf("demo: cannot start the installer: %lu\n", GetLastError());
    return 90;
  }
  if (run.WaitForWindow(kEmulatedWithin) == nullptr) return Fail("no install window", run, kNeutral);
  if (!run.WaitForPixel(kInstallButtonFill, kAccentDisabled, kEmulatedWithin))
    return Fail("install page not painted", run, kInstallButtonFill);
  run.Click(kLicenceBox);
  run.MoveTo(kNeutral);
  if (!run.WaitForPixel(kInstallButtonFill, kAccent, kEmulatedWithin))
    return Fail("the licence box does not enable the install button", run, kInstallButtonFill);
  run.Screenshot(shots, "1-install");
  std::printf("demo: install page\n");

  run.Click(kInstallButton);
  if (!run.WaitForPixel(kProgressTrackStart, kAccent, kEmulatedWithin))
    return Fail("no progress", run, kProgressTrackStart);
  run.Pump(600);
  run.Screenshot(shots, "2-progress");
  std::printf("demo: progress page\n");

  if (!run.WaitForCompletionPage(kEmulatedWithin))
    return Fail("no completion page", run, kStartButtonFill);
  run.Pump(300);
  run.Screenshot(shots, "3-complete");
  std::printf("demo: completion page\n");

  // How long the window takes to go after the click, and the process to end after that, seen
  // from outside.
  const HWND window = run.window();
  LARGE_INTEGER frequency, clicked, closed, ended;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&clicked);
  run.Click(kCloseButton);
  for (const ULONGLONG end = GetTickCount64() + kEmulatedWithin; IsWindow(window) && GetTickCount64() < end;)
    run.Pump(1);
  QueryPerformanceCounter(&closed);
  const DWORD code = run.WaitExit(kEmulatedWithin);
  QueryPerformanceCounter(&ended);
  auto ms = [&frequency](LARGE_INTEGER from, LARGE_INTEGER to) {
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / frequency.QuadPart;
  };
  std::printf("demo: the installer exited with %lu; its window went %.0f ms after the click on "
              "close, the process %.0f ms after that\n",
              code, ms(clicked, closed), ms(closed, ended));
  return static_cast<int>(code);
}
