// The journal as outside input: it lies in the person's profile, a file of its earlier name in the
// product folder is never acted on, its reader takes only what a run writes about the folder it
// names (no control character anywhere, no size no run writes), a refused journal changes nothing
// and is moved aside, and its undo acts only on what it noted, as it noted it: nothing reached
// through a link, nothing that changed its kind, while a file held by another program keeps it.
#include <windows.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "changenotes.h"
#include "folderlink.h"
#include "hostrootdrive.h"
#include "journalplace.h"
#include "journalundo.h"
#include "kzbaselog.h"
#include "pathrules.h"
#include "rollback.h"
#include "rollback_internal.h"
#include "strconv.h"
#include "test_support.h"
#include "uniquehandle.h"

namespace {

// Whether the drive `root` is, under Wine, the host's whole file system ("/").
bool HostsWholeFileSystem(const wchar_t* root) {
  using UnixFileName = char*(__cdecl*)(LPCWSTR);
  const auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* const name = unixFileName ? unixFileName(root) : nullptr;
  const bool whole = name && std::string(name) == "/";
  if (name) HeapFree(GetProcessHeap(), 0, name);
  return whole;
}

using rollback_internal::JournalHeader;
using rollback_internal::JournalLine;
using rollback_internal::Note;
using rollback_internal::ReadJournal;

const std::wstring kFolder = L"C:\\Apps\\Varnholt";
const std::wstring kDesktop = L"C:\\Users\\p\\Desktop";
const std::wstring kPrograms = L"C:\\Users\\p\\Start Menu\\Programs";

std::string Utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += static_cast<char>(c);  // the tests' paths are ASCII
  return out;
}

// A journal of `folder` with `lines` (a kind and tab-separated fields, each field written as the
// journal escapes it).
std::string JournalOf(const std::wstring& folder, const std::vector<std::string>& lines) {
  std::string bytes = JournalHeader(folder);
  for (const std::string& line : lines) {
    std::string payload;
    for (char c : line) payload += c == '\\' ? std::string("\\\\") : std::string(1, c);
    bytes += JournalLine(payload);
  }
  return bytes + std::string(64, '\0');
}

std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The journal's bytes while its run holds it (shared for reading).
std::string ReadHeldJournal(const std::wstring& path) {
  UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (file && ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
    bytes.append(buffer, read);
  return bytes;
}

// The refused journals moved beside the daily log; removed at destruction.
class RefusedJournals {
 public:
  RefusedJournals() : before_(List()) {}
  ~RefusedJournals() {
    for (const std::wstring& name : Added()) DeleteFileW((Folder() + L"\\" + name).c_str());
  }
  std::vector<std::wstring> Added() const {
    std::vector<std::wstring> added;
    for (const std::wstring& name : List())
      if (std::find(before_.begin(), before_.end(), name) == before_.end()) added.push_back(name);
    return added;
  }
  static std::wstring Folder() {
    const std::wstring log = TodaysLogPath();
    return log.substr(0, log.find_last_of(L'\\'));
  }

 private:
  static std::vector<std::wstring> List() {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    UniqueFindHandle find(
        FindFirstFileW((Folder() + L"\\install.journal-refused-*.txt").c_str(), &entry));
    if (find) {
      do names.push_back(entry.cFileName);
      while (FindNextFileW(find.get(), &entry));
    }
    return names;
  }
  std::vector<std::wstring> before_;
};

const wchar_t kSandboxKey[] = L"Software\\VarnholtJournalTest";

// The journal's path for a run over `folder`, its folders made, for a journal the case plants.
std::wstring JournalPlaceOf(const std::wstring& folder) {
  const std::wstring path = rollback::JournalPathOf(folder);
  CreateDirectoryW(ParentFolderPath(ParentFolderPath(path)).c_str(), nullptr);
  CreateDirectoryW(ParentFolderPath(path).c_str(), nullptr);
  return path;
}

}  // namespace

// Every kind of note a run writes is taken, its paths made full against the folder the journal
// names, wherever the run may write: inside the folder, whole on a drive, and registry values and
// keys under every root a script names. Anything else refuses the whole journal, with a reason that
// names the line; a control character (a NUL that would cut a key short included) is never taken.
TEST(JournalReader, TakesOnlyWhatARunWrites) {
  const std::string documents = Utf8(KnownFolderPath(FOLDERID_Documents));
  const std::string local = Utf8(KnownFolderPath(FOLDERID_LocalAppData));
  wchar_t windowsFolder[MAX_PATH + 1] = {};
  const std::string windows = Utf8(std::wstring(windowsFolder, GetWindowsDirectoryW(windowsFolder, MAX_PATH + 1)));
  wchar_t tempFolder[MAX_PATH + 1] = {};
  std::string temp = Utf8(std::wstring(tempFolder, GetTempPathW(MAX_PATH + 1, tempFolder)));
  temp.pop_back();  // its trailing separator
  ASSERT_FALSE(documents.empty() || local.empty() || windows.empty() || temp.empty());
  const std::vector<std::string> written = {
      "D\t", "D\t..", "D\tbin", "F\tbin\\a.dll", "N\tbin\\b.dll", "T\tbin\\~vh3.tmp",
      "K\tbin\\~vh4.tmp\tbin\\c.dll\t33", "K\t~vh9.tmp\tbackup.log\t",
      "V\tHKCU\tSoftware\\Varnholt\tInstallPath\t1\t4300", "V\tHKCU\tSoftware\\Varnholt\tVersion\t-\t",
      "R\tHKCU\tSoftware\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnholt",
      "V\tHKCU\tSoftware\\Microsoft\\Windows\\CurrentVersion\\Run\tVarnholt\t-\t",
      "R\tHKLM\tSoftware\\Wow6432Node\\Varnholt",
      "F\t" + Utf8(kDesktop) + "\\Varnholt.lnk", "D\t" + Utf8(kPrograms) + "\\Varnholt",
      "K\t" + Utf8(kPrograms) + "\\Varnholt\\~vh5.tmp\t" + Utf8(kPrograms) + "\\Varnholt\\Varnholt.url\t",
      "T\t" + Utf8(kDesktop) + "\\~vh6.tmp", "T\t~vhrun.tmp",
      "F\tD:\\Tools\\tool.exe", "D\tD:\\Tools", "K\tD:\\Tools\\~vh7.tmp\tD:\\Tools\\tool.ini\t",
      "R\tHKCR\tVarnholt.File", "R\tHKCU\tSoftware\\Classes\\.vhx", "R\tHKU\tS-1-5-21-1\\Software\\Varnholt",
      "V\tHKCC\tSoftware\\Varnholt\tx\t4\t01000000", "V\tHKCR\t.vhx\t\t-\t",
      "V\tHKLM\tSoftware\\Microsoft\\Windows\\CurrentVersion\tProgramFilesDir\t1\t00",
      "D\tbin\\~vh10.tmp", "K\tbin\\~vh10.tmp\\~vh11.tmp\tbin\\d.dll\t",
      "M\tbin\\new.dll\tbin\\old.dll", "M\tD:\\Tools\\b.ini\tD:\\Tools\\a.ini",
      "E\tHKCU\tSoftware\\Vendor\\Sub", "E\tHKCU\tSoftware\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vendor",
      "R\tHKLM\tSoftware\\Wow6432Node\\Wow6432Node\\Varnholt",
      "E\tHKLM\tSoftware\\Vendor\tO:BAG:SYD:PAI(A;OICI;KR;;;WD)(A;CIID;0x1f0000;;;S-1-5-21-1-2-3-1001)",
      // A script's own files moved: elsewhere, aside into the temporary folder (a file in use),
      // within a folder of its own in the person's documents.
      "M\tC:\\Apps\\Other\\x.txt\tbin\\x.txt", "M\t" + temp + "\\~in-use.dll\tbin\\in-use.dll",
      "M\t" + documents + "\\Vendor\\b.cfg\t" + documents + "\\Vendor\\a.cfg",
      // The registry's widest type and the plainest, and the attributes of a plain file.
      "V\tHKCU\tSoftware\\Varnholt\tw\t4294967295\t", "V\tHKCU\tSoftware\\Varnholt\tz\t0\t",
      "K\tbin\\~vh12.tmp\tbin\\e.dll\t0",
      // A script's own files made, found, kept and written beside in the person's documents.
      "F\t" + documents + "\\Vendor\\c.cfg", "N\t" + documents + "\\Vendor\\d.cfg",
      "T\t" + documents + "\\Vendor\\~vh13.tmp", "D\t" + documents + "\\Vendor",
      "K\t" + documents + "\\Vendor\\~vh14.tmp\t" + documents + "\\Vendor\\a.cfg\t32",
      "C"};
  std::vector<Note> notes;
  std::string why;
  ASSERT_TRUE(ReadJournal(JournalOf(kFolder, written), kFolder, notes, why)) << why;
  ASSERT_EQ(notes.size(), written.size());
  EXPECT_EQ(notes[0].fields[0], kFolder);
  EXPECT_EQ(notes[1].fields[0], L"C:\\Apps");
  EXPECT_EQ(notes[3].fields[0], kFolder + L"\\bin\\a.dll");
  EXPECT_EQ(notes[6].fields, (std::vector<std::wstring>{kFolder + L"\\bin\\~vh4.tmp",
                                                        kFolder + L"\\bin\\c.dll", L"33"}));
  EXPECT_EQ(notes[13].fields[0], kDesktop + L"\\Varnholt.lnk");
  EXPECT_EQ(notes[17].fields[0], kFolder + L"\\~vhrun.tmp");
  EXPECT_EQ(notes[18].fields[0], L"D:\\Tools\\tool.exe");
  EXPECT_EQ(notes[28].fields[0], kFolder + L"\\bin\\~vh10.tmp\\~vh11.tmp");
  EXPECT_EQ(notes[29].fields, (std::vector<std::wstring>{kFolder + L"\\bin\\new.dll",
                                                         kFolder + L"\\bin\\old.dll"}));
  EXPECT_EQ(notes[30].fields[1], L"D:\\Tools\\a.ini");
  EXPECT_EQ(notes[34].fields, (std::vector<std::wstring>{
                                 L"HKLM", L"Software\\Vendor",
                                 L"O:BAG:SYD:PAI(A;OICI;KR;;;WD)(A;CIID;0x1f0000;;;S-1-5-21-1-2-3-1001)"}));

  struct Case {
    const char* name;
    std::string line;
    bool raw = false;  // the line's payload as it stands, backslashes not escaped
  };
  std::vector<Case> refused = {
      {"a NUL-ended key, escaped as the earlier version did", "R\tHKCU\tSoftware\\\\Classes\\0", true},
      {"a NUL-ended value name", "V\tHKCU\tSoftware\\\\Varnholt\tx\\0\t-\t", true},
      {"a control character in a key", "R\tHKCU\tSoftware\\\\Varn\x01holt", true},
      {"a control character in a path", "F\tbin\\\\a\x1f.dll", true},
      {"a line feed escaped in a path", "F\tbin\\\\a\\n.dll", true},
      {"DEL in a path", "F\tD:\\\\a\x7f.dll", true},
      {"a parent step in a file", "F\t..\\x.txt"},
      {"a parent step in a whole path", "F\tC:\\Apps\\..\\x.txt"},
      {"a device name", "F\tbin\\aux.txt"},
      {"a part Windows trims", "F\tbin.\\a.dll"},
      {"a drive's root", "F\tC:\\"},
      {"a path relative to a drive", "F\tC:x.txt"},
      {"a share", "F\t\\\\server\\share\\x.txt"},
      {"a folder up to the drive's root", "D\t..\\.."},
      {"a temporary not of the run's names", "T\tbin\\x.tmp"},
      {"a kept file not of the run's names", "K\t" + Utf8(kDesktop) + "\\My.lnk\t" + Utf8(kDesktop) + "\\Varnholt.lnk\t"},
      {"a kept file not beside its file", "K\t~vh4.tmp\tbin\\c.dll\t"},
      {"a kept file in a folder not of the run's names", "K\tbin\\old\\~vh4.tmp\tbin\\c.dll\t"},
      {"a kept file in a holding folder of another folder", "K\t~vh3.tmp\\~vh4.tmp\tbin\\c.dll\t"},
      {"a kept file two folders down", "K\tbin\\~vh3.tmp\\~vh5.tmp\\~vh4.tmp\tbin\\c.dll\t"},
      {"a kept file in the run's marker", "K\t~vhrun.tmp\\~vh4.tmp\tc.dll\t"},
      {"attributes that are no number", "K\t~vh4.tmp\tc.dll\tx"},
      {"the hive's root", "R\tHKCU\t"},
      {"Software", "R\tHKCU\tSoftware"},
      {"a doubled separator", "R\tHKLM\tsoftware\\\\Varnholt"},
      {"a trailing separator", "V\tHKLM\tsoftware\\Varnholt\\\tx\t-\t"},
      {"Software\\Microsoft", "R\tHKCU\tSoftware\\Microsoft"},
      {"Software\\Classes", "R\tHKCU\tSoftware\\Classes"},
      {"the classes' CLSID", "R\tHKCU\tSoftware\\Classes\\Wow6432Node\\CLSID"},
      {"HKCR's CLSID", "R\tHKCR\tCLSID"},
      {"a user's Software", "R\tHKU\tS-1-5-21-1\\Software"},
      {"below Software\\Policies", "R\tHKLM\tSoftware\\Policies\\Varnholt"},
      {"the 32-bit view's Microsoft key", "R\tHKLM\tSoftware\\Wow6432Node\\Microsoft"},
      {"the 32-bit view's node twice, as Software", "R\tHKCU\tSoftware\\Wow6432Node\\Wow6432Node"},
      {"the 32-bit view's node twice in HKLM", "R\tHKLM\tSoftware\\WOW6432NODE\\wow6432node"},
      {"a user's node twice", "R\tHKU\tS-1-5-21-1\\Software\\Wow6432Node\\Wow6432Node"},
      {"the node three times before Microsoft",
       "R\tHKLM\tSoftware\\Wow6432Node\\Wow6432Node\\Wow6432Node\\Microsoft"},
      {"the node twice before the Run key",
       "R\tHKCU\tSoftware\\Wow6432Node\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"},
      {"the node twice below Policies", "R\tHKLM\tSoftware\\Wow6432Node\\Wow6432Node\\Policies\\X"},
      {"the classes' node twice before CLSID", "R\tHKCR\tWow6432Node\\Wow6432Node\\CLSID"},
      {"the Uninstall key itself", "R\tHKCU\tSoftware\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
      {"the whole Run key", "R\tHKCU\tSoftware\\Microsoft\\Windows\\CurrentVersion\\Run"},
      {"the shell's folders", "R\tHKCU\tSoftware\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"},
      {"a key outside Software", "R\tHKCU\tEnvironment"},
      {"a root no script names", "R\tHKPD\tSoftware\\Varnholt"},
      {"a root by number, as an earlier version wrote it", "R\t-2147483647\tSoftware\\Varnholt"},
      {"a value type that is no number", "V\tHKCU\tSoftware\\Varnholt\tx\tsz\t00"},
      {"data that is no hexadecimal", "V\tHKCU\tSoftware\\Varnholt\tx\t1\tzz"},
      {"a missing field", "V\tHKCU\tSoftware\\Varnholt\tx\t1"},
      {"a move with one path", "M\tbin\\a.dll"},
      {"a move from above the folder", "M\tbin\\a.dll\t..\\x.txt"},
      {"a move to a device name", "M\tbin\\aux.txt\tbin\\a.dll"},
      // A move's places, both ends, as a run never moves them.
      {"a move of the person's documents", "M\tC:\\Other\\docs\t" + documents},
      {"a move into the place of the person's documents", "M\t" + documents + "\tC:\\Other\\docs"},
      {"a move of the user's program files, the installation in them",
       "M\tC:\\Other\\p\t" + local + "\\Programs"},
      {"a move of the profile above them", "M\tC:\\Other\\p\t" + Utf8(KnownFolderPath(FOLDERID_Profile))},
      {"a move of the product folder, written whole", "M\tC:\\Other\\v\tC:\\Apps\\Varnholt"},
      {"a move of the product folder in another case", "M\tC:\\Other\\v\tc:\\apps\\VARNHOLT"},
      {"a move of the folder above it", "M\tC:\\Other\\a\tC:\\Apps"},
      {"a move of a file of the Windows folder", "M\tC:\\Other\\win.ini\t" + windows + "\\win.ini"},
      {"a move into the Windows folder", "M\t" + windows + "\\system32\\x.dll\tbin\\x.dll"},
      {"a move of the temporary folder itself", "M\tC:\\Other\\t\t" + temp},
      {"a deleted key that is the hive's root", "E\tHKCU\t"},
      {"a deleted key of the system's services",
       "E\tHKLM\tSYSTEM\\CurrentControlSet\\Services\\Varnholt"},
      {"a deleted key below Policies", "E\tHKCU\tSoftware\\Policies\\Microsoft\\Windows\\System"},
      {"a deleted key below the 32-bit view's Policies", "E\tHKLM\tSoftware\\Wow6432Node\\Policies\\X"},
      {"the Run key deleted whole", "E\tHKCU\tSoftware\\Microsoft\\Windows\\CurrentVersion\\Run"},
      {"the user's Software deleted whole", "E\tHKU\tS-1-5-21-1\\Software"},
      // Texts the system parses to another SID or mask than they say, or to no DACL of its own.
      {"a deleted key's security with a SID part past 32 bits",
       "E\tHKCU\tSoftware\\Varnholt\tD:(A;;KA;;;S-1-5-21-4294967297-2-3-1001)"},
      {"a deleted key's security with an owner's SID part past 32 bits",
       "E\tHKCU\tSoftware\\Varnholt\tO:S-1-5-21-1-2-3-4294968297D:(A;;KA;;;SY)"},
      {"a deleted key's security with a mask past 32 bits",
       "E\tHKCU\tSoftware\\Varnholt\tD:(A;;0x10000000f003f;;;WD)"},
      {"a deleted key's security with a mask the system spells otherwise",
       "E\tHKCU\tSoftware\\Varnholt\tD:(A;;0x000F003F;;;WD)"},
      {"a deleted key's security with a SID the system spells otherwise",
       "E\tHKCU\tSoftware\\Varnholt\tD:(A;;KA;;;S-1-1-0)"},
      {"a deleted key's security without access control", "E\tHKCU\tSoftware\\Varnholt\tD:NO_ACCESS_CONTROL"},
      {"a deleted key's security with an owner and no access control",
       "E\tHKCU\tSoftware\\Varnholt\tO:BAG:BAD:NO_ACCESS_CONTROL"},
      {"a deleted key under a root no script names", "E\tHKPD\tSoftware\\Varnholt"},
      {"a deleted key with a field more", "E\tHKCU\tSoftware\\Varnholt\tx"},
      {"a deleted key's security, empty", "E\tHKCU\tSoftware\\Varnholt\t"},
      {"a deleted key's security without a DACL", "E\tHKCU\tSoftware\\Varnholt\tO:BAG:BA"},
      {"a deleted key's security with a SACL",
       "E\tHKCU\tSoftware\\Varnholt\tD:(A;;KA;;;SY)S:(AU;SA;KA;;;WD)"},
      {"a deleted key's security naming no SID", "E\tHKCU\tSoftware\\Varnholt\tD:(A;;KA;;;XX)"},
      {"a deleted key's security that is no SDDL", "E\tHKCU\tSoftware\\Varnholt\tD:(A;;KA"},
      {"a deleted key's security with a conditional ACE",
       "E\tHKCU\tSoftware\\Varnholt\tD:(XA;;KA;;;WD;(@User.Title == \"PM\"))"},
      // Under Wine the system's parser overflows its stack on it: it never gets there.
      {"a deleted key's security with an owner of colons",
       "E\tHKCU\tSoftware\\Varnholt\tO:" + std::string(90, ':') + "BAG:BAD:(A;;KA;;;SY)"},
      {"a deleted key's security with its parts out of order",
       "E\tHKCU\tSoftware\\Varnholt\tD:(A;;KA;;;SY)O:BA"},
      {"a deleted key's security and a field more",
       "E\tHKCU\tSoftware\\Varnholt\tD:(A;;KA;;;SY)\tD:(A;;KA;;;SY)"},
      // Every kind of note naming a place no run makes, keeps, writes beside or deletes anything at.
      {"a file of the Windows folder made", "F\t" + windows + "\\win.ini"},
      {"a file of the Windows folder found", "N\t" + windows + "\\win.ini"},
      {"a temporary in the Windows folder", "T\t" + windows + "\\~vh1.tmp"},
      {"a file of the Windows folder kept", "K\t" + windows + "\\~vh1.tmp\t" + windows + "\\win.ini\t"},
      {"a folder made in the Windows folder", "D\t" + windows + "\\system32\\vh"},
      {"the person's documents made", "D\t" + documents},
      {"the person's documents as a file made", "F\t" + documents},
      {"the person's documents kept aside",
       "K\t" + Utf8(ParentFolderPath(KnownFolderPath(FOLDERID_Documents))) + "\\~vh1.tmp\t" + documents + "\t"},
      {"the temporary folder made", "D\t" + temp},
      {"the product folder as a file made, written whole", "F\tC:\\Apps\\Varnholt"},
      {"the folder above the product folder as a file made", "F\tC:\\Apps"},
      // Numbers past what the writer writes, or spelled otherwise than it spells them.
      {"a value type past 32 bits", "V\tHKCU\tSoftware\\Varnholt\tx\t4294967296\t00"},
      {"a value type with a leading zero", "V\tHKCU\tSoftware\\Varnholt\tx\t01\t00"},
      {"a value type with a sign", "V\tHKCU\tSoftware\\Varnholt\tx\t+1\t00"},
      {"a value type of eleven digits", "V\tHKCU\tSoftware\\Varnholt\tx\t00000000001\t00"},
      {"attributes past 32 bits", "K\t~vh4.tmp\tc.dll\t4294967296"},
      {"attributes no file has", "K\t~vh4.tmp\tc.dll\t4294967295"},
      {"attributes with a leading zero", "K\t~vh4.tmp\tc.dll\t033"},
      {"an unknown kind", "X\tbin\\a.dll"},
      {"a finished mark with a field", "C\tx"},
  };
  // Under Wine, the drive that is the host's whole file system: files outside the prefix.
  if (HostsWholeFileSystem(L"Z:\\"))
    for (const char* line : {"M\tbin\\x.txt\tZ:\\tmp\\x.txt", "F\tZ:\\tmp\\x.txt", "D\tZ:\\tmp\\vh",
                             "K\tZ:\\tmp\\~vh1.tmp\tZ:\\tmp\\x.txt\t", "T\tZ:\\tmp\\~vh1.tmp"})
      refused.push_back({"a file outside the prefix, through the host's drive", line});
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    std::string bytes = JournalOf(kFolder, {"D\tbin"});
    bytes.resize(bytes.find_last_not_of('\0') + 1);
    if (c.raw)
      bytes += JournalLine(c.line);
    else
      bytes = JournalOf(kFolder, {"D\tbin", c.line});
    bytes.resize(bytes.find_last_not_of('\0') + 1);
    bytes += JournalLine("F\tbin\\\\a.dll");
    EXPECT_FALSE(ReadJournal(bytes, kFolder, notes, why));
    EXPECT_NE(why.find("line 3"), std::string::npos) << why;
  }
  // A field with an escape the writer does not write (here "\\q"), CRC intact.
  EXPECT_FALSE(ReadJournal(JournalHeader(kFolder) + JournalLine("F\tbin\\q.dll"), kFolder, notes, why));
}

