// Shortcuts, folders, copies, moves, renames and deletions for the install script.
//
// Shell file operations never set FOF_ALLOWUNDO: what the installer deletes is gone, not parked in
// the user's recycle bin. Every path a script names is checked before the shell sees it, because
// the shell reads an empty path as "the current directory". A shortcut is built in memory and written
// through a handle on the folder it goes in, one name at a time: the person's shell folder that
// Lua_RegVarByCSIDL holds, the folder made or opened in it, or a folder opened at its place.
#include "hostfunctions_registry_files.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
// Needs the COM declarations above.
#include <intshcut.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "changenotes.h"
#include "exitcodes.h"
#include "fileitself.h"
#include "hostapi.h"
#include "hostregfiles_internal.h"
#include "installrecord.h"
#include "journalplace.h"
#include "kzbaselog.h"
#include "pathrules.h"
#include "place.h"
#include "qvoscriptengine.h"
#include "rollback.h"
#include "strconv.h"
#include "uniquehandle.h"

using Microsoft::WRL::ComPtr;

namespace qvose {
namespace {

int RealMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  return MessageBoxW(owner, text, caption, type);
}
void RealExitProcess(UINT code) { ExitProcess(code); }

FileHostSeams g_seams = {&RealMessageBox, &RealExitProcess};

// CoInitialize for the duration of a call; undone only when it succeeded (a thread already in the
// multithreaded apartment gets RPC_E_CHANGED_MODE and can use COM as it is).
class ComScope {
 public:
  ComScope() : initialised_(SUCCEEDED(CoInitialize(nullptr))) {}
  ~ComScope() {
    if (initialised_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool initialised_;
};

// `path` without its last component ("" for a bare name).
std::wstring ParentFolder(const std::wstring& path) {
  std::wstring folder = path;
  folder.push_back(L'\0');  // PathRemoveFileSpecW works in place on a terminated buffer
  PathRemoveFileSpecW(&folder[0]);
  folder.resize(wcslen(folder.c_str()));
  return folder;
}

// A step of the shortcut that failed: its own line, then the file, line and error lines.
void TraceShortcutStep(const wchar_t* format, const std::wstring& subject, int line,
                       DWORD error) {
  TraceW(format, subject.c_str());
  TraceStepFailure(L"", __FILE__, line, error);
}

int PushBool(lua_State* L, bool value) {
  lua_pushboolean(L, value);
  return 1;
}

// The bytes `persist` saves, written into a stream in memory. A failure is the save's failure of
// `shortcut`, and is traced as one.
bool SavedBytes(IPersistStream* persist, const std::wstring& shortcut, std::string* bytes) {
  ComPtr<IStream> stream;
  STATSTG stat = {};
  HGLOBAL memory = nullptr;
  const void* data = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf())) ||
      FAILED(persist->Save(stream.Get(), TRUE)) || FAILED(stream->Stat(&stat, STATFLAG_NONAME)) ||
      FAILED(GetHGlobalFromStream(stream.Get(), &memory)) || !(data = GlobalLock(memory))) {
    TraceShortcutStep(L"Save %ls failed!\r\n", shortcut, __LINE__, GetLastError());
    return false;
  }
  bytes->assign(static_cast<const char*>(data), static_cast<size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(memory);
  return true;
}

// An internet shortcut's bytes. Where the object saves into no stream (Wine's does not), its file
// form is written as the shell writes it: the address in the system's code page.
bool InternetShortcutBytes(const std::wstring& url, const std::wstring& shortcut, std::string* bytes) {
  ComPtr<IUniformResourceLocatorW> locator;
  if (FAILED(CoCreateInstance(CLSID_InternetShortcut, nullptr, CLSCTX_ALL,
                              IID_IUniformResourceLocatorW,
                              reinterpret_cast<void**>(locator.GetAddressOf())))) {
    QVOSE_TRACE_FAILURE(L"CoCreateInstance(CLSID_InternetShortcut) failed!");
    return false;
  }
  if (FAILED(locator->SetURL(url.c_str(), 0))) {
    TraceShortcutStep(L"SetURL %ls failed!\r\n", url, __LINE__, GetLastError());
    return false;
  }
  ComPtr<IPersistStream> persist;
  if (SUCCEEDED(locator.As(&persist))) return SavedBytes(persist.Get(), shortcut, bytes);
  const int size = WideCharToMultiByte(CP_ACP, 0, url.c_str(), static_cast<int>(url.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string address(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_ACP, 0, url.c_str(), static_cast<int>(url.size()), &address[0], size, nullptr,
                        nullptr);
  *bytes = "[InternetShortcut]\r\nURL=" + address + "\r\n";
  return true;
}

struct LinkDetails {
  bool hasArguments = false;
  std::wstring arguments;
  bool hasDescription = false;
  std::wstring description;
};

// A shell link's bytes, built in memory: the file is written through a handle of the caller's.
bool ShellLinkBytes(const std::wstring& target, const LinkDetails& details, const std::wstring& shortcut,
                    std::string* bytes) {
  ComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_ALL, IID_IShellLinkW,
                              reinterpret_cast<void**>(link.GetAddressOf())))) {
    QVOSE_TRACE_FAILURE(L"CoCreateInstance(CLSID_ShellLink) failed!");
    return false;
  }
  if (details.hasArguments && FAILED(link->SetArguments(details.arguments.c_str()))) {
    TraceShortcutStep(L"SetArguments %ls failed!\r\n", details.arguments, __LINE__,
                      GetLastError());
    return false;
  }
  if (details.hasDescription && FAILED(link->SetDescription(details.description.c_str()))) {
    TraceShortcutStep(L"SetDescription %ls failed!\r\n", details.description, __LINE__,
                      GetLastError());
    return false;
  }
  if (FAILED(link->SetPath(target.c_str()))) {
    TraceShortcutStep(L"SetPath %ls failed!\r\n", target, __LINE__, GetLastError());
    return false;
  }
  std::wstring folder = ParentFolder(target);
  if (FAILED(link->SetWorkingDirectory(folder.c_str()))) {
    TraceShortcutStep(L"SetWorkingDirectory %ls failed!\r\n", folder, __LINE__, GetLastError());
    return false;
  }
  ComPtr<IPersistStream> persist;
  if (FAILED(link.As(&persist))) {
    // The interface it is saved through; the trace is the one every caller knows for this step.
    QVOSE_TRACE_FAILURE(L"QueryInterface IID_IPersistFile failed!");
    return false;
  }
  return SavedBytes(persist.Get(), shortcut, bytes);
}

