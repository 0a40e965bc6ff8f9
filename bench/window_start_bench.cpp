// Process start to first painted install window: starts the real VarnholtSetup.exe (window mode,
// English, a scratch LOCALAPPDATA and TEMP) and measures until its install page shows on the
// screen (the install button's fill at its pixel), then closes it. Given more than one installer
// (an earlier build beside this one), the runs go in rounds, one run of each installer a round, the
// order turned round each round, so that the machine's load falls on all of them alike. Run by hand
// under wine64 on a display (bench/first-paint-bench.sh does it all):
//
//   window_start_bench.exe <installer> [runs] [another installer...]
//
// For each run it also prints the installer's own log of where the time went: when RunInstaller
// was entered, when the script's first event ended, when the window was made (each in ms after the
// process started), and when the statistics started after the first paint.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "installwindowdriver.h"

using namespace installdriver;

namespace {

struct Contender {
  std::wstring installer;
  std::filesystem::path temp;  // its own TEMP, where its log goes
  std::vector<double> painted;
  std::map<std::string, std::vector<double>> logged;  // log step -> ms after process start
};

// The steps the installer logs with "N ms after the process started", by a word of the line.
void ReadLoggedSteps(Contender& contender) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(contender.temp, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("Install_", 0) != 0) continue;
    std::ifstream in(entry.path());
    static const std::regex timed(
        "(entered|language=|install window made|statistics started)[^\\r\\n]*?([0-9]+) ms after "
        "the process");
    std::string line;
    while (std::getline(in, line)) {
      std::smatch match;
      if (!std::regex_search(line, match, timed)) continue;
      std::string step = match[1].str();
      if (step == "language=") step = "first event ended";
      if (step == "entered") step = "RunInstaller entered";
      contender.logged[step].push_back(std::stod(match[2].str()));
    }
    in.close();
    std::filesystem::remove(entry.path(), ec);  // the next run's lines are its own
  }
}

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One run: true when the install page painted (its time in `ms`).
bool TimeFirstPaint(const Contender& contender, double& ms) {
  SetEnvironmentVariableW(L"TEMP", contender.temp.c_str());
  SetEnvironmentVariableW(L"TMP", contender.temp.c_str());
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  InstallerRun run;
  if (!run.Start(contender.installer, L"")) return false;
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
  ms = 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) / frequency.QuadPart;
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
      double ms = 0;
      if (!TimeFirstPaint(contender, ms)) {
        std::printf("round %d, %ls: the window did not paint\n", round,
                    contender.installer.c_str());
        exitCode = 1;
        break;
      }
      contender.painted.push_back(ms);
      ReadLoggedSteps(contender);
      std::printf("round %d, %ls: %.1f ms\n", round, contender.installer.c_str(), ms);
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
      for (const char* step : {"RunInstaller entered", "first event ended", "install window made",
                               "statistics started"}) {
        auto found = contender.logged.find(step);
        if (found == contender.logged.end())
          std::printf("  %-22s not logged by this build\n", step);
        else
          std::printf("  %-22s median %.0f ms after the process started\n", step,
                      Median(found->second));
      }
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
