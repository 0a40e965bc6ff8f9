#include "installpathsetting.h"

#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "installrecord.h"
#include "journalplace.h"
#include "pathrules.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace installpathsetting {
namespace {

using rollback_internal::OpenAdministratorsOnly;
using rollback_internal::TrustedRole;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A record larger than this is no record the installer wrote (one line per installed file).
constexpr LONGLONG kLargestRecord = 64LL * 1024 * 1024;

// The record's bytes, read through `file` (opened as itself): the handle judged is the one read.
bool ReadThrough(HANDLE file, std::string& bytes, std::string& why) {
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file, &size) || size.QuadPart > kLargestRecord) {
    why = "its record cannot be read";
    return false;
  }
  bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD read = 0;
    if (!ReadFile(file, &bytes[done], static_cast<DWORD>(bytes.size() - done), &read, nullptr) ||
        read == 0) {
      why = "its record cannot be read: " + std::to_string(GetLastError());
      return false;
    }
    done += read;
  }
  return true;
}

// Empty when `place` (a folder's final path, outside the person's profile) holds the product's
// installation that only the administrators could have written; else why not.
std::string WhyNotAnAdministratorsInstallation(const std::wstring& place) {
  std::string why;
  const std::wstring parent = ParentFolderPath(place);
  if (parent.empty()) return "it is no folder below a drive";
  UniqueFileHandle above = OpenAdministratorsOnly(parent, FILE_LIST_DIRECTORY, kShareAll,
                                                  TrustedRole::kParentFolder, why);
  if (!above) return "the folder above it, " + WideToUtf8(parent) + ", " + (why.empty() ? "is missing" : why);
  UniqueFileHandle folder =
      OpenAdministratorsOnly(place, FILE_LIST_DIRECTORY, kShareAll, TrustedRole::kJournalsFolder, why);
  if (!folder) return why.empty() ? "it does not exist" : why;
  const std::wstring recordPath = place + L"\\" + installrecord::kRecordName;
  UniqueFileHandle record =
      OpenAdministratorsOnly(recordPath, GENERIC_READ, FILE_SHARE_READ, TrustedRole::kJournal, why);
  if (!record)
    return why.empty() ? "there is no record of one there" : "its record: " + why;
  std::string bytes;
  if (!ReadThrough(record.get(), bytes, why)) return why;
  std::vector<std::wstring> paths;
  int parentsMade = 0;
  if (!installrecord::ParseRecord(bytes, place, paths, parentsMade, why)) return "its record: " + why;
  return {};
}

// The folders whose insides belong to the system, to installed programs or to other persons,
// whoever may write there: both program files folders (a 32-bit process's own is the x86 one), the
// program data, the Windows folder and the folder of every profile. Each as it lies on disk.
// `complete`: whether every one the shell names could be read on disk.
std::vector<std::wstring> ReadGuardedRoots(bool& complete) {
  std::vector<std::wstring> roots;
  complete = true;
  for (const GUID* id : {&FOLDERID_ProgramFilesX86, &FOLDERID_ProgramFiles,
                         &FOLDERID_ProgramData, &FOLDERID_Windows, &FOLDERID_UserProfiles}) {
    const std::wstring known = KnownFolderPath(*id);
    const std::wstring final = known.empty() ? std::wstring() : FinalFolderPath(known);
    if (!final.empty()) roots.push_back(final);
    else complete = false;
  }
  // A 32-bit process gets no 64-bit program files folder from the shell: the folder rules' own
  // reader names it.
  if (const std::wstring native = SixtyFourBitProgramFilesFolder(); !native.empty()) {
    const std::wstring final = FinalFolderPath(native);
    if (!final.empty()) roots.push_back(final);
    else complete = false;
  }
  return roots;
}

// Where the person's profile lies on disk, asked of the system, never of the environment, which
// the person sets for an elevated run too. Empty when it cannot be read.
std::wstring ReadProfilePlace() { return FinalFolderPath(KnownFolderPath(FOLDERID_Profile)); }

// What every judgement reads alike, kept while a ReadsOfRun lives. Only a whole answer is kept: a
// read that failed is tried again by the next judgement.
struct SharedReads {
  std::mutex lock;
  int runs = 0;  // ReadsOfRun alive
  std::wstring profile;
  bool rootsRead = false;
  std::vector<std::wstring> roots;
};

SharedReads& Shared() {
  static SharedReads shared;
  return shared;
}

std::wstring ProfilePlace() {
  SharedReads& shared = Shared();
  std::lock_guard<std::mutex> hold(shared.lock);
  if (shared.runs == 0) return ReadProfilePlace();
  if (shared.profile.empty()) shared.profile = ReadProfilePlace();
  return shared.profile;
}

