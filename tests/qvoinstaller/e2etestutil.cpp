/*
 * Helpers behind the end-to-end installer cases: they start the installer and other programs, pump
 * messages for a listener window that counts message 3014, and read back what runs left behind.
 * Scoped guard classes redirect LOCALAPPDATA, a user shell folder, and TMP/TEMP; their destructors
 * restore the previous values. SandboxedInstallTest ties these together into per-case setup and
 * teardown. The remaining functions inspect HKCU keys, shortcut targets, today's log, running
 * processes and leftover files under %TEMP%, or rewrite a resource in a copy of the installer. All
 * of them use shared process state (globals, environment, registry) and are meant for the test
 * thread.
 */
#include "e2etestutil.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <string>

#include "../processstart.h"
#include "pathrules.h"
#include "rollback.h"

namespace fs = std::filesystem;

namespace e2e {

// Raised by ListenerProc and, through it, by ActingListenerProc; a case resets it before a run.
int g_finishedMessages = 0;

// The build path gets the "Z:" drive and backslashes, so "/b/VarnholtSetup.exe" becomes
// "Z:\b\VarnholtSetup.exe".
std::wstring SetupExe() { return L"Z:" + fs::path(VARNHOLT_SETUP_EXE).make_preferred().wstring(); }

LRESULT CALLBACK ListenerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Only 3014 with both parameters zero is counted; every other message gets default handling.
  if (message == 3014 && wParam == 0 && lParam == 0) {
    ++g_finishedMessages;
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND CreateTopWindow(const wchar_t* className, WNDPROC procedure, DWORD style) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = className;
  // A second call with the same class name fails, and the result is ignored, so the first
  // registration and its procedure stay in use.
  RegisterClassW(&wc);
  return CreateWindowW(className, L"listener", style, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance,
                       nullptr);
}

HWND CreateListener() { return CreateTopWindow(L"VarnholtTestListener", ListenerProc, WS_OVERLAPPED); }

fs::path SpecialFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  // On failure the buffer stays zeroed, so the result is an empty path.
  SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE);
  return path;
}

fs::path ProfileSandbox(const std::string& name) {
  // The process id keeps test processes running at the same time apart; a folder left by an
  // earlier process with the same id is cleared first.
  const fs::path folder = SpecialFolder(CSIDL_PROFILE) / (name + "-" + std::to_string(GetCurrentProcessId()));
  std::error_code ec;
  fs::remove_all(folder, ec);
  // Unlike the removal above, this overload throws on failure, failing the case at once.
  fs::create_directories(folder);
  return folder;
}

fs::path UserProgramFiles() {
  const std::wstring local = KnownFolderPath(FOLDERID_LocalAppData);
  // Empty when the known folder cannot be resolved, instead of a relative "Programs".
  return local.empty() ? fs::path() : fs::path(local) / "Programs";
}

void RemoveSilentRunTraces() {
  RegDeleteTreeW(HKEY_CURRENT_USER, kProductKey);
  RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
  std::error_code ec;
  fs::remove(SpecialFolder(CSIDL_DESKTOPDIRECTORY) / "Varnholt.lnk", ec);
  fs::remove_all(SpecialFolder(CSIDL_PROGRAMS) / "Varnholt", ec);
  RegDeleteTreeW(HKEY_CURRENT_USER,
                 L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}");
}

void SandboxedInstallTest::SetUp() {
  // ShortcutTarget needs COM on this thread; TearDown balances it.
  CoInitialize(nullptr);
  // Not below the temporary folder, where no installation may go.
  sandbox_ = ProfileSandbox(name_);
  // Made before RemoveTraces, so an override of it already sees the sandboxed folders.
  localAppData_ = std::make_unique<SandboxedLocalAppData>(sandbox_);
  installDir_ = sandbox_ / "Programs" / "Varnholt";
  // Virtual: a derived case's override runs here and again in TearDown.
  RemoveTraces();
}

void SandboxedInstallTest::TearDown() {
  RemoveTraces();
  // Restores the variable and the shell folder before the sandbox they point at is deleted.
  localAppData_.reset();
  std::error_code ec;
  fs::remove_all(sandbox_, ec);
  CoUninitialize();
}