// The writer measures a note's line before making it, to refuse what does not fit without copying
// megabytes; the measure must be the line's size for every kind of character a field may hold.
TEST(JournalWriter, MeasuresEachLineAsItIsMade) {
  const struct {
    const char* what;
    Note note;
  } cases[] = {
      {"no fields", {'C', {}}},
      {"an empty field", {'D', {L""}}},
      {"plain text", {'F', {L"bin\\a.dll"}}},
      {"backslashes doubled", {'E', {L"HKCU", L"Software\\A\\\\B", L"O:BA"}}},
      {"two-byte characters", {'F', {L"caf\u00e9\u00ff"}}},
      {"three-byte characters", {'F', {L"\u20ac\u4e2d\uffff"}}},
      {"a pair of surrogates", {'F', {L"a\xd83d\xde00" L"b"}}},
      {"a lone high surrogate", {'F', {L"a\xd83d"}}},
      {"a high surrogate before a plain character", {'F', {L"\xd83dz"}}},
      {"a lone low surrogate", {'F', {L"\xde00" L"a"}}},
      {"two high surrogates, then a low one", {'F', {L"\xd83d\xd83d\xde00"}}},
      {"a value's hexadecimal data", {'V', {L"HKCU", L"Software\\A", L"v", L"1", std::wstring(4096, L'f')}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(JournalLine(rollback_internal::NotePayload(c.note)).size(),
              rollback_internal::JournalLineBytes(c.note));
  }
}

// The header and the lines' checks: a journal of another folder (a copy), of the earlier version
// (no header), with a damaged line before intact ones, is refused; a last note cut short by a power
// cut, and a journal of zeros, are what a run left before its change.
TEST(JournalReader, KnowsItsFolderAndEveryLine) {
  const std::string good = JournalOf(kFolder, {"D\t", "F\ta.dll", "F\tb.dll"});
  std::vector<Note> notes;
  std::string why;

  EXPECT_TRUE(ReadJournal(good, L"c:\\apps\\VARNHOLT", notes, why)) << why;
  EXPECT_EQ(notes.size(), 3u);

  EXPECT_FALSE(ReadJournal(good, L"D:\\Copy\\Varnholt", notes, why));
  EXPECT_NE(why.find("C:\\Apps\\Varnholt"), std::string::npos) << why;

  EXPECT_FALSE(ReadJournal("D\tC:\\Apps\\Varnholt\nF\tC:\\outside\\x.txt\n", kFolder, notes, why));
  EXPECT_NE(why.find("header"), std::string::npos) << why;

  std::string damaged = good;
  damaged[damaged.find("a.dll")] = 'x';
  EXPECT_FALSE(ReadJournal(damaged, kFolder, notes, why));
  EXPECT_NE(why.find("line 3"), std::string::npos) << why;

  // Cut inside the last note: the notes before it stand.
  const std::string cut = good.substr(0, good.find("b.dll") + 2) + std::string(32, '\0');
  EXPECT_TRUE(ReadJournal(cut, kFolder, notes, why)) << why;
  EXPECT_EQ(notes.size(), 2u);

  EXPECT_TRUE(ReadJournal(std::string(4096, '\0'), kFolder, notes, why));
  EXPECT_TRUE(notes.empty());
  std::string header = JournalHeader(kFolder);
  header[3] = 'X';
  EXPECT_FALSE(ReadJournal(header, kFolder, notes, why));
}

// Read in pieces, as it comes from the disk, a journal gives what it gives read whole, wherever the
// pieces end; a line longer than any a run writes is damage, and a journal past the largest a run
// writes is refused by its size alone.
TEST(JournalReader, ReadsInPiecesWithinBounds) {
  const std::string good = JournalOf(kFolder, {"D\t", "F\ta.dll", "F\tb.dll"});
  const std::string damaged = good.substr(0, good.find("b.dll")) + "x" + good.substr(good.find("b.dll") + 1);
  const std::string cut = good.substr(0, good.find("b.dll") + 2) + std::string(32, '\0');
  for (const std::string* bytes : {&good, &damaged, &cut}) {
    std::vector<Note> whole;
    std::string why;
    const bool taken = ReadJournal(*bytes, kFolder, whole, why);
    for (size_t piece : {1u, 2u, 7u, 64u}) {
      SCOPED_TRACE(testing::Message() << "pieces of " << piece);
      rollback_internal::JournalReader reader(kFolder);
      for (size_t at = 0; at < bytes->size(); at += piece)
        reader.Add(bytes->data() + at, std::min(piece, bytes->size() - at));
      std::vector<Note> notes;
      EXPECT_EQ(taken, reader.End(notes));
      EXPECT_EQ(whole.size(), notes.size());
    }
  }

  std::vector<Note> notes;
  std::string why;
  // A line past the longest a run writes, with an intact line after it.
  std::string tooLong = JournalOf(kFolder, {});
  tooLong.resize(tooLong.find_last_not_of('\0') + 1);
  tooLong += JournalLine("F\t" + std::string(rollback_internal::kMaxLineBytes, 'a')) + JournalLine("F\tb.dll");
  EXPECT_FALSE(ReadJournal(tooLong, kFolder, notes, why));
  EXPECT_NE(why.find("line 2"), std::string::npos) << why;

  rollback_internal::JournalReader reader(kFolder);
  const std::string zeros(1 << 20, '\0');
  bool open = reader.Add(good.data(), good.size());
  for (unsigned long long added = good.size(); open && added <= rollback_internal::kMaxJournalBytes;
       added += zeros.size())
    open = reader.Add(zeros.data(), zeros.size());
  EXPECT_FALSE(open);
  EXPECT_FALSE(reader.End(notes));
  EXPECT_NE(reader.Why().find("larger"), std::string::npos) << reader.Why();
}

// The reader keeps the notes as the journal holds them, its paths relative: what it keeps stays
// within a few times the journal's size however long the folder's path (each note as a full path
// of a 200-character folder took thirty times the journal), and each note still comes out whole,
// its paths full, as the undo uses it.
TEST(JournalReader, KeepsNotesInProportionToTheJournal) {
  const std::wstring deep = L"C:\\Apps\\" + std::wstring(191, L'v');
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) lines.push_back("D\t" + std::to_string(i));
  lines.push_back("D\t..");
  lines.push_back("F\tD:\\Tools\\tool.exe");
  lines.push_back("K\t0\\~vh3.tmp\t0\\a.dll\t32");
  const std::string bytes = JournalOf(deep, lines);
  for (const bool told : {false, true}) {
    SCOPED_TRACE(told ? "its size told ahead" : "its size not told");
    rollback_internal::JournalReader reader(deep);
    if (told) reader.Expect(bytes.size());
    for (size_t at = 0; at < bytes.size(); at += 65536)
      ASSERT_TRUE(reader.Add(bytes.data() + at, std::min<size_t>(65536, bytes.size() - at)));
    rollback_internal::NoteList notes;
    ASSERT_TRUE(reader.End(notes)) << reader.Why();
    ASSERT_EQ(notes.size(), lines.size());
    EXPECT_LE(notes.Bytes(), 4 * bytes.size());
    EXPECT_EQ(notes.Kind(7), 'D');
    EXPECT_EQ(notes[7].fields, std::vector<std::wstring>{deep + L"\\7"});
    EXPECT_EQ(notes[20000].fields, std::vector<std::wstring>{L"C:\\Apps"});
    EXPECT_EQ(notes[20001].fields, std::vector<std::wstring>{L"D:\\Tools\\tool.exe"});
    EXPECT_EQ(notes[20002].fields,
              (std::vector<std::wstring>{deep + L"\\0\\~vh3.tmp", deep + L"\\0\\a.dll", L"32"}));
  }
  // Judged as full paths: a kept file whole on the drive beside its relative file is beside it.
  std::vector<Note> read;
  std::string why;
  EXPECT_TRUE(ReadJournal(JournalOf(kFolder, {"K\tC:\\Apps\\Varnholt\\~vh1.tmp\ta.dll\t"}), kFolder,
                          read, why)) << why;
  EXPECT_FALSE(ReadJournal(JournalOf(kFolder, {"K\tC:\\Apps\\~vh1.tmp\ta.dll\t"}), kFolder, read, why));
}

// A journal that is not its folder's is refused before anything is done: the file outside, a copy
// folder's files and the original's stay as they are, and the journal goes next to the daily log
// for a person to look at. The next run then goes on as if there were none.
TEST(Rollback, RefusedJournalChangesNothingAndMovesAside) {
  struct Case {
    const char* name;
    bool copied;  // the journal of a run in another folder, as if its folder were copied
    std::string line;
  };
  ScratchFolder scratch;
  const std::wstring outside = scratch / L"outside.txt";
  const Case cases[] = {
      {"a key cut short by a NUL", false, "R\tHKCU\tSoftware\\\\VarnholtJournalTest\\0"},
      {"a journal of the earlier version", false, ""},
      {"a copied folder", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefusedJournals refusedJournals;
    const std::wstring folder = scratch / L"Varnholt";
    const std::wstring copy = scratch / L"Copy";
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW(copy.c_str(), nullptr);
    WriteBytes(outside, Bytes("mine"));
    WriteBytes(folder + L"\\new.dll", Bytes("new"));
    std::string journal;
    if (c.copied) {
      // A run in `folder` that made new.dll, its journal copied as the copy's.
      std::string why;
      DeleteFileW((folder + L"\\new.dll").c_str());
      ASSERT_TRUE(rollback::Begin(folder, why)) << why;
      ASSERT_TRUE(rollback::NoteNewFile(folder + L"\\new.dll"));
      WriteBytes(folder + L"\\new.dll", Bytes("new"));
      journal = ReadHeldJournal(rollback::JournalPathOf(folder));
      WriteBytes(copy + L"\\new.dll", Bytes("new"));
    } else if (c.line.empty()) {
      journal = "F\t" + Utf8(folder) + "\\new.dll\n";
    } else {
      journal = JournalHeader(FinalFolderPath(copy)) + JournalLine(c.line);
    }
    const std::wstring path = rollback::JournalPathOf(copy);
    ASSERT_FALSE(path.empty());
    ASSERT_NE(path.find(L"\\Varnholt Journals\\"), std::wstring::npos) << "where only the administrators write";
    ASSERT_EQ(path, rollback::JournalPathOf(copy + L"\\.")) << "named from the folder on disk";
    CreateDirectoryW(ParentFolderPath(ParentFolderPath(path)).c_str(), nullptr);
    CreateDirectoryW(ParentFolderPath(path).c_str(), nullptr);
    WriteBytes(path, Bytes(journal));

    std::string why;
    rollback::Recovery recovery;
    EXPECT_TRUE(rollback::HasJournal(copy));
    EXPECT_TRUE(rollback::Recover(copy, why, &recovery)) << why;
    EXPECT_EQ(recovery.result, rollback::Recovery::Result::kRefused);
    EXPECT_EQ(ReadBytes(outside), Bytes("mine"));
    EXPECT_EQ(ReadBytes(folder + L"\\new.dll"), Bytes("new"));
    if (c.copied) {
      EXPECT_EQ(ReadBytes(copy + L"\\new.dll"), Bytes("new"));
    }
    EXPECT_FALSE(FileExists(path));
    const std::vector<std::wstring> moved = refusedJournals.Added();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(ReadBytes(RefusedJournals::Folder() + L"\\" + moved[0]), Bytes(journal));
    // Nothing of it is left to refuse again: the next run begins there as in a fresh folder.
    EXPECT_TRUE(rollback::Recover(copy, why, &recovery)) << why;
    EXPECT_EQ(recovery.result, rollback::Recovery::Result::kNoJournal);
    if (c.copied) {
      EXPECT_TRUE(rollback::RollBack());
      EXPECT_FALSE(FileExists(folder + L"\\new.dll"));
    }
  }
  // The same kind of note, with a control character, is never written by a run.
  std::string why;
  const std::wstring folder = scratch / L"Varnholt";
  ASSERT_TRUE(rollback::Begin(folder, why)) << why;
  EXPECT_FALSE(rollback::NoteNewFile(folder + std::wstring(L"\\a\x01.dll")));
  EXPECT_FALSE(rollback::BeforeRegistryWrite(HKEY_CURRENT_USER, std::wstring(kSandboxKey) + L"\\x" + std::wstring(1, L'\0'), L"v"));
  EXPECT_FALSE(rollback::BeforeRegistryWrite(HKEY_CURRENT_USER, kSandboxKey, std::wstring(L"v\x0a")));
  EXPECT_TRUE(rollback::RollBack());
}

// A killed upgrade whose journal is refused leaves its temporaries and holding folders: the next
// run removes those of the run's own names inside the folder, and nothing else: not a name of
// another form, not a holding folder that holds anything else, nothing through a link.
TEST(Rollback, ARefusedJournalsTemporariesGoWithTheNextRun) {
  ScratchFolder scratch;
  RefusedJournals refusedJournals;
  const std::wstring folder = scratch / L"Varnholt";
  const std::wstring outside = scratch / L"Outside";
  for (const std::wstring& made : {folder, folder + L"\\bin", folder + L"\\bin\\~vh20.tmp",
                                   folder + L"\\~vh30.tmp", folder + L"\\data", outside})
    CreateDirectoryW(made.c_str(), nullptr);
  struct Entry {
    std::wstring path;
    bool goes;
  };
  const Entry entries[] = {
      {folder + L"\\~vh1.tmp", true},
      {folder + L"\\~vhrun.tmp", false},                     // a marker no journal read names
      {folder + L"\\bin\\~vh2.tmp", true},
      {folder + L"\\bin\\~vh20.tmp\\~vh21.tmp", true},     // a holding folder's kept file
      {folder + L"\\bin\\~vh20.tmp\\~vh22.tmp", true},
      {folder + L"\\~vh30.tmp\\notes.txt", false},          // not the run's: the folder stays
      {folder + L"\\bin\\app.exe", false},
      {folder + L"\\bin\\~vh.tmp", false},
      {folder + L"\\bin\\~vh2x.tmp", false},
      {folder + L"\\bin\\a~vh3.tmp", false},
      {folder + L"\\bin\\~vh12345678901.tmp", false},
      {folder + L"\\data\\~vhrun.tmp", false},              // a marker is only in the folder
      {outside + L"\\~vh4.tmp", false},
      {scratch / L"~vh5.tmp", false},
  };
  for (const Entry& entry : entries) WriteBytes(entry.path, Bytes("x"));
  SetFileAttributesW((folder + L"\\bin\\~vh2.tmp").c_str(), FILE_ATTRIBUTE_READONLY);
  FolderLink link(folder + L"\\linked", outside);
  ASSERT_TRUE(link.Made());

  const std::wstring path = JournalPlaceOf(folder);
  WriteBytes(path, Bytes("F\t" + Utf8(folder) + "\\bin\\app.exe\n"));  // an earlier version's
  std::string why;
  rollback::Recovery recovery;
  ASSERT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
  EXPECT_EQ(recovery.result, rollback::Recovery::Result::kRefused);
  for (const Entry& entry : entries)
    EXPECT_EQ(FileExists(entry.path), !entry.goes) << WideToUtf8(entry.path);
  EXPECT_FALSE(FileExists(folder + L"\\bin\\~vh20.tmp"));
  EXPECT_TRUE(FileExists(folder + L"\\~vh30.tmp"));
  EXPECT_TRUE(FileExists(folder + L"\\linked\\~vh4.tmp"));
}

// Taking back a run that noted many folders removes each it made that is still there and empty,
// once, deepest first, and leaves one that holds anything, one reached through a link and a file
// of a noted folder's name; folders long gone cost no look of their own.
TEST(Rollback, ATakenBackRunRemovesItsEmptyFoldersAmongMany) {
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Varnholt";
  const std::wstring outside = scratch / L"Outside";
  CreateDirectoryW(outside.c_str(), nullptr);
  std::vector<std::string> lines;
  for (int i = 0; i < 2000; ++i) lines.push_back("D\t" + std::to_string(i));
  for (const char* deeper : {"D\t7\\a", "D\t7\\a\\b", "D\t7", "D\t9\\c", "D\tlinked\\x"})
    lines.push_back(deeper);
  struct Place {
    std::wstring path;
    bool folder;  // else a file
    bool stays;
  };
  const Place places[] = {
      {folder + L"\\5", true, false},
      {folder + L"\\7", true, false},
      {folder + L"\\7\\a", true, false},
      {folder + L"\\7\\a\\b", true, false},
      {folder + L"\\9", true, true},
      {folder + L"\\9\\c", true, false},
      {folder + L"\\9\\mine.txt", false, true},   // not the run's: 9 stays
      {folder + L"\\11", false, true},              // a file where a folder was made
      {outside + L"\\x", true, true},              // reached through the link
  };
  CreateDirectoryW(folder.c_str(), nullptr);
  for (const Place& place : places) {
    if (place.folder) CreateDirectoryW(place.path.c_str(), nullptr);
    else WriteBytes(place.path, Bytes("mine"));
  }
  FolderLink link(folder + L"\\linked", outside);
  ASSERT_TRUE(link.Made());
  const std::wstring path = JournalPlaceOf(folder);
  WriteBytes(path, Bytes(JournalOf(FinalFolderPath(folder), lines)));
  std::string why;
  rollback::Recovery recovery;
  ASSERT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
  EXPECT_EQ(recovery.result, rollback::Recovery::Result::kTakenBack);
  for (const Place& place : places) EXPECT_EQ(FileExists(place.path), place.stays) << WideToUtf8(place.path);
  EXPECT_TRUE(FileExists(folder + L"\\linked"));
  EXPECT_FALSE(FileExists(path));
}

// A file under the journal's earlier name in the product folder is never acted on, whatever it
// says and whatever it is: anyone who can write the folder can write it. It is moved aside as a
// refused journal is, and the run goes on.
TEST(Rollback, AJournalInTheProductFolderIsNeverActedOn) {
  ScratchFolder scratch;
  RefusedJournals refusedJournals;
  const std::wstring folder = scratch / L"Varnholt";
  const std::wstring outside = scratch / L"outside.txt";
  CreateDirectoryW(folder.c_str(), nullptr);
  WriteBytes(outside, Bytes("mine"));
  RegDeleteTreeW(HKEY_CURRENT_USER, kSandboxKey);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSandboxKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // A journal as this version writes it, naming the folder, a file outside and a key.
  const std::string planted = JournalOf(FinalFolderPath(folder), {"F\t" + Utf8(outside), "R\tHKCU\t" + Utf8(kSandboxKey)});
  WriteBytes(folder + L"\\" + rollback::kJournalName, Bytes(planted));
  std::string why;
  rollback::Recovery recovery;
  EXPECT_TRUE(rollback::HasJournal(folder));
  EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
  EXPECT_EQ(recovery.result, rollback::Recovery::Result::kNoJournal);
  EXPECT_EQ(ReadBytes(outside), Bytes("mine"));
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kSandboxKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_FALSE(FileExists(folder + L"\\" + rollback::kJournalName));
  ASSERT_EQ(refusedJournals.Added().size(), 1u);
  EXPECT_EQ(ReadBytes(RefusedJournals::Folder() + L"\\" + refusedJournals.Added()[0]), Bytes(planted));

  // One that is a folder goes aside as well, and a run begins and commits there.
  ASSERT_TRUE(CreateDirectoryW((folder + L"\\" + rollback::kJournalName).c_str(), nullptr));
  ASSERT_TRUE(rollback::Begin(folder, why)) << why;
  EXPECT_TRUE(FileExists(folder + L"\\" + rollback::kRunMarkerName));
  ASSERT_TRUE(rollback::NoteNewFile(folder + L"\\a.dll"));
  WriteBytes(folder + L"\\a.dll", Bytes("a"));
  EXPECT_TRUE(rollback::Commit(why)) << why;
  EXPECT_EQ(ReadBytes(folder + L"\\a.dll"), Bytes("a"));
  EXPECT_FALSE(FileExists(folder + L"\\" + rollback::kRunMarkerName));
  EXPECT_FALSE(FileExists(rollback::JournalPathOf(folder)));
  for (const std::wstring& name : refusedJournals.Added()) RemoveDirectoryW((RefusedJournals::Folder() + L"\\" + name).c_str());
  RegDeleteTreeW(HKEY_CURRENT_USER, kSandboxKey);
}

// What a run writes, its reader takes: a journal with a note of every kind, its registry notes
// under every root included, reads back whole against the folder on disk; a key of the system the
// write would create stays out of the journal, and a rollback takes every note back.
TEST(Rollback, EveryNoteARunWritesIsOneItsReaderTakes) {
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Above\\Varnholt";
  const std::wstring elsewhere = scratch / L"Elsewhere";
  RegDeleteTreeW(HKEY_CURRENT_USER, kSandboxKey);
  std::string why;
  ASSERT_TRUE(rollback::Begin(folder, why)) << why;
  WriteBytes(folder + L"\\a.dll", Bytes("earlier"));
  ASSERT_TRUE(rollback::BeforeOverwrite(folder + L"\\a.dll"));
  ASSERT_TRUE(rollback::CreateFolders(folder + L"\\bin\\sub"));
  std::wstring temporary;
  UniqueFileHandle file(rollback::CreateTemporary(folder + L"\\bin\\b.dll", nullptr, &temporary));
  ASSERT_TRUE(file);
  file.reset();
  ASSERT_TRUE(rollback::PutInPlace(folder + L"\\bin\\b.dll", temporary, nullptr));
  ASSERT_TRUE(rollback::CreateFolders(elsewhere + L"\\Tools"));
  ASSERT_TRUE(rollback::NoteNewFile(elsewhere + L"\\Tools\\tool.exe"));
  WriteBytes(elsewhere + L"\\Tools\\tool.exe", Bytes("tool"));
  ASSERT_TRUE(rollback::BeforeRegistryWrite(HKEY_CURRENT_USER, std::wstring(kSandboxKey) + L"\\A\\B", L"v"));
  ASSERT_TRUE(rollback::BeforeRegistryWrite(HKEY_CURRENT_USER, L"Software\\Microsoft", L"v"));
  ASSERT_TRUE(rollback::BeforeRegistryWrite(HKEY_CLASSES_ROOT, L"Varnholt.JournalTest", L""));
  ASSERT_TRUE(rollback::BeforeRegistryWrite(HKEY_CURRENT_USER, L"Software\\Classes\\.vhjournaltest", L""));

  std::vector<Note> notes;
  ASSERT_TRUE(ReadJournal(ReadHeldJournal(rollback::JournalPathOf(folder)), FinalFolderPath(folder),
                          notes, why))
      << why;
  std::string kinds;
  for (const Note& note : notes) kinds += note.kind;
  EXPECT_EQ(kinds, "DDTKDDTFDDFRVRR");
  EXPECT_TRUE(SameFolderPath(notes[0].fields[0], scratch / L"Above"));
  EXPECT_TRUE(SameFolderPath(notes[10].fields[0], elsewhere + L"\\Tools\\tool.exe"));
  EXPECT_EQ(notes[11].fields, (std::vector<std::wstring>{L"HKCU", kSandboxKey}));
  EXPECT_EQ(notes[13].fields, (std::vector<std::wstring>{L"HKCR", L"Varnholt.JournalTest"}));
  EXPECT_TRUE(rollback::RollBack());
  EXPECT_FALSE(FileExists(folder + L"\\bin"));
  EXPECT_FALSE(FileExists(elsewhere));
  EXPECT_EQ(ReadBytes(folder + L"\\a.dll"), Bytes("earlier"));
}

// A commit returns once the kept files, the temporaries and the journal are gone: its caller tells
// of the success next, and a program told may start the next run at once. The new content stays,
// and a next run of the process begins at once.
TEST(Rollback, ACommitReturnsWithTheKeptFilesAndTheJournalGone) {
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Varnholt";
  std::string why;
  ASSERT_TRUE(rollback::Begin(folder, why)) << why;
  std::vector<std::wstring> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back(folder + L"\\file" + std::to_wstring(i) + L".dll");
    WriteBytes(files.back(), Bytes("earlier"));
    ASSERT_TRUE(rollback::BeforeOverwrite(files.back()));
    WriteBytes(files.back(), Bytes("new"));
  }
  ASSERT_TRUE(rollback::Commit(why)) << why;
  EXPECT_FALSE(rollback::HasJournal(folder));
  WIN32_FIND_DATAW entry;
  UniqueFindHandle find(FindFirstFileW((folder + L"\\~vh*").c_str(), &entry));
  EXPECT_FALSE(find) << "left: " << WideToUtf8(entry.cFileName);
  for (const std::wstring& file : files) EXPECT_EQ(ReadBytes(file), Bytes("new"));
  ASSERT_TRUE(rollback::Begin(folder, why)) << why;
  EXPECT_TRUE(rollback::RollBack());
}

// The administrators' journals folder goes when a run's end leaves it empty, whether the run
// commits or is taken back, and the next run makes it again; a journal of another run in it keeps
// it, and that journal keeps its bytes.
TEST(Rollback, TheAdministratorsJournalsFolderGoesWhenItsLastJournalGoes) {
  using rollback_internal::JournalFolderOf;
  using rollback_internal::JournalRoad;
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Varnholt";
  const std::wstring journals = JournalFolderOf(JournalRoad::kAdministrators);
  ASSERT_FALSE(journals.empty());
  std::string why;
  for (const bool other : {false, true}) {
    for (const bool commits : {true, false}) {
      SCOPED_TRACE(std::string(other ? "another run's journal there" : "no other journal") +
                   (commits ? ", the run commits" : ", the run is taken back"));
      ASSERT_TRUE(rollback::Begin(folder, why)) << why;
      const std::wstring others = journals + L"\\0123456789abcdef.journal";
      if (other) WriteBytes(others, Bytes("another run's"));
      if (!other) EXPECT_EQ(1u, ListFiles(journals).size()) << "the journals' folder holds more than this run's";
      ASSERT_TRUE(rollback::NoteNewFile(folder + L"\\app.exe"));
      WriteBytes(folder + L"\\app.exe", Bytes("new"));
      if (commits) EXPECT_TRUE(rollback::Commit(why)) << why;
      else EXPECT_TRUE(rollback::RollBack());
      EXPECT_FALSE(rollback::HasJournal(folder));
      EXPECT_EQ(other, FileExists(journals));
      if (other) {
        EXPECT_EQ(ReadBytes(others), Bytes("another run's"));
        EXPECT_TRUE(DeleteFileW(others.c_str()));
      }
    }
  }
}

// A kept folder's deletion at the commit: the whole tree goes, a read-only file and an empty
// folder in it too; a link in it goes as itself where the system opens a link as itself, and
// otherwise stays alone; what the link leads to is never touched. Outside a run the folder
// deletion is the same.
TEST(Rollback, AFolderDeletedWholeTakesNoStepThroughALinkInIt) {
  ScratchFolder scratch;
  const std::wstring tree = scratch / L"tree";
  const std::wstring target = scratch / L"target";
  for (const bool inRun : {false, true}) {
    SCOPED_TRACE(inRun ? "kept in a run, deleted at its commit" : "outside a run");
    for (const std::wstring& made : {target, tree, tree + L"\\sub"}) CreateDirectoryW(made.c_str(), nullptr);
    WriteBytes(target + L"\\t.txt", Bytes("target"));
    WriteBytes(tree + L"\\a.txt", Bytes("a"));
    WriteBytes(tree + L"\\sub\\ro.txt", Bytes("ro"));
    SetFileAttributesW((tree + L"\\sub\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(CreateDirectoryW((tree + L"\\empty").c_str(), nullptr));
    FolderLink link(tree + L"\\link", target);
    ASSERT_TRUE(link.Made());
    const bool linksAsThemselves =
        static_cast<bool>(rollback_internal::OpenItself(tree + L"\\link", FILE_READ_ATTRIBUTES));
    std::string why;
    if (inRun) {
      ASSERT_TRUE(rollback::Begin(scratch / L"Varnholt", why)) << why;
    }
    const bool deleted = rollback::DeleteFolderKept(tree);
    if (inRun) {
      EXPECT_TRUE(deleted);
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(tree.c_str()));
      ASSERT_TRUE(rollback::Commit(why)) << why;
    } else {
      EXPECT_EQ(linksAsThemselves, deleted);
    }
    EXPECT_EQ(Bytes("target"), ReadBytes(target + L"\\t.txt"));
    // What is left of the tree, wherever it was kept: the link alone, or nothing.
    std::vector<std::wstring> left;
    WIN32_FIND_DATAW entry;
    UniqueFindHandle find(FindFirstFileW((scratch / L"*").c_str(), &entry));
    ASSERT_TRUE(find);
    std::wstring keptFolder;
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L".." || name == L"target" || name == L"Varnholt") continue;
      keptFolder = scratch / name;
      left.push_back(name);
    } while (FindNextFileW(find.get(), &entry));
    find.reset();
    if (linksAsThemselves) {
      EXPECT_TRUE(left.empty()) << WideToUtf8(left.front());
      continue;
    }
    ASSERT_EQ(1u, left.size());
    std::vector<std::wstring> inside;
    find.reset(FindFirstFileW((keptFolder + L"\\*").c_str(), &entry));
    do {
      if (wcscmp(entry.cFileName, L".") != 0 && wcscmp(entry.cFileName, L"..") != 0)
        inside.push_back(entry.cFileName);
    } while (find && FindNextFileW(find.get(), &entry));
    EXPECT_EQ(std::vector<std::wstring>{L"link"}, inside);
    // The link as Wine leaves it, moved back for its own removal.
    find.reset();
    if (keptFolder != tree) {
      ASSERT_TRUE(MoveFileExW(keptFolder.c_str(), tree.c_str(), 0));
    }
  }
}