// Creates `folder` with its missing parents; in an installation run each is noted for its
// rollback first. Each one made is noted for the record of the product folder it lies in, whose
// uninstall removes it once it is empty.
void CreateFolders(const std::wstring& folder) {
  std::vector<std::wstring> missing;
  for (std::wstring at = folder; !at.empty() && GetFileAttributesW(at.c_str()) == INVALID_FILE_ATTRIBUTES;) {
    missing.push_back(at);
    const std::wstring parent = ParentFolder(at);
    if (parent == at) break;
    at = parent;
  }
  if (rollback::Active())
    rollback::CreateFolders(folder);
  else
    SHCreateDirectory(nullptr, folder.c_str());
  for (const std::wstring& made : missing) {
    const DWORD attributes = GetFileAttributesW(made.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      installrecord::NoteFolderMadeByScript(made);
  }
}

// `path`'s last component.
std::wstring LeafName(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

// The folder a shortcut is written in, held while it is written, and where it lies: the shortcut
// goes at `place`\<its name>, made through `handle`.
struct ShortcutFolder {
  std::wstring place;
  const kzbase::HeldFolder* held = nullptr;  // not owned: `own`, or a person's folder Lua_RegVarByCSIDL holds
  kzbase::HeldFolder own;

  bool Own(kzbase::HeldFolder folder, const std::wstring& at) {
    own = std::move(folder);
    place = at;
    held = &own;
    return static_cast<bool>(own);
  }
};

constexpr DWORD kFolderToWriteIn = FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | SYNCHRONIZE;
// Held as made: nobody renames or deletes it while the shortcut is written in it.
constexpr DWORD kShareNoDeletion = FILE_SHARE_READ | FILE_SHARE_WRITE;

void LogShortcutNotMade(const std::wstring& shortcut, const std::wstring& folder, const std::string& why) {
  TraceW(L"Fun:Lua_CreateShortcut, Description: %ls is not written in!\r\n", folder.c_str());
  KZLOG_INFO("[Script] the shortcut %s is not made: its folder %s %s, and nothing is written there",
             WideToUtf8(shortcut).c_str(), WideToUtf8(folder).c_str(), why.c_str());
}

// A link or junction stands at `folder`'s name: the folder is taken where it leads when that is
// the person's own (judged as their shell folders are), and held there; never elsewhere.
bool FolderWhereTheLinkLeads(const std::wstring& shortcut, const std::wstring& folder, ShortcutFolder* out) {
  std::wstring leads;
  const std::string why = WhyNotPersonsFolderToWrite(folder, &leads);
  if (!why.empty()) {
    LogShortcutNotMade(shortcut, folder, "is a link or junction, refused where it leads: " + why);
    return false;
  }
  if (!out->Own(kzbase::HeldFolder::AtItsPlace(leads, kFolderToWriteIn), leads)) {
    LogShortcutNotMade(shortcut, folder, "leads to " + WideToUtf8(leads) + ", which cannot be held (" +
                                             kzbase::ErrorText(GetLastError()) + ")");
    return false;
  }
  KZLOG_INFO("[Script] the folder %s is a link or junction into the person's own %s: the shortcut is "
             "written there", WideToUtf8(folder).c_str(), WideToUtf8(leads).c_str());
  return true;
}

// The folder `folder` of the held person's folder `parent` (the product's folder in their start
// menu's programs): opened relative to `parent` as itself, or made there, noted first in a run.
bool FolderInHeldFolder(const std::wstring& shortcut, const kzbase::HeldFolder& parent,
                        const std::wstring& folder, ShortcutFolder* out) {
  const std::wstring name = LeafName(folder);
  for (int round = 0; round < 3; ++round) {
    UniqueFileHandle opened = parent.Open(name, kFolderToWriteIn, kShareNoDeletion);
    DWORD error = GetLastError();
    if (opened) {
      DWORD attributes = 0, links = 0;
      if (!kzbase::AttributesAndLinksOf(opened.get(), &attributes, &links)) {
        LogShortcutNotMade(shortcut, folder, "cannot be looked at (" + kzbase::ErrorText(GetLastError()) + ")");
        return false;
      }
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FolderWhereTheLinkLeads(shortcut, folder, out);
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        LogShortcutNotMade(shortcut, folder, "is a file, not a folder");
        return false;
      }
      // Opened as the parent's entry of that name: its place is read once, as it is held.
      if (!out->Own(kzbase::HeldFolder::Adopt(std::move(opened)), folder)) {
        LogShortcutNotMade(shortcut, folder, "cannot be held (" + kzbase::ErrorText(GetLastError()) + ")");
        return false;
      }
      return true;
    }
    // Wine opens a link made on its host as what it leads to.
    if (error == kzbase::kNotTheFileItself) return FolderWhereTheLinkLeads(shortcut, folder, out);
    if (error != ERROR_FILE_NOT_FOUND) {
      LogShortcutNotMade(shortcut, folder, "cannot be opened (" + kzbase::ErrorText(error) + ")");
      return false;
    }
    if (!rollback::NoteNewFolders({folder})) {
      LogShortcutNotMade(shortcut, folder, "cannot be noted for the run's rollback");
      return false;
    }
    if (out->Own(parent.MakeFolder(name, nullptr, kFolderToWriteIn, kShareNoDeletion), folder)) {
      installrecord::NoteFolderMadeByScript(folder);
      return true;
    }
    error = GetLastError();
    // Made by somebody else meanwhile: looked at again (a rollback removes the folder noted only
    // when it is empty).
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      LogShortcutNotMade(shortcut, folder, "cannot be made (" + kzbase::ErrorText(error) + ")");
      return false;
    }
  }
  LogShortcutNotMade(shortcut, folder, "is made and removed by somebody else again and again");
  return false;
}