std::vector<std::wstring> GuardedRoots() {
  SharedReads& shared = Shared();
  std::lock_guard<std::mutex> hold(shared.lock);
  bool complete = false;
  if (shared.runs == 0) return ReadGuardedRoots(complete);
  if (!shared.rootsRead) {
    std::vector<std::wstring> roots = ReadGuardedRoots(complete);
    if (!complete) return roots;
    shared.roots = std::move(roots);
    shared.rootsRead = true;
  }
  return shared.roots;
}

// The token of the person without elevation: the elevated token's linked one where Windows split
// them, else this process's own (nothing runs with fewer rights than it then). Usable by AccessCheck.
UniqueKernelHandle PersonsToken() {
  UniqueKernelHandle own;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, own.put())) return {};
  TOKEN_LINKED_TOKEN linked = {};
  DWORD size = 0;
  if (GetTokenInformation(own.get(), TokenLinkedToken, &linked, sizeof linked, &size) && linked.LinkedToken)
    return UniqueKernelHandle(linked.LinkedToken);
  UniqueKernelHandle impersonation;
  if (!DuplicateToken(own.get(), SecurityIdentification, impersonation.put())) return {};
  return impersonation;
}

// Whether the person, without elevation, holds `rights` on the existing `path` (its DACL read
// through a handle on the object itself). Where the file system keeps no security (Wine) every
// program may write everywhere: yes.
bool RealPersonMayWrite(const std::wstring& path, DWORD rights) {
  if (!rollback_seams::fileSecurityKept()) return true;
  UniqueFileHandle object(CreateFileW(path.c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!object) return false;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (GetSecurityInfo(object.get(), SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, nullptr, nullptr, &raw) != ERROR_SUCCESS)
    return false;
  UniqueLocalMemory descriptor(raw);
  const UniqueKernelHandle token = PersonsToken();
  if (!token) return false;
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  MapGenericMask(&rights, &mapping);
  PRIVILEGE_SET privileges = {};
  DWORD privilegesSize = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = FALSE;
  return AccessCheck(raw, token.get(), rights, &mapping, &privileges, &privilegesSize, &granted, &allowed) &&
         allowed;
}

}  // namespace

size_t LongestOwnFolder() {
  // The uninstaller's script is written from the program's resources by a call that opens paths of
  // at most MAX_PATH - 1 characters; everything else the run writes there reaches any length.
  return MAX_PATH - 1 - 1 - std::wstring(L"uninstall.luac").size();
}

bool ExpandsFurther(const std::wstring& text) {
  if (text.find(L'%') == std::wstring::npos) return false;
  const DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (size == 0) return true;
  std::wstring expanded(size, L'\0');
  const DWORD written = ExpandEnvironmentStringsW(text.c_str(), expanded.data(), size);
  if (written == 0 || written > size) return true;
  expanded.resize(written - 1);
  return expanded != text;
}