// A script's move or deletion of a path that is itself a link to a folder, in a run: the link
// moves or goes as itself, and comes back with a rollback, where the system opens a link as
// itself; elsewhere (Wine) the call answers false and changes nothing. What the link leads to
// stays where it is, whole, either way.
TEST(Rollback, ALinkToAFolderMovesOrGoesOnlyAsItself) {
  ScratchFolder scratch;
  const std::wstring target = scratch / L"target";
  const std::wstring linkPath = scratch / L"link";
  const std::wstring moved = scratch / L"moved";
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  WriteBytes(target + L"\\t.txt", Bytes("target"));
  FolderLink link(linkPath, target);
  ASSERT_TRUE(link.Made());
  const bool linksAsThemselves =
      static_cast<bool>(rollback_internal::OpenItself(linkPath, FILE_READ_ATTRIBUTES));
  std::string why;
  ASSERT_TRUE(rollback::Begin(scratch / L"Varnholt", why)) << why;
  EXPECT_EQ(linksAsThemselves, rollback::MoveFolderNoted(linkPath, moved));
  const std::wstring now = linksAsThemselves ? moved : linkPath;
  EXPECT_EQ(linksAsThemselves, rollback::DeleteFolderKept(now));
  EXPECT_EQ(Bytes("target"), ReadBytes(target + L"\\t.txt"));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(moved.c_str()));
  EXPECT_TRUE(rollback::RollBack());
  EXPECT_EQ(Bytes("target"), ReadBytes(target + L"\\t.txt"));
  EXPECT_EQ(Bytes("target"), ReadBytes(linkPath + L"\\t.txt")) << "the link is back";
  const DWORD attributes = GetFileAttributesW(linkPath.c_str());
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT));
}

