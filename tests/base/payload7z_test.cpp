// The payload extraction core against archives made by 7zz at build time: a LZMA2 + BCJ2 tree, the
// byte-swapped payload resource, corrupted and truncated variants, locked and read-only targets and
// entry names crafted to leave the destination, and a tree packed in many small solid blocks that
// goes through the threaded decoding and writing.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "changenotes.h"
#include "extractionplan.h"
#include "fileitself.h"
#include "folderlink.h"
#include "kzbaselog.h"
#include "pathrules.h"
#include "strconv.h"
#include "rollback.h"
#include "test_support.h"
#include "un7z.h"
#include "un7z_internal.h"

extern "C" {
#include <7zCrc.h>
}

namespace {
struct Recorder {
  std::vector<std::wstring> files;
  std::vector<std::pair<std::wstring, DWORD>> errors;
  std::vector<ExtractErrorAction> answers;  // consumed in order; Stop once exhausted
  std::function<void()> onFirstError;
  std::set<DWORD> threads;  // every thread a callback ran on

  ExtractCallbacks Callbacks() {
    ExtractCallbacks callbacks;
    callbacks.onFile = [this](const std::wstring& path) {
      threads.insert(GetCurrentThreadId());
      files.push_back(path);
    };
    callbacks.onError = [this](const std::wstring& path, DWORD error) {
      threads.insert(GetCurrentThreadId());
      errors.emplace_back(path, error);
      if (errors.size() == 1 && onFirstError) onFirstError();
      return errors.size() <= answers.size() ? answers[errors.size() - 1]
                                             : ExtractErrorAction::Stop;
    };
    return callbacks;
  }
};

const std::wstring kTree = FixturePath(L"tree");

void ExpectSameTree(const std::wstring& expected, const std::wstring& actual) {
  const std::vector<std::wstring> names = ListFiles(expected);
  ASSERT_EQ(names, ListFiles(actual));
  for (const std::wstring& name : names) {
    SCOPED_TRACE(testing::Message() << "file " << std::string(name.begin(), name.end()));
    EXPECT_EQ(ReadBytes(expected + L"\\" + name), ReadBytes(actual + L"\\" + name));
  }
}

int ExtractBytes(const std::vector<unsigned char>& archive, const std::wstring& destination,
                 const ExtractCallbacks& callbacks = {}) {
  return Extract7zMemoryToDirectory(archive.data(), archive.size(), destination, callbacks);
}
}  // namespace

TEST(Payload7z, FileAndMemoryExtractionReproduceTheTreeByteForByte) {
  const std::vector<std::wstring> expectedFiles = ListFiles(kTree);
  ASSERT_EQ(expectedFiles.size(),
            7u);  // tool.exe, data.bin, readme, empty, deep, two non-ASCII names
  for (bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file stream" : "memory stream");
    ScratchFolder out;
    Recorder recorder;
    int result =
        fromFile
            ? Extract7zFileToDirectory(FixturePath(L"payload.7z"), out.Path(), recorder.Callbacks())
            : ExtractBytes(ReadBytes(FixturePath(L"payload.7z")), out.Path(), recorder.Callbacks());
    ASSERT_EQ(result, kExtractOk);
    ExpectSameTree(kTree, out.Path());
    EXPECT_TRUE(FileExists(out / L"emptydir"));
    EXPECT_TRUE(FileExists(out / L"données\\naïve.txt"));
    EXPECT_TRUE(FileExists(out / L"中文.txt"));
    // One onFile per written file, with the full Windows path; folders get none.
    ASSERT_EQ(recorder.files.size(), expectedFiles.size());
    for (const std::wstring& path : recorder.files) {
      EXPECT_EQ(path.compare(0, out.Path().size() + 1, out.Path() + L"\\"), 0);
      EXPECT_EQ(path.find(L'/'), std::wstring::npos);
    }
    EXPECT_TRUE(recorder.errors.empty());
  }
}

namespace {
// Everything a stream yields from its start, read in pieces of `piece` bytes.
std::vector<unsigned char> ReadAll(ISeekInStreamPtr stream, size_t piece) {
  std::vector<unsigned char> all;
  std::vector<unsigned char> buffer(piece);
  for (;;) {
    size_t size = piece;
    if (stream->Read(stream, buffer.data(), &size) != SZ_OK || size == 0) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + size);
  }
  return all;
}
}  // namespace

TEST(Payload7z, PayloadResourceIsReadInPlaceWithItsHeadRestoredAndExtractsTwice) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(self, L"APP.7Z", L"_7Z");
  ASSERT_NE(info, nullptr);
  const unsigned char* stored =
      static_cast<const unsigned char*>(LockResource(LoadResource(self, info)));
  ASSERT_EQ(stored[0], 'z');  // stored swapped: "z7" instead of "7z"
  ASSERT_EQ(stored[1], '7');
  const std::vector<unsigned char> archive = ReadBytes(FixturePath(L"payload.7z"));

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    PayloadResource payload;
    ASSERT_TRUE(payload.Load(self, kPayloadResourceName));
    EXPECT_EQ(payload.Size(), archive.size());
    ScratchFolder out;
    ASSERT_EQ(Extract7zToDirectory(payload.Stream(), out.Path(), {}), kExtractOk);
    ExpectSameTree(kTree, out.Path());
  }
  EXPECT_EQ(stored[0], 'z');  // the program's own resource memory is never written
  EXPECT_EQ(stored[1], '7');

  // Reads that start on byte 0, on byte 1, or split the two, all see the archive's own bytes.
  for (size_t piece : {1u, 2u, 3u, 4096u}) {
    SCOPED_TRACE(testing::Message() << "reads of " << piece);
    PayloadResource byId;
    ASSERT_TRUE(byId.Load(self, MAKEINTRESOURCEW(101)));
    EXPECT_EQ(ReadAll(byId.Stream(), piece), archive);
  }
  PayloadResource seeked;
  ASSERT_TRUE(seeked.Load(self, kPayloadResourceName));
  Int64 offset = 1;
  ASSERT_EQ(seeked.Stream()->Seek(seeked.Stream(), &offset, SZ_SEEK_SET), SZ_OK);
  unsigned char second = 0;
  size_t one = 1;
  ASSERT_EQ(seeked.Stream()->Read(seeked.Stream(), &second, &one), SZ_OK);
  EXPECT_EQ(second, 'z');
}

TEST(Payload7z, MissingAndEmptyResourcesExtractNothing) {
  HMODULE self = GetModuleHandleW(nullptr);
  PayloadResource missing;
  EXPECT_FALSE(missing.Load(self, L"NOPE.7Z"));

  PayloadResource empty;
  ASSERT_TRUE(empty.Load(self, L"EMPTY.7Z"));
  EXPECT_EQ(empty.Size(), 0u);
  ScratchFolder out;
  EXPECT_NE(Extract7zToDirectory(empty.Stream(), out.Path(), {}), kExtractOk);
  EXPECT_TRUE(ListFiles(out.Path()).empty());
}