namespace {

// Where `place` (a folder's final path) leads, judged by the install folder's rule: the person's
// own area (their profile wherever it is, or a folder they could make or fill without elevation
// outside the guarded roots) is accepted; another person's, another vendor's, a system folder or
// a place no run changes anything in is refused. With `installation`, a folder holding the
// product's installation that only the administrators could have written is accepted too (an
// install folder); a place that is no install folder (the settings', the log's, a shell folder)
// never is.
std::string WhereItLeads(const std::wstring& place, bool installation) {
  const std::wstring profile = ProfilePlace();
  if (profile.empty()) return "where the person's profile lies cannot be read";
  if (PathStartsWithFolder(place, profile)) return {};
  const std::string notAdministrators = installation ? WhyNotAnAdministratorsInstallation(place) : "";
  if (installation && notAdministrators.empty()) return {};
  const std::string noInstallation =
      installation ? ", and is no installation of the product that only the administrators could "
                     "have written: " + notAdministrators
                   : "";
  const std::string at = " (at " + WideToUtf8(place) + ")";
  for (const std::wstring& root : GuardedRoots()) {
    if (SamePathText(place, root) || PathStartsWithFolder(place, root) || PathStartsWithFolder(root, place))
      return "it is or lies inside or above " + WideToUtf8(root) + at +
             ", whose folders are the system's, other programs' or other persons'" + noInstallation;
  }
  // Anywhere else (but the places no run changes anything in, such as a drive that is Wine's host's
  // whole file system), the folder the person could make or fill without elevation is theirs. A
  // place that is no install folder is judged by what the run makes in it: the person's temporary
  // folder or desktop, say, outside their profile, is a place of theirs to write in (though a
  // guarded folder itself), not one to install into.
  if (!installation && ParentFolderPath(place).empty()) return "it is a drive's root" + at;
  if (std::string why = WhyProtectedPlace(installation ? place : place + L"\\Varnholt"); !why.empty())
    return why + at;
  const std::wstring existing = NearestExistingPath(place);
  if (existing.empty()) return "no part of it exists" + at;
  const DWORD rights = existing.size() == place.size() ? FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY
                                                       : FILE_ADD_SUBDIRECTORY;
  if (installpathsetting_seams::personMayWrite(existing, rights)) return {};
  return "the person could not " + std::string(installation ? "install" : "write") +
         " there without elevation (" + WideToUtf8(existing) + " lets them add nothing)" + at +
         noInstallation;
}

enum class Use { kInstall, kWriteIn };

// The server and share that `text` names ("\\server\share\..."), or false when it names no folder
// on a network share (a drive's path, a device's "\\.\" or a "\\?\" one, a server or share name
// with a character no such name holds).
bool ShareOf(const std::wstring& text, std::wstring* server, std::wstring* share) {
  if (text.size() < 5 || text[0] != L'\\' || text[1] != L'\\') return false;
  const size_t serverEnd = text.find(L'\\', 2);
  if (serverEnd == std::wstring::npos || serverEnd == 2) return false;
  const size_t shareEnd = std::min(text.find(L'\\', serverEnd + 1), text.size());
  if (shareEnd == serverEnd + 1) return false;
  *server = text.substr(2, serverEnd - 2);
  *share = text.substr(serverEnd + 1, shareEnd - serverEnd - 1);
  // "\\?\", "\\.\", a WebDAV server ("host@SSL") or a port: only a plain server's share is judged.
  for (const std::wstring* part : {server, share})
    if (part->find_first_of(L"?*:@<>|\"/") != std::wstring::npos || *part == L"." || *part == L"..") return false;
  return true;
}

// Whether `server` names this machine: through a share of its own every folder of its drives is
// reached with the rights its folder rules guard.
bool IsThisMachine(const std::wstring& server) {
  for (const wchar_t* local : {L"localhost", L"::1", L"[::1]", L"0:0:0:0:0:0:0:1"})
    if (_wcsicmp(server.c_str(), local) == 0) return true;
  if (server.rfind(L"127.", 0) == 0 || _wcsnicmp(server.c_str(), L"localhost.", 10) == 0) return true;
  for (COMPUTER_NAME_FORMAT format : {ComputerNameNetBIOS, ComputerNameDnsHostname, ComputerNameDnsFullyQualified,
                                      ComputerNamePhysicalNetBIOS, ComputerNamePhysicalDnsHostname,
                                      ComputerNamePhysicalDnsFullyQualified}) {
    wchar_t name[256] = {};
    DWORD size = ARRAYSIZE(name);
    if (GetComputerNameExW(format, name, &size) && size > 0 && _wcsicmp(server.c_str(), name) == 0) return true;
  }
  return false;
}

// Why the share `text` names is no share of the person's to write in: this machine's own, or an
// administrative share ("C$", "ADMIN$"), which reach the guarded folders of a machine; else empty.
std::string WhyNotAPersonsShare(const std::wstring& text) {
  std::wstring server, share;
  if (!ShareOf(text, &server, &share)) return "it is no folder on a drive or on a network share";
  if (IsThisMachine(server)) return "it is a share of this machine's own (" + WideToUtf8(server) + ")";
  if (share.back() == L'$') return "it is an administrative share (" + WideToUtf8(share) + ")";
  return {};
}

// Whether `folder` (on a share) is, or lies inside, one of the person's own folders that the
// shell says is redirected to a share (the desktop, the start menu, the documents, the
// application data folders), as it names them.
bool InPersonsRedirectedFolder(const std::wstring& folder) {
  for (const GUID* id : {&FOLDERID_Desktop, &FOLDERID_Programs, &FOLDERID_StartMenu, &FOLDERID_Documents,
                         &FOLDERID_LocalAppData, &FOLDERID_RoamingAppData, &FOLDERID_Profile}) {
    std::wstring known = KnownFolderPath(*id);
    while (known.size() > 2 && known.back() == L'\\') known.pop_back();
    std::wstring server, share;
    if (!ShareOf(known, &server, &share)) continue;
    if (SamePathText(folder, known) || PathStartsWithFolder(folder, known)) return true;
  }
  return false;
}

// Where `folder`, a path on a share, leads: the final path of the nearest part that stands, every
// link followed ("\\server\share\..." or, through a link into a drive, "X:\..."), with the parts
// still to be made; empty when it cannot be read.
std::wstring WhereTheShareLeads(const std::wstring& folder) {
  std::wstring existing = folder;
  while (!existing.empty() && existing.back() == L'\\') existing.pop_back();
  std::wstring server, share;
  const size_t rootLength = ShareOf(existing, &server, &share) ? 2 + server.size() + 1 + share.size() : 0;
  while (existing.size() > rootLength && GetFileAttributesW(existing.c_str()) == INVALID_FILE_ATTRIBUTES)
    existing.resize(existing.find_last_of(L'\\'));
  UniqueFileHandle opened(CreateFileW(existing.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened) return {};
  const std::wstring final = kzbase::FinalPathOfHandle(opened.get());
  return final.empty() ? final : final + folder.substr(existing.size());
}

// WhyNotTheirsToWriteIn for a folder on a network share: the person's own folder redirected there
// is theirs (the share's server decides what they may do there by their own account, elevated or
// not), judged where it leads.
std::string JudgeShare(const std::wstring& folder, std::wstring& place) {
  if (std::string why = WhyNotAPersonsShare(folder); !why.empty()) return why;
  if (!InPersonsRedirectedFolder(folder))
    return "it is on a network share, and no folder of the person's is redirected there";
  if (ExpandsFurther(folder))
    return "its text still names an environment variable after its expansion, and would name "
           "another folder at each further expansion";
  if (HasReservedDeviceName(folder)) return "a part of it is a name Windows keeps for a device";
  place = WhereTheShareLeads(folder);
  if (place.empty()) return "where it leads on the share cannot be read";
  if (IsDriveFolderPath(place)) return WhereItLeads(place, false);
  if (std::string why = WhyNotAPersonsShare(place); !why.empty())
    return why + " (where it leads, " + WideToUtf8(place) + ")";
  return {};
}

// WhyNotTheirsToName and WhyNotTheirsToWriteIn, with the place judged (`place`: empty where it
// could not be read).
std::string Judge(const std::wstring& folder, std::wstring& place, Use use) {
  if (use == Use::kWriteIn && !IsDriveFolderPath(folder)) return JudgeShare(folder, place);
  // The canonical spelling too: a short name's long name may hold one.
  if (ExpandsFurther(folder) || ExpandsFurther(CanonicalFolderPath(folder)))
    return "its text still names an environment variable after its expansion, and would name "
           "another folder at each further expansion";
  // Windows opens the device, not a folder, at such a name: nothing could be made there.
  if (HasReservedDeviceName(folder)) return "a part of it is a name Windows keeps for a device";
  // The folders no installation may hold at all, and those above them, whoever names them. The
  // person's shell, settings and temporary folders are such folders themselves: what they hold is
  // judged below.
  if (use == Use::kInstall) {
    if (std::string why = WhyProtectedFolder(folder); !why.empty()) return why;
  }
  place = FinalFolderPath(folder);
  if (place.empty()) return "where it lies on disk cannot be read";
  if (HasReservedDeviceName(place))
    return "a part of where it lies (" + WideToUtf8(place) + ") is a name Windows keeps for a device";
  if (use == Use::kInstall) {
    const size_t length = std::max(CanonicalFolderPath(folder).size(), place.size());
    if (length > LongestOwnFolder())
      return "it is too long: " + std::to_string(length) + " characters, and the run writes the "
             "uninstaller's script in it at a path of at most " + std::to_string(MAX_PATH - 1) +
             " characters (a folder of at most " + std::to_string(LongestOwnFolder()) + ")";
  }
  return WhereItLeads(place, use == Use::kInstall);
}

}  // namespace

std::string WhyNotTheirsToWriteIn(const std::wstring& folder, std::wstring* judged) {
  std::wstring place;
  std::string why = Judge(folder, place, Use::kWriteIn);
  if (why.empty() && judged) *judged = place;
  return why;
}

std::string WhyNotTheirsToName(const std::wstring& folder, std::wstring* judged) {
  std::wstring place;
  std::string why = Judge(folder, place, Use::kInstall);
  if (why.empty() && judged) *judged = place;
  return why;
}

ReadsOfRun::ReadsOfRun() {
  std::lock_guard<std::mutex> hold(Shared().lock);
  ++Shared().runs;
}

ReadsOfRun::~ReadsOfRun() {
  SharedReads& shared = Shared();
  std::lock_guard<std::mutex> hold(shared.lock);
  if (--shared.runs > 0) return;
  shared.profile.clear();
  shared.roots.clear();
  shared.rootsRead = false;
}

}  // namespace installpathsetting

installpathsetting_seams::PersonMayWriteFn installpathsetting_seams::personMayWrite =
    &installpathsetting::RealPersonMayWrite;
