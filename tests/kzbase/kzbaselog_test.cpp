#include "kzbaselog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <iterator>
#include <string>
#include <vector>

#include "../processstart.h"
#include "folderlink.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::wstring> g_traces;
void RecordTrace(const wchar_t* text) { g_traces.push_back(text); }

struct TraceCapture {
  TraceCapture() { g_traces.clear(); old = kzlog::SetTraceSink(&RecordTrace); }
  ~TraceCapture() { kzlog::SetTraceSink(old); }
  kzlog::TraceSink old;
};

fs::path FreshFolder(const char* name) {
  fs::path dir = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string Today(const char* stem) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char name[128];
  snprintf(name, sizeof name, "%s_%d-%02d-%02d.log", stem, now.wYear, now.wMonth, now.wDay);
  return name;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RemoveOldLogs, DeletesOnlyEarlierDailyLogsOfTheStem) {
  fs::path dir = FreshFolder("oldlogs");
  const std::string today = Today("Install");
  struct Case { std::string name; bool kept; };
  const std::vector<Case> cases = {
      {"Install_2025-03-06.log", false},  // an earlier day of our own log
      {today, true},
      {"install_2025-03-01.log", true},   // the stem compares case-sensitively
      {"Installer.log", true},
      // Another program's files in the shared temporary folder are never ours to delete.
      {"Install", true},
      {"Install_notes.txt", true},
      {"Install_2025-03-06.log.bak", true},
      // Files made in place of a day's file at whose name something else stood.
      {"Install_2025-03-06-4242.log", false},
      {"Install_2025-03-06-4242-3.log", false},
      {today.substr(0, today.size() - 4) + "-4242.log", true},
      {"Install_2025-03-06-.log", true},
      {"Install_2025-03-06-4242-3-1.log", true},
      {"Install_2025-03-06-x.log", true},
  };
  for (const Case& c : cases) std::ofstream(dir / c.name) << "x";
  RemoveOldLogs(dir.string(), "Install");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.kept, fs::exists(dir / c.name));
  }
  fs::remove_all(dir);
}

// A folder that does not exist: the search failure is reported on stdout (in GBK, as the product
// line writes it), the folder is not created, and nothing beside it is touched.
TEST(RemoveOldLogs, MissingFolderIsHarmless) {
  fs::path parent = FreshFolder("oldlogs-missing");
  std::ofstream(parent / "Install_2025-03-06.log") << "x";
  const fs::path missing = parent / "no-such-folder";
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(RemoveOldLogs(missing.string(), "Install"));
  EXPECT_EQ("\xCB\xD1\xCB\xF7\xCA\xA7\xB0\xDC!", testing::internal::GetCapturedStdout());
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(fs::exists(parent / "Install_2025-03-06.log"));
  fs::remove_all(parent);
}

