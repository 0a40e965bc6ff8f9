#include "journalplace.h"

#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>

#include <cstdio>
#include <vector>

#include "elevation.h"
#include "fileitself.h"
#include "journalformat.h"
#include "kzbaselog.h"
#include "pathrules.h"
#include "strconv.h"

namespace {

// Wine's ntdll names itself; its file system answers every owner as the person's.
bool SecurityKeptByTheFileSystem() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return !ntdll || !GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace

rollback_seams::ElevatedFn rollback_seams::runsElevated = &kzbase::ProcessIsElevated;
rollback_seams::SecurityKeptFn rollback_seams::fileSecurityKept = &SecurityKeptByTheFileSystem;

namespace rollback_internal {
namespace {

constexpr wchar_t kAdministratorsFolderName[] = L"Varnholt Journals";

// The rights anyone besides the administrators, the system and the installer service may hold.
ACCESS_MASK RightsLeftToOthers(TrustedRole role) {
  ACCESS_MASK reading = READ_CONTROL | SYNCHRONIZE | FILE_READ_DATA | FILE_READ_EA | FILE_EXECUTE |
                        FILE_READ_ATTRIBUTES | GENERIC_READ | GENERIC_EXECUTE;
  if (role == TrustedRole::kParentFolder)
    reading |= FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | GENERIC_WRITE;
  return reading;
}

bool IsSidOf(PSID sid, const wchar_t* text) {
  PSID known = nullptr;
  if (!ConvertStringSidToSidW(text, &known)) return false;
  UniqueLocalMemory owned(known);
  return EqualSid(sid, known) != FALSE;
}

// The system, the administrators, and the installer service (which owns the system's own files).
bool IsAdministrative(PSID sid) {
  return sid && IsValidSid(sid) &&
         (IsSidOf(sid, L"S-1-5-18") || IsSidOf(sid, L"S-1-5-32-544") ||
          IsSidOf(sid, L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"));
}

std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return "an unreadable SID";
  UniqueLocalMemory owned(text);
  return WideToUtf8(text);
}

// Empty when `handle` is the object at `path` itself; else why not.
std::string WhyNotItself(HANDLE handle, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(handle, &info))
    return "it cannot be looked at: " + std::to_string(GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a link or junction";
  // Wine opens a link made on its host as what it leads to: only its final path tells.
  const std::wstring final = FinalPathOfHandle(handle);
  if (final.empty()) return "where it lies on disk cannot be read";
  if (!SameText(final, path))
    return "it is reached through a link or junction (it lies at " + WideToUtf8(final) + ")";
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && info.nNumberOfLinks > 1)
    return "it has another name besides this one (a hard link)";
  return {};
}

// The owner and DACL of what `handle` names, as SDDL, into `text`; empty, else why not.
std::string SecurityTextOf(HANDLE handle, std::wstring& text) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  const DWORD rc = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, nullptr, nullptr, &raw);
  if (rc != ERROR_SUCCESS) return "its owner and DACL cannot be read: " + std::to_string(rc);
  UniqueLocalMemory descriptor(raw);
  LPWSTR written = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          raw, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &written, nullptr))
    return "its owner and DACL cannot be read: " + std::to_string(GetLastError());
  UniqueLocalMemory owned(written);
  text = written;
  return {};
}

}  // namespace

namespace {
// Set once by the start-up, before any other thread runs.
bool g_personsFolderHandedDown = false;
std::wstring g_personsFolder;
// The person's journals' folder handed down, held at its place (no deletion shared: on Windows
// neither it nor a folder above it can be renamed or replaced) from the judgement, or from its
// making when it did not stand then, until the process ends, past the run's last write there.
// What lies in it is reached through it (JournalsFolder).
kzbase::HeldFolder g_personsFolderHold;

// How a journals' folder is held: listed, reached through for what lies in it, and its owner and
// DACL read through the hold (JournalsFolderTrusted).
constexpr DWORD kJournalsFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE | READ_CONTROL;

// Holds the handed-down folder when it stands and is not held yet. A place that no longer opens as
// itself (swapped for a link since it was judged) is no place for a journal: none is kept or
// looked for there from then on. False then.
bool HoldPersonsFolder() {
  if (g_personsFolder.empty()) return false;
  if (g_personsFolderHold) return true;
  g_personsFolderHold = kzbase::HeldFolder::AtItsPlace(g_personsFolder, kJournalsFolderAccess);
  if (g_personsFolderHold) return true;
  const DWORD error = GetLastError();
  // Not made yet: PrepareJournalFolder makes it, and holds it as made.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
  KZLOG_INFO("[Rollback] the person's journals' folder %s is not held (%s): no journal is kept or "
             "looked for there",
             WideToUtf8(g_personsFolder).c_str(), kzbase::ErrorText(error).c_str());
  g_personsFolder.clear();
  return false;
}
}  // namespace