// A run killed in an upgrade, then its subjects changed: a value whose key was deleted, a kept
// earlier file deleted, a path Windows refuses, a folder where a file was made, a read-only file of
// the run's, and a link made inside the folder to a folder outside: the link's target is never
// touched, the rest is skipped or undone, and the folder is free again. A file another program
// holds keeps the journal and is named, the kept file when it is the one held; once it is
// released the next attempt finishes.
TEST(Rollback, AnUndoActsOnlyOnWhatItNotedAsItNotedIt) {
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Varnholt";
  const std::wstring outside = scratch / L"outside";
  CreateDirectoryW(folder.c_str(), nullptr);
  CreateDirectoryW(outside.c_str(), nullptr);
  const std::wstring onDisk = FinalFolderPath(folder);
  const std::string key = Utf8(kSandboxKey) + "\\Gone";
  RegDeleteTreeW(HKEY_CURRENT_USER, kSandboxKey);
  const std::wstring path = JournalPlaceOf(folder);

  WriteBytes(folder + L"\\app.exe", Bytes("new"));
  WriteBytes(folder + L"\\made.dll", Bytes("made"));
  WriteBytes(folder + L"\\readonly.dll", Bytes("ro"));
  SetFileAttributesW((folder + L"\\readonly.dll").c_str(), FILE_ATTRIBUTE_READONLY);
  CreateDirectoryW((folder + L"\\became-a-folder.dll").c_str(), nullptr);
  WriteBytes(outside + L"\\victim.dll", Bytes("theirs"));
  WriteBytes(outside + L"\\~vh2.tmp", Bytes("planted"));
  WriteBytes(outside + L"\\kept.dll", Bytes("theirs too"));
  FolderLink link(folder + L"\\bin", outside);
  ASSERT_TRUE(link.Made());
  const std::string longName(300, 'x');
  WriteBytes(path, Bytes(JournalOf(onDisk, {"V\tHKCU\t" + key + "\tInstallPath\t1\t4300", "K\t~vh1.tmp\tapp.exe\t",
                                            "F\t" + longName + ".dll", "F\tmade.dll", "F\treadonly.dll",
                                            "F\tbecame-a-folder.dll", "F\tbin\\victim.dll",
                                            "K\tbin\\~vh2.tmp\tbin\\kept.dll\t", "D\tbin"})));
  std::string why;
  rollback::Recovery recovery;
  EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
  EXPECT_EQ(recovery.result, rollback::Recovery::Result::kTakenBack);
  EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(FileExists(folder + L"\\made.dll"));
  EXPECT_FALSE(FileExists(folder + L"\\readonly.dll"));
  EXPECT_TRUE(FileExists(folder + L"\\became-a-folder.dll"));
  EXPECT_EQ(ReadBytes(outside + L"\\victim.dll"), Bytes("theirs"));
  EXPECT_EQ(ReadBytes(outside + L"\\kept.dll"), Bytes("theirs too"));
  EXPECT_EQ(ReadBytes(outside + L"\\~vh2.tmp"), Bytes("planted"));
  EXPECT_TRUE(FileExists(outside));
  HKEY opened = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (std::wstring(kSandboxKey) + L"\\Gone").c_str(), 0,
                          KEY_READ, &opened),
            ERROR_FILE_NOT_FOUND)
      << "a key the person deleted is made again";
  if (opened) RegCloseKey(opened);

  // Held: the journal stays, names the file and the cause; released, the next attempt finishes.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const wchar_t* held;
    const char* libAfter;  // lib.dll once the journal is finished
  };
  const Case cases[] = {
      {"a file the run made", {"F\theld.dll", "F\tfree.dll"}, L"held.dll", "new"},
      {"a kept earlier file", {"K\t~vh3.tmp\tlib.dll\t", "F\tfree.dll"}, L"~vh3.tmp", "earlier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(folder + L"\\held.dll", Bytes("held"));
    WriteBytes(folder + L"\\~vh3.tmp", Bytes("earlier"));
    WriteBytes(folder + L"\\lib.dll", Bytes("new"));
    WriteBytes(folder + L"\\free.dll", Bytes("free"));
    // The journals' folder goes with the last journal in it: made again for this one.
    WriteBytes(JournalPlaceOf(folder), Bytes(JournalOf(onDisk, c.lines)));
    UniqueFileHandle holder(CreateFileW((folder + L"\\" + c.held).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    EXPECT_FALSE(rollback::Recover(folder, why, &recovery));
    EXPECT_EQ(recovery.result, rollback::Recovery::Result::kHeld);
    EXPECT_TRUE(SameFolderPath(recovery.subject, folder + L"\\" + c.held)) << WideToUtf8(recovery.subject);
    EXPECT_EQ(recovery.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_NE(why.find(WideToUtf8(c.held)), std::string::npos) << why;
    EXPECT_TRUE(FileExists(path));
    EXPECT_FALSE(FileExists(folder + L"\\free.dll")) << "what could be undone is undone meanwhile";
    holder.reset();
    EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(ReadBytes(folder + L"\\lib.dll"), Bytes(c.libAfter));
    DeleteFileW((folder + L"\\held.dll").c_str());
    DeleteFileW((folder + L"\\~vh3.tmp").c_str());
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, kSandboxKey);
}

// A killed run's folder `sub`, inside the product folder the undo holds first (its newest note lies
// there), renamed on the host and a link to an outside folder put at its name, whose files bear the
// names of the run's: the undo reaches `sub` through the product folder's hold, and neither
// deletes, puts back nor removes anything where the link leads, nor in the folder renamed away.
TEST(Rollback, AFolderSwappedForALinkIsNotReachedThroughItsHeldParent) {
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Varnholt";
  const std::wstring sub = folder + L"\\sub";
  const std::wstring outside = scratch / L"outside";
  for (const std::wstring& made : {folder, sub, outside}) ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr));
  const std::wstring onDisk = FinalFolderPath(folder);
  WriteBytes(folder + L"\\new.dll", Bytes("new"));
  WriteBytes(sub + L"\\made.dll", Bytes("made"));
  WriteBytes(sub + L"\\lib.dll", Bytes("new lib"));
  WriteBytes(sub + L"\\~vh1.tmp", Bytes("earlier lib"));
  for (const wchar_t* name : {L"made.dll", L"lib.dll", L"~vh1.tmp"})
    WriteBytes(outside + L"\\" + name, Bytes("theirs"));
  WriteBytes(JournalPlaceOf(folder),
             Bytes(JournalOf(onDisk, {"D\tsub", "F\tsub\\made.dll", "K\tsub\\~vh1.tmp\tsub\\lib.dll\t",
                                      "F\tnew.dll"})));
  ASSERT_TRUE(MoveFileExW(sub.c_str(), (sub + L".away").c_str(), 0) || HostRename(sub, sub + L".away"));
  FolderLink link(sub, outside);
  ASSERT_TRUE(link.Made());
  const auto outsideBefore = TreeOf(outside);
  const auto awayBefore = TreeOf(sub + L".away");
  std::string why;
  rollback::Recovery recovery;
  EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
  EXPECT_FALSE(FileExists(folder + L"\\new.dll")) << "the product folder's own note is undone";
  EXPECT_EQ(TreeOf(outside), outsideBefore);
  EXPECT_EQ(TreeOf(sub + L".away"), awayBefore);
}

// A journal far larger than any run writes is refused by its size, without being read, and moved
// aside; the run goes on.
TEST(Rollback, AJournalLargerThanAnyRunWritesIsRefusedWhole) {
  ScratchFolder scratch;
  RefusedJournals refusedJournals;
  const std::wstring folder = scratch / L"Varnholt";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring path = JournalPlaceOf(folder);
  {
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file);
    const std::string header = JournalHeader(FinalFolderPath(folder));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), header.data(), static_cast<DWORD>(header.size()), &written, nullptr));
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(rollback_internal::kMaxJournalBytes) + 1;
    ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file.get()));
  }
  std::string why;
  rollback::Recovery recovery;
  EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
  EXPECT_EQ(recovery.result, rollback::Recovery::Result::kRefused);
  EXPECT_FALSE(FileExists(path));
  ASSERT_EQ(refusedJournals.Added().size(), 1u);
  ASSERT_TRUE(rollback::Begin(folder, why)) << why;
  EXPECT_TRUE(rollback::Commit(why)) << why;
}