// The folder the shortcut `shortcut` is written in: the person's shell folder Lua_RegVarByCSIDL
// holds, a folder in it (made or opened through it), or any other folder opened at its place
// (made by its path first when missing): a link or junction at its name or on its way gets
// nothing written through it.
bool FolderForShortcut(const std::wstring& shortcut, ShortcutFolder* out) {
  const std::wstring folder = ParentFolder(shortcut);
  if (const kzbase::HeldFolder* held = HeldPersonsFolderAt(folder)) {
    out->place = folder;
    out->held = held;
    return true;
  }
  if (const kzbase::HeldFolder* parent = HeldPersonsFolderAt(ParentFolder(folder)))
    return FolderInHeldFolder(shortcut, *parent, folder, out);
  if (!folder.empty() && !PathFileExistsW(folder.c_str()))
    CreateFolders(folder);  // a failure shows at the open
  if (!out->Own(kzbase::HeldFolder::AtItsPlace(folder, kFolderToWriteIn), folder)) {
    const DWORD error = GetLastError();
    LogShortcutNotMade(shortcut, folder,
                       error == kzbase::kNotTheFileItself
                           ? "is not held at its place (" + kzbase::ErrorText(error) + "; it leads to " +
                                 WideToUtf8(FinalFolderPath(folder)) + ")"
                           : "cannot be opened (" + kzbase::ErrorText(error) + ")");
    return false;
  }
  return true;
}