JournalsFolder::JournalsFolder(JournalRoad road) {
  if (road == JournalRoad::kPerson && g_personsFolderHandedDown) {
    if (HoldPersonsFolder() && g_personsFolderHold) {
      folder_ = &g_personsFolderHold;
      return;
    }
    // Not made yet (PrepareJournalFolder makes it), or no longer at its place (logged).
    if (!g_personsFolder.empty()) SetLastError(ERROR_PATH_NOT_FOUND);
    else kzbase::SetNotItself(kzbase::NotItself::kLinkOnWay);
    return;
  }
  // Trusted as it lies on the disk, links on its way followed (a profile moved behind a
  // junction; the administrators' program data is read so already), and held there.
  const std::wstring folder = JournalFolderOf(road);
  const std::wstring onDisk = folder.empty() ? std::wstring() : FinalFolderPath(folder);
  if (onDisk.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return;
  }
  own_ = kzbase::HeldFolder::AtItsPlace(onDisk, kJournalsFolderAccess);
  if (own_) folder_ = &own_;
}

bool DeleteJournalFile(const std::wstring& path) {
  for (const JournalRoad road : {JournalRoad::kPerson, JournalRoad::kAdministrators}) {
    const std::wstring folder = JournalFolderOf(road);
    if (folder.empty() || !kzbase::SamePlaceText(ParentOf(path), folder)) continue;
    const JournalsFolder journals(road);
    return journals.Held() && journals.Held()->Delete(NameOf(path));
  }
  SetLastError(ERROR_PATH_NOT_FOUND);
  return false;
}

void HandDownPersonsJournalFolder(const std::wstring& folder) {
  g_personsFolderHandedDown = true;
  g_personsFolder = folder;
  g_personsFolderHold = kzbase::HeldFolder();
  HoldPersonsFolder();
}

JournalRoad OwnRoad() {
  return rollback_seams::runsElevated() ? JournalRoad::kAdministrators : JournalRoad::kPerson;
}

std::wstring JournalFolderOf(JournalRoad road) {
  if (road == JournalRoad::kAdministrators) {
    // Asked of the system, never of the environment: the person sets an elevated run's variables.
    // As it lies on disk, so that a machine whose program data the administrators moved elsewhere
    // through a junction judges its journals where they are.
    const std::wstring known = KnownFolderPath(FOLDERID_ProgramData);
    std::wstring data = known.empty() ? std::wstring() : FinalFolderPath(known);
    while (!data.empty() && data.back() == L'\\') data.pop_back();
    return data.empty() ? std::wstring() : data + L"\\" + kAdministratorsFolderName;
  }
  if (g_personsFolderHandedDown) return g_personsFolder;
  std::vector<wchar_t> buffer(32768);
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer.data(), 32768);
  std::wstring local = length > 0 && length < 32768 ? std::wstring(buffer.data(), length)
                                                     : KnownFolderPath(FOLDERID_LocalAppData);
  while (!local.empty() && local.back() == L'\\') local.pop_back();
  if (local.empty()) return {};
  return local + L"\\Varnholt\\Journals";
}

