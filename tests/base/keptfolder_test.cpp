// A folder a run deletes is kept aside whole and goes at the commit; a file in it that another
// program holds open stays until that program closes it, and the kept folder waits for the next run.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "changenotes.h"
#include "rollback.h"
#include "test_support.h"
#include "uniquehandle.h"

namespace {

// The names in `folder` that a run keeps ("~vh<n>.tmp"), each after a blank.
std::string KeptNamesIn(const std::wstring& folder) {
  std::string found;
  WIN32_FIND_DATAW entry;
  HANDLE listing = FindFirstFileW((folder + L"\\~vh*").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return found;
  do {
    for (const wchar_t* c = entry.cFileName; *c; ++c) found += static_cast<char>(*c);
    found += ' ';
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
  return found;
}

// A reader that lets others delete the file still holds it after the commit deleted it: the file
// goes only as the reader closes it, so the kept folder cannot go at the commit, and is the next
// run's to remove, as with a reader that does not let others delete it.
TEST(Rollback, AKeptFolderWithAFileStillOpenGoesWithTheNextRun) {
  struct Case {
    const char* reader;
    DWORD share;
  } cases[] = {
      {"a reader that lets others read", FILE_SHARE_READ},
      {"a reader that lets others read and delete", FILE_SHARE_READ | FILE_SHARE_DELETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    ScratchFolder scratch;
    const std::wstring product = scratch / L"product";
    const std::wstring old = product + L"\\old";
    for (const std::wstring& folder : {product, old, old + L"\\sub"})
      ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    WriteBytes(old + L"\\x.txt", {'x'});
    WriteBytes(old + L"\\sub\\y.txt", {'y'});
    UniqueFileHandle reader(CreateFileW((old + L"\\sub\\y.txt").c_str(), GENERIC_READ, c.share, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader);

    std::string why;
    ASSERT_TRUE(rollback::Begin(product, why)) << why;
    ASSERT_TRUE(rollback::DeleteFolderKept(old)) << GetLastError();
    EXPECT_FALSE(FileExists(old));
    EXPECT_TRUE(rollback::Commit(why)) << why;
    EXPECT_NE("", KeptNamesIn(product)) << "the kept folder, with the file still open in it";

    reader.reset();
    EXPECT_TRUE(rollback::Recover(product, why)) << why;
    EXPECT_EQ("", KeptNamesIn(product)) << "after the next run";
    EXPECT_FALSE(FileExists(rollback::JournalPathOf(product)));
  }
}

}  // namespace
