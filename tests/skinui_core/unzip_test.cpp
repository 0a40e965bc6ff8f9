// Skin zip reader: fixtures are built by the test's own zip writer.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "testutil.h"
#include "unzip.h"
#include "zipwriter.h"

using namespace SkinUI;
using ziptest::BuildZip;
using ziptest::FixtureEntry;

namespace {

// Builds deterministic XML-like text of exactly size bytes from repeated Control lines. The names
// vary, so the text is not a single line repeated.
std::string SampleText(size_t size) {
  std::string s;
  uint32_t x = 12345;
  while (s.size() < size) {
    // A fixed seed and a linear congruential step make every run produce the same text; the name
    // suffix is the state modulo 1000.
    x = x * 1103515245u + 12345u;
    s += "<Control name=\"c" + std::to_string(x % 1000) + "\" pos=\"0,0,10,10\"/>\n";
  }
  // The last line is cut off mid-way so the length is exact, e.g. 5000 bytes for SampleText(5000).
  s.resize(size);
  return s;
}

struct ZipCloser {
  // Used as the deleter of ZipPtr; unique_ptr never calls it for a null handle.
  void operator()(HZIP z) const { ZipClose(z); }
};
using ZipPtr = std::unique_ptr<HZIP__, ZipCloser>;

ZipPtr OpenMem(const std::string& bytes, const char* password = nullptr) {
  // The pointer is null when the archive cannot be opened, which tests check with ASSERT_TRUE or
  // compare with nullptr.
  return ZipPtr(ZipOpenMemory(bytes.data(), static_cast<unsigned>(bytes.size()), password));
}

// Reads the whole item into a buffer of exactly its declared size.
ZRESULT ReadWhole(HZIP zip, int index, std::string* out) {
  ZIPENTRY ze;
  // The item is described first so the buffer can be sized from unc_size; a failing ZipGetItem
  // result is returned unchanged.
  ZRESULT r = ZipGetItem(zip, index, &ze);
  if (r != ZR_OK) return r;
  out->assign(static_cast<size_t>(ze.unc_size), '\0');
  // An empty item passes a null buffer and length zero rather than the address of an empty
  // string's first character. ZR_MORE comes back when the data runs past the declared size.
  return ZipUnzipItem(zip, index, out->empty() ? nullptr : &(*out)[0],
                      static_cast<unsigned>(out->size()));
}

}  // namespace

// Eight entries cover stored, deflated, empty, encrypted and data-descriptor forms. Each is read
// back from the same bytes, opened once from memory and once from a file, always with the password
// s3cret, which the unencrypted entries read fine with.
TEST(ZipReader, ReadsEveryKindOfEntryFromMemoryAndFile) {
  const std::string big = SampleText(100000);  // several input and output chunks
  struct Case {
    const char* label;
    FixtureEntry entry;
  };
  std::vector<Case> cases = {
      {"stored", {"a/stored.xml", big, false}},
      {"deflated", {"a/deflated.xml", big, true}},
      {"empty stored", {"empty.txt", "", false}},
      {"empty deflated", {"empty2.txt", "", true}},
      {"encrypted stored", {"enc1.xml", big, false, "s3cret"}},
      {"encrypted deflated", {"enc2.xml", big, true, "s3cret"}},
      {"encrypted with descriptor", {"enc3.xml", big, true, "s3cret", true}},
      {"descriptor, plain", {"desc.xml", big, true, "", true}},
  };
  std::vector<FixtureEntry> entries;
  for (auto& c : cases) entries.push_back(c.entry);
  // A stub in front and a long comment behind: the reader must still find everything.
  const std::string bytes = BuildZip(entries, std::string(1000, 'c'), std::string(777, 'J'));
  TempDir dir;
  const std::wstring path = dir.Path() + L"\\skin.zip";
  WriteFileBytes(path, bytes);

  // Source 0 opens the byte string and source 1 the file written from it; both must give identical
  // contents.
  for (int source = 0; source < 2; ++source) {
    ZipPtr zip(source == 0 ? ZipOpenMemory(bytes.data(), static_cast<unsigned>(bytes.size()), "s3cret")
                           : ZipOpenFile(path.c_str(), "s3cret"));
    ASSERT_TRUE(zip) << "source " << source;
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(std::string(cases[i].label) + (source ? " (file)" : " (memory)"));
      std::string data;
      EXPECT_EQ(ReadWhole(zip.get(), static_cast<int>(i), &data), ZR_OK);
      EXPECT_EQ(data, cases[i].entry.data);
    }
  }
}