std::string WhyOthersMayChange(const std::wstring& sddl, TrustedRole role) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw,
                                                            nullptr))
    return "its owner and DACL cannot be read";
  UniqueLocalMemory descriptor(raw);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(raw, &owner, &defaulted) || !owner)
    return "it names no owner";
  if (!IsAdministrative(owner))
    return "it is owned by " + SidText(owner) + ", not by the administrators or the system";
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted) || !present || !dacl)
    return "it has no DACL: everyone may change it";
  const ACCESS_MASK others = RightsLeftToOthers(role);
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* ace = nullptr;
    if (!GetAce(dacl, index, &ace)) return "its DACL cannot be read";
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // for what it holds, not itself
    switch (header->AceType) {
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        continue;  // takes rights away only
      case ACCESS_ALLOWED_ACE_TYPE: break;
      default: return "its DACL allows rights by an entry of a kind not judged here";
    }
    const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (IsAdministrative(sid)) continue;
    if (allowed->Mask & ~others) {
      char mask[16];
      std::snprintf(mask, sizeof mask, "0x%lx", static_cast<unsigned long>(allowed->Mask));
      return "its DACL lets " + SidText(sid) + " change it (rights " + mask + ")";
    }
  }
  return {};
}

std::string WhyNotAdministratorsOnly(HANDLE handle, const std::wstring& path, TrustedRole role) {
  if (std::string why = WhyNotItself(handle, path); !why.empty()) return why;
  if (!rollback_seams::fileSecurityKept()) return {};
  std::wstring text;
  if (std::string why = SecurityTextOf(handle, text); !why.empty()) return why;
  return WhyOthersMayChange(text, role);
}