void ExpectNothingOfTheProductIn(const fs::path& folder) {
  for (const char* name : {"Varnholt.exe", "Uninstall.exe", "uninstall.luac", "uninstall.files",
                           "backup.log", "Tools"})
    EXPECT_FALSE(fs::exists(folder / name)) << name;
}

namespace {
constexpr wchar_t kUserShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
}

RedirectedShellFolder::RedirectedShellFolder(const wchar_t* valueName, const fs::path& folder)
    : valueName_(valueName) {
  // With RRF_NOEXPAND, a REG_EXPAND_SZ value is read unexpanded, so the destructor writes back the
  // exact bytes and type it found; `size` comes back as the byte count read.
  old_.resize(4096);
  DWORD size = static_cast<DWORD>(old_.size());
  hadOld_ = RegGetValueW(HKEY_CURRENT_USER, kUserShellFolders, valueName, RRF_RT_ANY | RRF_NOEXPAND,
                         &oldType_, old_.data(), &size) == ERROR_SUCCESS;
  old_.resize(hadOld_ ? size : 0);
  fs::create_directories(folder);
  const std::wstring path = folder.wstring();
  // The size counts the terminating null.
  RegSetKeyValueW(HKEY_CURRENT_USER, kUserShellFolders, valueName, REG_EXPAND_SZ, path.c_str(),
                  static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
}

RedirectedShellFolder::~RedirectedShellFolder() {
  // A value that was absent before is deleted, not left pointing at the sandbox.
  if (hadOld_)
    RegSetKeyValueW(HKEY_CURRENT_USER, kUserShellFolders, valueName_.c_str(), oldType_, old_.data(),
                    static_cast<DWORD>(old_.size()));
  else
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kUserShellFolders, valueName_.c_str());
}

SandboxedLocalAppData::SandboxedLocalAppData(const fs::path& folder)
    : shellFolder_(L"Local AppData", folder) {
  // 32768 characters is the environment's limit; a result at or above it is a required size, not a
  // length, and counts as no variable.
  std::vector<wchar_t> old(32768);
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", old.data(), 32768);
  hadVariable_ = length > 0 && length < 32768;
  if (hadVariable_) oldVariable_.assign(old.data(), length);
  // Programs started afterwards inherit the new value.
  SetEnvironmentVariableW(L"LOCALAPPDATA", folder.c_str());
}

SandboxedLocalAppData::~SandboxedLocalAppData() {
  // Passing null deletes the variable when there was none before.
  SetEnvironmentVariableW(L"LOCALAPPDATA", hadVariable_ ? oldVariable_.c_str() : nullptr);
}

std::wstring ReadRegText(const wchar_t* key, const wchar_t* value) {
  wchar_t data[1024] = {};
  // A size in bytes; a text longer than the buffer fails the read and also gives "<missing>".
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return L"<missing>";
  return data;
}

std::wstring ShortcutTarget(const fs::path& lnk) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return L"<no shell link>";
  // Stays if loading the file or reading its path fails.
  std::wstring target = L"<unreadable>";
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(lnk.c_str(), STGM_READ))) {
      wchar_t path[MAX_PATH] = {};
      if (SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, 0))) target = path;
    }
    file->Release();
  }
  link->Release();
  return target;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

PrivateTemp::PrivateTemp(const fs::path& folder) {
  fs::create_directories(folder);
  // Both variables are set so that every lookup of the temporary folder, and
  // fs::temp_directory_path here, lands in `folder`; the trailing backslash makes the value a
  // folder path.
  for (const wchar_t* name : {L"TMP", L"TEMP"}) {
    wchar_t old[MAX_PATH + 1] = {};
    // An unset or overlong old value is kept as an empty string.
    GetEnvironmentVariableW(name, old, MAX_PATH + 1);
    old_.emplace_back(name, old);
    SetEnvironmentVariableW(name, (folder.wstring() + L"\\").c_str());
  }
}

PrivateTemp::~PrivateTemp() {
  for (const auto& [name, value] : old_) SetEnvironmentVariableW(name, value.c_str());
}

