// What a killed run's journal costs the next run: writes the journal of a run over <folder> that
// noted <files> new files (in folders of 1,000) and ends as a killed run does, or finishes such a
// journal as the next run does (Recover), timing it and reporting the process's peak memory.
// Usage: journal_bench write <folder> <files>
//        journal_bench plant <folder> folders|files <megabytes>
//        journal_bench plant <folder> outside <notes>
//        journal_bench read <folder>
//        journal_bench recover <folder>
//        journal_bench takeback <folder> <files> <rounds>
// "plant" writes a journal of that size as a killed run leaves it, of folder notes ("D", the
// fewest bytes a note takes) or of file notes in folders of 1,000, without making anything;
// "outside" plants <notes> file notes written whole, as a run notes what a script makes outside
// the product folder, in folders of 1,000 beside it (made, so that each is judged where it lies).
// "takeback" is the failed upgrade's take-back alone: <files> earlier files in one folder are each
// replaced as an extraction replaces them (planned, written beside, put in place; the earlier one
// kept), then the run is rolled back, timed; <rounds> times, every earlier file checked back.
// Prints one line of key=value pairs; exit code 0 only when the step succeeded.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "changenotes.h"
#include "extractionplan.h"
#include "pathrules.h"
#include "rollback.h"
#include "rollback_internal.h"