bool WriteThrough(HANDLE file, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
        written == 0)
      return false;
    done += written;
  }
  return true;
}

// Writes `bytes` whole into a temporary made new in `folder`, through its handle ("~vh<n>.tmp",
// noted first in a run as the run's temporary, at a name found free just before); its name goes to
// `temporary`. False, with the last error, when none holds them: nothing made stays.
bool WriteTemporaryIn(const ShortcutFolder& folder, const std::string& bytes, std::wstring* temporary) {
  static unsigned next = GetTickCount() % 100000;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = L"~vh" + std::to_wstring(next++) + L".tmp";
    const std::wstring path = folder.place + L"\\" + name;
    // A temporary's note cannot be voided: one is written only for a name nothing stands at.
    const UniqueFileHandle standing = folder.held->Open(name, FILE_READ_ATTRIBUTES);
    const DWORD looked = GetLastError();
    if (standing || (looked == kzbase::kNotTheFileItself && kzbase::LastNotItself() == kzbase::NotItself::kLinkAtName))
      continue;
    if (looked != ERROR_FILE_NOT_FOUND) return false;
    if (!rollback::NoteTemporary(path)) return false;
    UniqueFileHandle file = folder.held->CreateNew(name, GENERIC_WRITE | DELETE, FILE_SHARE_READ);
    if (!file) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return false;
    }
    if (!WriteThrough(file.get(), bytes)) {
      const DWORD error = GetLastError();
      kzbase::DeleteThroughHandle(file.get());
      SetLastError(error);
      return false;
    }
    *temporary = path;
    return true;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return false;
}

int CreateShortcut(lua_State* L) {
  // Program arguments and description count only when four or more arguments are passed.
  LinkDetails details;
  if (lua_gettop(L) >= 4) {
    details.hasArguments = !lua_isnil(L, 3);
    details.arguments = ArgText(L, 3);
    details.hasDescription = !lua_isnil(L, 4);
    details.description = ArgText(L, 4);
  }
  std::wstring target = ArgText(L, 1);
  bool isUrl = PathIsURLW(target.c_str()) != FALSE;
  ComScope com;

  std::wstring shortcut;
  if (!ExpandedPathArgOrTrace(L, 2, "Lua_CreateShortcut", shortcut)) return PushBool(L, false);
  if (shortcut.empty()) {
    TraceNotExists("Lua_CreateShortcut", shortcut);
    return PushBool(L, false);
  }
  if (!isUrl && !ExpandedPathArgOrTrace(L, 1, "Lua_CreateShortcut", target)) return PushBool(L, false);
  // Built whole in memory first: a shortcut that cannot be built leaves nothing made anywhere.
  std::string bytes;
  if (!(isUrl ? InternetShortcutBytes(target, shortcut, &bytes)
              : ShellLinkBytes(target, details, shortcut, &bytes)))
    return PushBool(L, false);
  ShortcutFolder folder;
  if (!FolderForShortcut(shortcut, &folder)) return PushBool(L, false);
  const std::wstring placed = folder.place + L"\\" + LeafName(shortcut);
  // Written whole beside its place, through the folder's handle, and only then put in place, so
  // that a write that fails leaves an earlier shortcut as it was. In an installation run the
  // earlier shortcut is kept aside until the run ends, for its rollback.
  std::wstring temporary;
  if (!WriteTemporaryIn(folder, bytes, &temporary)) {
    TraceShortcutStep(L"Save %ls failed!\r\n", shortcut, __LINE__, GetLastError());
    return PushBool(L, false);
  }
  if (!rollback::PutInPlace(placed, temporary, nullptr)) {
    TraceShortcutStep(L"Save %ls failed!\r\n", shortcut, __LINE__, GetLastError());
    folder.held->Delete(LeafName(temporary));
    return PushBool(L, false);
  }
  TraceW(L"Save Shortcut %ls \r\n", shortcut.c_str());
  return PushBool(L, true);
}

int CreateDirectoryTree(lua_State* L) {
  std::wstring folder;
  if (!ExpandedPathArgOrTrace(L, 1, "Lua_CreateDirectory", folder)) return PushBool(L, false);
  if (PathFileExistsW(folder.c_str())) return PushBool(L, true);
  if (!folder.empty()) CreateFolders(folder);
  if (PathFileExistsW(folder.c_str())) {
    TraceW(L"Create Directory %ls!\r\n", folder.c_str());
    return PushBool(L, true);
  }
  TraceNotExists("Lua_CreateDirectory", folder);
  return PushBool(L, false);
}