// Whatever stands where a run puts its journal or its marker that the run did not make there is
// left as it is, and so is what a link there leads to (a file, a folder, nothing): a folder at the
// journal's place is moved aside beside the daily log as a refused journal is, a link there is left
// and the run does not begin (it cannot journal), saying why; anything at the marker's place (a
// person's file of that name too) keeps its bytes, and the run begins without its marker, commits
// or is taken back as any other. The next recovery calls none of it held.
TEST(Rollback, WhatStandsWhereTheJournalOrTheMarkerGoesIsLeftAsItIs) {
  enum class What { kEmptyFolder, kFolderWithFile, kFolderLink, kFileLink, kLinkToNothing, kFile };
  struct Case {
    const char* name;
    bool journalsPlace;  // else the marker's
    What what;
  };
  const Case cases[] = {
      {"an empty folder at the journal's place", true, What::kEmptyFolder},
      {"a folder holding a file at the journal's place", true, What::kFolderWithFile},
      {"a link to a folder at the journal's place", true, What::kFolderLink},
      {"a link to a file at the journal's place", true, What::kFileLink},
      {"a link to nothing at the journal's place", true, What::kLinkToNothing},
      {"an empty folder at the marker's place", false, What::kEmptyFolder},
      {"a folder holding a file at the marker's place", false, What::kFolderWithFile},
      {"a link to a folder at the marker's place", false, What::kFolderLink},
      {"a link to a file at the marker's place", false, What::kFileLink},
      {"a link to nothing at the marker's place", false, What::kLinkToNothing},
      {"a person's file at the marker's place", false, What::kFile},
  };
  for (const Case& c : cases) {
    for (const bool commits : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (commits ? ", the run commits" : ", the run is taken back"));
      RefusedJournals refused;
      ScratchFolder scratch;
      const std::wstring folder = scratch / L"Varnholt";
      const std::wstring outside = scratch / L"outside";
      CreateDirectoryW(folder.c_str(), nullptr);
      CreateDirectoryW(outside.c_str(), nullptr);
      WriteBytes(outside + L"\\theirs.txt", Bytes("theirs"));
      const std::wstring journal = JournalPlaceOf(folder);
      const std::wstring place = c.journalsPlace ? journal : folder + L"\\" + rollback::kRunMarkerName;
      std::unique_ptr<FolderLink> folderLink;
      std::unique_ptr<FileLink> fileLink;
      const bool link = c.what == What::kFolderLink || c.what == What::kFileLink || c.what == What::kLinkToNothing;
      switch (c.what) {
        case What::kFolderLink:
          folderLink = std::make_unique<FolderLink>(place, outside);
          ASSERT_TRUE(folderLink->Made());
          break;
        case What::kFileLink:
        case What::kLinkToNothing:
          if (c.what == What::kLinkToNothing) WriteBytes(outside + L"\\gone.txt", Bytes("gone"));
          fileLink = std::make_unique<FileLink>(place, outside + (c.what == What::kFileLink ? L"\\theirs.txt" : L"\\gone.txt"));
          ASSERT_TRUE(fileLink->Made());
          if (c.what == What::kLinkToNothing) {
            ASSERT_TRUE(DeleteFileW((outside + L"\\gone.txt").c_str()));
          }
          break;
        case What::kFile:
          WriteBytes(place, Bytes("the person's"));
          break;
        default:
          ASSERT_TRUE(CreateDirectoryW(place.c_str(), nullptr));
          if (c.what == What::kFolderWithFile) WriteBytes(place + L"\\mine.txt", Bytes("mine"));
      }

      std::string why;
      rollback::Recovery recovery;
      EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
      EXPECT_NE(recovery.result, rollback::Recovery::Result::kHeld);
      if (c.journalsPlace && link) {
        EXPECT_FALSE(rollback::Begin(folder, why));
        EXPECT_NE(why.find("a link"), std::string::npos) << why;
        EXPECT_FALSE(rollback::Active());
        EXPECT_EQ(refused.Added(), std::vector<std::wstring>());
      } else {
        ASSERT_TRUE(rollback::Begin(folder, why)) << why;
        ASSERT_TRUE(rollback::NoteNewFile(folder + L"\\app.exe"));
        WriteBytes(folder + L"\\app.exe", Bytes("new"));
        if (commits) {
          EXPECT_TRUE(rollback::Commit(why)) << why;
        } else {
          EXPECT_TRUE(rollback::RollBack());
        }
        EXPECT_FALSE(rollback::Active());
        EXPECT_FALSE(rollback::HasJournal(folder));
        EXPECT_EQ(FileExists(folder + L"\\app.exe"), commits);
      }
      // What a link leads to is where it was, as it was.
      EXPECT_EQ(ReadBytes(outside + L"\\theirs.txt"), Bytes("theirs"));
      EXPECT_FALSE(FileExists(outside + L"\\gone.txt"));
      if (c.journalsPlace && !link) {
        // Moved aside whole, for a person to look at.
        EXPECT_FALSE(FileExists(place));
        const std::vector<std::wstring> added = refused.Added();
        ASSERT_EQ(added.size(), 1u);
        const std::wstring aside = RefusedJournals::Folder() + L"\\" + added[0];
        if (c.what == What::kFolderWithFile) {
          EXPECT_EQ(ReadBytes(aside + L"\\mine.txt"), Bytes("mine"));
        }
        std::error_code ignored;
        std::filesystem::remove_all(aside, ignored);
        continue;
      }
      // Left as it was.
      switch (c.what) {
        case What::kFolderLink:
          EXPECT_TRUE(folderLink->Made());
          break;
        case What::kFileLink:
          EXPECT_EQ(ReadBytes(place), Bytes("theirs"));
          break;
        case What::kLinkToNothing:
          // Seen only through what it leads to, once that is there again.
          WriteBytes(outside + L"\\gone.txt", Bytes("back"));
          EXPECT_EQ(ReadBytes(place), Bytes("back"));
          break;
        case What::kFile:
          EXPECT_EQ(ReadBytes(place), Bytes("the person's"));
          break;
        default:
          EXPECT_TRUE(FileExists(place));
          if (c.what == What::kFolderWithFile) {
            EXPECT_EQ(ReadBytes(place + L"\\mine.txt"), Bytes("mine"));
          }
      }
      folderLink.reset();
      fileLink.reset();
    }
  }
}

// A file where the journals' folder belongs (or the folder above it) is somebody's: it stays as it
// is, and a run, which cannot journal without that folder, does not begin: it says which file is in
// the way, and what it had made of the product's folders is gone again. Once the file has gone,
// runs begin again.
TEST(Rollback, AFileWhereTheJournalsFolderBelongsIsNamedAndLeft) {
  ScratchFolder scratch;
  const std::wstring profile = scratch / L"Local";
  CreateDirectoryW(profile.c_str(), nullptr);
  // The journals' folder of this case's own profile: the process's other cases keep theirs.
  struct ProfileGuard {
    std::vector<wchar_t> saved = std::vector<wchar_t>(32768);
    DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", saved.data(), 32768);
    ~ProfileGuard() { SetEnvironmentVariableW(L"LOCALAPPDATA", length ? saved.data() : nullptr); }
  } guard;
  SetEnvironmentVariableW(L"LOCALAPPDATA", profile.c_str());
  // The person's road, whose folders lie in the profile (the administrators' is the machine's).
  const auto elevated = rollback_seams::runsElevated;
  rollback_seams::runsElevated = [] { return false; };
  struct RoadGuard {
    rollback_seams::ElevatedFn earlier;
    ~RoadGuard() { rollback_seams::runsElevated = earlier; }
  } road{elevated};
  const std::wstring folder = scratch / L"Programs\\Varnholt";
  for (const wchar_t* inTheWay : {L"Varnholt", L"Varnholt\\Journals"}) {
    SCOPED_TRACE(WideToUtf8(inTheWay));
    const std::wstring file = profile + L"\\" + inTheWay;
    RemoveDirectoryW(file.c_str());  // the earlier round's, empty
    WriteBytes(file, Bytes("the person's"));
    std::string why;
    rollback::Recovery recovery;
    EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
    EXPECT_FALSE(rollback::Begin(folder, why));
    EXPECT_NE(why.find("the journals' folder " + WideToUtf8(file) + " is a file"), std::string::npos) << why;
    EXPECT_FALSE(rollback::Active());
    EXPECT_FALSE(FileExists(scratch / L"Programs"));
    EXPECT_EQ(ReadBytes(file), Bytes("the person's"));
    ASSERT_TRUE(DeleteFileW(file.c_str()));
    ASSERT_TRUE(rollback::Begin(folder, why)) << why;
    EXPECT_TRUE(rollback::RollBack());
  }
}

// A profile reached through a link (a moved profile behind a junction): the person's road keeps its
// journals there, and a killed run's journal, once its run is taken back, goes, as does a run's own
// at its end. The journal is judged at its place in its folder as that folder lies on the disk, so
// the link on the way to the profile, which the person chose, does not strand it.
TEST(Rollback, AJournalInAProfileReachedThroughALinkGoesOnceItsRunIsTakenBack) {
  ScratchFolder scratch;
  const std::wstring real = scratch / L"RealLocal";
  ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
  FolderLink profile(scratch / L"Local", real);
  ASSERT_TRUE(profile.Made());
  struct ProfileGuard {
    std::vector<wchar_t> saved = std::vector<wchar_t>(32768);
    DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", saved.data(), 32768);
    ~ProfileGuard() { SetEnvironmentVariableW(L"LOCALAPPDATA", length ? saved.data() : nullptr); }
  } guard;
  SetEnvironmentVariableW(L"LOCALAPPDATA", profile.Path().c_str());
  SeamFor<rollback_seams::ElevatedFn> road(rollback_seams::runsElevated, +[] { return false; });
  const std::wstring folder = scratch / L"Varnholt";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring journal = JournalPlaceOf(folder);
  ASSERT_EQ(0u, journal.rfind(profile.Path(), 0)) << WideToUtf8(journal);
  WriteBytes(folder + L"\\Varnholt.exe", Bytes("the killed run's"));
  WriteBytes(journal, Bytes(JournalOf(FinalFolderPath(folder), {"F\tVarnholt.exe"})));

  std::string why;
  rollback::Recovery recovery;
  EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
  EXPECT_EQ(recovery.result, rollback::Recovery::Result::kTakenBack);
  EXPECT_FALSE(FileExists(folder + L"\\Varnholt.exe"));
  EXPECT_FALSE(FileExists(journal)) << "the taken-back run's journal stays";
  ASSERT_TRUE(rollback::Begin(folder, why)) << why;
  EXPECT_TRUE(rollback::RollBack());
  EXPECT_FALSE(FileExists(journal)) << "the run's own journal stays";
  RemoveDirectoryW(ParentFolderPath(journal).c_str());
  RemoveDirectoryW(ParentFolderPath(ParentFolderPath(journal)).c_str());
}

namespace {

// The owner, group and DACL of HKCU\`key` as SDDL; "<missing>" when there is no such key.
std::wstring KeySecurityText(const std::wstring& key) {
  UniqueRegKey opened;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, opened.put()) != ERROR_SUCCESS)
    return L"<missing>";
  constexpr SECURITY_INFORMATION kParts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  RegGetKeySecurity(opened.get(), kParts, nullptr, &size);
  std::vector<BYTE> descriptor(size);
  LPWSTR text = nullptr;
  if (RegGetKeySecurity(opened.get(), kParts, descriptor.data(), &size) != ERROR_SUCCESS ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                           kParts, &text, nullptr))
    return L"<unreadable>";
  const UniqueLocalMemory owned(text);
  return text;
}

// The text value "v" of HKCU\`key`; "<missing>" when there is none.
std::wstring ValueOf(const std::wstring& key) {
  wchar_t value[128] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"v", RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS)
    return L"<missing>";
  return value;
}

// Makes HKCU\`key` with `sddl` as its security (its owner, group and DACL) and the value "v".
void MakeSecuredKey(const std::wstring& key, const wchar_t* sddl) {
  UniqueRegKey made;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            made.put(), nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(made.get(), L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(key.c_str()),
                 static_cast<DWORD>((key.size() + 1) * sizeof(wchar_t)));
  if (!sddl) return;
  PSECURITY_DESCRIPTOR parsed = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &parsed, nullptr));
  const UniqueLocalMemory owned(parsed);
  ASSERT_EQ(RegSetKeySecurity(made.get(),
                              OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                  DACL_SECURITY_INFORMATION,
                              parsed),
            ERROR_SUCCESS);
  ASSERT_EQ(KeySecurityText(key), sddl) << "this system changes a key's security as it is set";
}

// A protected DACL of the key's own, unlike what a new key there inherits.
const wchar_t kOwnSecurity[] = L"O:BAG:BAD:P(A;OICI;KR;;;WD)(A;OICI;KA;;;BA)(A;;KA;;;SY)";
const wchar_t kOtherSecurity[] = L"O:BAG:BAD:P(A;;KA;;;BA)(A;;KR;;;BU)";

}  // namespace