namespace {

double Seconds(const LARGE_INTEGER& from) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The process's peak: its working set and its private bytes (Wine reports the latter low).
std::string PeakBytes() {
  PROCESS_MEMORY_COUNTERS counters = {sizeof counters};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return std::to_string(counters.PeakWorkingSetSize) + " peak_private_bytes=" +
         std::to_string(counters.PeakPagefileUsage);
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
    std::printf("step=write files=%lu seconds=%.3f journal_bytes=%lu peak_working_set=%s\n", files, Seconds(start),
                data.nFileSizeLow, PeakBytes().c_str());
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 9);  // killed: the journal stays
  }
  if (mode == L"plant" && argc == 5 && std::wstring(argv[3]) == L"outside") {
    const unsigned long count = std::wcstoul(argv[4], nullptr, 10);
    const std::wstring path = rollback::JournalPathOf(folder);
    const std::wstring outside = folder + L"-outside";
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW(outside.c_str(), nullptr);
    CreateDirectoryW(ParentFolderPath(ParentFolderPath(path)).c_str(), nullptr);
    CreateDirectoryW(ParentFolderPath(path).c_str(), nullptr);
    std::string text = rollback_internal::JournalHeader(FinalFolderPath(folder));
    for (unsigned long i = 0; i < count; ++i) {
      const std::wstring group = FinalFolderPath(outside) + L"\\d" + std::to_wstring(i / 1000);
      if (i % 1000 == 0) CreateDirectoryW(group.c_str(), nullptr);
      rollback_internal::Note note;
      note.kind = 'F';
      note.fields.push_back(group + L"\\file" + std::to_wstring(i) + L".bin");
      text += rollback_internal::JournalLine(rollback_internal::NotePayload(note));
    }
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (!out) return 1;
    const size_t written = std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    std::printf("step=plant notes=%lu journal_bytes=%zu\n", count, written);
    return written == text.size() ? 0 : 1;
  }
  if (mode == L"plant" && argc == 5) {
    const bool folders = std::wstring(argv[3]) == L"folders";
    const unsigned long long bytes = std::wcstoull(argv[4], nullptr, 10) << 20;
    const std::wstring path = rollback::JournalPathOf(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW(ParentFolderPath(ParentFolderPath(path)).c_str(), nullptr);
    CreateDirectoryW(ParentFolderPath(path).c_str(), nullptr);
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (!out) return 1;
    std::string text = rollback_internal::JournalHeader(FinalFolderPath(folder));
    unsigned long long written = 0, notes = 0;
    for (;;) {
      const std::string payload =
          folders ? "D\t" + std::to_string(notes)
                  : "F\td" + std::to_string(notes / 1000) + "\\\\file" + std::to_string(notes) + ".bin";
      const std::string line = rollback_internal::JournalLine(payload);
      if (written + text.size() + line.size() > bytes) break;
      text += line;
      ++notes;
      if (text.size() > (1u << 20)) {
        written += std::fwrite(text.data(), 1, text.size(), out);
        text.clear();
      }
    }
    written += std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    std::printf("step=plant notes=%llu journal_bytes=%llu\n", notes, written);
    return 0;
  }
  if (mode == L"read") {
    // The reading alone, as Recover reads: in pieces of 64 KB, its size told ahead.
    FILE* in = _wfopen(rollback::JournalPathOf(folder).c_str(), L"rb");
    if (!in) return 1;
    rollback_internal::JournalReader reader(FinalFolderPath(folder));
    std::fseek(in, 0, SEEK_END);
    reader.Expect(static_cast<unsigned long long>(std::ftell(in)));
    std::fseek(in, 0, SEEK_SET);
    std::vector<char> buffer(64 * 1024);
    for (size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;)
      if (!reader.Add(buffer.data(), got)) break;
    std::fclose(in);
    rollback_internal::NoteList notes;
    const bool taken = reader.End(notes);
    std::printf("step=read taken=%d notes=%zu kept_bytes=%zu seconds=%.3f peak_working_set=%s\n", taken ? 1 : 0,
                notes.size(), notes.Bytes(), Seconds(start), PeakBytes().c_str());
    return taken ? 0 : 3;
  }
  if (mode == L"takeback" && argc == 5) {
    const unsigned long files = std::wcstoul(argv[3], nullptr, 10);
    const unsigned long rounds = std::wcstoul(argv[4], nullptr, 10);
    const std::wstring bench = folder + L"\\bench";
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW(bench.c_str(), nullptr);
    auto pathOf = [&](unsigned long i) { return bench + L"\\file" + std::to_wstring(i) + L".bin"; };
    auto write = [](const std::wstring& path, const char* bytes) {
      HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) return false;
      DWORD written = 0;
      const bool done = WriteFile(file, bytes, 7, &written, nullptr) && written == 7;
      CloseHandle(file);
      return done;
    };
    for (unsigned long i = 0; i < files; ++i)
      if (!write(pathOf(i), "earlier")) return 4;
    std::vector<double> seconds;
    for (unsigned long round = 0; round < rounds; ++round) {
      if (!rollback::Begin(folder, why)) return 1;
      rollback::ExtractionPlan plan;
      for (unsigned long i = 0; i < files; ++i) plan.replaced.push_back({pathOf(i), FILE_ATTRIBUTE_NORMAL});
      if (!rollback::NoteExtraction(plan)) return 2;
      for (unsigned long i = 0; i < files; ++i) {
        std::wstring temporary;
        HANDLE file = rollback::CreateTemporary(pathOf(i), nullptr, &temporary);
        if (file == INVALID_HANDLE_VALUE || file == nullptr) return 5;
        DWORD written = 0;
        WriteFile(file, "replace", 7, &written, nullptr);
        CloseHandle(file);
        if (!rollback::PutInPlace(pathOf(i), temporary, nullptr)) return 6;
      }
      LARGE_INTEGER begun;
      QueryPerformanceCounter(&begun);
      if (!rollback::RollBack()) return 3;
      seconds.push_back(Seconds(begun));
      for (unsigned long i = 0; i < files; ++i) {
        char bytes[8] = {};
        DWORD read = 0;
        HANDLE file = CreateFileW(pathOf(i).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 7;
        ReadFile(file, bytes, 7, &read, nullptr);
        CloseHandle(file);
        if (std::string(bytes) != "earlier") return 7;
      }
    }
    std::string all;
    for (double s : seconds) all += (all.empty() ? "" : ",") + std::to_string(s).substr(0, 5);
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    std::printf("step=takeback files=%lu rounds=%lu median_seconds=%.3f ms_per_file=%.3f each=%s\n", files,
                rounds, sorted[sorted.size() / 2], sorted[sorted.size() / 2] * 1000.0 / files, all.c_str());
    return 0;
  }
  if (mode == L"recover") {
    rollback::Recovery recovery;
    const bool finished = rollback::Recover(folder, why, &recovery);
    std::printf("step=recover result=%d seconds=%.3f peak_working_set=%s\n", static_cast<int>(recovery.result),
                Seconds(start), PeakBytes().c_str());
    return finished ? 0 : 3;
  }
  return 64;
}
