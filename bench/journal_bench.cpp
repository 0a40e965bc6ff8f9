// What a killed run's journal costs the next run: writes the journal of a run over <folder> that
// noted <files> new files (in folders of 1,000) and ends as a killed run does, or finishes such a
// journal as the next run does (Recover), timing it and reporting the process's peak memory.
// Usage: journal_bench write <folder> <files>
//        journal_bench recover <folder>
// Prints one line of key=value pairs; exit code 0 only when the step succeeded.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "extractionplan.h"
#include "rollback.h"

namespace {

double Seconds(const LARGE_INTEGER& from) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

unsigned long long PeakBytes() {
  PROCESS_MEMORY_COUNTERS counters = {sizeof counters};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakPagefileUsage;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 64;
  const std::wstring mode = argv[1];
  const std::wstring folder = argv[2];
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  std::string why;
  if (mode == L"write" && argc == 4) {
    const unsigned long files = std::wcstoul(argv[3], nullptr, 10);
    if (!rollback::Begin(folder, why)) return 1;
    rollback::ExtractionPlan plan;
    for (unsigned long i = 0; i < files; ++i) {
      if (i % 1000 == 0) plan.newFolders.push_back(folder + L"\\bench\\d" + std::to_wstring(i / 1000));
      plan.newFiles.push_back(folder + L"\\bench\\d" + std::to_wstring(i / 1000) + L"\\file" +
                              std::to_wstring(i) + L".bin");
    }
    if (!rollback::NoteExtraction(plan)) return 2;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(rollback::JournalPathOf(folder).c_str(), GetFileExInfoStandard, &data);
    std::printf("step=write files=%lu seconds=%.3f journal_bytes=%lu peak_bytes=%llu\n", files, Seconds(start),
                data.nFileSizeLow, PeakBytes());
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 9);  // killed: the journal stays
  }
  if (mode == L"recover") {
    rollback::Recovery recovery;
    const bool finished = rollback::Recover(folder, why, &recovery);
    std::printf("step=recover result=%d seconds=%.3f peak_bytes=%llu\n", static_cast<int>(recovery.result),
                Seconds(start), PeakBytes());
    return finished ? 0 : 3;
  }
  return 64;
}