// A key the run deletes comes back with its own security, a key below it too: deleted whole and
// taken back, both have the owner, group and DACL they had (made again with the defaults they
// inherit, they had lost their own), and their values.
TEST(Rollback, ADeletedKeyComesBackWithItsOwnSecurity) {
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Varnholt";
  const std::wstring key = std::wstring(kSandboxKey) + L"\\Secured";
  const std::wstring child = key + L"\\Child";
  RegDeleteTreeW(HKEY_CURRENT_USER, kSandboxKey);
  MakeSecuredKey(key, kOwnSecurity);
  MakeSecuredKey(child, nullptr);
  const std::wstring childBefore = KeySecurityText(child);
  std::string why;
  ASSERT_TRUE(rollback::Begin(folder, why)) << why;
  ASSERT_TRUE(rollback::BeforeRegistryKeyDelete(HKEY_CURRENT_USER, key + L"\\"));
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()), ERROR_SUCCESS);
  RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());  // RegDeleteTreeW leaves the key itself on Windows
  ASSERT_EQ(KeySecurityText(key), L"<missing>");
  EXPECT_TRUE(rollback::RollBack());
  EXPECT_EQ(KeySecurityText(key), kOwnSecurity);
  EXPECT_EQ(KeySecurityText(child), childBefore);
  EXPECT_EQ(ValueOf(key), key);
  EXPECT_EQ(ValueOf(child), child);
  RegDeleteTreeW(HKEY_CURRENT_USER, kSandboxKey);
}

// The next run's recovery of a killed run puts a deleted key's noted security back on the key it
// makes again, and only there: a key that is there (the run was killed before it deleted it, or
// somebody made it since) keeps its own, and a note of an earlier run, without security, makes the
// key with what it inherits.
TEST(Rollback, ARecoveryGivesBackTheSecurityOnlyOfTheKeysItMakesAgain) {
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Varnholt";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring path = JournalPlaceOf(folder);
  const std::wstring sandbox = kSandboxKey;
  RegDeleteTreeW(HKEY_CURRENT_USER, kSandboxKey);
  MakeSecuredKey(sandbox + L"\\There", kOtherSecurity);
  MakeSecuredKey(sandbox + L"\\Inherits", nullptr);
  const std::wstring inherited = KeySecurityText(sandbox + L"\\Inherits");
  ASSERT_NE(inherited, kOwnSecurity);
  const std::string own = Utf8(kOwnSecurity);
  const std::string key = Utf8(kSandboxKey);
  WriteBytes(path, Bytes(JournalOf(FinalFolderPath(folder),
                                   {"E\tHKCU\t" + key + "\\There\t" + own,
                                    // As a run notes a tree: undone newest first, parents first.
                                    "E\tHKCU\t" + key + "\\Rebuilt\\Below\t" + own,
                                    "E\tHKCU\t" + key + "\\Rebuilt\t" + own,
                                    "E\tHKCU\t" + key + "\\Earlier"})));
  std::string why;
  rollback::Recovery recovery;
  EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
  EXPECT_EQ(recovery.result, rollback::Recovery::Result::kTakenBack);
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(KeySecurityText(sandbox + L"\\There"), kOtherSecurity);
  EXPECT_EQ(KeySecurityText(sandbox + L"\\Rebuilt"), kOwnSecurity);
  EXPECT_EQ(KeySecurityText(sandbox + L"\\Rebuilt\\Below"), kOwnSecurity);
  EXPECT_EQ(KeySecurityText(sandbox + L"\\Earlier"), inherited);
  RegDeleteTreeW(HKEY_CURRENT_USER, kSandboxKey);
}

namespace {

// The Windows folder, as the system names it.
std::wstring WindowsFolder() {
  wchar_t folder[MAX_PATH + 1] = {};
  return std::wstring(folder, GetWindowsDirectoryW(folder, MAX_PATH + 1));
}

// `text` as a journal's field holds it: each backslash doubled.
std::string Escaped(const std::wstring& text) {
  std::string out;
  for (char c : Utf8(text)) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

bool KeyExists(HKEY root, const std::wstring& key) {
  UniqueRegKey opened;
  return RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, opened.put()) != ERROR_FILE_NOT_FOUND;
}

}  // namespace

// A journal with checks intact, naming its folder, whose note no run writes: a move of a folder
// above the installation or of a file of the Windows folder, a key of the system's services made,
// a key made with a security text the system reads otherwise than it says (a SID's part past 32
// bits) or with no access control. The recovery refuses it whole: nothing of it is done (not the
// file the run made either), and it is moved aside.
TEST(Rollback, AJournalThatChangesWhatNoRunChangesIsRefusedWhole) {
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Varnholt";
  const std::wstring planted = WindowsFolder() + L"\\vh-journal-test-" + std::to_wstring(GetCurrentProcessId()) + L".ini";
  const std::wstring services = L"SYSTEM\\CurrentControlSet\\Services\\VarnholtJournalTest";
  const std::wstring sandbox = kSandboxKey;
  struct Case {
    const char* name;
    std::string line;
  };
  const Case cases[] = {
      {"the folder above the installation moved away",
       "M\t" + Escaped(scratch.Path()) + "\t" + Escaped(scratch.Path() + L"-moved")},
      {"a file of the Windows folder moved out", "M\t" + Escaped(planted) + "\t" + Escaped(scratch / L"stolen.ini")},
      {"a key of the system's services made", "E\tHKLM\t" + Escaped(services)},
      {"a key made with a SID past 32 bits",
       "E\tHKCU\t" + Escaped(sandbox + L"\\Overflow") + "\tD:(A;;KA;;;S-1-5-21-4294967297-2-3-1001)"},
      {"a key made with no access control", "E\tHKCU\t" + Escaped(sandbox + L"\\Open") + "\tD:NO_ACCESS_CONTROL"},
  };
  RegDeleteTreeW(HKEY_CURRENT_USER, kSandboxKey);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefusedJournals refusedJournals;
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteBytes(folder + L"\\new.dll", Bytes("new"));
    WriteBytes(planted, Bytes("the system's"));
    const std::wstring path = JournalPlaceOf(folder);
    const std::string journal =
        JournalHeader(FinalFolderPath(folder)) + JournalLine("F\tnew.dll") + JournalLine(c.line);
    WriteBytes(path, Bytes(journal));

    std::string why;
    rollback::Recovery recovery;
    EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
    EXPECT_EQ(recovery.result, rollback::Recovery::Result::kRefused);
    EXPECT_EQ(ReadBytes(folder + L"\\new.dll"), Bytes("new")) << "nothing of it is done";
    EXPECT_EQ(ReadBytes(planted), Bytes("the system's"));
    EXPECT_FALSE(FileExists(scratch / L"stolen.ini"));
    EXPECT_FALSE(FileExists(scratch.Path() + L"-moved"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, services));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, sandbox + L"\\Overflow"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, sandbox + L"\\Open"));
    EXPECT_FALSE(FileExists(path));
    const std::vector<std::wstring> moved = refusedJournals.Added();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(ReadBytes(RefusedJournals::Folder() + L"\\" + moved[0]), Bytes(journal));
  }
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, services.c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, services.c_str());
  RegDeleteTreeW(HKEY_CURRENT_USER, kSandboxKey);
  DeleteFileW(planted.c_str());
}

// What a reader refuses, a run never notes, and so never does: a move of a file out of or into
// the Windows folder, or of the folder above the installation, and the deletion of a key of the
// system's answer false with access denied, and change nothing; a script's own files still move,
// within a folder of its own and aside into the temporary folder, and go back at the rollback.
TEST(Rollback, ARunMovesAndDeletesNothingThatNoRunChanges) {
  ScratchFolder scratch;
  const std::wstring above = scratch / L"Above";
  const std::wstring folder = above + L"\\Varnholt";
  const std::wstring planted = WindowsFolder() + L"\\vh-journal-run-" + std::to_wstring(GetCurrentProcessId()) + L".ini";
  const std::wstring into = WindowsFolder() + L"\\vh-journal-into-" + std::to_wstring(GetCurrentProcessId()) + L".ini";
  const std::wstring policies = L"Software\\Policies\\VarnholtJournalTest";
  WriteBytes(planted, Bytes("the system's"));
  CreateDirectoryW(above.c_str(), nullptr);
  WriteBytes(scratch / L"own.txt", Bytes("own"));
  UniqueRegKey made;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, policies.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            made.put(), nullptr),
            ERROR_SUCCESS);
  made.reset();
  std::string why;
  ASSERT_TRUE(rollback::Begin(folder, why)) << why;
  auto refused = [](bool answer) { return !answer && GetLastError() == ERROR_ACCESS_DENIED; };
  EXPECT_TRUE(refused(rollback::MoveFileNoted(planted, scratch / L"stolen.ini")));
  EXPECT_TRUE(refused(rollback::MoveFileNoted(scratch / L"own.txt", into)));
  EXPECT_TRUE(refused(rollback::MoveFolderNoted(above, scratch / L"Moved")));
  EXPECT_TRUE(refused(rollback::BeforeRegistryKeyDelete(HKEY_CURRENT_USER, policies)));
  EXPECT_EQ(ReadBytes(planted), Bytes("the system's"));
  EXPECT_FALSE(FileExists(scratch / L"stolen.ini"));
  EXPECT_FALSE(FileExists(into));
  EXPECT_TRUE(FileExists(folder));
  EXPECT_FALSE(FileExists(scratch / L"Moved"));
  // Refused notes do not stop the run: what may move, moves.
  ASSERT_TRUE(rollback::MoveFileNoted(scratch / L"own.txt", scratch / L"own-renamed.txt"));
  EXPECT_EQ(ReadBytes(scratch / L"own-renamed.txt"), Bytes("own"));
  EXPECT_TRUE(rollback::RollBack());
  EXPECT_EQ(ReadBytes(scratch / L"own.txt"), Bytes("own"));
  EXPECT_FALSE(FileExists(scratch / L"own-renamed.txt"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, policies));
  RegDeleteKeyW(HKEY_CURRENT_USER, policies.c_str());
  DeleteFileW(planted.c_str());
  DeleteFileW(into.c_str());
}

namespace {

DWORD g_journalError = 0;  // what the journal's write or flush fails with

BOOL WINAPI FailingWrite(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
  if (written) *written = 0;
  SetLastError(g_journalError);
  return FALSE;
}

// A volume that takes nothing more and says so only by the count it gives back.
BOOL WINAPI WriteNothing(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
  *written = 0;
  return TRUE;
}

BOOL WINAPI FailingFlush(HANDLE) {
  SetLastError(g_journalError);
  return FALSE;
}

std::string TodaysLogFrom(size_t offset) {
  const std::vector<unsigned char> log = ReadBytes(TodaysLogPath());
  return offset < log.size() ? std::string(log.begin() + offset, log.end()) : std::string();
}

}  // namespace

// A change whose note cannot be written, for want of room on the journal's volume or for a
// write or flush that fails, is not made and stops the run, as the journal's size limit does: the
// caller hears the cause; no later change of the run is made, whatever kind it is and though the
// journal could be written again; the reason is logged with the error; the run cannot commit, and
// everything it had made is taken back.
TEST(Rollback, ARunWhoseNoteCannotBeWrittenIsStoppedAndTakenBack) {
  struct Case {
    const char* name;
    rollback_seams::WriteFn write;
    rollback_seams::FlushFn flush;
    DWORD error;
    const char* logged;  // the reason's words
  };
  const Case cases[] = {
      {"a full disk", &FailingWrite, nullptr, ERROR_DISK_FULL, "cannot write the journal"},
      {"a failed write", &FailingWrite, nullptr, ERROR_WRITE_FAULT, "cannot write the journal"},
      {"a write that takes nothing", &WriteNothing, nullptr, ERROR_WRITE_FAULT, "cannot write the journal"},
      {"a failed flush", nullptr, &FailingFlush, ERROR_IO_DEVICE, "cannot put the journal"},
  };
  const std::wstring key = std::wstring(kSandboxKey) + L"\\Stop";
  // The daily log the programs write, which the reason goes to.
  if (!CKZBaseLog::GetInstance().GetLogger()) CKZBaseLog::GetInstance().InitLogger(WideToUtf8(PlainLogPath()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const std::wstring folder = scratch / L"Varnholt";
    RegDeleteTreeW(HKEY_CURRENT_USER, kSandboxKey);
    MakeSecuredKey(key, nullptr);  // its value "v" holds the key's name
    std::string why;
    ASSERT_TRUE(rollback::Begin(folder, why)) << why;
    ASSERT_TRUE(rollback::NoteNewFile(folder + L"\\made.txt"));
    WriteBytes(folder + L"\\made.txt", Bytes("made"));
    ASSERT_TRUE(rollback::BeforeRegistryWrite(HKEY_CURRENT_USER, key, L"v"));
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"v", REG_SZ, L"run", 8), ERROR_SUCCESS);

    const size_t logBefore = ReadBytes(TodaysLogPath()).size();
    g_journalError = c.error;
    if (c.write) rollback_seams::writeJournal = c.write;
    if (c.flush) rollback_seams::flushJournal = c.flush;
    SetLastError(0);
    const bool noted = rollback::BeforeRegistryWrite(HKEY_CURRENT_USER, key, L"w");
    const DWORD error = GetLastError();
    rollback_seams::writeJournal = &::WriteFile;
    rollback_seams::flushJournal = &::FlushFileBuffers;
    EXPECT_FALSE(noted);
    EXPECT_EQ(error, c.error);

    // The journal takes notes again, but the run is over.
    EXPECT_TRUE(rollback::Stopped(&why));
    EXPECT_NE(why.find(c.logged), std::string::npos) << why;
    EXPECT_NE(why.find(std::to_string(c.error)), std::string::npos) << why;
    EXPECT_FALSE(rollback::CreateFolders(folder + L"\\later"));
    EXPECT_FALSE(rollback::NoteNewFile(folder + L"\\later.txt"));
    EXPECT_FALSE(rollback::DeleteFileKept(folder + L"\\made.txt"));
    EXPECT_FALSE(rollback::BeforeRegistryKeyDelete(HKEY_CURRENT_USER, key));
    EXPECT_FALSE(rollback::BeforeRegistryWrite(HKEY_CURRENT_USER, key, L"x"));
    EXPECT_FALSE(FileExists(folder + L"\\later"));
    EXPECT_EQ(ReadBytes(folder + L"\\made.txt"), Bytes("made"));
    const std::string logged = TodaysLogFrom(logBefore);
    EXPECT_NE(logged.find("the run is stopped: " + std::string(c.logged)), std::string::npos) << logged;

    EXPECT_FALSE(rollback::Commit(why));
    EXPECT_NE(why.find("the run was stopped"), std::string::npos) << why;
    EXPECT_FALSE(rollback::Active());
    EXPECT_FALSE(FileExists(folder));
    EXPECT_FALSE(FileExists(rollback::JournalPathOf(folder)));
    EXPECT_EQ(ValueOf(key), key);
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, kSandboxKey);
}