TEST(ZipReader, ArchiveBehindAnOpenHandleStartsAtItsPosition) {
  // STUB-STUB is part of the archive bytes, and the 6-byte HEADER is put in front of them in the
  // file below.
  const std::string bytes = BuildZip({{"x.txt", "hello", true}}, "", "STUB-STUB");
  TempDir dir;
  const std::wstring path = dir.Path() + L"\\payload.bin";
  WriteFileBytes(path, "HEADER" + bytes);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The handle is positioned just past HEADER, and ZipOpenHandle treats that position as the
  // archive's start, so the entry still reads back as hello.
  SetFilePointer(file, 6, nullptr, FILE_BEGIN);
  {
    // The zip is closed at the end of this scope, before the handle it borrows.
    ZipPtr zip(ZipOpenHandle(file, nullptr));
    ASSERT_TRUE(zip);
    std::string data;
    EXPECT_EQ(ReadWhole(zip.get(), 0, &data), ZR_OK);
    EXPECT_EQ(data, "hello");
  }
  CloseHandle(file);  // borrowed: still ours to close
}

TEST(ZipReader, PasswordFailures) {
  // Two encrypted entries, one deflated and one stored with a data descriptor, both with the
  // password right.
  const std::string bytes =
      BuildZip({{"a.txt", SampleText(5000), true, "right"}, {"b.txt", "x", false, "right", true}});
  // A wrong, an empty and a null password all open the archive fine; only reading reports
  // ZR_PASSWORD, also as the last result.
  for (const char* password : {"wrong", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(password ? password : "(none)");
    ZipPtr zip = OpenMem(bytes, password);
    ASSERT_TRUE(zip);
    std::string data;
    EXPECT_EQ(ReadWhole(zip.get(), 0, &data), ZR_PASSWORD);
    EXPECT_EQ(ZipGetLastResult(), ZR_PASSWORD);
    EXPECT_EQ(ReadWhole(zip.get(), 1, &data), ZR_PASSWORD);
  }
}

// A full read must end with the CRC checked, also when the buffer is exactly the item's size.
TEST(ZipReader, ExactBufferIsSuccessOnlyWithAGoodCrc) {
  const std::string text = SampleText(40000);
  for (bool deflate : {false, true}) {
    SCOPED_TRACE(deflate ? "deflated" : "stored");
    ziptest::ZipLayout layout;
    // layout records each header's offset so that fields can be patched afterwards.
    std::string bytes = BuildZip({{"a.xml", text, deflate}}, "", "", &layout);
    {
      ZipPtr zip = OpenMem(bytes);
      std::string data;
      EXPECT_EQ(ReadWhole(zip.get(), 0, &data), ZR_OK);
    }
    // Same data, wrong CRC in both headers.
    ziptest::Put32(bytes, layout.localHeaders[0] + 14, ziptest::Crc32(text) ^ 1);
    // Offset 14 in the local header and 16 in the central header hold the CRC-32 in the ZIP
    // format. Flipping its lowest bit makes the read end in ZR_FLATE although every data byte is
    // right.
    ziptest::Put32(bytes, layout.centralHeaders[0] + 16, ziptest::Crc32(text) ^ 1);
    ZipPtr zip = OpenMem(bytes);
    std::string data;
    EXPECT_EQ(ReadWhole(zip.get(), 0, &data), ZR_FLATE);
  }
}

// A 50000-byte item is read with a 7000-byte buffer. Each full chunk returns ZR_MORE, and the last
// call returns ZR_OK with the remainder at the start of buf.
TEST(ZipReader, SmallBufferReadsInPiecesAndFailureRestartsTheItem) {
  const std::string text = SampleText(50000);
  const std::string bytes = BuildZip({{"a.xml", text, true}, {"b.xml", "bee", false}});
  ZipPtr zip = OpenMem(bytes);
  std::string all;
  char buf[7000];
  ZRESULT r;
  int calls = 0;
  while ((r = ZipUnzipItem(zip.get(), 0, buf, sizeof(buf))) == ZR_MORE) {
    all.append(buf, sizeof(buf));
    ++calls;
  }
  ASSERT_EQ(r, ZR_OK);
  // Only the remainder of the final call is valid: 50000 - 7 * 7000 = 1000 bytes.
  all.append(buf, text.size() - all.size());
  EXPECT_EQ(all, text);
  // The loop counts only ZR_MORE calls, so the expected count is 50000 / 7000 = 7.
  EXPECT_EQ(calls, static_cast<int>(text.size() / sizeof(buf)));

  // A partial read abandoned on the shared handle does not leave the next reader mid-stream.
  EXPECT_EQ(ZipUnzipItem(zip.get(), 0, buf, 100), ZR_MORE);
  // After the abandon, a full read of the same index starts again from its first byte.
  EXPECT_EQ(ZipAbandonItem(zip.get()), ZR_OK);
  std::string data;
  EXPECT_EQ(ReadWhole(zip.get(), 0, &data), ZR_OK);
  EXPECT_EQ(data, text);
  // Switching to another index closes the partly read one; coming back starts over.
  EXPECT_EQ(ZipUnzipItem(zip.get(), 0, buf, 100), ZR_MORE);
  // Reading index 1 while index 0 is half read closes index 0, so the next read of index 0 returns
  // the whole text and not just the rest.
  EXPECT_EQ(ReadWhole(zip.get(), 1, &data), ZR_OK);
  EXPECT_EQ(data, "bee");
  EXPECT_EQ(ReadWhole(zip.get(), 0, &data), ZR_OK);
  EXPECT_EQ(data, text);
}

// The uncompressed size is declared one byte short and one byte long in both headers, while the
// deflate stream stays unchanged.
TEST(ZipReader, DataLongerOrShorterThanDeclaredIsAnError) {
  const std::string text = SampleText(3000);
  for (int delta : {-1, +1}) {
    SCOPED_TRACE(delta);
    ziptest::ZipLayout layout;
    std::string bytes = BuildZip({{"a.xml", text, true}}, "", "", &layout);
    // ReadWhole sizes its buffer from this declared value, e.g. 2999 or 3001 bytes for 3000 bytes
    // of text.
    const uint32_t declared = static_cast<uint32_t>(text.size() + delta);
    // Offset 22 in the local header and 24 in the central header hold the uncompressed size.
    ziptest::Put32(bytes, layout.localHeaders[0] + 22, declared);
    ziptest::Put32(bytes, layout.centralHeaders[0] + 24, declared);
    ZipPtr zip = OpenMem(bytes);
    std::string data;
    EXPECT_EQ(ReadWhole(zip.get(), 0, &data), ZR_FLATE);
    // A failed item is closed: the next read starts from the beginning and fails the same way.
    EXPECT_EQ(ReadWhole(zip.get(), 0, &data), ZR_FLATE);
  }
}

// Name lookup compares exactly or with ASCII-only case folding, and it does no separator
// translation.
TEST(ZipReader, FindItemRules) {
  const std::string longName(256, 'n');
  const std::string bytes = BuildZip({{"Layout/layout.XML", "L", false},
                                      {"Language/\xC3\x84rger.xml", "U", false},
                                      {std::string(255, 'm'), "M", false},
                                      {longName, "N", false}});
  ZipPtr zip = OpenMem(bytes);
  struct Case {
    const wchar_t* name;
    bool ignoreCase;
    int index;
  };
  const Case cases[] = {
      {L"Layout/layout.XML", false, 0},
      {L"layout/Layout.xml", true, 0},
      {L"layout/Layout.xml", false, -1},
      {L"Layout\\layout.XML", true, -1},  // separators are the caller's job
      {L"Language/\u00C4rger.xml", true, 1},
      {L"Language/\u00E4rger.xml", true, -1},  // non-ASCII letters compare exactly
      {L"LANGUAGE/\u00C4RGER.XML", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index);
    // index and ze start with other values, so the check shows that a miss writes -1 into both and
    // a hit writes the matching index.
    int index = 99;
    ZIPENTRY ze;
    ZRESULT r = ZipFindItem(zip.get(), c.name, c.ignoreCase, &index, &ze);
    EXPECT_EQ(r, c.index < 0 ? ZR_NOTFOUND : ZR_OK);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(ze.index, c.index);
  }
  const std::wstring w255(255, L'm'), w256(256, L'n');
  int index = 0;
  ZIPENTRY ze;
  EXPECT_EQ(ZipFindItem(zip.get(), w255.c_str(), false, &index, &ze), ZR_OK);
  // A 256-character name is not found, although an entry has exactly that name. The miss also
  // empties the entry's name.
  EXPECT_EQ(ZipFindItem(zip.get(), w256.c_str(), false, &index, &ze), ZR_NOTFOUND);
  EXPECT_EQ(ze.name[0], L'\0');
}

// Item descriptions cover the entry count through index -1, name clean-up, attributes taken from
// DOS or Unix bits, sizes and times.
TEST(ZipReader, DescribesItems) {
  std::vector<FixtureEntry> entries(5);
  entries[0] = {"/root/a.txt", "aaa", false};
  entries[1] = {"C:/x/../win.ini", "bbbb", true};
  entries[2] = {"dir/", "", false};
  // 0x10 is the DOS directory bit in the external attributes.
  entries[2].externalAttr = 0x10;
  entries[3] = {"unix/ro.sh", "#!", false};
  // Host 3 in the high byte of version made by marks Unix, so the high 16 bits of the external
  // attributes are read as a Unix mode.
  entries[3].versionMadeBy = 3 << 8;
  // Mode 0555 has no write bit, which the reader reports as read-only.
  entries[3].externalAttr = 0100555u << 16;  // r-xr-xr-x
  // An extra block in the local header carrying Unix modification, access and creation times in
  // seconds since 1970.
  entries[3].localExtra = ziptest::UnixTimeExtra(7, 1700000000, 1600000000, 1500000000);
  entries[4] = {"dos/hidden.txt", "h", false};
  entries[4].externalAttr = 0x23;  // archive, hidden, read-only
  const std::string bytes = BuildZip(entries);
  ZipPtr zip = OpenMem(bytes);

  ZIPENTRY ze;
  // Index -1 fills ze.index with the number of entries, 5 here, while 5 and -2 are out of range
  // and give ZR_ARGS.
  ASSERT_EQ(ZipGetItem(zip.get(), -1, &ze), ZR_OK);
  EXPECT_EQ(ze.index, 5);
  EXPECT_EQ(ZipGetItem(zip.get(), 5, &ze), ZR_ARGS);
  EXPECT_EQ(ZipGetItem(zip.get(), -2, &ze), ZR_ARGS);

  struct Case {
    const wchar_t* name;
    DWORD attr;
    long size;
  };
  // As these cases show, a leading slash and everything up to the last .. are dropped from names.
  // So /root/a.txt becomes root/a.txt and C:/x/../win.ini becomes win.ini.
  const Case expected[] = {
      {L"root/a.txt", FILE_ATTRIBUTE_ARCHIVE, 3},
      {L"win.ini", FILE_ATTRIBUTE_ARCHIVE, 4},
      {L"dir/", FILE_ATTRIBUTE_DIRECTORY, 0},
      {L"unix/ro.sh", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 2},
      {L"dos/hidden.txt",
       FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, 1},
  };
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(ZipGetItem(zip.get(), i, &ze), ZR_OK);
    EXPECT_EQ(ze.index, i);
    EXPECT_STREQ(ze.name, expected[i].name);
    EXPECT_EQ(ze.attr, expected[i].attr);
    EXPECT_EQ(ze.unc_size, expected[i].size);
  }
  ASSERT_EQ(ZipGetItem(zip.get(), 3, &ze), ZR_OK);
  auto ticks = [](const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  };
  // FILETIME counts 100-ns ticks from 1601. Unix seconds times 10,000,000 plus the 1601-to-1970
  // offset give the expected ticks.
  EXPECT_EQ(ticks(ze.mtime), 1700000000ULL * 10000000 + 116444736000000000ULL);
  EXPECT_EQ(ticks(ze.atime), 1600000000ULL * 10000000 + 116444736000000000ULL);
  EXPECT_EQ(ticks(ze.ctime), 1500000000ULL * 10000000 + 116444736000000000ULL);
  // Without the block, the DOS time (local) is used for all three.
  ASSERT_EQ(ZipGetItem(zip.get(), 0, &ze), ZR_OK);
  SYSTEMTIME st;
  FILETIME local;
  // The DOS time is local, so the FILETIME is turned back into local time before its year and hour
  // are compared.
  FileTimeToLocalFileTime(&ze.mtime, &local);
  FileTimeToSystemTime(&local, &st);
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wHour, 12);
  EXPECT_EQ(ticks(ze.atime), ticks(ze.mtime));
}