// SHFileOperationW on one source (and one destination); returns its result.
int ShellFileOperation(UINT operation, FILEOP_FLAGS flags, const std::wstring& from,
                       const std::wstring* to) {
  // Each field is a list of paths ended by an empty one: one path, then two NULs.
  std::wstring fromList = from + L'\0';
  std::wstring toList = to ? *to + L'\0' : std::wstring();
  SHFILEOPSTRUCTW op = {};
  op.wFunc = operation;
  op.pFrom = fromList.c_str();
  op.pTo = to ? toList.c_str() : nullptr;
  op.fFlags = flags;
  return SHFileOperationW(&op);
}

// What an installation run changes is noted first, so that a failed run takes it back: a file or
// folder deleted is kept aside until the run ends, a move is undone by moving back, a copy is made
// of files the run makes. A wildcard names no file (the check of its existence already answers
// no); should one get this far, it is refused in a run rather than changed without a way back.
bool InRunRefused(const char* function, const std::wstring& path) {
  if (!rollback::Active() || path.find_first_of(L"*?") == std::wstring::npos) return false;
  TraceW(L"Fun:%hs, Description: %ls names no single file or folder, which is all a run can take "
         L"back; nothing done!\r\n", function, path.c_str());
  return true;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Deletes a file or folder of a run (kept aside until it ends); 0, or the error. Each file of a
// folder that stays (held open) goes to `stays`. What is reached through a link or junction on its
// way stays, as outside a run (kzbase::kNotTheFileItself): kept aside there, it would lie beside
// what the link leads to.
int DeleteInRun(const std::wstring& path, const rollback::Stays& stays = {}) {
  const size_t cut = path.find_last_of(L"\\/");
  if (cut != std::wstring::npos && cut > 0 && path[cut - 1] != L':' &&
      !kzbase::HeldFolder::AtItsPlace(path.substr(0, cut)) && GetLastError() == kzbase::kNotTheFileItself) {
    KZLOG_INFO("[Script] %s stays (%s): its folder is not at its place, and what a link or junction "
               "on its way leads to is left as it is", WideToUtf8(path).c_str(),
               kzbase::ErrorText(kzbase::kNotTheFileItself).c_str());
    return static_cast<int>(kzbase::kNotTheFileItself);
  }
  bool done = false;
  if (IsFolder(path)) {
    QVOScriptEngine::LeaveDirectoryIfCurrent(path.c_str());
    done = rollback::DeleteFolderKept(path, stays);
  } else {
    done = rollback::DeleteFileKept(path);
  }
  const DWORD error = done ? 0 : GetLastError();
  if (error == kzbase::kNotTheFileItself)
    KZLOG_INFO("[Script] %s stays (%s)", WideToUtf8(path).c_str(), kzbase::ErrorText(error).c_str());
  return done ? 0 : static_cast<int>(error ? error : 1);
}

// Deletes a file or folder outside a run; 0, or the error. Outside a run the uninstall script
// deletes in places a program with fewer rights may write (the desktop, the Start Menu), so each
// file goes through a handle on itself at its place, its folder held meanwhile: a link or junction
// at its name or on its way (or a second name's read-only bit) is left as it is, and so is what it
// leads to. A folder goes as the tree delete takes it, each entry through its held folder.
// `traced` false (the quiet deletion): no trace line, the log line only.
int DeleteOutsideRun(const std::wstring& path, bool traced = true) {
  if (IsFolder(path)) {
    QVOScriptEngine::LeaveDirectoryIfCurrent(path.c_str());
    DWORD failed = 0;
    QVOScriptEngine::DeleteDirectoriesEx(
        path.c_str(),
        [&failed](const std::wstring&, DWORD error) {
          if (failed == 0) failed = error ? error : ERROR_ACCESS_DENIED;
        },
        traced);
    if (failed != 0) return static_cast<int>(failed);
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES ? 0 : ERROR_DIR_NOT_EMPTY;
  }
  // The folder it lies in held at its place, the one name deleted through it.
  const auto [folder, name] = kzbase::FolderAndEntryName(path);
  const kzbase::HeldFolder held = kzbase::HeldFolder::AtItsPlace(folder);
  if (held ? held.Delete(name) : GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)
    return 0;
  const DWORD error = GetLastError();
  const std::string text = kzbase::ErrorText(error);
  const char* const leftAsItIs = error == kzbase::kNotTheFileItself ? ", and what it leads to is left as it is" : "";
  if (traced)
    TraceW(L"Fun:DeleteFile, Description: %ls stays (%hs)%hs\r\n", path.c_str(), text.c_str(), leftAsItIs);
  KZLOG_INFO("[Script] %s stays (%s)%s", WideToUtf8(path).c_str(), text.c_str(), leftAsItIs);
  return error ? static_cast<int>(error) : 1;
}

constexpr FILEOP_FLAGS kCopyFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR;
constexpr FILEOP_FLAGS kQuietFlags =
    FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;

int CopyOrMove(lua_State* L, bool move) {
  const char* function = move ? "Lua_MoveFile" : "Lua_CopyFile";
  const wchar_t* verb = move ? L"Move" : L"Copy";
  std::wstring source;
  if (!ExpandedPathArgOrTrace(L, 1, function, source)) return PushBool(L, false);
  if (!PathFileExistsW(source.c_str())) {
    TraceNotExists(function, source);
    return PushBool(L, false);
  }
  std::wstring destination;
  if (!ExpandedPathArgOrTrace(L, 2, function, destination)) return PushBool(L, false);
  if (destination.empty()) {
    // The shell would copy into the current directory, which the script did not name.
    TraceW(L"Fun:%hs, Description: no destination for %ls!\r\n", function, source.c_str());
    return PushBool(L, false);
  }
  int result = 0;
  if (rollback::Active()) {
    if (InRunRefused(function, source)) return PushBool(L, false);
    // Into a folder, as the shell copies and moves.
    const DWORD target = GetFileAttributesW(destination.c_str());
    if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY))
      destination += L"\\" + std::wstring(PathFindFileNameW(source.c_str()));
    const bool folder = IsFolder(source);
    if (folder) QVOScriptEngine::LeaveDirectoryIfCurrent(source.c_str());
    const bool done = folder ? (move ? rollback::MoveFolderNoted(source, destination)
                                     : rollback::CopyFolderNoted(source, destination))
                             : (move ? rollback::MoveFileNoted(source, destination)
                                     : rollback::CopyFileNoted(source, destination));
    const DWORD error = done ? 0 : GetLastError();
    if (error == kzbase::kNotTheFileItself)
      KZLOG_INFO("[Script] %s %s to %s: not done (%s)", function, WideToUtf8(source).c_str(),
                 WideToUtf8(destination).c_str(), kzbase::ErrorText(error).c_str());
    result = done ? 0 : static_cast<int>(error ? error : 1);
  } else {
    result = ShellFileOperation(move ? FO_MOVE : FO_COPY, move ? kQuietFlags : kCopyFlags, source,
                                &destination);
  }
  if (result == 0) {
    TraceW(L"%ls %ls to %ls !", verb, source.c_str(), destination.c_str());
    return PushBool(L, true);
  }
  TraceW(L"%ls %ls to %ls failed!", verb, source.c_str(), destination.c_str());
  TraceW(L"SHFileOperation error code : %#x\r\n", result);
  return PushBool(L, false);
}

