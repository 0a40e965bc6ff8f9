// The payload extraction core against archives made by 7zz at build time: a LZMA2 + BCJ2 tree, the
// byte-swapped payload resource, corrupted and truncated variants, locked and read-only targets and
// entry names crafted to leave the destination.
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"
#include "un7z.h"

extern "C" {
#include <7zCrc.h>
}

namespace {
struct Recorder {
  std::vector<std::wstring> files;
  std::vector<std::pair<std::wstring, DWORD>> errors;
  std::vector<ExtractErrorAction> answers;  // consumed in order; Stop once exhausted
  std::function<void()> onFirstError;

  ExtractCallbacks Callbacks() {
    ExtractCallbacks callbacks;
    callbacks.onFile = [this](const std::wstring& path) { files.push_back(path); };
    callbacks.onError = [this](const std::wstring& path, DWORD error) {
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

TEST(Payload7z, PayloadResourceIsRestoredInTheCopyAndExtractsTwice) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(self, L"APP.7Z", L"_7Z");
  ASSERT_NE(info, nullptr);
  const unsigned char* stored =
      static_cast<const unsigned char*>(LockResource(LoadResource(self, info)));
  ASSERT_EQ(stored[0], 'z');  // stored swapped: "z7" instead of "7z"
  ASSERT_EQ(stored[1], '7');

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    PayloadBuffer payload;
    ASSERT_TRUE(payload.Load(self, kPayloadResourceName));
    ASSERT_GE(payload.Size(), 2u);
    EXPECT_EQ(payload.Data()[0], '7');
    EXPECT_EQ(payload.Data()[1], 'z');
    ScratchFolder out;
    ASSERT_EQ(Extract7zMemoryToDirectory(payload.Data(), payload.Size(), out.Path(), {}),
              kExtractOk);
    ExpectSameTree(kTree, out.Path());
  }
  EXPECT_EQ(stored[0], 'z');  // the program's own resource memory is never written
  EXPECT_EQ(stored[1], '7');

  PayloadBuffer byId;
  ASSERT_TRUE(byId.Load(self, MAKEINTRESOURCEW(101)));
  EXPECT_EQ(std::vector<unsigned char>(byId.Data(), byId.Data() + byId.Size()),
            ReadBytes(FixturePath(L"payload.7z")));
}

TEST(Payload7z, MissingAndEmptyResourcesExtractNothing) {
  HMODULE self = GetModuleHandleW(nullptr);
  PayloadBuffer missing;
  EXPECT_FALSE(missing.Load(self, L"NOPE.7Z"));

  PayloadBuffer empty;
  ASSERT_TRUE(empty.Load(self, L"EMPTY.7Z"));
  EXPECT_EQ(empty.Size(), 0u);
  ScratchFolder out;
  EXPECT_NE(Extract7zMemoryToDirectory(empty.Data(), empty.Size(), out.Path(), {}), kExtractOk);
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
