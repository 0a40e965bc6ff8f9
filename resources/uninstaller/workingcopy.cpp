#include "workingcopy.h"

#include <shellapi.h>

#include <cstdint>
#include <cwchar>

#include "fileitself.h"
#include "earlierruns.h"
#include "installrecord.h"
#include "kzbaselog.h"
#include "processstart.h"
#include "strconv.h"

namespace workingcopy {
namespace {

// "<copy> /WorkingCopy <launcher process handle> <pipe write handle> <claim handle> [/S]".
constexpr wchar_t kSwitch[] = L"/WorkingCopy";

// What the copy writes into the pipe once: "finished with code N". The tag tells the message from
// anything short or stray; the launcher takes nothing else for an outcome.
struct Finished {
  DWORD tag;
  DWORD code;
};
constexpr DWORD kFinishedTag = 0x4E464856;  // "VHFN"

// How long the copy waits for the launcher to end once told; the launcher does nothing but
// return its code.
constexpr DWORD kLauncherEndTimeoutMs = 30000;

// The copy's private folder, once made (PrivateFolder), and the handle that holds it.
std::wstring g_privateFolder;
kzbase::HeldFolder g_privateFolderHeld;
bool g_privateFolderTried = false;

std::wstring ModulePath() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return path;
}

std::wstring ParentOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring HandleText(HANDLE handle) {
  return std::to_wstring(reinterpret_cast<uintptr_t>(handle));
}

bool ParseHandle(const wchar_t* text, HANDLE& handle) {
  wchar_t* end = nullptr;
  const unsigned long long value = wcstoull(text, &end, 10);
  if (end == text || *end != L'\0' || value == 0) return false;
  handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  return true;
}

// Starts `copy` with the two handles it inherits; the copy's current folder is its own, never the
// product folder. Null when it cannot be started.
UniqueKernelHandle StartCopy(const std::wstring& copy, const std::wstring& folder, HANDLE launcher,
                             HANDLE resultPipe, HANDLE claim, bool quiet) {
  std::wstring commandLine = L"\"" + copy + L"\" " + kSwitch + L" " + HandleText(launcher) + L" " +
                             HandleText(resultPipe) + L" " + HandleText(claim) +
                             (quiet ? L" /S" : L"");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!kzbase::StartTryingOnceMore(copy.c_str(), [&] {
        return CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                              CREATE_SUSPENDED, nullptr, folder.c_str(), &startup, &started);
      })) {
    KZLOG_INFO("[Uninstall] cannot start %s: %lu", WideToUtf8(copy).c_str(), GetLastError());
    return UniqueKernelHandle();
  }
  UniqueKernelHandle process(started.hProcess);
  UniqueKernelHandle thread(started.hThread);
  // The person started this program; the question the copy asks comes to the front as this
  // program's own would.
  AllowSetForegroundWindow(started.dwProcessId);
  ResumeThread(thread.get());
  return process;
}

}  // namespace