int CopyFileOp(lua_State* L) { return CopyOrMove(L, false); }
int MoveFileOp(lua_State* L) { return CopyOrMove(L, true); }

// A rename of a run, noted, answering as MoveFileExW without MOVEFILE_COPY_ALLOWED does: a file
// takes the place of a file, never of a folder; a folder takes only a free name; neither goes to
// another volume.
bool RenameInRun(const std::wstring& source, const std::wstring& destination) {
  if (!IsFolder(source)) return rollback::MoveFileNoted(source, destination, false);
  if (GetFileAttributesW(destination.c_str()) != INVALID_FILE_ATTRIBUTES) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  QVOScriptEngine::LeaveDirectoryIfCurrent(source.c_str());
  return rollback::MoveFolderNoted(source, destination, false);
}

int RenameFile(lua_State* L) {
  std::wstring source;
  if (!ExpandedPathArgOrTrace(L, 1, "Lua_RenameFile", source)) return PushBool(L, false);
  if (!PathFileExistsW(source.c_str())) {
    TraceNotExists("Lua_RenameFile", source);
    return PushBool(L, false);
  }
  std::wstring destination;
  if (!ExpandedPathArgOrTrace(L, 2, "Lua_RenameFile", destination)) return PushBool(L, false);
  if (InRunRefused("Lua_RenameFile", source)) return PushBool(L, false);
  if (rollback::Active() ? RenameInRun(source, destination)
                         : MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE) {
    TraceW(L"MoveFile %ls to %ls !", source.c_str(), destination.c_str());
    return PushBool(L, true);
  }
  TraceW(L"MoveFile %ls to %ls failed!", source.c_str(), destination.c_str());
  return PushBool(L, false);
}

