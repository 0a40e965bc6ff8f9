// End to end: the real VarnholtSetup.exe on the silent road with something another program put at
// the day's log's name in its temporary folder. The run's lines never reach what that leads to;
// they go to a file made new beside it, which names the day's file, and the run ends as it would.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2etestutil.h"
#include "folderlink.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

std::string TodaysName() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char name[64];
  snprintf(name, sizeof name, "Install_%d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
  return name;
}

class TempLinks : public SandboxedInstallTest {
 protected:
  TempLinks() : SandboxedInstallTest("varnholt-templinks") {}
};

TEST_F(TempLinks, WhatStandsAtTheDaysLogGetsNoLineOfASilentInstallation) {
  const fs::path temp = sandbox_ / "Temp";
  const fs::path outside = sandbox_ / "outside";
  fs::create_directories(outside);
  const fs::path dayLog = temp / (TodaysName() + ".log");
  enum Kind { kLink, kSecondName };
  struct Case { const char* what; Kind kind; } cases[] = {
      {"a link to an outside file", kLink},
      {"a second name of an outside file", kSecondName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateTemp privateTemp(temp);
    const fs::path target = outside / "notes.txt";
    std::ofstream(target, std::ios::binary) << "the person's notes\r\n";
    std::unique_ptr<FileLink> link;
    if (c.kind == kLink) {
      link = std::make_unique<FileLink>(dayLog.wstring(), target.wstring());
      ASSERT_TRUE(link->Made());
    } else {
      ASSERT_TRUE(CreateHardLinkW(dayLog.c_str(), target.c_str(), nullptr)) << GetLastError();
    }
    EXPECT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));
    EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
    EXPECT_EQ("the person's notes\r\n", ReadAll(target));
    // The lines are in the one file made beside it, which names the day's file.
    std::vector<fs::path> instead;
    for (const auto& entry : fs::directory_iterator(temp))
      if (entry.path().filename().string().rfind(TodaysName() + "-", 0) == 0) instead.push_back(entry.path());
    ASSERT_EQ(1u, instead.size()) << Names(instead);
    const std::string lines = ReadAll(instead[0]);
    EXPECT_NE(std::string::npos, lines.find("The day's log " + dayLog.string() + " is not written")) << lines;
    EXPECT_NE(std::string::npos, lines.find("[InstallRecord]")) << lines;

    // The next case installs over this installation; the run has ended and holds nothing here.
    link.reset();
    fs::remove(dayLog);
    RemoveTree(temp.wstring());
  }
}

}  // namespace