TEST(Payload7z, CorruptedArchivesFailWithTheDecodersCode) {
  const std::vector<unsigned char> good = ReadBytes(FixturePath(L"payload.7z"));
  const std::vector<unsigned char> stored = ReadBytes(FixturePath(L"stored.7z"));
  ASSERT_GT(good.size(), 1000u);
  struct Case {
    const char* name;
    const std::vector<unsigned char>* source;
    std::function<void(std::vector<unsigned char>&)> corrupt;
    std::vector<int> acceptable;
  };
  const std::vector<Case> cases = {
      {"bad signature", &good, [](auto& a) { a[0] = 'X'; }, {17 /* SZ_ERROR_NO_ARCHIVE */}},
      {"start header CRC", &good, [](auto& a) { a[8] ^= 0x01; }, {3 /* SZ_ERROR_CRC */}},
      {"truncated to half",
       &good,
       [](auto& a) { a.resize(a.size() / 2); },
       {6 /* SZ_ERROR_INPUT_EOF */}},
      {"truncated to 20 bytes", &good, [](auto& a) { a.resize(20); }, {17}},
      {"bit flips in packed data",
       &good,
       [](auto& a) {
         for (size_t at = 200; at < 2000; at += 97) a[at] ^= 0x10;
       },
       {1 /* SZ_ERROR_DATA */, 3 /* SZ_ERROR_CRC */}},
      {"stored data with wrong CRC", &stored, [](auto& a) { a[40] ^= 0x20; }, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> archive = *c.source;
    c.corrupt(archive);
    ScratchFolder out;
    Recorder recorder;
    int result = ExtractBytes(archive, out.Path(), recorder.Callbacks());
    EXPECT_NE(std::find(c.acceptable.begin(), c.acceptable.end(), result), c.acceptable.end())
        << "result " << result;
    // A file whose data failed its check is never reported as written.
    for (const std::wstring& path : recorder.files)
      EXPECT_EQ(path.find(L"stored.txt"), std::wstring::npos);
  }
}

TEST(Payload7z, MissingDestinationCreatesNothing) {
  ScratchFolder root;
  const std::wstring destination = root / L"not\\there";
  Recorder recorder;
  EXPECT_EQ(Extract7zFileToDirectory(FixturePath(L"payload.7z"), destination, recorder.Callbacks()),
            kExtractFileFailed);
  ASSERT_EQ(recorder.errors.size(), 1u);
  EXPECT_EQ(recorder.errors[0].second, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(ListFiles(root.Path()).empty());
  EXPECT_FALSE(FileExists(destination));
}

TEST(Payload7z, MissingArchiveFileIsASourceFailure) {
  ScratchFolder out;
  EXPECT_EQ(Extract7zFileToDirectory(out / L"absent.7z", out.Path(), {}), kExtractSourceFailed);
}

TEST(Payload7z, LockedTargetFollowsTheErrorCallbacksAnswer) {
  struct Case {
    const char* name;
    std::vector<ExtractErrorAction> answers;
    bool hasOnError;
    bool unlockInCallback;
    int expected;
    size_t expectedErrors;
    bool readmeWritten;
    bool laterFilesWritten;
  };
  const Case cases[] = {
      {"retry once, lock gone", {ExtractErrorAction::Retry}, true, true, kExtractOk, 1, true, true},
      {"retry once, still locked",
       {ExtractErrorAction::Retry},
       true,
       false,
       kExtractFileFailed,
       1,
       false,
       false},
      {"skip", {ExtractErrorAction::Skip}, true, false, kExtractOk, 1, false, true},
      {"stop", {ExtractErrorAction::Stop}, true, false, kExtractFileFailed, 1, false, false},
      {"no error callback", {}, false, false, kExtractFileFailed, 0, false, false},
  };
  const std::vector<unsigned char> expectedReadme = ReadBytes(kTree + L"\\readme.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder out;
    WriteBytes(out / L"readme.txt", {'o', 'l', 'd'});
    UniqueFileHandle lock(CreateFileW((out / L"readme.txt").c_str(), GENERIC_READ | GENERIC_WRITE,
                                      0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(lock);
    Recorder recorder;
    recorder.answers = c.answers;
    if (c.unlockInCallback) recorder.onFirstError = [&lock] { lock.reset(); };
    ExtractCallbacks callbacks = recorder.Callbacks();
    if (!c.hasOnError) callbacks.onError = nullptr;

    EXPECT_EQ(Extract7zFileToDirectory(FixturePath(L"payload.7z"), out.Path(), callbacks),
              c.expected);
    lock.reset();
    ASSERT_EQ(recorder.errors.size(), c.expectedErrors);
    if (c.expectedErrors) {
      EXPECT_EQ(recorder.errors[0].first, out / L"readme.txt");
      EXPECT_EQ(recorder.errors[0].second, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    EXPECT_EQ(ReadBytes(out / L"readme.txt") == expectedReadme, c.readmeWritten);
    // Entries after readme.txt in archive order (the archive lists files by extension then name).
    EXPECT_EQ(FileExists(out / L"中文.txt"), c.laterFilesWritten);
  }
}

TEST(Payload7z, ReadOnlyTargetIsOverwritten) {
  ScratchFolder out;
  WriteBytes(out / L"readme.txt", {'o', 'l', 'd'});
  ASSERT_TRUE(SetFileAttributesW((out / L"readme.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(Extract7zFileToDirectory(FixturePath(L"payload.7z"), out.Path(), {}), kExtractOk);
  EXPECT_EQ(ReadBytes(out / L"readme.txt"), ReadBytes(kTree + L"\\readme.txt"));
}

namespace {
// names.7z holds keep.txt and placeholder_name.txt with a plain (uncompressed) header. Overwrites
// the placeholder's UTF-16 name in the header with `name` (same length) and fixes both header CRCs.
std::vector<unsigned char> ArchiveWithEntryName(const std::wstring& name) {
  std::vector<unsigned char> archive = ReadBytes(FixturePath(L"names.7z"));
  const std::wstring placeholder = L"placeholder_name.txt";
  EXPECT_EQ(name.size(), placeholder.size());
  std::vector<unsigned char> needle;
  for (wchar_t c : placeholder)
    needle.insert(needle.end(),
                  {static_cast<unsigned char>(c & 0xFF), static_cast<unsigned char>(c >> 8)});
  auto at = std::search(archive.begin(), archive.end(), needle.begin(), needle.end());
  EXPECT_NE(at, archive.end());
  if (at == archive.end()) return archive;
  for (size_t i = 0; i < name.size(); ++i) {
    at[2 * i] = static_cast<unsigned char>(name[i] & 0xFF);
    at[2 * i + 1] = static_cast<unsigned char>(name[i] >> 8);
  }
  auto u64 = [&](size_t offset) {
    UInt64 v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | archive[offset + i];
    return v;
  };
  auto put32 = [&](size_t offset, UInt32 v) {
    for (int i = 0; i < 4; ++i) archive[offset + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  CrcGenerateTable();
  const size_t headerStart = 32 + static_cast<size_t>(u64(12));
  put32(28, CrcCalc(archive.data() + headerStart, static_cast<size_t>(u64(20))));
  put32(8, CrcCalc(archive.data() + 12, 20));
  return archive;
}
}  // namespace

TEST(Payload7z, EntryNamesLeavingTheDestinationAreNeverWritten) {
  // Each name has the placeholder's 20 characters.
  const wchar_t* names[] = {
      L"../escape_aaaaaa.txt",
      L"..\\escape_aaaaaa.txt",
      L"sub/../../escape.txt",
      L"/tmp_escape_aaaa.txt",
      L"\\tmp_escape_aaaa.txt",
      L"C:escape_aaaaaaa.txt",
      L"sub/.. /escape_a.txt",
      L"dir/a.txt:stream_aaa",
      // Device names, with or without extension or trailing blanks, in any folder.
      L"folder/subdr/aux.txt",
      L"folder/subdir/COM1.x",
      L"folder/subdir/nul   ",
  };
  for (const wchar_t* name : names) {
    SCOPED_TRACE(testing::Message() << std::string(name, name + wcslen(name)));
    const std::vector<unsigned char> archive = ArchiveWithEntryName(name);
    for (bool skip : {true, false}) {
      SCOPED_TRACE(skip ? "skip answered" : "no error callback");
      ScratchFolder root;
      const std::wstring destination = root / L"dest";
      CreateDirectoryW(destination.c_str(), nullptr);
      Recorder recorder;
      recorder.answers = {ExtractErrorAction::Skip};
      ExtractCallbacks callbacks = recorder.Callbacks();
      if (!skip) callbacks.onError = nullptr;

      const int result = ExtractBytes(archive, destination, callbacks);
      EXPECT_EQ(result, skip ? kExtractOk : kExtractFileFailed);
      if (skip) {
        ASSERT_EQ(recorder.errors.size(), 1u);
        EXPECT_EQ(recorder.errors[0].second, static_cast<DWORD>(ERROR_INVALID_NAME));
        EXPECT_EQ(ReadBytes(destination + L"\\keep.txt"),
                  (std::vector<unsigned char>{'k', 'e', 'p', 't', '\n'}));
      }
      // Nothing beside the destination, nothing at the root of the drive or the current folder.
      for (const std::wstring& file : ListFiles(root.Path()))
        EXPECT_EQ(file.rfind(L"dest\\", 0), 0u);
      EXPECT_FALSE(FileExists(L"\\tmp_escape_aaaa.txt"));
      EXPECT_FALSE(FileExists(L"C:escape_aaaaaaa.txt"));
      EXPECT_FALSE(FileExists(L"escape_aaaaaa.txt"));
    }
  }
  // The same archive with a harmless name of the same length extracts normally (the patching
  // works).
  ScratchFolder out;
  ASSERT_EQ(ExtractBytes(ArchiveWithEntryName(L"nested/dir/plain.txt"), out.Path()), kExtractOk);
  EXPECT_EQ(ReadBytes(out / L"nested\\dir\\plain.txt"),
            (std::vector<unsigned char>{'e', 's', 'c', 'a', 'p', 'e', 'd', '\n'}));
}

// The install page's room for the names below the install folder: the fixture tree's longest entry
// is "données/naïve.txt", 17 UTF-16 units with its separator; what is no archive gives -1.
TEST(Payload7z, LongestEntryNameCountsTheWholeRelativeName) {
  const std::vector<unsigned char> archive = ReadBytes(FixturePath(L"payload.7z"));
  MemInStream stream;
  MemInStreamInit(&stream, archive.data(), static_cast<UInt32>(archive.size()));
  EXPECT_EQ(LongestEntryName(&stream.vt), 17);
  const std::vector<unsigned char> notAnArchive(archive.begin() + 2, archive.end());
  MemInStreamInit(&stream, notAnArchive.data(), static_cast<UInt32>(notAnArchive.size()));
  EXPECT_EQ(LongestEntryName(&stream.vt), -1);
}

TEST(Payload7z, MemoryStreamReadsAreCutAtTheEndAndSeeksReportThePosition) {
  const unsigned char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  MemInStream stream;
  MemInStreamInit(&stream, data, sizeof data);
  unsigned char buffer[16] = {};
  size_t size = 4;
  ASSERT_EQ(stream.vt.Read(&stream.vt, buffer, &size), SZ_OK);
  EXPECT_EQ(size, 4u);
  Int64 offset = 3;
  ASSERT_EQ(stream.vt.Seek(&stream.vt, &offset, SZ_SEEK_CUR), SZ_OK);
  EXPECT_EQ(offset, 7);
  size = 16;
  ASSERT_EQ(stream.vt.Read(&stream.vt, buffer, &size), SZ_OK);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(buffer[0], 7);
  offset = 0;
  ASSERT_EQ(stream.vt.Seek(&stream.vt, &offset, SZ_SEEK_END), SZ_OK);
  EXPECT_EQ(offset, 10);
  offset = 50;  // beyond the end: reads give nothing rather than memory past the block
  ASSERT_EQ(stream.vt.Seek(&stream.vt, &offset, SZ_SEEK_SET), SZ_OK);
  size = 16;
  ASSERT_EQ(stream.vt.Read(&stream.vt, buffer, &size), SZ_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(stream.vt.Seek(&stream.vt, &offset, static_cast<ESzSeek>(7)), 87);
}

namespace {
// blocks.7z: 74 files in 3 folders packed in solid blocks of at most 32 KB, so the extraction
// decodes and writes them through its threads. blocks.order lists its files in archive order.
const std::wstring kBlocksTree = FixturePath(L"blocks");

// A fixture's list of entry names, one a line (ASCII).
std::vector<std::wstring> EntryOrder(const wchar_t* listName) {
  std::vector<std::wstring> order;
  const std::vector<unsigned char> bytes = ReadBytes(FixturePath(listName));
  std::wstring line;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      order.push_back(line);
      line.clear();
    } else {
      line += static_cast<wchar_t>(c);  // the names are ASCII
    }
  }
  return order;
}

std::vector<std::wstring> BlocksOrder() { return EntryOrder(L"blocks.order"); }

// Extracts a fixture archive through the file stream or, read whole, from memory.
int ExtractFixture(const wchar_t* archive, bool fromFile, const std::wstring& destination,
                   const ExtractCallbacks& callbacks) {
  return fromFile ? Extract7zFileToDirectory(FixturePath(archive), destination, callbacks)
                  : ExtractBytes(ReadBytes(FixturePath(archive)), destination, callbacks);
}

std::vector<std::wstring> UnderFolder(const std::wstring& folder,
                                      const std::vector<std::wstring>& names) {
  std::vector<std::wstring> paths;
  for (const std::wstring& name : names) paths.push_back(folder + L"\\" + name);
  return paths;
}

size_t ThreadsOfThisProcess();

// The threads a run leaves behind are counted against this: the process as it is after a run
// without threads of its own (a one-block archive) and after a first SCOPED_TRACE, for which
// GoogleTest starts a thread of its own on Windows that stays.
size_t ThreadsAfterAPlainRun() {
  SCOPED_TRACE("baseline");
  ScratchFolder out;
  EXPECT_EQ(Extract7zFileToDirectory(FixturePath(L"payload.7z"), out.Path(), {}), kExtractOk);
  return ThreadsOfThisProcess();
}

size_t ThreadsOfThisProcess() {
  UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  size_t count = 0;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more;
       more = Thread32Next(snapshot.get(), &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  return count;
}

// Replaces the writers' WriteFile for one test: fails with ERROR_DISK_FULL for the file whose path
// ends with `failing` (after `failingDelayMs`, so that other writers go on meanwhile), and can slow
// every write down so that writers are still busy.
class WriteFault {
 public:
  WriteFault(const std::wstring& failing, DWORD delayMs, DWORD failingDelayMs = 0) {
    failing_ = failing;
    delayMs_ = delayMs;
    failingDelayMs_ = failingDelayMs;
    un7z_seams::writeFile = &Write;
  }
  ~WriteFault() { un7z_seams::writeFile = &::WriteFile; }

 private:
  static BOOL WINAPI Write(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                           LPOVERLAPPED overlapped) {
    if (delayMs_) Sleep(delayMs_);
    wchar_t path[MAX_PATH * 2] = {};
    const DWORD length = GetFinalPathNameByHandleW(file, path, MAX_PATH * 2, 0);
    const std::wstring name(path, length < MAX_PATH * 2 ? length : 0);
    if (!failing_.empty() && name.size() >= failing_.size() &&
        name.compare(name.size() - failing_.size(), failing_.size(), failing_) == 0) {
      if (failingDelayMs_) Sleep(failingDelayMs_);
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
    return ::WriteFile(file, data, size, written, overlapped);
  }
  static std::wstring failing_;
  static DWORD delayMs_;
  static DWORD failingDelayMs_;
};
std::wstring WriteFault::failing_;
DWORD WriteFault::delayMs_ = 0;
DWORD WriteFault::failingDelayMs_ = 0;
}  // namespace

TEST(Payload7z, ManySmallBlocksAreWrittenWholeAndReportedInEntryOrder) {
  const std::vector<std::wstring> order = BlocksOrder();
  ASSERT_EQ(order.size(), 90u);
  const size_t threadsBefore = ThreadsAfterAPlainRun();
  for (bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file stream" : "memory stream");
    ScratchFolder out;
    Recorder recorder;
    const int result = ExtractFixture(L"blocks.7z", fromFile, out.Path(), recorder.Callbacks());
    ASSERT_EQ(result, kExtractOk);
    // Byte for byte, including the file larger than a block and the empty one.
    ExpectSameTree(kBlocksTree, out.Path());
    EXPECT_GT(ReadBytes(out / L"beta\\large.txt").size(), 32u * 1024);
    EXPECT_TRUE(FileExists(out / L"gamma\\zero.txt"));
    EXPECT_EQ(recorder.files, UnderFolder(out.Path(), order));
    EXPECT_TRUE(recorder.errors.empty());
    // The callbacks ran on the caller's thread only, as a script's must.
    EXPECT_EQ(recorder.threads, std::set<DWORD>{GetCurrentThreadId()});
  }
  EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
}

TEST(Payload7z, WriteFailureInsideABlockEndsTheRunInEntryOrder) {
  const std::vector<std::wstring> order = BlocksOrder();
  const size_t failing = 40;  // in the middle of the archive, and of its block
  ASSERT_GT(order.size(), failing + 10);
  const size_t threadsBefore = ThreadsAfterAPlainRun();
  // A failure at once, and one that takes its time: meanwhile the other writer (where the machine
  // has the cores for two) writes the files after it, which must be taken back all the same.
  for (DWORD failingDelayMs : {0, 300}) {
    SCOPED_TRACE(testing::Message() << "failing write takes " << failingDelayMs << " ms");
    ScratchFolder out;
    Recorder recorder;
    {
      WriteFault fault(L"\\" + order[failing], 0, failingDelayMs);
      EXPECT_EQ(
          Extract7zFileToDirectory(FixturePath(L"blocks.7z"), out.Path(), recorder.Callbacks()),
          kExtractFileFailed);
    }
    // Every file before the failing one was reported, in order; none from it on. A write failure
    // is not a creation failure: no onError.
    EXPECT_EQ(recorder.files,
              UnderFolder(out.Path(), std::vector<std::wstring>(order.begin(),
                                                                order.begin() + failing)));
    EXPECT_TRUE(recorder.errors.empty());
    for (size_t i = 0; i < failing; ++i)
      EXPECT_EQ(ReadBytes(out / order[i]), ReadBytes(kBlocksTree + L"\\" + order[i]));
    // Files created ahead of the failure for the writers were taken back, written or not.
    for (size_t i = failing + 1; i < order.size(); ++i)
      EXPECT_FALSE(FileExists(out / order[i])) << std::string(order[i].begin(), order[i].end());
  }
  EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
}

namespace {
// A volume that fills up, in place of the writers' WriteFile for one test: writes go through until
// `capacity` bytes are written in all; the write that does not fit writes what fits, and every write
// after it fails with ERROR_DISK_FULL, as on a full disk.
class FullDisk {
 public:
  explicit FullDisk(size_t capacity) {
    left_.store(capacity);
    un7z_seams::writeFile = &Write;
  }
  ~FullDisk() { un7z_seams::writeFile = &::WriteFile; }

 private:
  static BOOL WINAPI Write(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                           LPOVERLAPPED overlapped) {
    size_t left = left_.load();
    DWORD fits;
    do {
      fits = static_cast<DWORD>(std::min<size_t>(size, left));
    } while (!left_.compare_exchange_weak(left, left - fits));
    if (fits == 0) {
      *written = 0;
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
    return ::WriteFile(file, data, fits, written, overlapped);
  }
  static std::atomic<size_t> left_;
};
std::atomic<size_t> FullDisk::left_{0};

std::vector<unsigned char> Text(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

// An installation of every file of `tree` under `folder`, each holding "earlier <name>" and marked
// read-only, plus two files of the person's own. Returns the names written.
std::vector<std::wstring> InstallEarlierTree(const std::wstring& tree, const std::wstring& folder) {
  std::vector<std::wstring> names = ListFiles(tree);
  names.push_back(L"mine.txt");
  names.push_back(names.front().substr(0, names.front().find(L'\\') + 1) + L"my notes.txt");
  for (const std::wstring& name : names) {
    for (size_t at = name.find(L'\\'); at != std::wstring::npos; at = name.find(L'\\', at + 1))
      CreateDirectoryW((folder + L"\\" + name.substr(0, at)).c_str(), nullptr);
    const std::wstring path = folder + L"\\" + name;
    WriteBytes(path, Text("earlier " + std::string(name.begin(), name.end())));
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// After a run that ended early over an earlier installation: exactly the earlier files are there
// (nothing half written, no temporary, nothing of the person's touched), each with its earlier
// bytes (read-only bit included) or the archive's bytes whole. Every file reported was written whole.
// Returns how many files hold their new bytes.
size_t ExpectEarlierOrWholeNew(const std::wstring& tree, const std::wstring& folder,
                               const std::vector<std::wstring>& earlier,
                               const std::vector<std::wstring>& reported) {
  EXPECT_EQ(ListFiles(folder), earlier);
  size_t whole = 0;
  for (const std::wstring& name : ListFiles(folder)) {
    SCOPED_TRACE(testing::Message() << "file " << std::string(name.begin(), name.end()));
    const std::vector<unsigned char> bytes = ReadBytes(folder + L"\\" + name);
    if (bytes == Text("earlier " + std::string(name.begin(), name.end()))) {
      EXPECT_TRUE(GetFileAttributesW((folder + L"\\" + name).c_str()) & FILE_ATTRIBUTE_READONLY);
      continue;
    }
    EXPECT_EQ(bytes, ReadBytes(tree + L"\\" + name));
    ++whole;
  }
  for (const std::wstring& path : reported)
    EXPECT_EQ(ReadBytes(path), ReadBytes(tree + path.substr(folder.size())));
  return whole;
}

size_t TreeBytes(const std::wstring& tree) {
  size_t total = 0;
  for (const std::wstring& name : ListFiles(tree)) total += ReadBytes(tree + L"\\" + name).size();
  return total;
}
}  // namespace

// The disk fills up half way through the payload, on one block (written inline) and on many (written
// by the writer threads): over an earlier installation every file keeps its earlier bytes or has its
// new ones whole, and into an empty folder every file there is whole (the one whose write failed is
// gone).
TEST(Payload7z, DiskFullHalfWayLeavesEveryFileEarlierOrWhole) {
  struct Archive {
    const wchar_t* name;
    std::wstring tree;
  };
  const Archive archives[] = {{L"payload.7z", kTree}, {L"blocks.7z", kBlocksTree}};
  const size_t threadsBefore = ThreadsAfterAPlainRun();
  for (const Archive& archive : archives) {
    for (bool overEarlier : {true, false}) {
      SCOPED_TRACE(testing::Message() << std::string(archive.name, archive.name + wcslen(archive.name))
                                      << (overEarlier ? " over an earlier installation"
                                                      : " into an empty folder"));
      ScratchFolder out;
      const std::vector<std::wstring> earlier =
          overEarlier ? InstallEarlierTree(archive.tree, out.Path()) : std::vector<std::wstring>();
      Recorder recorder;
      {
        FullDisk disk(TreeBytes(archive.tree) / 2);
        EXPECT_EQ(Extract7zFileToDirectory(FixturePath(archive.name), out.Path(),
                                           recorder.Callbacks()),
                  kExtractFileFailed);
      }
      EXPECT_TRUE(recorder.errors.empty());
      if (overEarlier) {
        const size_t whole =
            ExpectEarlierOrWholeNew(archive.tree, out.Path(), earlier, recorder.files);
        EXPECT_LT(whole, earlier.size() - 2);
      } else {
        const std::vector<std::wstring> names = ListFiles(out.Path());
        EXPECT_LT(names.size(), ListFiles(archive.tree).size());
        for (const std::wstring& name : names)
          EXPECT_EQ(ReadBytes(out / name), ReadBytes(archive.tree + L"\\" + name))
              << std::string(name.begin(), name.end());
      }
    }
  }
  EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
}

// A run over an earlier installation that ends early while replacements wait for the (slow)
// writers, or at a file in use: no temporary stays and no file is left half replaced.
TEST(Payload7z, RunEndingEarlyOverAnInstallationLeavesNoTemporaries) {
  const std::vector<std::wstring> order = BlocksOrder();
  const size_t locked = 37;
  struct Case {
    const char* name;
    ExtractErrorAction answer;  // for the file in use; none when `throwAt` ends the run first
    size_t throwAt;             // onFile throws (a script error) at this many files; 0: never
    int expected;
  };
  const Case cases[] = {
      {"onError stop", ExtractErrorAction::Stop, 0, kExtractFileFailed},
      {"onError skip", ExtractErrorAction::Skip, 0, kExtractOk},
      {"script error in onFile", ExtractErrorAction::Stop, 10, -1},
  };
  const size_t threadsBefore = ThreadsAfterAPlainRun();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder out;
    const std::vector<std::wstring> earlier = InstallEarlierTree(kBlocksTree, out.Path());
    const std::wstring target = out / order[locked];
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    UniqueFileHandle lock(CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(lock);
    Recorder recorder;
    recorder.answers = {c.answer};
    ExtractCallbacks callbacks = recorder.Callbacks();
    if (c.throwAt) {
      callbacks.onFile = [&](const std::wstring& path) {
        recorder.files.push_back(path);
        if (recorder.files.size() == c.throwAt) throw std::runtime_error("script error");
      };
    }
    int result = -1;
    {
      // Writers far slower than the loop, so that it has many replacements in hand when it ends.
      WriteFault slow(L"", 20);
      try {
        result = Extract7zFileToDirectory(FixturePath(L"blocks.7z"), out.Path(), callbacks);
      } catch (const std::runtime_error&) {
        result = -1;
      }
    }
    lock.reset();
    EXPECT_EQ(result, c.expected);
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);  // as the earlier tree had it
    const size_t whole = ExpectEarlierOrWholeNew(kBlocksTree, out.Path(), earlier, recorder.files);
    EXPECT_EQ(ReadBytes(target), Text("earlier " + std::string(order[locked].begin(),
                                                               order[locked].end())));
    if (c.throwAt) {
      EXPECT_EQ(recorder.files.size(), c.throwAt);
      EXPECT_TRUE(recorder.errors.empty());
    } else {
      ASSERT_EQ(recorder.errors.size(), 1u);
      EXPECT_EQ(recorder.errors[0].first, target);
      EXPECT_EQ(recorder.errors[0].second, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      EXPECT_EQ(whole, c.answer == ExtractErrorAction::Skip ? order.size() - 1 : locked);
    }
  }
  EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
}

TEST(Payload7z, ErrorAnswersInAMultiBlockRunAreTakenInEntryOrder) {
  const std::vector<std::wstring> order = BlocksOrder();
  const size_t locked = 37;
  ASSERT_GT(order.size(), locked + 10);
  struct Case {
    const char* name;
    ExtractErrorAction answer;
    bool unlockInCallback;
    int expected;
  };
  const Case cases[] = {
      {"stop", ExtractErrorAction::Stop, false, kExtractFileFailed},
      {"skip", ExtractErrorAction::Skip, false, kExtractOk},
      {"retry once, lock gone", ExtractErrorAction::Retry, true, kExtractOk},
  };
  const size_t threadsBefore = ThreadsAfterAPlainRun();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder out;
    const std::wstring target = out / order[locked];
    for (size_t at = order[locked].find(L'\\'); at != std::wstring::npos;
         at = order[locked].find(L'\\', at + 1))
      CreateDirectoryW((out / order[locked].substr(0, at)).c_str(), nullptr);
    WriteBytes(target, {'o', 'l', 'd'});
    UniqueFileHandle lock(CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(lock);
    Recorder recorder;
    recorder.answers = {c.answer};
    size_t filesWhenAsked = 0;
    recorder.onFirstError = [&] {
      filesWhenAsked = recorder.files.size();
      if (c.unlockInCallback) lock.reset();
    };
    {
      // Slow writers: the loop runs ahead of them, so the answer is asked for while they still
      // have files of this and the next block in hand.
      WriteFault slow(L"", 2);
      EXPECT_EQ(Extract7zFileToDirectory(FixturePath(L"blocks.7z"), out.Path(),
                                         recorder.Callbacks()),
                c.expected);
    }
    lock.reset();
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0].first, target);
    EXPECT_EQ(recorder.errors[0].second, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // The script heard of every earlier file before it was asked, on its own thread.
    EXPECT_EQ(filesWhenAsked, locked);
    EXPECT_EQ(recorder.threads, std::set<DWORD>{GetCurrentThreadId()});

    std::vector<std::wstring> expectedFiles(order.begin(), order.begin() + locked);
    if (c.answer == ExtractErrorAction::Retry) expectedFiles.push_back(order[locked]);
    if (c.answer != ExtractErrorAction::Stop)
      expectedFiles.insert(expectedFiles.end(), order.begin() + locked + 1, order.end());
    EXPECT_EQ(recorder.files, UnderFolder(out.Path(), expectedFiles));
    EXPECT_EQ(ReadBytes(target) == ReadBytes(kBlocksTree + L"\\" + order[locked]),
              c.answer == ExtractErrorAction::Retry);
    if (c.answer == ExtractErrorAction::Stop) {
      // Nothing after the stop was written, not even by a writer that was still busy.
      for (size_t i = locked + 1; i < order.size(); ++i)
        EXPECT_FALSE(FileExists(out / order[i])) << std::string(order[i].begin(), order[i].end());
    } else {
      for (size_t i = 0; i < order.size(); ++i) {
        if (i == locked) continue;
        EXPECT_EQ(ReadBytes(out / order[i]), ReadBytes(kBlocksTree + L"\\" + order[i]));
      }
    }
  }
  EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
}

TEST(Payload7z, DamagedBlockInTheMiddleEndsTheRunThereInEntryOrder) {
  const std::vector<std::wstring> order = BlocksOrder();
  const std::vector<unsigned char> firstBad = ReadBytes(FixturePath(L"blocks_bad.first"));
  const size_t bad = static_cast<size_t>(std::stoul(std::string(firstBad.begin(), firstBad.end())));
  ASSERT_GT(bad, 10u);
  ASSERT_LT(bad + 10, order.size());
  const size_t threadsBefore = ThreadsAfterAPlainRun();
  for (bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file stream" : "memory stream");
    ScratchFolder out;
    Recorder recorder;
    const int result = ExtractFixture(L"blocks_bad.7z", fromFile, out.Path(), recorder.Callbacks());
    EXPECT_TRUE(result == 1 /* SZ_ERROR_DATA */ || result == 3 /* SZ_ERROR_CRC */) << result;
    // Every file before the damaged block was written and reported, in order; nothing from it on,
    // not even the files created ahead of its decoding.
    EXPECT_EQ(recorder.files, UnderFolder(out.Path(), std::vector<std::wstring>(
                                                          order.begin(), order.begin() + bad)));
    EXPECT_TRUE(recorder.errors.empty());
    for (size_t i = 0; i < bad; ++i)
      EXPECT_EQ(ReadBytes(out / order[i]), ReadBytes(kBlocksTree + L"\\" + order[i]));
    for (size_t i = bad; i < order.size(); ++i)
      EXPECT_FALSE(FileExists(out / order[i])) << std::string(order[i].begin(), order[i].end());
  }
  EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
}

// Over an installation of the same payload (the threaded run): a file whose size, time, visible
// attributes and CRC equal its entry's is not written again (it stays the same file on disk), one
// of the same size and time with other bytes, one of another time and a read-only one (which the
// run must open to compare) are replaced, and every file is reported in entry order all the same.
// A damaged block still ends the run, though every file of it is there already, and changes nothing.
TEST(Payload7z, FilesThatHoldTheirEntrysBytesAlreadyAreNotWrittenAgain) {
  const std::vector<std::wstring> order = BlocksOrder();
  ASSERT_GT(order.size(), 60u);
  struct Identity {
    unsigned long long index = 0;
    FILETIME written = {};
  };
  auto identityOf = [](const std::wstring& path) {
    Identity identity;
    BY_HANDLE_FILE_INFORMATION info = {};
    UniqueFileHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    if (file && GetFileInformationByHandle(file.get(), &info)) {
      identity.index = static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
      identity.written = info.ftLastWriteTime;
    }
    return identity;
  };
  auto stamp = [](const std::wstring& path, const FILETIME& written) {
    UniqueFileHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    return file && SetFileTime(file.get(), nullptr, nullptr, &written);
  };
  for (const bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file stream" : "memory stream");
    ScratchFolder out;
    ASSERT_EQ(ExtractFixture(L"blocks.7z", fromFile, out.Path(), {}), kExtractOk);
    const std::wstring same = out / order[5], otherBytes = out / order[40],
                       otherTime = out / order[50], readOnly = out / order[60];
    const Identity sameBefore = identityOf(same);
    const Identity otherBytesBefore = identityOf(otherBytes);
    const Identity otherTimeBefore = identityOf(otherTime);
    const Identity readOnlyBefore = identityOf(readOnly);
    ASSERT_NE(sameBefore.index, 0u);
    std::vector<unsigned char> bytes = ReadBytes(otherBytes);
    ASSERT_FALSE(bytes.empty());
    bytes[bytes.size() / 2] ^= 0x5A;
    WriteBytes(otherBytes, bytes);
    ASSERT_TRUE(stamp(otherBytes, otherBytesBefore.written));  // only its bytes differ
    ASSERT_TRUE(stamp(otherTime, FILETIME{0x12345678, 0x01c00000}));  // in 1999
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));

    Recorder recorder;
    ASSERT_EQ(ExtractFixture(L"blocks.7z", fromFile, out.Path(), recorder.Callbacks()), kExtractOk);
    ExpectSameTree(kBlocksTree, out.Path());
    EXPECT_EQ(recorder.files, UnderFolder(out.Path(), order));
    EXPECT_EQ(identityOf(same).index, sameBefore.index) << "written again";
    EXPECT_NE(identityOf(otherBytes).index, otherBytesBefore.index) << "other bytes were kept";
    EXPECT_NE(identityOf(otherTime).index, otherTimeBefore.index) << "another time was kept";
    const Identity otherTimeAfter = identityOf(otherTime);  // stamped as it was before
    EXPECT_EQ(CompareFileTime(&otherTimeAfter.written, &otherTimeBefore.written), 0);
    EXPECT_NE(identityOf(readOnly).index, readOnlyBefore.index) << "a read-only file was kept";
    EXPECT_FALSE(GetFileAttributesW(readOnly.c_str()) & FILE_ATTRIBUTE_READONLY);

    Recorder damaged;
    const int result = ExtractFixture(L"blocks_bad.7z", fromFile, out.Path(), damaged.Callbacks());
    EXPECT_TRUE(result == 1 /* SZ_ERROR_DATA */ || result == 3 /* SZ_ERROR_CRC */) << result;
    EXPECT_LT(damaged.files.size(), order.size());
    ExpectSameTree(kBlocksTree, out.Path());
  }
}

// twice.7z: "dup.txt" used by three entries (the last as "DUP.TXT"), "f25.txt" by two and "f11.txt"
// by two (the first as "f11.txt."), among 30 files each in a block of its own, so that the other
// files are created ahead of the loop. The names used more than once go through the loop in entry
// order: each holds its last entry's bytes, and every entry is reported in entry order.
TEST(Payload7z, NamesUsedTwiceHoldTheirLastEntryAndAreReportedInEntryOrder) {
  const std::vector<std::wstring> order = EntryOrder(L"twice.order");
  ASSERT_EQ(order.size(), 33u);
  auto text = [](const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); };
  for (bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file stream" : "memory stream");
    ScratchFolder out;
    Recorder recorder;
    const int result = ExtractFixture(L"twice.7z", fromFile, out.Path(), recorder.Callbacks());
    ASSERT_EQ(result, kExtractOk);
    EXPECT_EQ(recorder.files, UnderFolder(out.Path(), order));
    EXPECT_TRUE(recorder.errors.empty());
    EXPECT_EQ(ListFiles(out.Path()).size(), 29u);
    EXPECT_EQ(ReadBytes(out / L"dup.txt"), text("third\n"));
    EXPECT_EQ(ReadBytes(out / L"f25.txt"), text("file 25\n"));
    EXPECT_EQ(ReadBytes(out / L"f11.txt"), text("file 11\n"));
    EXPECT_FALSE(FileExists(out / L"f05.txt"));
    EXPECT_FALSE(FileExists(out / L"f10.txt"));
    for (int i = 1; i <= 30; ++i) {
      if (i == 5 || i == 25 || i == 10 || i == 11) continue;
      wchar_t name[16];
      swprintf(name, 16, L"f%02d.txt", i);
      char expected[16];
      snprintf(expected, sizeof expected, "file %02d\n", i);
      EXPECT_EQ(ReadBytes(out / name), text(expected)) << i;
    }
  }
}

// The extraction's decoding alone (what the bench times): every block decoded and checked, on the
// caller's thread or by decoder threads sharing the memory budget, and a damaged block reported.
TEST(Payload7z, DecodingAloneChecksEveryBlockOnOneThreadOrSeveral) {
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(testing::Message() << threads << " decoder(s)");
    for (const wchar_t* name : {L"blocks.7z", L"blocks_bad.7z"}) {
      const std::vector<unsigned char> archive = ReadBytes(FixturePath(name));
      MemInStream stream;
      MemInStreamInit(&stream, archive.data(), static_cast<UInt32>(archive.size()));
      const int result = un7z_bench::DecodeAll(&stream.vt, threads);
      if (std::wstring(name) == L"blocks.7z")
        EXPECT_EQ(result, 0);
      else
        EXPECT_TRUE(result == 1 /* SZ_ERROR_DATA */ || result == 3 /* SZ_ERROR_CRC */) << result;
    }
  }
}

namespace {
// A run's product folder under `parent`: when `overEarlier`, made with the earlier installation of
// `tree` in it, whose names go to `earlier`; else left for the run to make.
std::wstring FolderForARun(const std::wstring& parent, bool overEarlier, const std::wstring& tree,
                           std::vector<std::wstring>& earlier) {
  const std::wstring folder = parent + L"\\Varnholt";
  earlier.clear();
  if (overEarlier) {
    CreateDirectoryW(parent.c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    earlier = InstallEarlierTree(tree, folder);
  }
  return folder;
}

// The folders under `root` named as a run names its temporaries: a holding folder left behind.
std::vector<std::wstring> RunFoldersLeft(const std::wstring& root) {
  std::vector<std::wstring> left;
  std::error_code ignored;
  for (auto& entry : std::filesystem::recursive_directory_iterator(root, ignored))
    if (entry.is_directory() && entry.path().filename().wstring().rfind(L"~vh", 0) == 0)
      left.push_back(entry.path().wstring());
  return left;
}

// The earlier installation of `tree` (see InstallEarlierTree) is there exactly as it was: its files,
// each with its earlier bytes and read-only bit (unless `readOnly` is false: none was), and nothing
// else (no journal, no temporary, no kept file, nothing of the new version).
void ExpectEarlierInstallation(const std::wstring& folder, const std::vector<std::wstring>& earlier,
                               bool readOnly = true) {
  EXPECT_EQ(RunFoldersLeft(folder), std::vector<std::wstring>());
  ASSERT_EQ(ListFiles(folder), earlier);
  for (const std::wstring& name : earlier) {
    SCOPED_TRACE(testing::Message() << "file " << std::string(name.begin(), name.end()));
    EXPECT_EQ(ReadBytes(folder + L"\\" + name), Text("earlier " + std::string(name.begin(), name.end())));
    EXPECT_EQ((GetFileAttributesW((folder + L"\\" + name).c_str()) & FILE_ATTRIBUTE_READONLY) != 0,
              readOnly);
  }
}

// What an installation run leaves after it succeeded: the archive's files whole, the person's
// files beside them, nothing kept for a rollback.
void ExpectNewInstallation(const std::wstring& tree, const std::wstring& folder, bool overEarlier) {
  std::vector<std::wstring> expected = ListFiles(tree);
  if (overEarlier) {
    expected.push_back(L"mine.txt");
    expected.push_back(expected.front().substr(0, expected.front().find(L'\\') + 1) + L"my notes.txt");
    std::sort(expected.begin(), expected.end());
  }
  EXPECT_EQ(RunFoldersLeft(folder), std::vector<std::wstring>());
  ASSERT_EQ(ListFiles(folder), expected);
  for (const std::wstring& name : ListFiles(tree))
    EXPECT_EQ(ReadBytes(folder + L"\\" + name), ReadBytes(tree + L"\\" + name))
        << std::string(name.begin(), name.end());
}

struct PayloadCase {
  const wchar_t* archive;
  std::wstring tree;
};
const PayloadCase kPayloads[] = {{L"payload.7z", kTree}, {L"blocks.7z", kBlocksTree}};

std::string Describe(const PayloadCase& payload, bool overEarlier) {
  return std::string(payload.archive, payload.archive + wcslen(payload.archive)) +
         (overEarlier ? " over an earlier installation" : " as a first installation");
}
}  // namespace

// A run that fails half-way (the volume fills up; the write of one file fails on one block and on
// many) is taken back whole: over an earlier installation every earlier file has its earlier bytes
// and nothing of the new version stays; a first installation leaves not even its folder.
TEST(Rollback, FailedRunLeavesTheFolderAsItWas) {
  struct Fault {
    const char* name;
    size_t bytesBeforeFull;  // as a fraction of the tree: divisor
  };
  const Fault faults[] = {{"volume full half-way", 2}, {"volume full at the first write", 0}};
  for (const PayloadCase& payload : kPayloads) {
    for (bool overEarlier : {true, false}) {
      for (const Fault& fault : faults) {
        SCOPED_TRACE(Describe(payload, overEarlier) + ", " + fault.name);
        ScratchFolder scratch;
        std::vector<std::wstring> earlier;
        const std::wstring folder =
            FolderForARun(scratch / L"Programs", overEarlier, payload.tree, earlier);
        std::string why;
        ASSERT_TRUE(rollback::Begin(folder, why)) << why;
        {
          FullDisk disk(fault.bytesBeforeFull ? TreeBytes(payload.tree) / fault.bytesBeforeFull : 0);
          EXPECT_EQ(Extract7zFileToDirectory(FixturePath(payload.archive), folder, {}),
                    kExtractFileFailed);
        }
        EXPECT_TRUE(rollback::RollBack());
        EXPECT_FALSE(rollback::Active());
        if (overEarlier)
          ExpectEarlierInstallation(folder, earlier);
        else
          EXPECT_FALSE(FileExists(scratch / L"Programs")) << "the folders the run made stay";
      }
    }
  }
}

// A run that fails after the unpacking completed (a later step of the installation) still puts
// back every replaced file, the files the run wrote beside the payload and the record of the
// earlier run; a success keeps nothing aside.
TEST(Rollback, RunEndsWithEverythingBackOrNothingKept) {
  for (const PayloadCase& payload : kPayloads) {
    for (bool succeeded : {false, true}) {
      SCOPED_TRACE(Describe(payload, true) + (succeeded ? ", committed" : ", rolled back"));
      ScratchFolder folder;
      const std::vector<std::wstring> earlier = InstallEarlierTree(payload.tree, folder.Path());
      std::string why;
      ASSERT_TRUE(rollback::Begin(folder.Path(), why)) << why;
      ASSERT_EQ(Extract7zFileToDirectory(FixturePath(payload.archive), folder.Path(), {}), kExtractOk);
      // A file written beside the payload's, and one written over in place.
      std::wstring temporary;
      UniqueFileHandle beside(rollback::CreateTemporary(folder / L"Uninstall.exe", nullptr, &temporary));
      ASSERT_TRUE(beside);
      beside.reset();
      ASSERT_TRUE(rollback::PutInPlace(folder / L"Uninstall.exe", temporary, nullptr));
      ASSERT_TRUE(rollback::BeforeOverwrite(folder / L"mine.txt"));
      WriteBytes(folder / L"mine.txt", Text("new"));
      if (succeeded) {
        EXPECT_TRUE(rollback::Commit(why)) << why;
        std::vector<std::wstring> expected = ListFiles(payload.tree);
        expected.push_back(L"Uninstall.exe");
        expected.push_back(L"mine.txt");
        expected.push_back(expected.front().substr(0, expected.front().find(L'\\') + 1) + L"my notes.txt");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ListFiles(folder.Path()), expected);
      } else {
        EXPECT_TRUE(rollback::RollBack());
        ExpectEarlierInstallation(folder.Path(), earlier);
      }
      EXPECT_FALSE(rollback::Active());
    }
  }
}

namespace {
// How many files directly in `folder` carry a run's temporary name: the earlier files kept beside
// themselves.
size_t KeptBeside(const std::wstring& folder) {
  const std::vector<std::wstring> names = ListFiles(folder);
  return std::count_if(names.begin(), names.end(), [](const std::wstring& name) {
    return name.rfind(L"~vh", 0) == 0 && name.find(L'\\') == std::wstring::npos;
  });
}

// Ends the upgrade of kBlocksTree's earlier installation in `folder` as a success or a failure, and
// checks what it leaves: the new installation whole, or the earlier one as it was.
void EndTheUpgrade(bool succeeded, const std::wstring& folder, const std::vector<std::wstring>& earlier) {
  std::string why;
  if (succeeded) {
    EXPECT_TRUE(rollback::Commit(why)) << why;
    ExpectNewInstallation(kBlocksTree, folder, true);
  } else {
    EXPECT_TRUE(rollback::RollBack());
    ExpectEarlierInstallation(folder, earlier);
  }
  EXPECT_FALSE(rollback::Active());
}
}  // namespace

// Over an earlier installation, the files a run replaces wait in their kept names until it ends.
// A folder of many (gamma) keeps them in one holding folder of the run, so that it holds no more
// names than before while its files are written anew; a folder of few (alpha) keeps them beside
// themselves. Either way the run ends with every earlier file back, or with none kept and no
// holding folder left; also with the folder given as a script may spell it (forward slashes), which
// the files moved aside through the handles the comparison opened must name as the system does.
TEST(Rollback, AFolderOfManyReplacedFilesKeepsThemInAHoldingFolderUntilTheRunEnds) {
  for (int c = 0; c < 4; ++c) {
    const bool slashes = c >= 2;
    const bool succeeded = c % 2 == 1;
    SCOPED_TRACE(std::string(succeeded ? "committed" : "rolled back") + (slashes ? ", spelled with /" : ""));
    ScratchFolder scratch;
    std::vector<std::wstring> earlier;
    const std::wstring folder = FolderForARun(scratch.Path(), true, kBlocksTree, earlier);
    std::wstring given = folder;
    if (slashes) std::replace(given.begin() + 3, given.end(), L'\\', L'/');
    std::string why;
    ASSERT_TRUE(rollback::Begin(given, why)) << why;
    ASSERT_EQ(Extract7zFileToDirectory(FixturePath(L"blocks.7z"), given, {}), kExtractOk);

    const std::vector<std::wstring> gammaNow = ListFiles(folder + L"\\gamma");
    const std::vector<std::wstring> gammaTree = ListFiles(kBlocksTree + L"\\gamma");
    ASSERT_GE(gammaTree.size(), 32u);
    const std::vector<std::wstring> holding = RunFoldersLeft(folder);
    ASSERT_EQ(holding.size(), 1u);
    EXPECT_EQ(std::filesystem::path(holding[0]).parent_path(), std::filesystem::path(folder) / L"gamma");
    // Made new and held by the run till it ends: not even its own rename through Windows moves it.
    EXPECT_FALSE(MoveFileExW(holding[0].c_str(), (holding[0] + L".moved").c_str(), 0));
    EXPECT_EQ(KeptBeside(folder + L"\\gamma"), 0u);
    EXPECT_EQ(ListFiles(holding[0]).size(), gammaTree.size());
    EXPECT_EQ(gammaNow.size(), 2 * gammaTree.size());
    EXPECT_EQ(KeptBeside(folder + L"\\alpha"), ListFiles(kBlocksTree + L"\\alpha").size());
    EndTheUpgrade(succeeded, folder, earlier);
  }
}

// The same version installed over itself, as a repair does: every file of a folder of many is found
// unchanged, so that none of the kept names chosen ahead in its holding folder is taken, and a
// folder of few, whose kept names are beside them, the same. The commit leaves no holding folder
// and no kept file, whole extractions as one of bare notes.
TEST(Rollback, TheSameVersionOverItselfLeavesNoHoldingFolder) {
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Varnholt";
  std::string why;
  {
    SCOPED_TRACE("a plan whose every replaced file is found unchanged");
    std::vector<std::wstring> earlier;
    FolderForARun(scratch.Path(), true, kBlocksTree, earlier);
    ASSERT_TRUE(rollback::Begin(folder, why)) << why;
    rollback::ExtractionPlan plan;
    for (const std::wstring& name : ListFiles(kBlocksTree))
      plan.replaced.push_back({folder + L"\\" + name, FILE_ATTRIBUTE_READONLY});
    plan.taken = [](const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; };
    ASSERT_TRUE(rollback::NoteExtraction(plan));
    ASSERT_EQ(RunFoldersLeft(folder).size(), 1u) << "gamma's holding folder, made ahead";
    EXPECT_TRUE(rollback::Commit(why)) << why;
    EXPECT_EQ(RunFoldersLeft(folder), std::vector<std::wstring>());
    EXPECT_EQ(ListFiles(folder), earlier);
  }
  for (const char* run : {"an upgrade over it", "the same version over that"}) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(rollback::Begin(folder, why)) << why;
    ASSERT_EQ(Extract7zFileToDirectory(FixturePath(L"blocks.7z"), folder, {}), kExtractOk);
    EXPECT_TRUE(rollback::Commit(why)) << why;
    EXPECT_FALSE(rollback::Active());
  }
  EXPECT_EQ(RunFoldersLeft(folder), std::vector<std::wstring>());
}

// A payload file written anew over a second name of an outside file (hard link), beside its file
// (alpha) and in a holding folder (gamma), writable or read-only: the run moves that name aside as
// any earlier file and writes its own. Committed, the kept name goes and nothing of the run stays;
// taken back, the name is back at its place. Either way the outside file keeps its bytes and its
// read-only bit.
TEST(Rollback, APayloadFileOverASecondNameLeavesItsOtherNameWhole) {
  for (const wchar_t* name : {L"alpha\\part01.txt", L"gamma\\part01.txt"}) {
    for (const bool readOnly : {false, true}) {
      for (const bool succeeded : {true, false}) {
        SCOPED_TRACE(std::string(name[0] == L'a' ? "beside its file" : "in a holding folder") +
                     (readOnly ? ", read-only" : ", writable") + (succeeded ? ", committed" : ", rolled back"));
        ScratchFolder scratch;
        std::vector<std::wstring> earlier;
        const std::wstring folder = FolderForARun(scratch.Path(), true, kBlocksTree, earlier);
        const std::wstring outside = scratch / L"outside.txt";
        WriteBytes(outside, Text("outside"));
        if (readOnly) ASSERT_TRUE(SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_READONLY));
        const std::wstring second = folder + L"\\" + name;
        ASSERT_TRUE(SetFileAttributesW(second.c_str(), FILE_ATTRIBUTE_NORMAL));
        ASSERT_TRUE(DeleteFileW(second.c_str()));
        ASSERT_TRUE(CreateHardLinkW(second.c_str(), outside.c_str(), nullptr));
        std::string why;
        ASSERT_TRUE(rollback::Begin(folder, why)) << why;
        ASSERT_EQ(Extract7zFileToDirectory(FixturePath(L"blocks.7z"), folder, {}), kExtractOk);
        EXPECT_EQ(ReadBytes(second), ReadBytes(kBlocksTree + L"\\" + name));
        if (succeeded) {
          EXPECT_TRUE(rollback::Commit(why)) << why;
          ExpectNewInstallation(kBlocksTree, folder, true);
        } else {
          EXPECT_TRUE(rollback::RollBack());
          EXPECT_EQ(RunFoldersLeft(folder), std::vector<std::wstring>());
          EXPECT_EQ(ListFiles(folder), earlier);
          EXPECT_EQ(ReadBytes(second), Text("outside")) << "the second name, back at its place";
        }
        EXPECT_EQ(ReadBytes(outside), Text("outside"));
        EXPECT_EQ(readOnly, (GetFileAttributesW(outside.c_str()) & FILE_ATTRIBUTE_READONLY) != 0);
        SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_NORMAL);
      }
    }
  }
}

namespace {
// Every file below `root` (links followed, as a person opening the folder sees it) with its bytes.
std::map<std::wstring, std::vector<unsigned char>> BytesUnder(const std::wstring& root) {
  std::map<std::wstring, std::vector<unsigned char>> files;
  for (const std::wstring& name : ListFiles(root)) files[name] = ReadBytes(root + L"\\" + name);
  return files;
}

// The person's folder `outside`, holding the names the earlier installation has below `linked`
// in `folder`, each with bytes of its own; then `linked` makes way for a link to it.
std::unique_ptr<FolderLink> LinkOutInPlaceOf(const std::wstring& folder, const std::wstring& linked,
                                             const std::wstring& outside,
                                             const std::vector<std::wstring>& earlier) {
  CreateDirectoryW(outside.c_str(), nullptr);
  for (const std::wstring& name : earlier) {
    if (name.compare(0, linked.size() + 1, linked + L"\\") != 0) continue;
    const std::wstring rest = name.substr(linked.size() + 1);
    for (size_t at = rest.find(L'\\'); at != std::wstring::npos; at = rest.find(L'\\', at + 1))
      CreateDirectoryW((outside + L"\\" + rest.substr(0, at)).c_str(), nullptr);
    WriteBytes(outside + L"\\" + rest, Text("the person's " + std::string(rest.begin(), rest.end())));
    SetFileAttributesW((folder + L"\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder + L"\\" + linked, ignored);
  return std::make_unique<FolderLink>(folder + L"\\" + linked, outside);
}
}  // namespace

// A link the person put where the payload has a folder (a subfolder of the installation replaced by
// a link to a folder outside holding files of the same names, deeper down, or where the archive has
// an empty folder) is never written through: the extraction refuses before it writes anything, in
// an installation run (then taken back) and outside one. The folder outside keeps every file byte
// for byte and gets no temporary or kept file, the link stays, and the installation is as it was.
TEST(Rollback, ALinkWhereThePayloadHasAFolderIsNeverWrittenThrough) {
  struct Case {
    const char* name;
    const wchar_t* archive;
    const std::wstring* tree;
    const wchar_t* linked;  // below the installation's folder
  };
  const Case cases[] = {
      {"a folder of files", L"payload.7z", &kTree, L"bin"},
      {"a folder two down", L"payload.7z", &kTree, L"a\\b"},
      {"a folder the archive holds empty", L"payload.7z", &kTree, L"emptydir"},
      {"a folder of a payload of many blocks", L"blocks.7z", &kBlocksTree, L"gamma"},
  };
  for (const Case& c : cases) {
    for (bool inRun : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (inRun ? ", in an installation run" : ", outside a run"));
      ScratchFolder scratch;
      std::vector<std::wstring> earlier;
      const std::wstring folder = FolderForARun(scratch / L"Programs", true, *c.tree, earlier);
      const std::wstring outside = scratch / L"outside";
      const std::unique_ptr<FolderLink> link = LinkOutInPlaceOf(folder, c.linked, outside, earlier);
      ASSERT_TRUE(link->Made());
      const auto outsideBefore = BytesUnder(outside);
      const auto folderBefore = BytesUnder(folder);
      ASSERT_FALSE(folderBefore.empty());
      std::string why;
      if (inRun) {
        ASSERT_TRUE(rollback::Begin(folder, why)) << why;
      }
      EXPECT_EQ(Extract7zFileToDirectory(FixturePath(c.archive), folder, {}), kExtractFileFailed);
      if (inRun) {
        EXPECT_TRUE(rollback::RollBack());
      }
      EXPECT_FALSE(rollback::Active());
      EXPECT_EQ(BytesUnder(outside), outsideBefore);
      EXPECT_EQ(BytesUnder(folder), folderBefore);
      EXPECT_TRUE(link->Made());
      EXPECT_EQ(RunFoldersLeft(folder), std::vector<std::wstring>());
    }
  }
}

namespace {

// The person's own folder of `folder`'s name at `place`, swapped in for the folder it names: the
// folder moves aside to "<name>.was" (on the host, as a program there would, past any hold) and a
// link to `place` takes its name. Null when the link could not be made.
std::unique_ptr<FolderLink> SwapForLinkTo(const std::wstring& folder, const std::wstring& place) {
  if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES &&
      !HostRename(folder, folder + L".was"))
    return nullptr;
  auto link = std::make_unique<FolderLink>(folder, place);
  if (!link->Made()) return nullptr;
  return link;
}

// Another vendor's folder at `place`: a program of theirs and a file of the payload's name.
void MakeVendorsFolder(const std::wstring& place) {
  CreateDirectoryW(place.c_str(), nullptr);
  WriteBytes(place + L"\\Uninstall.exe", Text("the vendor's uninstaller"));
  WriteBytes(place + L"\\readme.txt", Text("the vendor's readme"));
}

// An earlier installation in `scratch`: the folder "Varnholt" with a folder "bin" holding `name`
// (`bytes`), and another vendor's folder "Vendor" beside it (MakeVendorsFolder).
struct EarlierBesideAVendor {
  std::wstring folder, bin, vendor;
};
EarlierBesideAVendor MakeEarlierBesideAVendor(const ScratchFolder& scratch,
                                              const std::wstring& name, const char* bytes) {
  EarlierBesideAVendor made{scratch / L"Varnholt", scratch / L"Varnholt\\bin", scratch / L"Vendor"};
  EXPECT_TRUE(CreateDirectoryW(made.folder.c_str(), nullptr));
  EXPECT_TRUE(CreateDirectoryW(made.bin.c_str(), nullptr));
  WriteBytes(made.bin + L"\\" + name, Text(bytes));
  MakeVendorsFolder(made.vendor);
  return made;
}

// Begins a run in `folder` that writes into `inside` once (a temporary beside a tool), so that the
// run holds that folder, and each one on its way, from then on.
void BeginHoldingThroughAWrite(const std::wstring& folder, const std::wstring& inside) {
  std::string why;
  ASSERT_TRUE(rollback::Begin(folder, why, FinalFolderPath(folder))) << why;
  std::wstring temporary;
  UniqueFileHandle first(rollback::CreateTemporary(inside + L"\\tool.exe", nullptr, &temporary));
  ASSERT_TRUE(first);
}

}  // namespace

// The folder judged fit to install into, or a folder above it, replaced by a link to another
// vendor's folder once judged and before the run begins: the run does not begin, and says where the
// folder lies now and where it was judged to lie. Nothing is written there: the vendor's folder
// keeps every byte and gets no marker, journal or folder of the run. Unswapped, the same judgement
// begins the run.
TEST(Rollback, AFolderSwappedOnceJudgedIsNeverBegunIn) {
  struct Case {
    const char* name;
    bool folderThere;      // an earlier installation is there; else the run makes the folder
    const wchar_t* swapped;  // relative to the scratch folder; nullptr: nothing swapped
  };
  const Case cases[] = {
      {"nothing swapped", true, nullptr},
      {"the folder itself", true, L"Programs\\Varnholt"},
      {"the folder above it", true, L"Programs"},
      {"the folder above one still to be made", false, L"Programs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    std::vector<std::wstring> earlier;
    CreateDirectoryW((scratch / L"Programs").c_str(), nullptr);
    const std::wstring folder = FolderForARun(scratch / L"Programs", c.folderThere, kTree, earlier);
    const std::wstring judged = FinalFolderPath(folder);
    ASSERT_FALSE(judged.empty());
    // The vendor's folder the link leads to: for a folder above, one holding a "Varnholt" of theirs.
    const std::wstring vendor = scratch / L"Vendor";
    CreateDirectoryW(vendor.c_str(), nullptr);
    const bool itself = c.swapped && std::wstring(c.swapped) == L"Programs\\Varnholt";
    MakeVendorsFolder(itself ? vendor : vendor + L"\\Varnholt");
    const auto vendorBefore = TreeOf(vendor);
    std::unique_ptr<FolderLink> link;
    if (c.swapped) {
      link = SwapForLinkTo(scratch / c.swapped, vendor);
      ASSERT_TRUE(link) << "the swap could not be made";
    }

    std::string why;
    const bool begun = rollback::Begin(folder, why, judged);
    if (!c.swapped) {
      EXPECT_TRUE(begun) << why;
      EXPECT_TRUE(rollback::RollBack());
      continue;
    }
    EXPECT_FALSE(begun);
    EXPECT_FALSE(rollback::Active());
    EXPECT_NE(why.find("not at " + WideToUtf8(judged)), std::string::npos) << why;
    EXPECT_NE(why.find("nothing is written there"), std::string::npos) << why;
    EXPECT_EQ(TreeOf(vendor), vendorBefore);
    EXPECT_FALSE(FileExists(rollback::JournalPathOf(folder)));
    if (c.folderThere) EXPECT_EQ(ListFiles(scratch / c.swapped + L".was").empty(), false);
  }
}

// Once the run holds its folder, the folder (or a folder above it) replaced by a link to another
// vendor's folder on the host, past the hold: none of the run's writes lands there. A fresh file
// of the payload, a temporary (as the record, the uninstall script and a resource the script
// extracts are written), a folder the script makes and a file the script copies in are each
// refused before their first byte (what was made there is deleted through its own handle); the
// run is stopped with the reason in the log, and its rollback takes back nothing through the link.
// Under Windows the hold itself refuses the swap: the run's own rename of its held folder shows it.
TEST(Rollback, WhatTheRunWritesOnceItsFolderIsSwappedLandsNowhereElse) {
  if (!CKZBaseLog::GetInstance().GetLogger()) CKZBaseLog::GetInstance().InitLogger(WideToUtf8(PlainLogPath()));
  struct Case {
    const char* name;
    bool above;  // the folder above the product folder is swapped, not the folder itself
    std::function<bool(const std::wstring& folder, const std::wstring& scratch)> write;
  };
  const Case cases[] = {
      {"the payload, the folder swapped", false,
       [](const std::wstring& folder, const std::wstring&) {
         return Extract7zFileToDirectory(FixturePath(L"payload.7z"), folder, {}) == 0;
       }},
      {"the payload, the folder above swapped", true,
       [](const std::wstring& folder, const std::wstring&) {
         return Extract7zFileToDirectory(FixturePath(L"payload.7z"), folder, {}) == 0;
       }},
      {"a temporary put in place", false,
       [](const std::wstring& folder, const std::wstring&) {
         std::wstring temporary;
         UniqueFileHandle file(rollback::CreateTemporary(folder + L"\\uninstall.luac", nullptr, &temporary));
         return static_cast<bool>(file);
       }},
      {"a folder of the script's", false,
       [](const std::wstring& folder, const std::wstring&) {
         return rollback::CreateFolders(folder + L"\\Tools\\Agent");
       }},
      {"a file the script copies in", true,
       [](const std::wstring& folder, const std::wstring& scratch) {
         WriteBytes(scratch + L"\\source.txt", Text("the script's"));
         return rollback::CopyFileNoted(scratch + L"\\source.txt", folder + L"\\readme.txt");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    std::vector<std::wstring> earlier;
    CreateDirectoryW((scratch / L"Programs").c_str(), nullptr);
    const std::wstring folder = FolderForARun(scratch / L"Programs", true, kTree, earlier);
    const std::wstring vendor = scratch / L"Vendor";
    CreateDirectoryW(vendor.c_str(), nullptr);
    MakeVendorsFolder(c.above ? vendor + L"\\Varnholt" : vendor);
    const auto vendorBefore = TreeOf(vendor);

    std::string why;
    ASSERT_TRUE(rollback::Begin(folder, why, FinalFolderPath(folder))) << why;
    // Held: no rename of the folder through Windows, not even the run's own.
    EXPECT_FALSE(MoveFileExW(folder.c_str(), (folder + L".moved").c_str(), 0));
    const std::wstring swapped = c.above ? scratch / L"Programs" : folder;
    const std::unique_ptr<FolderLink> link = SwapForLinkTo(swapped, vendor);
    ASSERT_TRUE(link) << "the swap could not be made";

    const size_t logBefore = ReadBytes(TodaysLogPath()).size();
    EXPECT_FALSE(c.write(folder, scratch.Path()));
    EXPECT_EQ(TreeOf(vendor), vendorBefore);
    EXPECT_TRUE(rollback::Stopped(&why));
    EXPECT_NE(why.find("outside the install folder's place"), std::string::npos) << why;
    const std::vector<unsigned char> log = ReadBytes(TodaysLogPath());
    const std::string logged(log.begin() + std::min(logBefore, log.size()), log.end());
    EXPECT_NE(logged.find("nothing is written there, and the run is stopped"), std::string::npos)
        << logged;
    EXPECT_FALSE(rollback::Commit(why));
    EXPECT_FALSE(rollback::Active());
    EXPECT_EQ(TreeOf(vendor), vendorBefore);
  }
}

// A folder of the earlier installation that the run has written into, swapped on the host for a
// link to another vendor's folder while the run holds it: the payload's files for that folder are
// made through the run's hold on it, so they land in the held folder (moved aside), never where
// the link leads; nothing of the vendor's folder changes, through the rollback neither.
TEST(Rollback, AFileExtractedIntoAnEarlierFolderSwappedOnceHeldLandsInTheHeldFolder) {
  ScratchFolder scratch;
  const EarlierBesideAVendor earlier =
      MakeEarlierBesideAVendor(scratch, L"notes.txt", "the person's notes");
  const std::wstring &folder = earlier.folder, &bin = earlier.bin, &vendor = earlier.vendor;
  const auto vendorBefore = TreeOf(vendor);

  ASSERT_NO_FATAL_FAILURE(BeginHoldingThroughAWrite(folder, bin));
  std::string why;
  // Swapped once the extraction is under way (a link there before it begins refuses it whole).
  std::unique_ptr<FolderLink> link;
  ExtractCallbacks callbacks;
  callbacks.onFile = [&](const std::wstring&) {
    if (!link) link = SwapForLinkTo(bin, vendor);
  };
  EXPECT_EQ(Extract7zFileToDirectory(FixturePath(L"payload.7z"), folder, callbacks), 0);
  ASSERT_TRUE(link) << "the swap could not be made";
  EXPECT_FALSE(rollback::Stopped(&why)) << why;
  EXPECT_EQ(TreeOf(vendor), vendorBefore);
  for (const wchar_t* name : {L"tool.exe", L"data.bin"}) {
    SCOPED_TRACE(WideToUtf8(name));
    EXPECT_EQ(ReadBytes(bin + L".was\\" + name), ReadBytes(kTree + L"\\bin\\" + name));
  }
  EXPECT_EQ(ReadBytes(bin + L".was\\notes.txt"), Text("the person's notes"));
  EXPECT_TRUE(rollback::RollBack());
  EXPECT_EQ(TreeOf(vendor), vendorBefore);
}

// A folder of an earlier installation that the run holds, swapped on the host for a link to
// another vendor's folder holding files of the same names: what the run opens there (an upgrade's
// comparison) and deletes there (a file it made, whose handle is closed) goes through its hold, to
// the held folder's file or to nothing, never to the vendor's; a link at the name is refused.
TEST(Rollback, WhatTheRunOpensAndDeletesInAnEarlierFolderGoesThroughItsHold) {
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "swapped once held" : "as it stands");
    ScratchFolder scratch;
    const EarlierBesideAVendor earlier =
        MakeEarlierBesideAVendor(scratch, L"readme.txt", "the earlier readme");
    const std::wstring &folder = earlier.folder, &bin = earlier.bin, &vendor = earlier.vendor;
    WriteBytes(vendor + L"\\made.txt", Text("the vendor's"));
    FileLink linked(bin + L"\\linked.txt", vendor + L"\\readme.txt");
    ASSERT_TRUE(linked.Made());
    const auto vendorBefore = TreeOf(vendor);

    std::string why;
    ASSERT_TRUE(rollback::Begin(folder, why, FinalFolderPath(folder))) << why;
    UniqueFileHandle made(rollback::CreateNewAtPlace(bin + L"\\made.txt", GENERIC_WRITE | DELETE,
                                                     FILE_SHARE_READ));
    ASSERT_TRUE(made) << GetLastError();
    made.reset();
    std::unique_ptr<FolderLink> link;
    if (swapped) {
      link = SwapForLinkTo(bin, vendor);
      ASSERT_TRUE(link) << "the swap could not be made";
    }
    const std::wstring held = swapped ? bin + L".was" : bin;

    UniqueFileHandle opened;
    ASSERT_TRUE(
        rollback::OpenAtPlace(bin + L"\\readme.txt", GENERIC_READ, FILE_SHARE_READ, &opened));
    if (opened) {
      char bytes[64];
      DWORD read = 0;
      ASSERT_TRUE(ReadFile(opened.get(), bytes, sizeof bytes, &read, nullptr));
      EXPECT_EQ(std::string(bytes, read), "the earlier readme");
      opened.reset();
    } else {
      // Wine reads the entry's place through the link now at the folder's name: refused.
      EXPECT_TRUE(swapped);
      EXPECT_EQ(GetLastError(), kzbase::kNotTheFileItself);
    }
    ASSERT_TRUE(
        rollback::OpenAtPlace(bin + L"\\linked.txt", GENERIC_READ, FILE_SHARE_READ, &opened));
    EXPECT_FALSE(opened);
    EXPECT_EQ(GetLastError(), kzbase::kNotTheFileItself);

    const bool deleted = rollback::DeleteAtPlace(bin + L"\\made.txt");
    EXPECT_TRUE(deleted || swapped);
    EXPECT_NE(FileExists(held + L"\\made.txt"), deleted);
    EXPECT_EQ(TreeOf(vendor), vendorBefore);
    EXPECT_EQ(ReadBytes(held + L"\\readme.txt"), Text("the earlier readme"));
    EXPECT_TRUE(rollback::RollBack());
    EXPECT_EQ(TreeOf(vendor), vendorBefore);
  }
}

// A folder of an earlier installation that the run holds, swapped on the host for a link to another
// vendor's folder holding a folder and a file of the same names: a script's copy or move of a file
// in a folder below it, or its copy of that folder, takes nothing out of the vendor's folder, and a
// move into it puts nothing there, through the rollback neither. Unswapped, each step is made.
TEST(Rollback, AScriptsCopyOrMoveBelowAnEarlierFolderSwappedOnceHeldLeavesWhereTheLinkLeads) {
  struct Case {
    const char* name;
    std::function<bool(const std::wstring& folder, const std::wstring& sub)> step;
    std::wstring made;  // where the step puts what it copies or moves, below the product folder
  };
  const Case cases[] = {
      {"a file copied out",
       [](const std::wstring& folder, const std::wstring& sub) {
         return rollback::CopyFileNoted(sub + L"\\readme.txt", folder + L"\\copied.txt");
       },
       L"copied.txt"},
      {"its folder copied out",
       [](const std::wstring& folder, const std::wstring& sub) {
         return rollback::CopyFolderNoted(sub, folder + L"\\copied");
       },
       L"copied\\readme.txt"},
      {"a file moved out",
       [](const std::wstring& folder, const std::wstring& sub) {
         return rollback::MoveFileNoted(sub + L"\\readme.txt", folder + L"\\moved.txt");
       },
       L"moved.txt"},
      {"a file moved in",
       [](const std::wstring& folder, const std::wstring& sub) {
         return rollback::MoveFileNoted(folder + L"\\top.txt", sub + L"\\top.txt");
       },
       L"bin\\sub\\top.txt"},
  };
  for (const Case& c : cases) {
    for (const bool swapped : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (swapped ? ", swapped once held" : ", as it stands"));
      ScratchFolder scratch;
      const EarlierBesideAVendor earlier =
          MakeEarlierBesideAVendor(scratch, L"notes.txt", "the person's notes");
      const std::wstring &folder = earlier.folder, &bin = earlier.bin, &vendor = earlier.vendor;
      const std::wstring sub = bin + L"\\sub";
      ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
      WriteBytes(sub + L"\\readme.txt", Text("the earlier readme"));
      WriteBytes(folder + L"\\top.txt", Text("the earlier top"));
      ASSERT_TRUE(CreateDirectoryW((vendor + L"\\sub").c_str(), nullptr));
      WriteBytes(vendor + L"\\sub\\readme.txt", Text("the vendor's secret"));
      const auto vendorBefore = TreeOf(vendor);

      ASSERT_NO_FATAL_FAILURE(BeginHoldingThroughAWrite(folder, sub));
      std::unique_ptr<FolderLink> link;
      if (swapped) {
        link = SwapForLinkTo(bin, vendor);
        ASSERT_TRUE(link) << "the swap could not be made";
      }
      EXPECT_EQ(c.step(folder, sub), !swapped);
      if (swapped) {
        EXPECT_EQ(GetLastError(), kzbase::kNotTheFileItself);
        EXPECT_FALSE(FileExists(folder + L"\\" + c.made)) << "made through the link";
        EXPECT_EQ(ReadBytes(bin + L".was\\sub\\readme.txt"), Text("the earlier readme"));
      } else {
        EXPECT_TRUE(FileExists(folder + L"\\" + c.made));
      }
      EXPECT_EQ(TreeOf(vendor), vendorBefore);
      rollback::RollBack();
      EXPECT_EQ(TreeOf(vendor), vendorBefore);
      if (!swapped) {
        EXPECT_FALSE(FileExists(folder + L"\\" + c.made));
        EXPECT_EQ(ReadBytes(sub + L"\\readme.txt"), Text("the earlier readme"));
        EXPECT_EQ(ReadBytes(folder + L"\\top.txt"), Text("the earlier top"));
      }
    }
  }
}

// A link to a file of the person's where the payload has a file: under Wine it can be neither
// moved nor deleted as itself (either would take the file it leads to), so the extraction refuses
// to replace it, in an installation run (then taken back) and outside one. The file it leads to
// keeps its bytes and its place, and the link stays.
TEST(Rollback, ALinkWhereThePayloadHasAFileLeavesWhatItLeadsTo) {
  for (bool inRun : {true, false}) {
    SCOPED_TRACE(inRun ? "in an installation run" : "outside a run");
    ScratchFolder scratch;
    std::vector<std::wstring> earlier;
    const std::wstring folder = FolderForARun(scratch / L"Programs", true, kTree, earlier);
    const std::wstring mine = scratch / L"mydoc.txt";
    WriteBytes(mine, Text("my document"));
    const std::wstring readme = folder + L"\\readme.txt";
    SetFileAttributesW(readme.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(DeleteFileW(readme.c_str()));
    FileLink link(readme, mine);
    ASSERT_TRUE(link.Made());
    std::string why;
    if (inRun) {
      ASSERT_TRUE(rollback::Begin(folder, why)) << why;
    }
    Recorder recorder;
    EXPECT_EQ(Extract7zFileToDirectory(FixturePath(L"payload.7z"), folder, recorder.Callbacks()),
              kExtractFileFailed);
    ASSERT_EQ(recorder.errors.size(), 1u);
    // 681: the creation stopped at a symbolic link.
    EXPECT_EQ(recorder.errors[0], std::make_pair(readme, static_cast<DWORD>(681)));
    if (inRun) {
      EXPECT_TRUE(rollback::RollBack());
    }
    EXPECT_FALSE(rollback::Active());
    EXPECT_EQ(ReadBytes(mine), Text("my document"));
    EXPECT_EQ(ReadBytes(readme), Text("my document"));
    EXPECT_TRUE(link.Made());
    for (const std::wstring& name : ListFiles(folder))
      EXPECT_EQ(name.find(L"~vh"), std::wstring::npos) << std::string(name.begin(), name.end());
    if (inRun) {
      for (const std::wstring& name : earlier) {
        if (name == L"readme.txt") continue;
        EXPECT_EQ(ReadBytes(folder + L"\\" + name), Text("earlier " + std::string(name.begin(), name.end())));
      }
    }
  }
}

// A folder so deep that the names kept in a holding folder in it pass the length a path may have
// (though its files' paths and names kept beside them do not): the move through the comparison's
// handle refuses them, and the file is moved by its name (which Wine takes), or else kept beside
// itself (Windows). Either way every earlier file is kept, and the run ends with every earlier
// file back, or none kept and no holding folder left.
TEST(Rollback, AnUpgradeOfAFolderNearThePathLimitKeepsEveryEarlierFile) {
  for (bool succeeded : {false, true}) {
    SCOPED_TRACE(succeeded ? "committed" : "rolled back");
    ScratchFolder scratch;
    // The product folder 237 characters long: "gamma\~vh<n>.tmp\~vh<m>.tmp" in it passes 259,
    // while its longest file ("beta\inner\part00.txt") and "gamma\~vh<m>.tmp" stay within.
    const size_t padding = 237 - scratch.Path().size() - 1 - wcslen(L"\\Varnholt");
    ASSERT_LT(padding, 200u);
    const std::wstring parent = scratch.Path() + L"\\" + std::wstring(padding, L'p');
    ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr));
    std::vector<std::wstring> earlier;
    const std::wstring folder = FolderForARun(parent, true, kBlocksTree, earlier);
    ASSERT_EQ(folder.size(), 237u);
    std::string why;
    ASSERT_TRUE(rollback::Begin(folder, why)) << why;
    ASSERT_EQ(Extract7zFileToDirectory(FixturePath(L"blocks.7z"), folder, {}), kExtractOk);
    const size_t gammaFiles = ListFiles(kBlocksTree + L"\\gamma").size();
    EXPECT_EQ(ListFiles(folder + L"\\gamma").size(), 2 * gammaFiles);
    EndTheUpgrade(succeeded, folder, earlier);
  }
}

// Over an earlier installation whose files may be written, the run moves the files it replaces to
// their kept names ahead of their turn. A run that stops at a file in use, many files rewritten
// ahead of it, is rolled back to the earlier installation whole; one that skips the file succeeds
// with every other file new and no kept file left.
TEST(Rollback, AnUpgradeEndingAtAFileInUseTakesBackWhatItRewroteAhead) {
  const std::vector<std::wstring> order = BlocksOrder();
  const size_t locked = 37;
  ASSERT_GT(order.size(), locked + 10);
  for (ExtractErrorAction answer : {ExtractErrorAction::Stop, ExtractErrorAction::Skip}) {
    const bool stop = answer == ExtractErrorAction::Stop;
    SCOPED_TRACE(stop ? "stopped at the file in use" : "the file in use skipped");
    ScratchFolder scratch;
    std::vector<std::wstring> earlier;
    const std::wstring folder = FolderForARun(scratch.Path(), true, kBlocksTree, earlier);
    for (const std::wstring& name : earlier)
      SetFileAttributesW((folder + L"\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
    const std::wstring target = folder + L"\\" + order[locked];
    UniqueFileHandle lock(CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(lock);
    std::string why;
    ASSERT_TRUE(rollback::Begin(folder, why)) << why;
    Recorder recorder;
    recorder.answers = {answer};
    int result = -1;
    {
      // Writers slower than the helpers that rewrite ahead: many files after the one in use are
      // rewritten by the time the loop reaches it.
      WriteFault slow(L"", 5);
      result = Extract7zFileToDirectory(FixturePath(L"blocks.7z"), folder, recorder.Callbacks());
    }
    lock.reset();
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0].first, target);
    if (stop) {
      EXPECT_EQ(result, kExtractFileFailed);
      EXPECT_TRUE(rollback::RollBack());
      ExpectEarlierInstallation(folder, earlier, false);
    } else {
      EXPECT_EQ(result, kExtractOk);
      EXPECT_TRUE(rollback::Commit(why)) << why;
      ASSERT_EQ(ListFiles(folder), earlier) << "a kept file or temporary stays";
      for (const std::wstring& name : order) {
        SCOPED_TRACE(testing::Message() << "file " << std::string(name.begin(), name.end()));
        EXPECT_EQ(ReadBytes(folder + L"\\" + name),
                  name == order[locked] ? Text("earlier " + std::string(name.begin(), name.end()))
                                        : ReadBytes(kBlocksTree + L"\\" + name));
      }
    }
    EXPECT_FALSE(rollback::Active());
  }
}

namespace {
std::wstring RollbackChildPath() { return HostPath(VARNHOLT_ROLLBACK_CHILD); }

// Runs the child over `folder` until it ends: by itself (`how` "end" or "cut", see the child), or by
// TerminateProcess from here once it has written `files` files (`how` "kill"). Returns its exit code.
DWORD RunChildUntilItEnds(const wchar_t* archive, const std::wstring& folder, size_t files,
                          const std::wstring& how) {
  const bool killFromHere = how == L"kill";
  const std::wstring eventName = L"VarnholtRollbackChild" + std::to_wstring(GetCurrentProcessId());
  UniqueKernelHandle written(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
  const std::wstring command = L"\"" + RollbackChildPath() + L"\" \"" + FixturePath(archive) +
                               L"\" \"" + folder + L"\" " + std::to_wstring(files) + L" " +
                               (killFromHere ? eventName : how);
  DWORD pid = 0;
  UniqueKernelHandle child = StartProcess(command, &pid, false);
  if (!child) return static_cast<DWORD>(-1);
  // The waits leave the judging to the case's own time limit: a child that takes a second alone once
  // needed more than a minute on a machine at a load of 30. A child that outlives them is ended, so
  // that it holds nothing the next step needs, and its code tells (259, still running).
  constexpr DWORD kChildMs = 200000;
  if (killFromHere) {
    HANDLE waits[] = {written.get(), child.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, kChildMs) == WAIT_OBJECT_0)
      TerminateProcess(child.get(), 9);
  }
  if (WaitForSingleObject(child.get(), kChildMs) != WAIT_OBJECT_0) {
    TerminateProcess(child.get(), STILL_ACTIVE);
    WaitForSingleObject(child.get(), 5000);
    return STILL_ACTIVE;
  }
  DWORD code = 0;
  GetExitCodeProcess(child.get(), &code);
  return code;
}
}  // namespace

// A run that ends without any clean-up (the process ends abruptly after some files, or another
// process ends it while its writers are busy) leaves temporaries, files created ahead of their
// bytes and half-replaced ones: the next run (or the uninstaller, through Recover) first puts the
// folder back as it was before, and then installs whole. A power cut may keep any rename or new
// file of the run and lose whatever of the journal was not yet on the disk: the cut run is given the
// journal as of its last flush, and is put back all the same.
// One case a way of ending and a folder, so that each stays well within its time on a busy machine.
struct EndedRun {
  size_t files;
  const wchar_t* how;  // see RunChildUntilItEnds
};
// Named in CTest's list by what it does, not by its bytes (a pointer among them).
void PrintTo(const EndedRun& run, std::ostream* os) {
  *os << std::string(run.how, run.how + wcslen(run.how)) << " after " << run.files << " files";
}

class KilledRun : public testing::TestWithParam<std::tuple<bool, EndedRun>> {};

TEST_P(KilledRun, IsFinishedByTheNextOne) {
  const bool overEarlier = std::get<0>(GetParam());
  const EndedRun c = std::get<1>(GetParam());
  ScratchFolder scratch;
  std::vector<std::wstring> earlier;
  const std::wstring folder = FolderForARun(scratch.Path(), overEarlier, kBlocksTree, earlier);
  EXPECT_EQ(RunChildUntilItEnds(L"blocks.7z", folder, c.files, c.how), 9u);
  const std::wstring journal = rollback::JournalPathOf(folder);
  ASSERT_TRUE(FileExists(journal));
  if (std::wstring(c.how) == L"cut") WriteBytes(journal, ReadBytes(folder + L".durable"));

  std::string why;
  ASSERT_TRUE(rollback::Recover(folder, why)) << why;
  if (overEarlier)
    ExpectEarlierInstallation(folder, earlier);
  else
    EXPECT_FALSE(FileExists(folder)) << "what the ended run made stays";

  // The next installation, begun over what the ended one left.
  EXPECT_EQ(RunChildUntilItEnds(L"blocks.7z", folder, 0, L"end"), 0u);
  ExpectNewInstallation(kBlocksTree, folder, overEarlier);
}

INSTANTIATE_TEST_SUITE_P(
    Rollback, KilledRun,
    testing::Combine(testing::Bool(),
                     testing::Values(EndedRun{1, L"end"}, EndedRun{30, L"end"}, EndedRun{70, L"end"},
                                     EndedRun{20, L"kill"}, EndedRun{1, L"cut"}, EndedRun{30, L"cut"},
                                     EndedRun{70, L"cut"})),
    [](const testing::TestParamInfo<std::tuple<bool, EndedRun>>& info) {
      const EndedRun& c = std::get<1>(info.param);
      return std::string(std::get<0>(info.param) ? "over_an_earlier_installation" : "first_installation") +
             "_" + std::string(c.how, c.how + wcslen(c.how)) + "_after_" + std::to_string(c.files) + "_files";
    });

// A process ended while the kept files of its committed run go (Task Manager, a power cut) leaves
// the committed journal and some kept files: the next run finishes it forward, so that they and the journal go and the new
// installation stays whole.
TEST(Rollback, AKillWhileACommittedRunsKeptFilesGoIsFinishedForward) {
  ScratchFolder scratch;
  std::vector<std::wstring> earlier;
  const std::wstring folder = FolderForARun(scratch.Path(), true, kBlocksTree, earlier);
  EXPECT_EQ(RunChildUntilItEnds(L"blocks.7z", folder, 0, L"committed"), 9u);
  const std::wstring journal = rollback::JournalPathOf(folder);
  ASSERT_TRUE(FileExists(journal));
  const std::vector<std::wstring> left = ListFiles(folder);
  EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const std::wstring& name) {
    return name.find(L"~vh") != std::wstring::npos && name.find(rollback::kRunMarkerName) == std::wstring::npos;
  })) << "no kept file was left to finish";

  std::string why;
  rollback::Recovery recovery;
  ASSERT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
  EXPECT_EQ(recovery.result, rollback::Recovery::Result::kFinished);
  EXPECT_FALSE(FileExists(journal));
  ExpectNewInstallation(kBlocksTree, folder, true);
}

// A rollback that starts while the extraction's threads create and write files lets no change of
// the run start and waits for those in flight: below one of the extraction's callbacks (a script
// error ends the process with a rollback before the stack unwinds) and from another thread. The
// folder is then as it was, with no journal and no temporary, the extraction (going on here, as the
// process would not) ends failed without writing anything more, and no thread of it is left.
TEST(Rollback, RollBackWhileTheExtractionWritesWaitsForItsChanges) {
  struct Case {
    const char* from;
    bool otherThread;
    size_t atFile;  // the rollback starts once this many files were reported
  };
  const size_t files = BlocksOrder().size();
  const Case cases[] = {{"below a callback", false, 1},
                        {"below a callback", false, 10},
                        {"below a callback", false, files / 2},
                        {"from another thread", true, 10}};
  const size_t threadsBefore = ThreadsAfterAPlainRun();
  for (bool overEarlier : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (overEarlier ? "over an earlier installation" : "first installation")
                                      << ", " << c.from << " after " << c.atFile << " files");
      ScratchFolder scratch;
      std::vector<std::wstring> earlier;
      const std::wstring folder = FolderForARun(scratch / L"Programs", overEarlier, kBlocksTree, earlier);
      std::string why;
      ASSERT_TRUE(rollback::Begin(folder, why)) << why;
      size_t reported = 0;
      bool rolledBack = false;
      std::thread other;
      ExtractCallbacks callbacks;
      callbacks.onFile = [&](const std::wstring&) {
        if (++reported != c.atFile) return;
        if (!c.otherThread) {
          rolledBack = rollback::RollBack();
          return;
        }
        other = std::thread([&rolledBack] { rolledBack = rollback::RollBack(); });
        Sleep(50);  // the rollback is waiting when the loop goes on
      };
      int result = kExtractOk;
      {
        // Writers slower than the loop: it has files in every stage in hand when the rollback starts.
        WriteFault slow(L"", 5);
        result = Extract7zFileToDirectory(FixturePath(L"blocks.7z"), folder, callbacks);
      }
      if (other.joinable()) other.join();
      EXPECT_TRUE(rolledBack);
      EXPECT_NE(result, kExtractOk);
      EXPECT_FALSE(rollback::Active());
      if (overEarlier)
        ExpectEarlierInstallation(folder, earlier);
      else
        EXPECT_FALSE(FileExists(scratch / L"Programs")) << "what the run made stays";
    }
  }
  EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
}

// The journal is held while its run lives: another process cannot take the folder back under it.
TEST(Rollback, RecoverRefusesAJournalInUse) {
  ScratchFolder folder;
  std::string why;
  ASSERT_TRUE(rollback::Begin(folder.Path(), why)) << why;
  ASSERT_TRUE(rollback::NoteNewFile(folder / L"a.txt"));
  WriteBytes(folder / L"a.txt", Text("a"));
  // Through a second handle, as another process would.
  UniqueFileHandle other(CreateFileW(rollback::JournalPathOf(folder.Path()).c_str(),
                                     GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(other);
  EXPECT_FALSE(rollback::Recover(folder.Path(), why));
  EXPECT_TRUE(FileExists(folder / L"a.txt"));
  EXPECT_TRUE(rollback::RollBack());
  EXPECT_FALSE(FileExists(folder / L"a.txt"));
  EXPECT_FALSE(FileExists(folder.Path())) << "the empty folder the run began in holds nothing of anybody's";
}