CopyOutcome RunAndWait(bool quiet, HANDLE claim) {
  CopyOutcome outcome;
  // What the copy inherits: this process, to name the folder and to wait for its end, and the
  // write end of a pipe whose read end this process keeps.
  HANDLE rawSelf = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &rawSelf,
                       SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0)) {
    KZLOG_INFO("[Uninstall] cannot hand this process to the working copy: %lu", GetLastError());
    return outcome;
  }
  UniqueKernelHandle selfForCopy(rawSelf);
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE rawRead = nullptr, rawWrite = nullptr;
  if (!CreatePipe(&rawRead, &rawWrite, &inheritable, 0)) {
    KZLOG_INFO("[Uninstall] cannot make the working copy's pipe: %lu", GetLastError());
    return outcome;
  }
  UniqueKernelHandle resultRead(rawRead), resultWrite(rawWrite);
  SetHandleInformation(resultRead.get(), HANDLE_FLAG_INHERIT, 0);

  const std::wstring self = ModulePath();
  const std::wstring copy = installrecord::CopyIntoTemp(self);
  if (copy.empty()) {
    KZLOG_INFO("[Uninstall] cannot copy %s under %%TEMP%%: %lu", WideToUtf8(self).c_str(),
               GetLastError());
    return outcome;
  }
  // The copy's file goes when its last handle closes: this one, inherited by the copy, which keeps
  // it until it ends, whether it finishes or is ended from outside. The loader's own opening of the
  // program shares reading and deleting, which this handle allows. It shares no deleting itself:
  // while it is open nobody can rename or delete the copy, so the name the copy is started by
  // still leads to the file checked here. %TEMP% is the person's: the copy is started only when
  // that name leads to the very file made (opened as itself, a link as the link; a link or second
  // name put there meanwhile is refused, and goes, as itself, with this handle).
  // Looked at first without the deletion: under Wine a host link opens as what it leads to, which
  // a handle that deletes on close would delete.
  UniqueFileHandle deleteWithCopy;
  if (kzbase::OpenFileItself(copy, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
    deleteWithCopy.reset(CreateFileW(copy.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                     &inheritable, OPEN_EXISTING,
                                     FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  const DWORD notOpened = GetLastError();
  if (!deleteWithCopy || !kzbase::IsFileItself(deleteWithCopy.get(), copy)) {
    KZLOG_INFO("[Uninstall] %s is not the copy made there, or cannot be held (%lu: a link or "
               "another file's name stands there, or it is held); it is not started",
               WideToUtf8(copy).c_str(), deleteWithCopy ? kzbase::kNotTheFileItself : notOpened);
    return outcome;
  }
  const std::wstring temp = ParentOf(copy);

  // The claim is inherited by this start only.
  SetHandleInformation(claim, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  UniqueKernelHandle process =
      StartCopy(copy, temp, selfForCopy.get(), resultWrite.get(), claim, quiet);
  SetHandleInformation(claim, HANDLE_FLAG_INHERIT, 0);
  if (!process) return outcome;  // the copy goes with deleteWithCopy
  KZLOG_INFO("[Uninstall] the working copy %s runs the uninstall", WideToUtf8(copy).c_str());
  // Only the copy's handles remain: the read below ends when the copy writes or ends.
  resultWrite.reset();
  selfForCopy.reset();
  deleteWithCopy.reset();
  // This process must not hold the product folder as its current folder while the copy removes it.
  SetCurrentDirectoryW(temp.c_str());

  Finished finished = {};
  DWORD got = 0;
  for (DWORD read = 0; got < sizeof finished; got += read) {
    if (!ReadFile(resultRead.get(), reinterpret_cast<char*>(&finished) + got, sizeof finished - got,
                  &read, nullptr) ||
        read == 0)
      break;
  }
  if (got == sizeof finished && finished.tag == kFinishedTag) {
    KZLOG_INFO("[Uninstall] the working copy finished with code %lu", finished.code);
    outcome.kind = CopyOutcome::kTold;
    outcome.code = static_cast<int>(finished.code);
    return outcome;
  }
  KZLOG_INFO("[Uninstall] the working copy ended without saying how the uninstall ended (ended "
             "from outside or crashed)");
  outcome.kind = CopyOutcome::kEndedWithoutTelling;
  return outcome;
}

std::wstring LauncherBeside(const std::wstring& image, DWORD launcherPid) {
  return installrecord::LauncherBesidePath(ParentOf(image), launcherPid);
}

std::wstring PrivateFolder() {
  if (!g_privateFolderTried) {
    g_privateFolderTried = true;
    UniqueFileHandle made;
    g_privateFolder = installrecord::CreateAsideFolder(&made);
    BY_HANDLE_FILE_INFORMATION madeInfo = {}, heldInfo = {};
    if (g_privateFolder.empty() || !GetFileInformationByHandle(made.get(), &madeInfo)) {
      KZLOG_INFO("[Uninstall] no private folder under %%TEMP%%: %lu", GetLastError());
      return g_privateFolder = {};
    }
    // Held without DELETE access: a file renamed into a folder opens it for adding an entry,
    // sharing no deletion, which a handle with DELETE access would refuse. Still, sharing no
    // deletion itself, the hold keeps anybody from renaming or deleting it. It is the folder just
    // made (its identity), at its place.
    made.reset();
    g_privateFolderHeld = kzbase::HeldFolder::AtItsPlace(g_privateFolder);
    if (!g_privateFolderHeld || !GetFileInformationByHandle(g_privateFolderHeld.Handle(), &heldInfo) ||
        heldInfo.dwVolumeSerialNumber != madeInfo.dwVolumeSerialNumber ||
        heldInfo.nFileIndexHigh != madeInfo.nFileIndexHigh ||
        heldInfo.nFileIndexLow != madeInfo.nFileIndexLow) {
      KZLOG_INFO("[Uninstall] the private folder %s is not the one made there, or cannot be held "
                 "(%lu); none is used", WideToUtf8(g_privateFolder).c_str(),
                 g_privateFolderHeld ? kzbase::kNotTheFileItself : GetLastError());
      g_privateFolderHeld = kzbase::HeldFolder();
      return g_privateFolder = {};
    }
  }
  return g_privateFolder;
}

const kzbase::HeldFolder* PrivateFolderHolding(const std::wstring& path) {
  if (g_privateFolder.empty() || !g_privateFolderHeld) return nullptr;
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return nullptr;
  std::wstring folder = path.substr(0, slash);
  if (folder.rfind(L"\\\\?\\", 0) == 0) folder.erase(0, 4);
  return CompareStringOrdinal(folder.c_str(), -1, g_privateFolder.c_str(), -1, TRUE) == CSTR_EQUAL
             ? &g_privateFolderHeld
             : nullptr;
}

void RemovePrivateFolderIfEmpty() {
  if (g_privateFolder.empty()) return;
  // Let go of (held without DELETE access), then held again as itself at its place to be deleted:
  // only an empty folder goes.
  g_privateFolderHeld = kzbase::HeldFolder();
  kzbase::HeldFolder held = kzbase::HeldFolder::AtItsPlace(g_privateFolder, DELETE | FILE_LIST_DIRECTORY);
  const DWORD notHeld = GetLastError();
  const kzbase::EmptiedFolder emptied =
      held ? kzbase::EmptyHeldFolder(held, g_privateFolder, kzbase::NothingOurs) : kzbase::EmptiedFolder();
  if (emptied.gone)
    g_privateFolder.clear();
  else
    KZLOG_INFO("[Uninstall] the private folder %s stays (%lu): what it holds goes with a later run",
               WideToUtf8(g_privateFolder).c_str(), held ? emptied.error : notHeld);
}

bool StartedAsWorkingCopy() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return false;
  bool found = false;
  for (int i = 1; i < count; ++i) found = found || _wcsicmp(arguments[i], kSwitch) == 0;
  LocalFree(arguments);
  return found;
}

bool Launcher::TakeFromCommandLine() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return false;
  HANDLE process = nullptr, pipe = nullptr, claim = nullptr;
  bool named = false;
  for (int i = 1; i + 3 < count && !named; ++i)
    named = _wcsicmp(arguments[i], kSwitch) == 0 && ParseHandle(arguments[i + 1], process) &&
            ParseHandle(arguments[i + 2], pipe) && ParseHandle(arguments[i + 3], claim);
  LocalFree(arguments);
  // Handles this process inherited are a process and a pipe; any other number is refused.
  if (!named || GetProcessId(process) == 0 || GetFileType(pipe) != FILE_TYPE_PIPE) {
    KZLOG_INFO("[Uninstall] started as a working copy without its launcher's handles");
    return false;
  }
  process_.reset(process);
  resultPipe_.reset(pipe);
  claim_ = claim;
  // Nothing this process starts may keep the launcher's pipe open: the launcher reads until the
  // pipe's last writer has gone.
  SetHandleInformation(process, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(pipe, HANDLE_FLAG_INHERIT, 0);
  std::wstring image(32768, L'\0');
  DWORD length = static_cast<DWORD>(image.size());
  if (!QueryFullProcessImageNameW(process, 0, image.data(), &length)) {
    KZLOG_INFO("[Uninstall] the launcher's program file cannot be read: %lu", GetLastError());
    return false;
  }
  image.resize(length);
  image_ = image;
  return true;
}

void Launcher::Tell(int code) {
  if (told_) return;
  told_ = true;
  const Finished finished = {kFinishedTag, static_cast<DWORD>(code)};
  DWORD written = 0;
  if (!WriteFile(resultPipe_.get(), &finished, sizeof finished, &written, nullptr) ||
      written != sizeof finished)
    KZLOG_INFO("[Uninstall] cannot tell the launcher the outcome %d: %lu", code, GetLastError());
  resultPipe_.reset();
}

bool Launcher::WaitForEnd() {
  if (WaitForSingleObject(process_.get(), kLauncherEndTimeoutMs) == WAIT_OBJECT_0) return true;
  KZLOG_INFO("[Uninstall] the launcher %s did not end", WideToUtf8(image_).c_str());
  return false;
}

}  // namespace workingcopy