std::string TodaysLogName() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char name[64];
  // Local date, month and day zero-padded, matching the header's form.
  snprintf(name, sizeof name, "Install_%d-%02d-%02d.log", now.wYear, now.wMonth, now.wDay);
  return name;
}

// Follows TMP, so under PrivateTemp it reads the private folder's log.
std::string TodaysLog() { return ReadAll(fs::temp_directory_path() / TodaysLogName()); }

size_t TodaysLogSize() {
  std::error_code ec;
  const auto size = fs::file_size(fs::temp_directory_path() / TodaysLogName(), ec);
  return ec ? 0 : static_cast<size_t>(size);
}

std::string TodaysLogSince(size_t offset) {
  std::ifstream log(fs::temp_directory_path() / TodaysLogName(), std::ios::binary);
  if (!log) return {};
  log.seekg(0, std::ios::end);
  const std::streamoff size = log.tellg();
  // An offset past the end, as when the file has been replaced by a shorter one, reads from the
  // start instead.
  log.seekg(static_cast<std::streamoff>(offset) <= size ? static_cast<std::streamoff>(offset) : 0);
  return std::string(std::istreambuf_iterator<char>(log), {});
}

std::string LogLinesSince(size_t offset, const std::string& mark) {
  const std::string log = TodaysLog();
  std::string lines;
  // Lines end at '\n'; a last line without one still counts, and a '\r' stays on its line.
  for (size_t at = std::min(offset, log.size()); at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    if (line.find(mark) != std::string::npos) lines += line + "\n";
    at = end + 1;
  }
  return lines;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  // Searching again from one past each find counts overlaps: "aa" occurs twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

DWORD RunCommandLine(std::wstring commandLine, DWORD timeoutMs) {
  PROCESS_INFORMATION pi = {};
  if (!StartTestProcess(commandLine, 0, &pi)) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    // The test has already failed; ~0 only keeps callers from reading a real exit code.
    return ~0u;
  }
  CloseHandle(pi.hThread);
  ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    // The remaining time is recomputed on every pass, so pumping messages never extends the
    // deadline; once it has passed, the wait gets 0.
    DWORD now = static_cast<DWORD>(GetTickCount64() >= deadline ? 0 : deadline - GetTickCount64());
    // Also wakes on any queued input, so a message sent to a listener of this thread is dispatched
    // here instead of blocking the sender.
    DWORD wait = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, now, QS_ALLINPUT);
    if (wait == WAIT_OBJECT_0) break;
    if (wait == WAIT_TIMEOUT) {
      // Exit code 99 is what GetExitCodeProcess then reports.
      TerminateProcess(pi.hProcess, 99);
      ADD_FAILURE() << "the program did not end within " << timeoutMs / 1000 << " s: ended here";
      break;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  DWORD code = ~0u;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return code;
}

bool RegKeyExists(const wchar_t* key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

int UninstallEntriesNamed(const wchar_t* name) {
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                    KEY_READ, &root) != ERROR_SUCCESS)
    return 0;
  int count = 0;
  wchar_t sub[256];
  for (DWORD i = 0;; ++i) {
    // In-out parameter: it must be reset to the buffer size before each call.
    DWORD length = 256;
    // Ends at ERROR_NO_MORE_ITEMS or at any other error.
    if (RegEnumKeyExW(root, i, sub, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    wchar_t display[256] = {};
    DWORD size = sizeof display;
    // Exact, case-sensitive match of the whole DisplayName.
    if (RegGetValueW(root, sub, L"DisplayName", RRF_RT_REG_SZ, nullptr, display, &size) == ERROR_SUCCESS &&
        lstrcmpW(display, name) == 0)
      ++count;
  }
  RegCloseKey(root);
  return count;
}

namespace {
// Ids of the running processes whose image path begins with `prefix` (compared without case).
std::vector<DWORD> ProcessesWhoseImageBegins(const std::wstring& prefix) {
  std::vector<DWORD> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry = {sizeof entry};
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    // Processes this one may not query are skipped, not reported.
    if (process == nullptr) continue;
    wchar_t image[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    if (QueryFullProcessImageNameW(process, 0, image, &length) &&
        _wcsnicmp(image, prefix.c_str(), prefix.size()) == 0)
      found.push_back(entry.th32ProcessID);
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}
}  // namespace

std::vector<DWORD> ProcessesIn(const fs::path& folder) {
  // The trailing backslash keeps a folder "Var" from matching images under "Var2".
  return ProcessesWhoseImageBegins(folder.wstring() + L"\\");
}

std::vector<fs::path> UninstallLeftovers() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec))
    if (entry.path().filename().wstring().rfind(kUninstallPrefix, 0) == 0) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<DWORD> RunningWorkingCopies() {
  // No separator is added: images in the working copies' folders and copies named with the prefix
  // both match.
  return ProcessesWhoseImageBegins((fs::temp_directory_path() / kUninstallPrefix).wstring());
}