int DeleteFileAsking(lua_State* L) {
  bool retried = false;
  for (;;) {
    std::wstring path;
    if (!ExpandedPathArgOrTrace(L, 1, "Lua_DeleteFile", path)) return PushBool(L, false);
    if (!PathFileExistsW(path.c_str())) return PushBool(L, true);
    if (InRunRefused("Lua_DeleteFile", path)) return PushBool(L, false);
    int result = rollback::Active() ? DeleteInRun(path) : DeleteOutsideRun(path);
    if (result == 0) return PushBool(L, true);

    wchar_t text[1024];
    _snwprintf(text, ARRAYSIZE(text),
               L"无法删除\"%ls\"，可能是被占用，请关闭占用程序后点击重试或者点击忽略在卸载完成之后手动删除！",
               path.c_str());
    text[ARRAYSIZE(text) - 1] = L'\0';
    int answer = g_seams.messageBox(nullptr, text, L"提示", MB_ABORTRETRYIGNORE | MB_ICONQUESTION);
    if (answer == IDABORT) {
      KZLOG_INFO("[Script] Abort chosen while deleting %s; ending the process",
                 WideToUtf8(path).c_str());
      g_seams.exitProcess(kExitCancelled);
      return PushBool(L, false);  // reached only when a test's exit returns
    }
    if (answer == IDRETRY) {
      retried = true;
      continue;
    }
    TraceW(L"Delete %ls failed!\r\n", path.c_str());
    TraceW(L"SHFileOperation error code : %#x\r\n", result);
    return PushBool(L, answer == IDIGNORE || retried);
  }
}

int DeleteFileQuiet(lua_State* L) {
  std::wstring path;
  if (!ExpandedPathArgOrTrace(L, 1, "Lua_DeleteFileEx", path)) return PushBool(L, false);
  if (!PathFileExistsW(path.c_str())) return PushBool(L, true);
  if (InRunRefused("Lua_DeleteFileEx", path)) return PushBool(L, false);
  return PushBool(L, (rollback::Active() ? DeleteInRun(path) : DeleteOutsideRun(path, false)) == 0);
}

// The recursive deletions' file named itself goes as DeleteFileW takes it: a read-only file stays
// (ERROR_ACCESS_DENIED), in a run as outside it; a read-only file inside a folder they delete goes.
// 0, or the error.
int DeleteNamedFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    return ERROR_ACCESS_DENIED;
  return rollback::Active() ? DeleteInRun(path) : DeleteOutsideRun(path);
}

// The tree walk for both recursive deletions: each entry through the folder it lies in, held at its
// place. A path that is itself a junction or directory link loses the link only (or, where the
// system does not open it as itself, stays): its target may be any folder on the machine.
void DeleteFolderTree(const std::wstring& path,
                      const QVOScriptEngine::DeleteErrorCallback* onError) {
  QVOScriptEngine::LeaveDirectoryIfCurrent(path.c_str());
  if (onError)
    QVOScriptEngine::DeleteDirectoriesEx(path.c_str(), *onError);
  else
    QVOScriptEngine::DeleteDirectories(path.c_str());
}

int DelFileRecursive(lua_State* L) {
  TraceW(L"Lua_DelFileRecursive");
  std::wstring path;
  if (!ExpandedPathArgOrTrace(L, 1, "Lua_DelFileRecursive", path)) return PushBool(L, false);
  if (!PathFileExistsW(path.c_str())) return PushBool(L, true);
  if (InRunRefused("Lua_DelFileRecursive", path)) return 0;
  if (rollback::Active() && IsFolder(path)) {
    DeleteInRun(path);
  } else if (rollback::Active()) {
    DeleteNamedFile(path);
  } else if (PathIsDirectoryW(path.c_str())) {
    TraceW(L"PathIsDirectoryW");
    DeleteFolderTree(path, nullptr);
  } else {
    TraceW(L"Path is file!");
    DeleteNamedFile(path);
  }
  return 0;
}

// Holds a registry reference to a script function and releases it on every way out.
class ScriptFunctionRef {
 public:
  ScriptFunctionRef(lua_State* L, int ref) : L_(L), ref_(ref) {}
  ~ScriptFunctionRef() {
    if (ref_ != LUA_NOREF) luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
  }
  ScriptFunctionRef(const ScriptFunctionRef&) = delete;
  ScriptFunctionRef& operator=(const ScriptFunctionRef&) = delete;
  int get() const { return ref_; }

 private:
  lua_State* L_;  // not owned
  int ref_;
};