// A link or a second name at an earlier day's name: the clean-up never deletes what it leads to,
// and never clears the read-only bit of a file of the system's through a second name of it.
TEST(RemoveOldLogs, LinksAtEarlierLogNamesLeaveWhatTheyLeadTo) {
  const fs::path dir = FreshFolder("oldlogs-links");
  const fs::path outside = FreshFolder("oldlogs-outside");
  std::ofstream(outside / "linked.txt") << "linked bytes";
  std::ofstream(outside / "named.txt") << "named bytes";
  std::ofstream(outside / "readonly.dll") << "read-only bytes";
  ASSERT_TRUE(SetFileAttributesW((outside / "readonly.dll").c_str(), FILE_ATTRIBUTE_READONLY));
  FileLink link((dir / "Install_2025-03-06.log").wstring(), (outside / "linked.txt").wstring());
  ASSERT_TRUE(link.Made());
  ASSERT_TRUE(CreateHardLinkW((dir / "Install_2025-03-07.log").c_str(), (outside / "named.txt").c_str(), nullptr));
  ASSERT_TRUE(CreateHardLinkW((dir / "Install_2025-03-09.log").c_str(),
                              (outside / "readonly.dll").c_str(), nullptr));
  std::ofstream(dir / "Install_2025-03-08.log") << "old";
  RemoveOldLogs(dir.string(), "Install");
  EXPECT_EQ("linked bytes", ReadFile(outside / "linked.txt"));
  EXPECT_EQ("named bytes", ReadFile(outside / "named.txt"));
  EXPECT_EQ("read-only bytes", ReadFile(outside / "readonly.dll"));
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY),
            GetFileAttributesW((outside / "readonly.dll").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(fs::exists(dir / "Install_2025-03-08.log"));
  SetFileAttributesW((outside / "readonly.dll").c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveTree(dir.wstring());
  RemoveTree(outside.wstring());
}

TEST(InstallLogW, TracesWholeMessageAndCutsAt4095) {
  TraceCapture capture;
  InstallLogW("Func", 12, L"step %d done\r\n\r\n", 3);
  ASSERT_EQ(1u, g_traces.size());
  EXPECT_EQ(L"qp step 3 done\r\n\r\n", g_traces[0]);

  std::wstring longText(5000, L'a');
  InstallLogW("Func", 13, L"%ls", longText.c_str());
  ASSERT_EQ(2u, g_traces.size());
  EXPECT_EQ(3u + 4095u, g_traces[1].size());
}

TEST(TraceFailure, WritesThreeLines) {
  TraceCapture capture;
  TraceFailure(L"LockResource failed.", "src/x.cpp", 42, 5);
  ASSERT_EQ(3u, g_traces.size());
  EXPECT_EQ(L"qp LockResource failed.qp file:src/x.cpp\r\n", g_traces[0]);
  EXPECT_EQ(L"qp LockResource failed.qp line:42\r\n", g_traces[1]);
  EXPECT_EQ(L"qp LockResource failed.qp err:5\r\n", g_traces[2]);
}

// Each CTest case runs in a process of its own, so this one opens the logger on a path that cannot
// hold a log: the installer runs on without one, and logging calls are harmless.
TEST(CKZBaseLog, UnusableFolderLeavesNoLoggerAndLoggingStillWorks) {
  fs::path dir = FreshFolder("kzlog-bad");
  std::ofstream(dir / "not-a-folder") << "x";
  CKZBaseLog::GetInstance().InitLogger((dir / "not-a-folder" / "Install.log").string());
  EXPECT_FALSE(CKZBaseLog::GetInstance().GetLogger());
  TraceCapture capture;
  InstallLogW("Func", 1, L"still %ls", L"traced");
  KZLOG_INFO("dropped %d", 1);
  ASSERT_EQ(1u, g_traces.size());
  EXPECT_EQ(L"qp still traced", g_traces[0]);
  fs::remove_all(dir);
}

// The logger can be opened once per process, so one test walks the whole life of the log file.
TEST(CKZBaseLog, DailyFileGetsPrefixedLinesWithoutTrailingLineEnds) {
  fs::path dir = FreshFolder("kzlog");
  std::ofstream(dir / "Install_2001-01-01.log") << "old";
  ASSERT_FALSE(CKZBaseLog::GetInstance().GetLogger());
  CKZBaseLog::GetInstance().InitLogger((dir / "Install.log").string());
  ASSERT_TRUE(CKZBaseLog::GetInstance().GetLogger());
  EXPECT_FALSE(fs::exists(dir / "Install_2001-01-01.log"));

  {
    TraceCapture capture;
    InstallLogW("RunEvent", 77, L"\u5b89\u88c5 %ls\r\n\r\n", L"ok");
  }
  KZLOG_INFO("[Progress] %d%%", 40);

  std::string text = ReadFile(dir / Today("Install"));
  EXPECT_NE(std::string::npos, text.find("] [info] ["));
  // spdlog ends lines with CR LF on Windows; the message's own line ends are gone.
  EXPECT_NE(std::string::npos, text.find("[installmgr RunEvent: 77] \xE5\xAE\x89\xE8\xA3\x85 ok\r\n["))
      << text;
  EXPECT_NE(std::string::npos, text.find("[kzbaselog_test.cpp TestBody: "));
  EXPECT_NE(std::string::npos, text.find("] [Progress] 40%\r\n"));
  // "[YYYY-MM-DD HH:MM:SS.mmm] [info] [thread] message"
  ASSERT_GT(text.size(), 26u);
  EXPECT_EQ('[', text[0]);
  EXPECT_EQ('.', text[20]);
  EXPECT_EQ(']', text[24]);
}

// A line naming a path of any length keeps what follows the path: the error code of a failure to
// write a payload file at a path past the host's limit (4,069 characters and up) used to be cut off.
TEST(CKZBaseLog, ALineOfAnyLengthKeepsItsEnd) {
  const fs::path dir = FreshFolder("kzlog-long");
  CKZBaseLog::GetInstance().InitLogger((dir / "Install.log").string());
  ASSERT_TRUE(CKZBaseLog::GetInstance().GetLogger());
  for (size_t length : {4069u, 5000u, 40000u}) {
    SCOPED_TRACE(length);
    const std::string path = "C:\\" + std::string(length, 'd') + "\\file.dll";
    KZLOG_INFO("[Payload] cannot write %s: %lu", path.c_str(), 206ul);
    const std::string text = ReadFile(dir / Today("Install"));
    EXPECT_NE(std::string::npos, text.find(path + ": 206\r\n"));
  }
}

// The installer and its uninstaller open the log on PlainLogPath(); TodaysLogPath() is the file a
// person is sent to, so it must be the one the lines went to.
TEST(CKZBaseLog, TodaysLogPathIsTheFileTheLinesGoTo) {
  CKZBaseLog::GetInstance().InitLogger(std::string(fs::path(PlainLogPath()).string()));
  ASSERT_TRUE(CKZBaseLog::GetInstance().GetLogger());
  const std::string marker = "todays-log-marker-" + std::to_string(GetCurrentProcessId());
  KZLOG_INFO("%s", marker.c_str());
  const fs::path today(TodaysLogPath());
  EXPECT_EQ(fs::path(PlainLogPath()).parent_path(), today.parent_path());
  EXPECT_EQ(Today("Install"), today.filename().string());
  EXPECT_NE(std::string::npos, ReadFile(today).find(marker));
}

fs::path LogWriter() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / "log_writer.exe";
}