bool NoUninstallLeftoversWithin(DWORD timeoutMs) {
  return WaitUntil([] { return UninstallLeftovers().empty(); }, timeoutMs);
}

std::string Names(const std::vector<fs::path>& paths) {
  std::string names;
  for (const fs::path& path : paths) names += " " + path.filename().string();
  return names;
}

HANDLE StartCommandLine(std::wstring commandLine) {
  PROCESS_INFORMATION pi = {};
  if (!StartTestProcess(commandLine, 0, &pi)) return nullptr;
  // The thread handle is not needed; the caller owns the process handle.
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// Quoted so that a path with blanks stays a single program name.
HANDLE StartProgram(const fs::path& exe) { return StartCommandLine(L"\"" + exe.wstring() + L"\""); }

DWORD ExitCodeWithin(HANDLE process, DWORD timeoutMs) {
  if (process == nullptr) return ~0u;
  DWORD code = ~0u;
  // A timeout or a failed read gives ~0; the handle is closed either way and must not be used
  // afterwards.
  if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code))
    code = ~0u;
  CloseHandle(process);
  return code;
}

ActOnFinished g_actOnFinished;

LRESULT CALLBACK ActingListenerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == 3014 && wParam == 0 && lParam == 0) {
    ActOnFinished& act = g_actOnFinished;
    // The folder is looked at first, in the moment the message arrives, before anything new is
    // started.
    act.leftovers = RollbackLeftovers(act.folder);
    if (!act.commandLine.empty()) {
      act.started = StartCommandLine(act.commandLine);
      // Waiting here keeps the message unanswered, so the program that sent it is held until the
      // started process ends or `waitMs` passes.
      if (act.started != nullptr && act.waitMs != 0) WaitForSingleObject(act.started, act.waitMs);
    }
  }
  return ListenerProc(hwnd, message, wParam, lParam);
}

std::vector<std::wstring> NamesUnder(const fs::path& folder) {
  std::vector<std::wstring> found;
  std::error_code ec;
  // The error_code overloads end the walk at the first failure, such as an entry vanishing
  // mid-walk, instead of throwing; the list may then be partial.
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    found.push_back(it->path().lexically_relative(folder).wstring());
  std::sort(found.begin(), found.end());
  return found;
}

std::string RollbackLeftovers(const fs::path& folder) {
  std::string found;
  for (const std::wstring& name : NamesUnder(folder)) {
    const std::wstring leaf = fs::path(name).filename().wstring();
    // A leaf named install.journal or starting with "~vh" counts as a rollback leftover.
    if (leaf == L"install.journal" || leaf.rfind(L"~vh", 0) == 0) found += " " + fs::path(name).string();
  }
  return found;
}

