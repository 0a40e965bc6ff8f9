// Process start to first painted install window: starts the real VarnholtSetup.exe (window mode,
// English, a scratch LOCALAPPDATA and TEMP) and measures until its install page shows on the
// screen (the install button's fill at its pixel), then closes it. Given more than one installer
// (an earlier build beside this one), the runs go in rounds, one run of each installer a round, the
// order turned round each round, so that the machine's load falls on all of them alike. Run by hand
// under wine64 on a display (bench/first-paint-bench.sh does it all):
//
//   window_start_bench.exe <installer> [runs] [another installer...]
//
// Everything is measured from outside the installer: besides the first paint, the moment its window
// first exists (the install window found among the process's top-level windows) splits the time
// into what came before the window and the window's own making and painting.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "installwindowdriver.h"

using namespace installdriver;

namespace {

struct Contender {
  std::wstring installer;
  std::filesystem::path temp;  // its own TEMP, where its log goes
  std::vector<double> painted;
  std::vector<double> appeared;  // ms from the start to its install window's existence
};

// Each run's daily log goes, so that the runs do not write into one growing file.
void RemoveLogs(const Contender& contender) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(contender.temp, ec)) {
    if (entry.path().filename().string().rfind("Install_", 0) == 0)
      std::filesystem::remove(entry.path(), ec);
  }
}

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One run: true when the install page painted (its time in `ms`, the window's first existence in
// `appearedMs`).
bool TimeFirstPaint(const Contender& contender, double& ms, double& appearedMs) {
  SetEnvironmentVariableW(L"TEMP", contender.temp.c_str());
  SetEnvironmentVariableW(L"TMP", contender.temp.c_str());
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  InstallerRun run;
  if (!run.Start(contender.installer, L"")) return false;
  bool painted = false;
  HWND window = nullptr;
  auto since = [&](LARGE_INTEGER at) {
    return 1000.0 * static_cast<double>(at.QuadPart - start.QuadPart) / frequency.QuadPart;
  };
  for (int spin = 0; spin < 60000 && !painted && !run.Exited(); ++spin) {
    if (window == nullptr) {
      window = run.FindOwn(L"CDlgInstall");
      QueryPerformanceCounter(&now);
      if (window != nullptr) appearedMs = since(now);
    }
    if (window != nullptr) {
      if (run.window() == nullptr) run.WaitForWindow();
      painted = ColourNear(run.Pixel(kInstallButtonFill), kAccentDisabled);
    }
    if (!painted) Sleep(1);
  }
  QueryPerformanceCounter(&now);
  ms = since(now);
  if (painted) {
    PostMessageW(run.window(), WM_CLOSE, 0, 0);
    run.WaitExit(20000);
  }
  return painted;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::printf("usage: window_start_bench <installer> [runs] [another installer...]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, _wtoi(argv[2])) : 7;
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                        ("varnholt-bench-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(scratch / "Varnholt");
  SetEnvironmentVariableW(L"LOCALAPPDATA", scratch.c_str());
  WritePrivateProfileStringW(L"Frontend", L"Language", L"en",
                             (scratch / "Varnholt" / "cfg.ini").c_str());

  std::vector<Contender> contenders;
  for (int i = 1; i < argc; ++i) {
    if (i == 2) continue;  // the number of runs
    Contender contender;
    contender.installer = argv[i];
    contender.temp = scratch / ("temp" + std::to_string(contenders.size()));
    std::filesystem::create_directories(contender.temp);
    contenders.push_back(contender);
  }

  int exitCode = 0;
  for (int round = 0; round < runs && exitCode == 0; ++round) {
    for (size_t k = 0; k < contenders.size(); ++k) {
      Contender& contender = contenders[round % 2 == 0 ? k : contenders.size() - 1 - k];
      double ms = 0, appearedMs = 0;
      if (!TimeFirstPaint(contender, ms, appearedMs)) {
        std::printf("round %d, %ls: the window did not paint\n", round,
                    contender.installer.c_str());
        exitCode = 1;
        break;
      }
      contender.painted.push_back(ms);
      contender.appeared.push_back(appearedMs);
      RemoveLogs(contender);
      std::printf("round %d, %ls: window %.1f ms, painted %.1f ms\n", round,
                  contender.installer.c_str(), appearedMs, ms);
    }
  }
  if (exitCode == 0) {
    for (const Contender& contender : contenders) {
      std::vector<double> sorted = contender.painted;
      std::sort(sorted.begin(), sorted.end());
      std::printf(
          "%ls\n  start to first painted window over %d runs: min %.1f ms, median %.1f ms, "
          "max %.1f ms\n",
          contender.installer.c_str(), runs, sorted.front(), Median(sorted), sorted.back());
      std::printf("  its window first existed: median %.1f ms\n", Median(contender.appeared));
    }
    if (contenders.size() > 1)
      for (size_t k = 1; k < contenders.size(); ++k)
        std::printf("median ratio %ls / %ls: %.2f\n", contenders[0].installer.c_str(),
                    contenders[k].installer.c_str(),
                    Median(contenders[0].painted) / Median(contenders[k].painted));
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return exitCode;
}