// The files in `dir` whose name begins with `prefix`.
std::vector<fs::path> FilesStartingWith(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
  return found;
}

// Something else than a file of its own at the day's name: a program's lines never reach what it
// leads to, they go to a file made new beside it whose first line names the day's file, and what
// stood at the name is left as it was.
TEST(CKZBaseLog, WhatStandsAtTheDaysNameGetsNoLine) {
  const fs::path dir = FreshFolder("kzlog-planted");
  const fs::path outside = FreshFolder("kzlog-outside");
  const std::string today = Today("Install");
  const fs::path dayPath = dir / today;
  const std::wstring startName = L"kzlog-planted-" + std::to_wstring(GetCurrentProcessId());
  HANDLE start = CreateEventW(nullptr, TRUE, TRUE, startName.c_str());  // set: no wait
  ASSERT_TRUE(start);
  enum Kind { kLink, kSecondName, kLinkToNothing, kFolder };
  struct Case { const char* what; Kind kind; } cases[] = {
      {"a link to an outside file", kLink},
      {"a second name of an outside file", kSecondName},
      {"a link that leads nowhere", kLinkToNothing},
      {"a folder", kFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = outside / "target.txt";
    std::ofstream(target, std::ios::binary) << "outside bytes";
    std::unique_ptr<FileLink> link;
    switch (c.kind) {
      case kLink:
        link = std::make_unique<FileLink>(dayPath.wstring(), target.wstring());
        ASSERT_TRUE(link->Made());
        break;
      case kSecondName: ASSERT_TRUE(CreateHardLinkW(dayPath.c_str(), target.c_str(), nullptr)); break;
      case kLinkToNothing:
        link = std::make_unique<FileLink>(dayPath.wstring(), target.wstring());
        ASSERT_TRUE(link->Made());
        ASSERT_TRUE(DeleteFileW(target.c_str()));
        break;
      case kFolder: fs::create_directory(dayPath); break;
    }
    const std::wstring command = L"\"" + LogWriter().wstring() + L"\" \"" + (dir / "Install.log").wstring() +
                                 L"\" planted 3 " + startName;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(StartTestProcess(command, 0, &pi)) << GetLastError();
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 60000));
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    const std::string pid = std::to_string(pi.dwProcessId);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(0u, code);

    if (c.kind == kLinkToNothing) {
      EXPECT_FALSE(fs::exists(target)) << "the link's target was made";
    } else {
      EXPECT_EQ("outside bytes", ReadFile(target));
    }
    const std::string base = today.substr(0, today.size() - 4);
    const fs::path instead = dir / (base + "-" + pid + ".log");
    const std::string text = ReadFile(instead);
    EXPECT_NE(std::string::npos, text.find("The day's log " + dayPath.string() + " is not written"))
        << text;
    EXPECT_NE(std::string::npos, text.find("] planted line 2 of the writer\r\n")) << text;
    EXPECT_EQ(1u, FilesStartingWith(dir, base + "-").size());
    // What stood there still stands, as it was.
    EXPECT_EQ(c.kind == kFolder, fs::is_directory(dayPath));

    link.reset();
    RemoveTree(dayPath.wstring());
    fs::remove(dayPath);
    fs::remove(instead);
    fs::remove(target);
  }
  CloseHandle(start);
  RemoveTree(dir.wstring());
  RemoveTree(outside.wstring());
}