bool KillInstallationWhileItWrites(const std::wstring& exe, const fs::path& folder) {
  // Taken before the installer starts: any name missing from it was written by the run.
  const std::vector<std::wstring> before = NamesUnder(folder);
  HANDLE changes = FindFirstChangeNotificationW(folder.c_str(), TRUE,
                                                FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE);
  if (changes == INVALID_HANDLE_VALUE) return false;
  // The journal, in the profile, grows with every note the run makes before its change: each is a
  // moment to look at the folder again.
  const fs::path journals = fs::path(rollback::JournalPathOf(folder.wstring())).parent_path();
  std::error_code made;
  // Made so that the watch can be set up before the run has written its first note.
  fs::create_directories(journals, made);
  HANDLE notes = FindFirstChangeNotificationW(journals.c_str(), FALSE,
                                              FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE);
  if (notes == INVALID_HANDLE_VALUE) {
    FindCloseChangeNotification(changes);
    return false;
  }
  PROCESS_INFORMATION pi = {};
  if (!StartTestProcess(L"\"" + exe + L"\" /InstallSlience true", 0, &pi)) {
    FindCloseChangeNotification(changes);
    FindCloseChangeNotification(notes);
    return false;
  }
  CloseHandle(pi.hThread);
  auto begunWriting = [&] {
    const std::vector<std::wstring> now = NamesUnder(folder);
    // binary_search works because NamesUnder returns a sorted list; without the run marker,
    // nothing counts as begun.
    if (!std::binary_search(now.begin(), now.end(), std::wstring(rollback::kRunMarkerName))) return false;
    for (const std::wstring& name : now)
      if (name != rollback::kRunMarkerName && !std::binary_search(before.begin(), before.end(), name))
        return true;
    return false;
  };
  bool killed = false;
  for (;;) {
    HANDLE waits[] = {changes, notes, pi.hProcess};
    // Index 2 (the process ended) or a timeout leaves the loop with `killed` false.
    const DWORD woken = WaitForMultipleObjects(3, waits, FALSE, kEventBoundMs);
    if (woken != WAIT_OBJECT_0 && woken != WAIT_OBJECT_0 + 1) break;
    if (begunWriting()) {
      // 9 is the exit code the killed process reports.
      killed = TerminateProcess(pi.hProcess, 9) != FALSE;
      break;
    }
    // Re-arms only the handle that fired; `woken` is 0 or 1 here.
    FindNextChangeNotification(waits[woken - WAIT_OBJECT_0]);
  }
  // Waits for the termination to finish, so the caller does not find files still held by the
  // process.
  WaitForSingleObject(pi.hProcess, 30000);
  CloseHandle(pi.hProcess);
  FindCloseChangeNotification(changes);
  FindCloseChangeNotification(notes);
  return killed;
}

// The bytes of one resource of the installer.
std::string SetupResource(const wchar_t* type, const wchar_t* name) {
  // Loaded as a data file, so none of the installer's code runs.
  HMODULE module = LoadLibraryExW(SetupExe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return {};
  std::string bytes;
  if (HRSRC info = FindResourceW(module, name, type)) {
    if (HGLOBAL loaded = LoadResource(module, info))
      bytes.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, info));
  }
  FreeLibrary(module);
  return bytes;
}

bool ReplaceResource(const fs::path& exe, const wchar_t* type, const wchar_t* name, const std::string& bytes) {
  // Replaced under the language it has, so the program finds the new bytes and not the old ones.
  std::vector<WORD> languages;
  if (HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
    EnumResourceLanguagesW(
        module, type, name,
        [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list) -> BOOL {
          reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
          return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&languages));
    // The module is freed before BeginUpdateResourceW opens the same file for writing.
    FreeLibrary(module);
  }
  if (languages.empty()) return false;
  HANDLE update = BeginUpdateResourceW(exe.c_str(), FALSE);
  if (!update) return false;
  bool ok = true;
  for (WORD language : languages)
    ok = ok && UpdateResourceW(update, type, name, language, const_cast<char*>(bytes.data()),
                               static_cast<DWORD>(bytes.size()));
  // A failed update discards all changes, so the file is left as it was.
  return EndUpdateResourceW(update, !ok) && ok;
}

// A copy of the installer in `folder` whose resource (type, name) holds `bytes` instead.
fs::path SetupCopyWithResource(const fs::path& folder, const wchar_t* type, const wchar_t* name,
                               const std::string& bytes) {
  fs::create_directories(folder);
  const fs::path copy = folder / "VarnholtSetup.exe";
  // Overwritten, so a repeated run starts from the original installer.
  fs::copy_file(SetupExe(), copy, fs::copy_options::overwrite_existing);
  // Empty when the resource is absent or the update fails.
  return ReplaceResource(copy, type, name, bytes) ? copy : fs::path();
}

}  // namespace e2e