// Extraction with a null path writes under the current folder as it was at open time. Every stored
// name must land inside that folder or be refused with ZR_NOFILE.
TEST(ZipReader, EntryNamesNeverEscapeTheBaseFolder) {
  TempDir dir;
  const std::wstring base = dir.Path() + L"\\base";
  CreateDirectoryW(base.c_str(), nullptr);
  struct Case {
    const char* stored;
    ZRESULT result;
    const wchar_t* landsAt;  // relative to the base folder, or null
  };
  const Case cases[] = {
      {"../evil1.txt", ZR_NOFILE, nullptr},
      {"sub/../../evil2.txt", ZR_OK, L"evil2.txt"},
      {"..", ZR_NOFILE, nullptr},
      {"sub\\..", ZR_NOFILE, nullptr},
      {"/evil3.txt", ZR_OK, L"evil3.txt"},
      {"\\evil4.txt", ZR_OK, L"evil4.txt"},
      {"C:\\evil5.txt", ZR_OK, L"evil5.txt"},
      {"a/../../evil6.txt", ZR_OK, L"evil6.txt"},
      {"x/y/ok.txt", ZR_OK, L"x\\y\\ok.txt"},
      {"sub/C:evil7.txt", ZR_NOFILE, nullptr},
  };
  std::vector<FixtureEntry> entries;
  for (const Case& c : cases) entries.push_back({c.stored, "payload", false});
  const std::string bytes = BuildZip(entries);

  wchar_t saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  // The current folder is switched only around the open, which shows that the base is captured
  // then and not at extraction.
  ASSERT_TRUE(SetCurrentDirectoryW(base.c_str()));
  ZipPtr zip = OpenMem(bytes);
  SetCurrentDirectoryW(saved);  // the base folder was fixed at open
  ASSERT_TRUE(zip);
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(cases[i].stored);
    EXPECT_EQ(ZipUnzipItemToPath(zip.get(), static_cast<int>(i), nullptr), cases[i].result);
    if (cases[i].landsAt) {
      EXPECT_EQ(ReadFileBytes(base + L"\\" + cases[i].landsAt), "payload");
    }
  }
  // Nothing appeared next to the base folder or at the drive root.
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((dir.Path() + L"\\*").c_str(), &fd);
  int others = 0;
  // Counts the entries in the temp folder other than base; after all extractions there must be
  // none.
  do {
    std::wstring n = fd.cFileName;
    if (n != L"." && n != L".." && n != L"base") ++others;
  } while (FindNextFileW(find, &fd));
  FindClose(find);
  EXPECT_EQ(others, 0);
  for (const wchar_t* p : {L"C:\\evil5.txt", L"C:\\evil3.txt"})
    EXPECT_EQ(GetFileAttributesW(p), INVALID_FILE_ATTRIBUTES) << p;
}