// The file a person is sent to is the one this program's lines went to, when that is not the
// day's file.
TEST(CKZBaseLog, TodaysLogPathNamesTheFileTakenInsteadOfALink) {
  const fs::path temp = FreshFolder("kzlog-temp");
  const fs::path outside = FreshFolder("kzlog-temp-outside");
  std::ofstream(outside / "target.txt", std::ios::binary) << "outside bytes";
  const std::wstring folder = temp.wstring() + L"\\";
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", folder.c_str()));
  ASSERT_TRUE(SetEnvironmentVariableW(L"TEMP", folder.c_str()));
  const fs::path dayPath = temp / Today("Install");
  FileLink link(dayPath.wstring(), (outside / "target.txt").wstring());
  ASSERT_TRUE(link.Made());
  ASSERT_EQ(dayPath.parent_path(), fs::path(PlainLogPath()).parent_path());
  CKZBaseLog::GetInstance().InitLogger(fs::path(PlainLogPath()).string());
  ASSERT_TRUE(CKZBaseLog::GetInstance().GetLogger());
  KZLOG_INFO("marker of the run");
  const fs::path told(TodaysLogPath());
  EXPECT_NE(dayPath, told);
  EXPECT_EQ(temp, told.parent_path());
  EXPECT_NE(std::string::npos, ReadFile(told).find("marker of the run"));
  EXPECT_EQ("outside bytes", ReadFile(outside / "target.txt"));
}

// The installer, its uninstaller and a second installer may write the day's file at the same
// moment: no line of any of them is lost or torn.
TEST(CKZBaseLog, ProgramsLoggingAtOnceLoseNoLine) {
  fs::path dir = FreshFolder("kzlog-shared");
  wchar_t self[MAX_PATH];
  ASSERT_NE(0u, GetModuleFileNameW(nullptr, self, MAX_PATH));
  const fs::path writer = fs::path(self).parent_path() / "log_writer.exe";
  ASSERT_TRUE(fs::exists(writer)) << writer;
  const char* const tags[] = {"first", "second", "third"};
  constexpr int kLines = 1500;
  const std::wstring startName = L"kzlog-writers-" + std::to_wstring(GetCurrentProcessId());
  HANDLE start = CreateEventW(nullptr, TRUE, FALSE, startName.c_str());
  ASSERT_TRUE(start);
  std::vector<PROCESS_INFORMATION> started;
  for (const char* tag : tags) {
    std::wstring command = L"\"" + writer.wstring() + L"\" \"" + (dir / "Install.log").wstring() +
                           L"\" " + fs::path(tag).wstring() + L" " + std::to_wstring(kLines) + L" " + startName;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(StartTestProcess(command, 0, &pi)) << GetLastError();
    started.push_back(pi);
  }
  Sleep(500);  // each has opened its log by then, or waits only a little longer
  SetEvent(start);
  for (PROCESS_INFORMATION& pi : started) {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 60000));
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(0u, code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(start);
  // Each writer's lines, whole and in its own order.
  std::map<std::string, int> next;
  std::istringstream text(ReadFile(dir / Today("Install")));
  int torn = 0;
  for (std::string line; std::getline(text, line);) {
    const size_t end = line.find(" of the writer\r");
    const size_t at = line.find(" line ");
    const size_t tagStart = line.rfind("] ", at);
    if (end == std::string::npos || at == std::string::npos || tagStart == std::string::npos ||
        end + 15 != line.size()) {
      ++torn;
      continue;
    }
    const std::string tag = line.substr(tagStart + 2, at - tagStart - 2);
    if (std::stoi(line.substr(at + 6, end - at - 6)) == next[tag]) ++next[tag];
  }
  EXPECT_EQ(0, torn);
  for (const char* tag : tags) EXPECT_EQ(kLines, next[tag]) << tag;
  fs::remove_all(dir);
}

}  // namespace