// Each guarded folder, however a note spells it (its short name, another case, "\\?\", a second
// drive letter mapping the host's root), is no place of a run's: a journal naming it as a file
// made, a folder made or a move's end is refused whole, and a run notes none of them (the change
// is refused, access denied), while the same kinds of note inside the run's folder are taken.
TEST(Rollback, AGuardedFolderInAnySpellingIsNoPlaceOfANoteOnEitherSide) {
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Varnholt";
  HostRootDrive drive;
  ASSERT_EQ("", drive.Why());
  const std::vector<std::wstring> guarded = GuardedFoldersHere();
  ASSERT_GE(guarded.size(), 10u);
  std::string why;
  ASSERT_TRUE(rollback::Begin(folder, why)) << why;
  const std::wstring final = FinalFolderPath(folder);
  std::vector<Note> notes;
  for (const std::wstring& place : guarded) {
    // A guarded folder above the run's (the scratch folder lies in the temporary folder, in the
    // profile) is one a run may have made for it: only as a folder made is it the run's.
    const bool above = IsPathInsideFolder(final, place);
    for (const PlaceSpelling& spelling : SpellingsOf(place, &drive)) {
      SCOPED_TRACE(Utf8(place) + ", " + spelling.how + ": " + Utf8(spelling.path));
      std::vector<std::string> lines = {"M\t" + Escaped(scratch / L"x") + "\t" + Escaped(spelling.path),
                                        "M\t" + Escaped(spelling.path) + "\tstolen",
                                        "F\t" + Escaped(spelling.path)};
      if (!above) lines.push_back("D\t" + Escaped(spelling.path));
      for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const std::string journal = JournalHeader(final) + JournalLine("F\tnew.dll") + JournalLine(line);
        EXPECT_FALSE(ReadJournal(journal, final, notes, why));
        EXPECT_NE(why.find("line 3"), std::string::npos) << why;
      }
      SetLastError(0);
      EXPECT_FALSE(rollback::NoteNewFile(spelling.path));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
      if (!above) EXPECT_FALSE(rollback::NoteNewFolders({spelling.path}));
    }
  }
  // Wine's name for the host's files is no path inside the run's folder, whatever follows it.
  EXPECT_FALSE(rollback::NoteNewFile(L"\\\\?\\unix\\tmp\\vh-journal-test.txt"));
  EXPECT_FALSE(rollback::NoteNewFolders({L"\\\\?\\unix\\tmp\\vh"}));
  // The run goes on: its own notes are written and read back.
  ASSERT_TRUE(rollback::NoteNewFile(folder + L"\\new.dll"));
  ASSERT_TRUE(rollback::NoteNewFolders({folder + L"\\bin"}));
  ASSERT_TRUE(ReadJournal(ReadHeldJournal(rollback::JournalPathOf(folder)), final, notes, why)) << why;
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[notes.size() - 2].kind, 'F');
  EXPECT_EQ(notes.back().kind, 'D');
  EXPECT_TRUE(SameFolderPath(notes.back().fields[0], folder + L"\\bin"));
  EXPECT_TRUE(rollback::RollBack());
}

// A folder is not moved into itself by another spelling of its place (its short name, another
// case, "\\?\"), in a run or outside one: the call answers false, invalid parameter, and the
// folder stays whole.
TEST(Rollback, AFolderIsNotMovedIntoItselfByAnotherSpelling) {
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"A folder with a long name";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  WriteBytes(folder + L"\\own.txt", Bytes("own"));
  for (const PlaceSpelling& spelling : SpellingsOf(folder, nullptr)) {
    SCOPED_TRACE(spelling.how + ": " + Utf8(spelling.path));
    SetLastError(0);
    EXPECT_FALSE(rollback::MoveFolderNoted(folder, spelling.path + L"\\inside"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(rollback::CopyFolderNoted(folder, spelling.path + L"\\inside"));
    EXPECT_EQ(ReadBytes(folder + L"\\own.txt"), Bytes("own"));
    EXPECT_FALSE(FileExists(folder + L"\\inside"));
  }
}

namespace {

std::wstring g_localAppData;  // what the seam below answers for the local application data

std::wstring KnownWithLocalAppDataInScratch(const GUID& id) {
  if (IsEqualGUID(id, FOLDERID_LocalAppData)) return g_localAppData;
  if (IsEqualGUID(id, FOLDERID_UserProgramFiles)) return {};  // as Wine answers: below it
  return KnownFolderPath(id);
}

// Whether a line of `log` names `subject` (by its name) with why it was left: something that lies
// elsewhere (a link or junction) or a file of more than one name.
bool LogNamesWhatWasLeft(const std::string& log, const std::wstring& subject);

// The one file named "~vh*" in `folder`: a kept file the run chose the name of.
std::wstring KeptFileIn(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  UniqueFindHandle find(FindFirstFileW((folder + L"\\~vh*").c_str(), &entry));
  return find ? folder + L"\\" + entry.cFileName : std::wstring();
}

bool LogNamesWhatWasLeft(const std::string& log, const std::wstring& subject) {
  const std::string name = WideToUtf8(subject.substr(subject.find_last_of(L'\\') + 1));
  for (size_t at = log.find(name); at != std::string::npos; at = log.find(name, at + 1)) {
    const size_t start = log.rfind('\n', at);
    const size_t begin = start == std::string::npos ? 0 : start + 1;
    const std::string line = log.substr(begin, log.find('\n', at) - begin);
    if (line.find("link or junction") != std::string::npos || line.find("another name") != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

// A first installation into the user's program files (the folder itself made too) killed after
// its changes, then a run that finishes it and fails: nothing either made stays, the user's
// program files folder included, as when the first run fails without a kill. The recovery
// removes the folders a journal it trusts names as made, as the rollback does.
TEST(Rollback, AKilledFirstInstallFinishedByAFailingRunLeavesNothingItMade) {
  ScratchFolder scratch;
  g_localAppData = scratch / L"Local";
  ASSERT_TRUE(CreateDirectoryW(g_localAppData.c_str(), nullptr));
  SeamFor<pathrules_seams::KnownFolderFn> local(pathrules_seams::knownFolderPath,
                                               &KnownWithLocalAppDataInScratch);
  const std::wstring programs = g_localAppData + L"\\Programs";
  const std::wstring folder = programs + L"\\Varnholt";
  ASSERT_NE(std::string::npos, WhyProtectedFolder(programs).find("the user's program files"));
  const std::wstring journal = JournalPlaceOf(folder);
  ASSERT_TRUE(CreateDirectoryW(programs.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  WriteBytes(folder + L"\\Varnholt.exe", Bytes("the killed run's"));
  WriteBytes(folder + std::wstring(L"\\") + rollback::kRunMarkerName, Bytes(""));
  WriteBytes(journal, Bytes(JournalOf(FinalFolderPath(folder),
                                      {"D\t..", "D\t", "T\t~vhrun.tmp", "F\tVarnholt.exe"})));

  std::string why;
  ASSERT_TRUE(rollback::Begin(folder, why)) << why;
  EXPECT_FALSE(FileExists(folder + L"\\Varnholt.exe")) << "the killed run was not taken back";
  ASSERT_TRUE(rollback::NoteNewFile(folder + L"\\Varnholt.exe"));
  WriteBytes(folder + L"\\Varnholt.exe", Bytes("the failing run's"));
  EXPECT_TRUE(rollback::RollBack());
  EXPECT_FALSE(FileExists(folder));
  EXPECT_FALSE(FileExists(programs)) << "the user's program files folder the killed run made";
  EXPECT_TRUE(FileExists(g_localAppData));
  EXPECT_FALSE(FileExists(journal));
}

// A person's journal of the folder, left by a run without elevation that was killed, found by an
// elevated run. Of its notes the run takes back those inside the product folder (the program made
// deleted, the marker with it), the folders made above it (removed, now empty), and the
// temporaries and kept files in the person's start menu (a half-written shortcut deleted, the
// earlier shortcut back in its place); a script's file elsewhere and a registry value are set
// aside, named in the log, and stay as they are. The journal is moved beside the daily log and
// never acted on again: a run without elevation finds nothing to finish.
TEST(Rollback, AnElevatedRunTakesBackOnlyThePersonsOwnPartOfTheirJournal) {
  ScratchFolder scratch;
  const std::wstring above = scratch / L"Above";
  const std::wstring folder = above + L"\\Varnholt";
  const std::wstring elsewhere = scratch / L"Elsewhere";
  const std::wstring menu = FinalFolderPath(KnownFolderPath(FOLDERID_Programs)) + L"\\vh-persons-" +
                            std::to_wstring(GetCurrentProcessId());
  for (const std::wstring& made : {above, folder, elsewhere, menu})
    ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr)) << WideToUtf8(made);
  WriteBytes(folder + L"\\Varnholt.exe", Bytes("the person's run's"));
  WriteBytes(folder + std::wstring(L"\\") + rollback::kRunMarkerName, Bytes(""));
  WriteBytes(menu + L"\\~vh7.tmp", Bytes("half a shortcut"));
  WriteBytes(menu + L"\\~vh8.tmp", Bytes("the earlier shortcut"));
  WriteBytes(menu + L"\\Varnholt.lnk", Bytes("the killed run's shortcut"));
  WriteBytes(elsewhere + L"\\script.txt", Bytes("a script's"));
  const std::wstring value = L"now";
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kSandboxKey, L"v", REG_SZ, value.c_str(),
                                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
  SeamFor<rollback_seams::ElevatedFn> road(rollback_seams::runsElevated, +[] { return false; });
  const std::wstring persons = JournalPlaceOf(folder);
  const std::string bytes = JournalOf(
      FinalFolderPath(folder),
      {"D\t..", "D\t", "T\t~vhrun.tmp", "F\tVarnholt.exe", "T\t" + Utf8(menu) + "\\~vh7.tmp",
       "K\t" + Utf8(menu) + "\\~vh8.tmp\t" + Utf8(menu) + "\\Varnholt.lnk\t",
       "F\t" + Utf8(FinalFolderPath(elsewhere)) + "\\script.txt",
       "V\tHKCU\t" + Utf8(kSandboxKey) + "\tv\t-\t"});
  WriteBytes(persons, Bytes(bytes));

  RefusedJournals setAside;
  rollback_seams::runsElevated = +[] { return true; };
  if (!CKZBaseLog::GetInstance().GetLogger()) CKZBaseLog::GetInstance().InitLogger(WideToUtf8(PlainLogPath()));
  const size_t logBefore = ReadBytes(TodaysLogPath()).size();
  std::string why;
  rollback::Recovery recovery;
  EXPECT_TRUE(rollback::HasJournal(folder));
  {
    // Held as a run in progress holds its journal: nothing is taken back under it.
    UniqueFileHandle live(CreateFileW(persons.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(live);
    EXPECT_FALSE(rollback::Recover(folder, why, &recovery));
    EXPECT_EQ(recovery.result, rollback::Recovery::Result::kHeld);
    EXPECT_NE(why.find("is held"), std::string::npos) << why;
    EXPECT_TRUE(FileExists(folder + L"\\Varnholt.exe"));
    EXPECT_TRUE(FileExists(menu + L"\\~vh7.tmp"));
  }
  EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
  EXPECT_EQ(recovery.result, rollback::Recovery::Result::kTakenBack);
  EXPECT_FALSE(FileExists(folder)) << "the product folder, emptied of the run's files";
  EXPECT_FALSE(FileExists(above)) << "the folder made above it";
  EXPECT_FALSE(FileExists(menu + L"\\~vh7.tmp"));
  EXPECT_FALSE(FileExists(menu + L"\\~vh8.tmp"));
  EXPECT_EQ(ReadBytes(menu + L"\\Varnholt.lnk"), Bytes("the earlier shortcut"));
  EXPECT_EQ(ReadBytes(elsewhere + L"\\script.txt"), Bytes("a script's"));
  wchar_t read[16] = {};
  DWORD size = sizeof read;
  EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, kSandboxKey, L"v", RRF_RT_REG_SZ, nullptr, read, &size));
  EXPECT_EQ(value, read);
  EXPECT_FALSE(FileExists(persons));
  const std::vector<std::wstring> moved = setAside.Added();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(ReadBytes(RefusedJournals::Folder() + L"\\" + moved[0]), Bytes(bytes));
  const std::string log = TodaysLogFrom(logBefore);
  size_t setAsideLines = 0;
  for (size_t at = log.find("set aside, not done"); at != std::string::npos;
       at = log.find("set aside, not done", at + 1))
    ++setAsideLines;
  EXPECT_EQ(2u, setAsideLines) << log;
  EXPECT_NE(std::string::npos, log.find("script.txt")) << log;
  EXPECT_NE(std::string::npos, log.find("is never acted on again")) << log;

  rollback_seams::runsElevated = +[] { return false; };
  EXPECT_FALSE(rollback::HasJournal(folder));
  EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
  EXPECT_EQ(recovery.result, rollback::Recovery::Result::kNoJournal);
  RegDeleteTreeW(HKEY_CURRENT_USER, kSandboxKey);
  DeleteFileW((menu + L"\\Varnholt.lnk").c_str());
  RemoveDirectoryW(menu.c_str());
}

namespace {
// What a case puts at a run's subject `subject` in the folder `sub` instead of a file of the run's:
// a link to the outside file `outside` (in `outsideFolder`) at its name, a link on the way (`sub`
// moved aside and replaced by a link to `outsideFolder`), or a second name of `outside`, writable
// or read-only. `outside` is made with its bytes ("outside") and, but for a writable second name,
// its read-only bit; the links live as long as the returned object.
enum class Planting { kLinkAtItsName, kLinkOnTheWay, kSecondName, kReadOnlySecondName };
const std::pair<Planting, const char*> kPlantings[] = {
    {Planting::kLinkAtItsName, "a link at its name"},
    {Planting::kLinkOnTheWay, "a link on the way"},
    {Planting::kSecondName, "a second name of an outside file"},
    {Planting::kReadOnlySecondName, "a second name of a read-only outside file"}};

bool IsSecondName(Planting way) { return way == Planting::kSecondName || way == Planting::kReadOnlySecondName; }
bool IsReadOnly(Planting way) { return way != Planting::kSecondName; }

struct PlantedLinks {
  std::unique_ptr<FileLink> file;
  std::unique_ptr<FolderLink> folder;
};

void Plant(Planting way, const std::wstring& subject, const std::wstring& sub, const std::wstring& outside,
           const std::wstring& outsideFolder, PlantedLinks& links) {
  WriteBytes(outside, Bytes("outside"));
  if (IsReadOnly(way)) ASSERT_TRUE(SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_READONLY));
  if (FileExists(subject)) ASSERT_TRUE(DeleteFileW(subject.c_str()));
  switch (way) {
    case Planting::kLinkAtItsName:
      links.file = std::make_unique<FileLink>(subject, outside);
      ASSERT_TRUE(links.file->Made());
      break;
    case Planting::kLinkOnTheWay:
      // A folder the run writes into is held by it, and Windows renames it for nobody meanwhile;
      // under Wine a program on the host still can.
      ASSERT_TRUE(MoveFileExW(sub.c_str(), (sub + L".away").c_str(), 0) ||
                  HostRename(sub, sub + L".away"));
      links.folder = std::make_unique<FolderLink>(sub, outsideFolder);
      ASSERT_TRUE(links.folder->Made());
      break;
    case Planting::kSecondName:
    case Planting::kReadOnlySecondName:
      ASSERT_TRUE(CreateHardLinkW(subject.c_str(), outside.c_str(), nullptr));
      break;
  }
}
}  // namespace

// Every place the undo and the commit delete, move back or put back, with something else than the
// run's own file at its subject: a link to an outside file at its name, a link on the way (its
// folder replaced by a link to an outside folder), a second name of an outside file, read-only or
// not; put there while the run goes on, or after the run was killed (the next run finishes its
// journal). The outside file keeps its bytes and its read-only bit where it is. A link stays, and
// the log names it and why; a second name goes as any file does, and nothing stays at the subject.
static void NothingALinkOrASecondNameLeadsToIsReached(bool killed) {
  if (!CKZBaseLog::GetInstance().GetLogger()) CKZBaseLog::GetInstance().InitLogger(WideToUtf8(PlainLogPath()));
  struct Place {
    const char* name;
    // While the run goes on: makes the subject in `sub` through the run's calls and returns it.
    std::function<std::wstring(const std::wstring& sub)> make;
    bool commit;  // the run ends well; else it fails
    // After a kill: the journal's lines, its subject and the files there (relative to the folder).
    std::vector<std::string> lines;
    std::wstring subject;
    std::vector<std::wstring> planted;
  };
  auto keep = [](const std::wstring& sub) {
    WriteBytes(sub + L"\\lib.dll", Bytes("earlier"));
    EXPECT_TRUE(rollback::BeforeOverwrite(sub + L"\\lib.dll"));
    WriteBytes(sub + L"\\lib.dll", Bytes("new"));
    return KeptFileIn(sub);
  };
  const Place places[] = {
      {"a kept file at the commit", keep, true,
       {"K\tsub\\~vh1.tmp\tsub\\lib.dll\t32", "C"}, L"sub\\~vh1.tmp", {L"sub\\~vh1.tmp", L"sub\\lib.dll"}},
      {"a file the run made (F)",
       [](const std::wstring& sub) {
         EXPECT_TRUE(rollback::NoteNewFile(sub + L"\\made.dll"));
         WriteBytes(sub + L"\\made.dll", Bytes("made"));
         return sub + L"\\made.dll";
       },
       false, {"F\tsub\\made.dll"}, L"sub\\made.dll", {L"sub\\made.dll"}},
      {"a kept file put back (K)", keep, false,
       {"K\tsub\\~vh1.tmp\tsub\\lib.dll\t32"}, L"sub\\~vh1.tmp", {L"sub\\~vh1.tmp", L"sub\\lib.dll"}},
      {"a file moved back (M)",
       [](const std::wstring& sub) {
         WriteBytes(sub + L"\\a.dll", Bytes("a"));
         EXPECT_TRUE(rollback::MoveFileNoted(sub + L"\\a.dll", sub + L"\\b.dll"));
         return sub + L"\\b.dll";
       },
       false, {"M\tsub\\b.dll\tsub\\a.dll"}, L"sub\\b.dll", {L"sub\\b.dll"}},
      {"a temporary (T)",
       [](const std::wstring& sub) {
         std::wstring temporary;
         UniqueFileHandle file(rollback::CreateTemporary(sub + L"\\x.dll", nullptr, &temporary));
         EXPECT_TRUE(file);
         return temporary;
       },
       false, {"T\tsub\\~vh5.tmp"}, L"sub\\~vh5.tmp", {L"sub\\~vh5.tmp"}},
  };
  for (const Place& place : places) {
    for (const auto& [way, wayName] : kPlantings) {
      {
        SCOPED_TRACE(std::string(place.name) + ", " + wayName + (killed ? ", after a kill" : ", while the run goes on"));
        ScratchFolder scratch;
        const std::wstring folder = scratch / L"Varnholt";
        const std::wstring sub = folder + L"\\sub";
        const std::wstring outsideFolder = scratch / L"outside";
        for (const std::wstring& made : {folder, sub, outsideFolder}) ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr));
        std::string why;
        std::wstring subject;
        if (killed) {
          for (const std::wstring& file : place.planted) WriteBytes(folder + L"\\" + file, Bytes("run's"));
          WriteBytes(JournalPlaceOf(folder), Bytes(JournalOf(FinalFolderPath(folder), place.lines)));
          subject = folder + L"\\" + place.subject;
        } else {
          ASSERT_TRUE(rollback::Begin(folder, why)) << why;
          subject = place.make(sub);
        }
        ASSERT_TRUE(FileExists(subject)) << WideToUtf8(subject);
        const std::wstring name = subject.substr(subject.find_last_of(L'\\') + 1);
        const std::wstring outside = outsideFolder + L"\\" + name;
        const bool secondName = IsSecondName(way);
        const bool readOnly = IsReadOnly(way);
        PlantedLinks links;
        Plant(way, subject, sub, outside, outsideFolder, links);
        const size_t logBefore = ReadBytes(TodaysLogPath()).size();
        if (killed) {
          rollback::Recovery recovery;
          EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
        } else if (place.commit) {
          EXPECT_TRUE(rollback::Commit(why)) << why;
        } else {
          EXPECT_TRUE(rollback::RollBack());
        }
        EXPECT_EQ(ReadBytes(outside), Bytes("outside"));
        EXPECT_EQ(readOnly, (GetFileAttributesW(outside.c_str()) & FILE_ATTRIBUTE_READONLY) != 0)
            << "its read-only bit";
        const std::string log = TodaysLogFrom(logBefore);
        if (secondName)
          EXPECT_FALSE(FileExists(subject)) << "the run's name of it stays:\n" << log;
        else
          EXPECT_TRUE(LogNamesWhatWasLeft(log, subject)) << log;
        SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_NORMAL);
      }
    }
  }
}

// A killed upgrade whose step had put some earlier files back itself: a kept file already back
// leaves its file as it is, silently; one gone with nothing at its place is named in the log; one
// still kept goes back; a temporary still there goes, and one put in place is not looked for.
TEST(Rollback, KeptFilesAndTemporariesAlreadyGoneAreToldApartFromThoseThere) {
  if (!CKZBaseLog::GetInstance().GetLogger()) CKZBaseLog::GetInstance().InitLogger(WideToUtf8(PlainLogPath()));
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Varnholt";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring onDisk = FinalFolderPath(folder);
  WriteBytes(folder + L"\\back.dll", Bytes("earlier back"));
  WriteBytes(folder + L"\\kept.dll", Bytes("new kept"));
  WriteBytes(folder + L"\\~vh3.tmp", Bytes("earlier kept"));
  WriteBytes(folder + L"\\~vh4.tmp", Bytes("temporary"));
  WriteBytes(JournalPlaceOf(folder),
             Bytes(JournalOf(onDisk, {"K\t~vh1.tmp\tback.dll\t", "K\t~vh2.tmp\tgone.dll\t",
                                      "K\t~vh3.tmp\tkept.dll\t", "T\t~vh4.tmp", "T\t~vh5.tmp"})));
  const size_t logBefore = ReadBytes(TodaysLogPath()).size();
  std::string why;
  rollback::Recovery recovery;
  EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
  const std::string log = TodaysLogFrom(logBefore);
  EXPECT_EQ(ReadBytes(folder + L"\\back.dll"), Bytes("earlier back"));
  EXPECT_EQ(ReadBytes(folder + L"\\kept.dll"), Bytes("earlier kept"));
  EXPECT_FALSE(FileExists(folder + L"\\gone.dll"));
  for (const wchar_t* name : {L"~vh3.tmp", L"~vh4.tmp"}) EXPECT_FALSE(FileExists(folder + L"\\" + name));
  EXPECT_NE(log.find("~vh2.tmp of " + WideToUtf8(onDisk) + "\\gone.dll is gone"), std::string::npos) << log;
  EXPECT_EQ(log.find("~vh1.tmp"), std::string::npos) << log;
}

// Every way a run keeps an earlier file aside while it goes on (a file written over in place, a
// file a script deletes, a file put in place of it, a file a script moves over it), with something
// else than a file of its own at that name before the step: a link to an outside file at its name,
// a link on the way (its folder replaced by a link to an outside folder), a second name of an
// outside file, read-only or not. A link is not moved, the step fails, and the log says so; a
// second name moves aside as the run's own file does and goes with the commit. A step that first
// makes something in the folder (the temporary it puts in place, the target folder it holds) finds
// a link on the way there already: nothing is written, and the run is stopped, so its commit is
// refused and it is taken back. The outside file keeps its bytes and its read-only bit.
TEST(Rollback, AKeepAsideMovesOnlyTheObjectAtItsPlace) {
  if (!CKZBaseLog::GetInstance().GetLogger()) CKZBaseLog::GetInstance().InitLogger(WideToUtf8(PlainLogPath()));
  struct Step {
    const char* name;
    bool writesInTheFolderFirst;
    std::function<bool(const std::wstring& path)> keep;
  };
  const Step steps[] = {
      {"written over in place", false, [](const std::wstring& path) { return rollback::BeforeOverwrite(path); }},
      {"deleted by a script", false, [](const std::wstring& path) { return rollback::DeleteFileKept(path); }},
      {"put in place of", true,
       [](const std::wstring& path) {
         std::wstring temporary;
         UniqueFileHandle file(rollback::CreateTemporary(path, nullptr, &temporary));
         if (!file) return false;
         file.reset();
         return rollback::PutInPlace(path, temporary, nullptr);
       }},
      {"moved over by a script", true,
       [](const std::wstring& path) {
         const std::wstring from = ParentFolderPath(ParentFolderPath(path)) + L"\\other.dll";
         WriteBytes(from, Bytes("other"));
         return rollback::MoveFileNoted(from, path);
       }},
  };
  for (const Step& step : steps) {
    for (const auto& [way, wayName] : kPlantings) {
      SCOPED_TRACE(std::string(step.name) + ", " + wayName);
      ScratchFolder scratch;
      const std::wstring folder = scratch / L"Varnholt";
      const std::wstring sub = folder + L"\\sub";
      const std::wstring outsideFolder = scratch / L"outside";
      for (const std::wstring& made : {folder, sub, outsideFolder}) ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr));
      const std::wstring path = sub + L"\\lib.dll";
      const std::wstring outside = outsideFolder + L"\\lib.dll";
      const bool secondName = IsSecondName(way);
      const bool readOnly = IsReadOnly(way);
      std::string why;
      ASSERT_TRUE(rollback::Begin(folder, why)) << why;
      PlantedLinks links;
      Plant(way, path, sub, outside, outsideFolder, links);
      const size_t logBefore = ReadBytes(TodaysLogPath()).size();
      const bool stopped = way == Planting::kLinkOnTheWay && step.writesInTheFolderFirst;
      EXPECT_EQ(secondName, step.keep(path));
      EXPECT_EQ(!stopped, rollback::Commit(why)) << why;
      EXPECT_EQ(ReadBytes(outside), Bytes("outside"));
      EXPECT_EQ(readOnly, (GetFileAttributesW(outside.c_str()) & FILE_ATTRIBUTE_READONLY) != 0)
          << "its read-only bit";
      const std::string log = TodaysLogFrom(logBefore);
      if (secondName) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored))
          EXPECT_NE(0u, entry.path().filename().wstring().rfind(L"~vh", 0))
              << "kept by the run: " << entry.path().string() << "\n" << log;
      } else if (stopped) {
        EXPECT_NE(std::string::npos, log.find("nothing is written there, and the run is stopped")) << log;
      } else {
        EXPECT_NE(std::string::npos, log.find("is not moved")) << log;
      }
      SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }
}