// Extracts an encrypted deflated item to an absolute path whose folders do not exist yet, then to
// an open handle, and finally extracts a directory item.
TEST(ZipReader, ExtractsToHandleAndAbsolutePath) {
  const std::string text = SampleText(20000);
  FixtureEntry dirEntry{"d/", "", false};
  dirEntry.externalAttr = FILE_ATTRIBUTE_DIRECTORY;
  const std::string bytes = BuildZip({{"a.xml", text, true, "pw"}, dirEntry});
  ZipPtr zip = OpenMem(bytes, "pw");
  TempDir dir;
  const std::wstring target = dir.Path() + L"\\deep\\er\\a.xml";
  EXPECT_EQ(ZipUnzipItemToPath(zip.get(), 0, target.c_str()), ZR_OK);
  EXPECT_EQ(ReadFileBytes(target), text);

  const std::wstring other = dir.Path() + L"\\h.bin";
  HANDLE h = CreateFileW(other.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ZipUnzipItemToHandle(zip.get(), 0, h), ZR_OK);
  CloseHandle(h);
  EXPECT_EQ(ReadFileBytes(other), text);

  const std::wstring d = dir.Path() + L"\\made\\here";
  // A directory item creates the folder chain made\here instead of writing a file.
  EXPECT_EQ(ZipUnzipItemToPath(zip.get(), 1, d.c_str()), ZR_OK);
  EXPECT_NE(GetFileAttributesW(d.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST(ZipReader, HandleChecks) {
  // Null handles give ZR_ARGS, which is also kept as the last result.
  EXPECT_EQ(ZipClose(nullptr), ZR_ARGS);
  EXPECT_EQ(ZipGetLastResult(), ZR_ARGS);
  EXPECT_EQ(ZipUnzipItem(nullptr, 0, nullptr, 0), ZR_ARGS);
  EXPECT_EQ(ZipOpenFile(L"Z:\\no\\such\\file.zip", nullptr), nullptr);
  // A missing file gives a null handle and leaves ZR_NOFILE as the last result.
  EXPECT_EQ(ZipGetLastResult(), ZR_NOFILE);
}

TEST(ZipReader, RefusesBrokenArchives) {
  ziptest::ZipLayout layout;
  const std::string good = BuildZip({{"a.txt", "alpha", false}, {"b.txt", "beta", true}}, "", "",
                                    &layout);
  // e is the end record's offset. Its disk numbers are at +4 and +6, the entry count on this disk
  // at +8, the directory size at +12 and the directory offset at +16.
  const size_t e = layout.eocd;
  struct Case {
    const char* label;
    std::string bytes;
  };
  auto patched16 = [&](size_t at, uint16_t v) {
    std::string s = good;
    ziptest::Put16(s, at, v);
    return s;
  };
  auto patched32 = [&](size_t at, uint32_t v) {
    std::string s = good;
    ziptest::Put32(s, at, v);
    return s;
  };
  // Every damaged archive must fail to open with ZR_NOFILE. The shortest keeps 21 bytes, one less
  // than the 22-byte fixed end record, and the last carries a 65535-byte comment.
  const Case cases[] = {
      {"shorter than a record", good.substr(good.size() - 21)},
      {"no end record", std::string(5000, 'x')},
      {"truncated inside the end record", good.substr(0, good.size() - 3)},
      {"disk number", patched16(e + 4, 1)},
      {"central directory disk", patched16(e + 6, 1)},
      {"entry counts differ", patched16(e + 8, 1)},
      {"directory beyond the record", patched32(e + 16, 0x7ffffff0)},
      {"huge directory size", patched32(e + 12, 0xfffffff0)},
      {"comment too far away", std::string(BuildZip({{"a", "b", false}}, std::string(65535, 'c')))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(OpenMem(c.bytes), nullptr);
    EXPECT_EQ(ZipGetLastResult(), ZR_NOFILE);
  }
}

// Entry fields are patched one at a time. Most faults are caught as soon as the item is described
// (ZR_CORRUPT), and every one makes extraction fail with ZR_FLATE.
TEST(ZipReader, DamagedEntriesGiveTheirErrors) {
  ziptest::ZipLayout layout;
  const std::string text = SampleText(9000);
  const std::string good =
      BuildZip({{"a.txt", text, true}, {"b.txt", "beta", false}}, "", "", &layout);
  // c0 and l0 are the central and local header offsets of the first entry, the deflated one.
  const size_t c0 = layout.centralHeaders[0], l0 = layout.localHeaders[0];
  struct Case {
    const char* label;
    size_t at;
    uint32_t value;
    bool wide;
    ZRESULT getItem;
    ZRESULT unzip;
  };
  // In the central header, +10 is the method, +20 the compressed size and +42 the local header
  // offset; in the local header, +8 is the method. The last case overwrites bytes 10 into the
  // data, past the 30-byte fixed header and the 5-byte name a.txt, so only decompression notices.
  const Case cases[] = {
      {"local header offset outside the file", c0 + 42, 0x7fffff00, true, ZR_CORRUPT, ZR_FLATE},
      {"local header offset 'negative'", c0 + 42, 0xfffffff0, true, ZR_CORRUPT, ZR_FLATE},
      {"local signature", l0, 0x12345678, true, ZR_CORRUPT, ZR_FLATE},
      {"method differs", l0 + 8, 0, false, ZR_CORRUPT, ZR_FLATE},
      {"unknown method", c0 + 10, 12, false, ZR_CORRUPT, ZR_FLATE},
      {"huge compressed size", c0 + 20, 0xfffffff0, true, ZR_CORRUPT, ZR_FLATE},
      {"central entry signature", c0, 0, true, ZR_CORRUPT, ZR_FLATE},
      {"corrupt deflate data", l0 + 30 + 5 + 10, 0xdeadbeef, true, ZR_OK, ZR_FLATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes = good;
    // wide picks a 4-byte or a 2-byte write; the 2-byte cases use the low half of value.
    if (c.wide) ziptest::Put32(bytes, c.at, c.value);
    else ziptest::Put16(bytes, c.at, static_cast<uint16_t>(c.value));
    ZipPtr zip = OpenMem(bytes);
    ASSERT_TRUE(zip);
    ZIPENTRY ze;
    EXPECT_EQ(ZipGetItem(zip.get(), 0, &ze), c.getItem);
    std::string out(text.size(), '\0');
    EXPECT_EQ(ZipUnzipItem(zip.get(), 0, &out[0], static_cast<unsigned>(out.size())), c.unzip);
  }
  // The deflate stream cut short: only its first 100 bytes are declared as the item.
  std::string cut = good;
  // Offset 18 in the local header and 20 in the central header hold the compressed size, so the
  // declared data ends after 100 bytes of the stream.
  ziptest::Put32(cut, l0 + 18, 100);
  ziptest::Put32(cut, c0 + 20, 100);
  ZipPtr zip = OpenMem(cut);
  ASSERT_TRUE(zip);
  std::string out(text.size(), '\0');
  EXPECT_EQ(ZipUnzipItem(zip.get(), 0, &out[0], static_cast<unsigned>(out.size())), ZR_FLATE);
}