std::string WhyNotPersonsFolder(const std::wstring& path) {
  UniqueFileHandle folder(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return "it cannot be opened: " + std::to_string(GetLastError());
  if (std::string why = WhyNotItself(folder.get(), path); !why.empty()) return why;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(folder.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return "it is not a folder";
  if (!rollback_seams::fileSecurityKept()) return {};
  std::wstring text;
  if (std::string why = SecurityTextOf(folder.get(), text); !why.empty()) return why;
  if (WhyOthersMayChange(text, TrustedRole::kJournalsFolder).empty())
    return "only the administrators and the system may change what it holds";
  return {};
}

UniqueFileHandle OpenAdministratorsOnly(const std::wstring& path, DWORD access, DWORD share,
                                        TrustedRole role, std::string& why) {
  why.clear();
  UniqueFileHandle opened(CreateFileW(path.c_str(), access | READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      share, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      why = "it cannot be opened: " + std::to_string(error);
    SetLastError(error);
    return opened;
  }
  why = WhyNotAdministratorsOnly(opened.get(), path, role);
  if (!why.empty()) opened.reset();
  return opened;
}

namespace {

// The folder `name` (at `part`) in `held`, made new there or opened as it stands, held in `held`
// from then. Empty, else why not: what stands there and is no folder of its own stays as it is.
std::string NextJournalsFolder(kzbase::HeldFolder& held, const std::wstring& name, const std::wstring& part) {
  kzbase::HeldFolder next = held.MakeFolder(name, nullptr, kJournalsFolderAccess);
  DWORD error = GetLastError();
  if (!next && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)) {
    next = held.OpenFolder(name, kJournalsFolderAccess);
    error = GetLastError();
  }
  if (next) {
    held = std::move(next);
    return {};
  }
  if (error != kzbase::kNotTheFileItself)
    return "cannot create the journals' folder " + WideToUtf8(part) + ": " + std::to_string(error);
  return "the journals' folder " + WideToUtf8(part) + " is " +
         (kzbase::LastNotItself() == kzbase::NotItself::kNotAFile ? "a file" : "a link or junction") +
         ", not a folder of its own: a run keeps its journal there and cannot start without one; "
         "it stays as it is (move it away to install)";
}

// The person's road with the folder the start-up judged: the folders missing below the nearest
// one that stands are made through it, one name at a time, each opened as made, and the journals'
// folder is held from then on.
std::string PrepareHeldPersonsFolder(const std::wstring& folder) {
  if (!HoldPersonsFolder()) return "the person's journals' folder is not where it was judged to be";
  if (g_personsFolderHold) return {};
  std::wstring at = NearestExistingPath(folder);
  kzbase::HeldFolder held =
      at.empty() ? kzbase::HeldFolder() : kzbase::HeldFolder::AtItsPlace(at, kJournalsFolderAccess);
  if (!held)
    return "the folder " + WideToUtf8(at) + " above the journals' folder cannot be held: " +
           kzbase::ErrorText(GetLastError());
  while (at.size() < folder.size()) {
    const std::wstring rest = folder.substr(at.size() + 1);
    const std::wstring name = rest.substr(0, rest.find(L'\\'));
    const std::wstring part = at + L"\\" + name;
    if (std::string why = NextJournalsFolder(held, name, part); !why.empty()) return why;
    at = part;
  }
  g_personsFolderHold = std::move(held);
  return {};
}

// The person's road without a folder handed down (tests, tools): the journals' folder and the one
// above it, made where missing through the local application data held where it lies on disk
// (links on its way followed: a profile moved behind a junction), each held as made or opened as
// itself as it stands. What stands at either name and is no folder of its own (a file, a link,
// one that leads nowhere) is somebody's and stays as it is.
std::string PreparePersonsFolder(const std::wstring& folder, kzbase::HeldFolder* prepared) {
  const std::wstring above = ParentOf(folder);
  const std::wstring local = ParentOf(above);
  const std::wstring onDisk = local.empty() ? std::wstring() : FinalFolderPath(local);
  kzbase::HeldFolder held =
      onDisk.empty() ? kzbase::HeldFolder() : kzbase::HeldFolder::AtItsPlace(onDisk, kJournalsFolderAccess);
  if (!held) {
    const DWORD error = onDisk.empty() ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND) : GetLastError();
    return "cannot create the journals' folder " + WideToUtf8(above) + ": " + kzbase::ErrorText(error);
  }
  for (const std::wstring& part : {above, folder})
    if (std::string why = NextJournalsFolder(held, NameOf(part), part); !why.empty()) return why;
  *prepared = std::move(held);
  return {};
}

// A name beside `path` for a folder of ours that others could change, moved out of the way.
std::wstring AsideName(const std::wstring& path, unsigned attempt) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t stamp[40];
  std::swprintf(stamp, 40, L"-untrusted-%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  return path + stamp + (attempt ? L"-" + std::to_wstring(attempt) : std::wstring());
}

// Why the administrators' folder above the journals' one, `parent`, is not fit to hold a journal of
// an elevated run; empty when it is. Judged through `above`, its hold (empty: not held).
std::string WhyParentUnfit(const kzbase::HeldFolder& above, const std::wstring& parent) {
  if (above) return WhyNotAdministratorsOnly(above.Handle(), parent, TrustedRole::kParentFolder);
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "it is missing";
  return "it cannot be held at its place: " + kzbase::ErrorText(error);
}

// Moves the folder `name` of `above`, the administrators' journals' folder `folder` that others may
// change (`why`), aside under a name of its own beside it, for a person to look at. Empty once it
// went, else why not.
std::string MoveUntrustedAside(const kzbase::HeldFolder& above, const std::wstring& name,
                               const std::wstring& folder, const std::string& why) {
  std::wstring aside;
  bool moved = false;
  for (unsigned attempt = 0; attempt < 100 && !moved; ++attempt) {
    aside = AsideName(folder, attempt);
    moved = above.Move(name, above, NameOf(aside));
    if (!moved && GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!moved)
    return "the journals' folder " + WideToUtf8(folder) + " may be changed by others (" + why +
           ") and cannot be moved aside: " + kzbase::ErrorText(GetLastError());
  KZLOG_INFO("[Rollback] the journals' folder %s may be changed by others (%s): nothing in it is "
             "acted on; it was moved to %s and is made anew",
             WideToUtf8(folder).c_str(), why.c_str(), WideToUtf8(aside).c_str());
  return {};
}

// The administrators' road: the folder above, held at its place, must let nobody else remove or
// rename what it holds; the journals' folder is made in it relative to that hold, with
// kzbase::AdministratorsOnlySecurity, and held as made, or the one there is opened through it as
// itself, judged through its hold and held. One others may change goes aside and is made anew.
std::string PrepareAdministratorsFolder(const std::wstring& folder, kzbase::HeldFolder* prepared) {
  const std::wstring parent = ParentOf(folder);
  const std::wstring name = NameOf(folder);
  const kzbase::HeldFolder above = kzbase::HeldFolder::AtItsPlace(parent, kJournalsFolderAccess);
  if (const std::string why = WhyParentUnfit(above, parent); !why.empty())
    return "the folder " + WideToUtf8(parent) + " above the journals' folder is not fit to hold " +
           "a journal of a run with administrator rights: " + why;
  const UniqueLocalMemory security = kzbase::AdministratorsOnlySecurity();
  unsigned removing = 0;
  for (unsigned attempt = 0; attempt < 2;) {
    kzbase::HeldFolder made = above.MakeFolder(name, security.get(), kJournalsFolderAccess);
    if (made) {
      *prepared = std::move(made);
      return {};
    }
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS)
      return "cannot create the journals' folder " + WideToUtf8(folder) + ": " + kzbase::ErrorText(error);
    kzbase::HeldFolder there = above.OpenFolder(name, kJournalsFolderAccess);
    error = GetLastError();
    // Another run that left it empty removes it (RemoveJournalsFolderWhenEmpty) through a handle
    // that may delete it, which a hold that shares no deletion cannot meet: it closes that handle
    // at once, and the folder is gone, or stays when anything came in meanwhile. Nothing tells when.
    if (!there && error == ERROR_SHARING_VIOLATION && ++removing < 3) {
      Sleep(20);
      continue;
    }
    if (!there) {
      const bool notItself = error == kzbase::kNotTheFileItself;
      return "the journals' folder " + WideToUtf8(folder) + " is " +
             (notItself && kzbase::LastNotItself() == kzbase::NotItself::kNotAFile
                  ? std::string("a file, not a folder")
                  : "not a folder of its own (" +
                        (notItself ? std::string(kzbase::NotItselfText(kzbase::LastNotItself()))
                                   : "it cannot be opened: " + kzbase::ErrorText(error)) +
                        ")") +
             ": a run keeps its journal there and cannot start without one; it stays as it is "
             "(move it away to install)";
    }
    const std::string why = WhyNotAdministratorsOnly(there.Handle(), folder, TrustedRole::kJournalsFolder);
    if (why.empty()) {
      *prepared = std::move(there);
      return {};
    }
    // Made by somebody else, or changed since: nothing in it is ours to trust. It goes aside as a
    // whole, once let go of (its move opens it for deletion, which the hold does not share), and
    // the folder is made anew.
    there = kzbase::HeldFolder();
    if (std::string notMoved = MoveUntrustedAside(above, name, folder, why); !notMoved.empty())
      return notMoved;
    ++attempt;
  }
  return "cannot create the journals' folder " + WideToUtf8(folder) + ": something is made at its "
         "name again and again";
}

}  // namespace

JournalsFolder::JournalsFolder(JournalRoad road, std::string* why) {
  const std::wstring folder = JournalFolderOf(road);
  if (folder.empty()) {
    *why = "the place of the journals' folder cannot be read";
    return;
  }
  if (road == JournalRoad::kPerson && g_personsFolderHandedDown) {
    *why = PrepareHeldPersonsFolder(folder);
    if (why->empty()) folder_ = &g_personsFolderHold;
    return;
  }
  *why = road == JournalRoad::kAdministrators ? PrepareAdministratorsFolder(folder, &own_)
                                              : PreparePersonsFolder(folder, &own_);
  if (why->empty()) folder_ = &own_;
}

std::string PrepareJournalFolder(JournalRoad road) {
  std::string why;
  const JournalsFolder prepared(road, &why);
  return why;
}

}  // namespace rollback_internal

namespace qvose {
namespace {

std::string WherePersonsFolderLeads(const std::wstring& folder, std::wstring* place) {
  *place = FinalFolderPath(folder);
  return place->empty() ? "where it lies on disk cannot be read" : std::string();
}

PersonsFolderJudgeFn g_judgePersonsFolder = &WherePersonsFolderLeads;

}  // namespace

void SetPersonsFolderJudge(PersonsFolderJudgeFn judge) {
  g_judgePersonsFolder = judge ? judge : &WherePersonsFolderLeads;
}

std::string WhyNotPersonsFolderToWrite(const std::wstring& folder, std::wstring* place) {
  return g_judgePersonsFolder(folder, place);
}

}  // namespace qvose