TEST(Rollback, NoUndoOrCommitReachesWhatALinkOrASecondNamePutThereWhileTheRunGoesOnLeadsTo) {
  NothingALinkOrASecondNameLeadsToIsReached(false);
}

TEST(Rollback, NoUndoOrCommitReachesWhatALinkOrASecondNamePutThereAfterAKillLeadsTo) {
  NothingALinkOrASecondNameLeadsToIsReached(true);
}

// A file at the journal's earlier name in a product folder on another volume than the daily log is
// moved aside only as itself: the file of its own goes, as a copy read through its handle, beside
// the log; a link to an outside file there, or a second name of one, is left where it is, and so
// is the outside file, whole, with nothing of it copied beside the log.
TEST(Rollback, AJournalInTheProductFolderMovesAsideOnlyAsItself) {
  if (!CKZBaseLog::GetInstance().GetLogger()) CKZBaseLog::GetInstance().InitLogger(WideToUtf8(PlainLogPath()));
  hostvolume::SecondVolume volume;
  ASSERT_TRUE(volume.Why().empty()) << volume.Why();
  const std::wstring root = volume.Root().wstring() + L"vh" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  ScratchFolder scratch;
  enum class Standing { kItself, kLink, kSecondName };
  struct Case {
    const char* name;
    Standing standing;
  };
  for (const Case& c : {Case{"the file itself", Standing::kItself}, Case{"a link to an outside file", Standing::kLink},
                        Case{"a second name of an outside file", Standing::kSecondName}}) {
    SCOPED_TRACE(c.name);
    RefusedJournals refusedJournals;
    const std::wstring folder = root + L"\\folder";
    // A second name lies on the folder's own volume.
    const std::wstring outside = c.standing == Standing::kSecondName ? root + L"\\outside.txt" : scratch / L"outside.txt";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    WriteBytes(outside, Bytes("outside"));
    const std::wstring journal = folder + L"\\install.journal";
    std::unique_ptr<FileLink> link;
    switch (c.standing) {
      case Standing::kItself: WriteBytes(journal, Bytes("F\tnew.dll\n")); break;
      case Standing::kLink:
        link = std::make_unique<FileLink>(journal, outside);
        ASSERT_TRUE(link->Made());
        break;
      case Standing::kSecondName: ASSERT_TRUE(CreateHardLinkW(journal.c_str(), outside.c_str(), nullptr)); break;
    }
    const size_t logBefore = ReadBytes(TodaysLogPath()).size();
    std::string why;
    EXPECT_TRUE(rollback::Recover(folder, why)) << why;
    EXPECT_EQ(ReadBytes(outside), Bytes("outside"));
    const std::vector<std::wstring> moved = refusedJournals.Added();
    if (c.standing == Standing::kItself) {
      ASSERT_EQ(moved.size(), 1u);
      EXPECT_EQ(ReadBytes(RefusedJournals::Folder() + L"\\" + moved[0]), Bytes("F\tnew.dll\n"));
      EXPECT_FALSE(FileExists(journal));
    } else {
      EXPECT_TRUE(moved.empty()) << "nothing of it is copied beside the log";
      EXPECT_TRUE(FileExists(journal)) << "it stays where it is";
      EXPECT_TRUE(LogNamesWhatWasLeft(TodaysLogFrom(logBefore), journal)) << TodaysLogFrom(logBefore);
    }
    link.reset();
    DeleteFileW(journal.c_str());
    DeleteFileW(outside.c_str());
    RemoveDirectoryW(folder.c_str());
  }
  RemoveDirectoryW(root.c_str());
}

// What the run made in a folder the script then moved goes first, and the folder goes back: the
// take-back holds each folder it deletes in, and lets go of one before it moves it back (a folder
// held without leave to delete it cannot move), for a rename and a move into a folder the run made.
TEST(Rollback, AFolderTheScriptMovedGoesBackOnceWhatTheRunMadeInItHasGone) {
  struct Case {
    const char* name;
    const wchar_t* to;    // below the product folder
    const wchar_t* made;  // a folder the run makes first, or null
  };
  const Case cases[] = {{"renamed", L"moved", nullptr},
                        {"moved into a folder the run made", L"deeper\\moved", L"deeper"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const std::wstring folder = scratch / L"Varnholt";
    const std::wstring data = folder + L"\\data";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(data.c_str(), nullptr));
    WriteBytes(data + L"\\keep.txt", Bytes("earlier"));
    const auto before = TreeOf(folder);
    std::string why;
    ASSERT_TRUE(rollback::Begin(folder, why)) << why;
    if (c.made) {
      ASSERT_TRUE(rollback::CreateFolders(folder + L"\\" + c.made));
    }
    const std::wstring moved = folder + L"\\" + c.to;
    ASSERT_TRUE(rollback::MoveFolderNoted(data, moved));
    ASSERT_TRUE(rollback::NoteNewFile(moved + L"\\new.txt"));
    WriteBytes(moved + L"\\new.txt", Bytes("the run's"));
    EXPECT_TRUE(rollback::RollBack());
    EXPECT_FALSE(rollback::Active());
    EXPECT_EQ(TreeOf(folder), before);
  }
}