int DelFileRecursiveEx(lua_State* L) {
  TraceW(L"Lua_DelFileRecursiveEx");
  int callbackRef = LUA_NOREF;
  if (lua_gettop(L) > 0 && lua_type(L, -1) == LUA_TFUNCTION)
    callbackRef = luaL_ref(L, LUA_REGISTRYINDEX);  // pops it
  ScriptFunctionRef callback(L, callbackRef);

  QVOScriptEngine::DeleteErrorCallback report;
  if (callback.get() != LUA_NOREF) {
    report = [L, ref = callback.get()](const std::wstring& file, DWORD error) {
      int top = lua_gettop(L);
      lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
      PushText(L, file);
      lua_pushnumber(L, static_cast<lua_Number>(error));
      QVOScriptEngine::CallScriptFunction(L, 2, 1);
      lua_settop(L, top);
    };
  }

  std::wstring path;
  if (!ExpandedPathArgOrTrace(L, 1, "Lua_DelFileRecursiveEx", path)) return PushBool(L, false);
  if (!PathFileExistsW(path.c_str())) return PushBool(L, true);
  if (InRunRefused("Lua_DelFileRecursiveEx", path)) return 0;
  if (rollback::Active()) {
    // As outside a run, each file that stays is told, and a folder itself only when it is not
    // reached as itself (a link or junction on its way).
    if (IsFolder(path)) {
      bool told = false;
      const int error = DeleteInRun(path, [&](const std::wstring& file, DWORD code) {
        told = true;
        if (report) report(file, code);
      });
      if (error == static_cast<int>(kzbase::kNotTheFileItself) && !told && report)
        report(path, kzbase::kNotTheFileItself);
    } else if (const int error = DeleteNamedFile(path); error != 0 && report) {
      report(path, static_cast<DWORD>(error));
    }
  } else if (PathIsDirectoryW(path.c_str())) {
    TraceW(L"PathIsDirectoryW");
    DeleteFolderTree(path, &report);
  } else {
    TraceW(L"Path is file!");
    if (const int error = DeleteNamedFile(path); error != 0 && report)
      report(path, static_cast<DWORD>(error));
  }
  return 0;
}

int DeleteFileAfterReboot(lua_State* L) {
  TraceW(L"Lua_DeleteFileAfterReboot");
  std::wstring path;
  if (!ExpandedPathArgOrTrace(L, 1, "Lua_DeleteFileAfterReboot", path))
    return PushBool(L, false);
  if (!PathFileExistsW(path.c_str())) return PushBool(L, true);
  if (MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return PushBool(L, true);
  QVOSE_TRACE_FAILURE(L"MoveFileEx(MOVEFILE_DELAY_UNTIL_REBOOT) failed!");
  return PushBool(L, false);
}

}  // namespace

bool ExpandedPathArgOrTrace(lua_State* L, int index, const char* function, std::wstring& path) {
  if (ArgExpandedPath(L, index, path)) return true;
  TraceW(L"Fun:%hs, Description:%ls is too long after expansion!\r\n", function,
         ArgText(L, index).c_str());
  return false;
}

FileHostSeams DefaultFileHostSeams() { return {&RealMessageBox, &RealExitProcess}; }

FileHostSeams SetFileHostSeams(const FileHostSeams& seams) {
  FileHostSeams old = g_seams;
  g_seams = seams;
  if (!g_seams.messageBox) g_seams.messageBox = &RealMessageBox;
  if (!g_seams.exitProcess) g_seams.exitProcess = &RealExitProcess;
  return old;
}

int Lua_CreateShortcut(lua_State* L) { return NoThrow<CreateShortcut>(L); }
int Lua_CreateDirectory(lua_State* L) { return NoThrow<CreateDirectoryTree>(L); }
int Lua_CopyFile(lua_State* L) { return NoThrow<CopyFileOp>(L); }
int Lua_MoveFile(lua_State* L) { return NoThrow<MoveFileOp>(L); }
int Lua_RenameFile(lua_State* L) { return NoThrow<RenameFile>(L); }
int Lua_DeleteFile(lua_State* L) { return NoThrow<DeleteFileAsking>(L); }
int Lua_DeleteFileEx(lua_State* L) { return NoThrow<DeleteFileQuiet>(L); }
int Lua_DelFileRecursive(lua_State* L) { return NoThrow<DelFileRecursive>(L); }
int Lua_DelFileRecursiveEx(lua_State* L) { return NoThrow<DelFileRecursiveEx>(L); }
int Lua_DeleteFileAfterReboot(lua_State* L) { return NoThrow<DeleteFileAfterReboot>(L); }

}  // namespace qvose
