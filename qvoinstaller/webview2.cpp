#include "webview2.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <vector>

#include "earlierruns.h"
#include "elevation.h"
#include "filedigest.h"
#include "fileitself.h"
#include "place.h"
#include "kzbaselog.h"
#include "processstart.h"
#include "uniquehandle.h"

#define WV2_LOG(...) InstallLogW(__func__, __LINE__, __VA_ARGS__)

namespace {
constexpr DWORD kVerifyWaitMs = 1000;
constexpr int kVerifyTries = 6;
constexpr DWORD kDefaultBootstrapperWaitMs = 20 * 60 * 1000;

void RealSleep(DWORD milliseconds) { Sleep(milliseconds); }

WebView2Seams g_seams = DefaultWebView2Seams();

HKEY MapRoot(HKEY root) {
  return root == HKEY_LOCAL_MACHINE ? g_seams.machineRoot : g_seams.userRoot;
}
const wchar_t* RootName(HKEY root) { return root == HKEY_LOCAL_MACHINE ? L"HKLM" : L"HKCU"; }
HMODULE ResourceModule() {
  return g_seams.resourceModule ? g_seams.resourceModule : GetModuleHandleW(nullptr);
}

std::wstring Trim(const std::wstring& text) {
  size_t first = 0, last = text.size();
  while (first < last && std::iswspace(text[first])) ++first;
  while (last > first && std::iswspace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

const wchar_t* OrNone(const std::wstring& text) { return text.empty() ? L"none" : text.c_str(); }
}  // namespace

WebView2Seams DefaultWebView2Seams() {
  return {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, &RealSleep, kDefaultBootstrapperWaitMs, nullptr};
}

WebView2Seams SetWebView2Seams(const WebView2Seams& seams) {
  WebView2Seams old = g_seams;
  g_seams = seams;
  return old;
}

bool ParseVersion4(const std::wstring& text, unsigned long parts[4]) {
  unsigned long values[4] = {};
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != L'.') return false;
      ++at;
    }
    size_t start = at;
    unsigned long long value = 0;
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9') {
      value = value * 10 + static_cast<unsigned>(text[at] - L'0');
      if (value > 0xFFFFFFFFull) return false;
      ++at;
    }
    if (at == start) return false;
    values[part] = static_cast<unsigned long>(value);
  }
  if (at != text.size()) return false;
  if (!values[0] && !values[1] && !values[2] && !values[3]) return false;
  for (int i = 0; i < 4; ++i) parts[i] = values[i];
  return true;
}

bool IsVersionBelowTarget(const std::wstring& version) {
  unsigned long have[4], target[4];
  if (!ParseVersion4(version, have)) return true;
  ParseVersion4(kWebView2TargetVersion, target);
  for (int i = 0; i < 4; ++i)
    if (have[i] != target[i]) return have[i] < target[i];
  return false;
}

bool QueryWebView2Version(HKEY root, REGSAM viewFlags, std::wstring* version) {
  const wchar_t* rootName = RootName(root);
  const wchar_t* viewName = viewFlags & KEY_WOW64_32KEY ? L"32-bit" : L"default";
  TraceW(L"[WebView2] Registry check begin: root=%ls, view=%ls, key=%ls, value=%ls\r\n", rootName,
         viewName, kWebView2ClientKey, L"pv");
  UniqueRegKey key;
  LONG status =
      RegOpenKeyExW(MapRoot(root), kWebView2ClientKey, 0, KEY_QUERY_VALUE | viewFlags, key.put());
  if (status != ERROR_SUCCESS) {
    TraceW(L"[WebView2] RegOpenKeyExW failed: root=%ls, view=%ls, status=%ld\r\n", rootName,
           viewName, status);
    return false;
  }
  TraceW(L"[WebView2] RegOpenKeyExW succeeded: root=%ls, view=%ls\r\n", rootName, viewName);

  DWORD type = 0, bytes = 0;
  status = RegQueryValueExW(key.get(), L"pv", nullptr, &type, nullptr, &bytes);
  if (status != ERROR_SUCCESS || type != REG_SZ || bytes <= 1) {
    TraceW(
        L"[WebView2] Query version metadata failed or invalid: root=%ls, status=%ld, type=%lu, "
        L"bytes=%lu\r\n",
        rootName, status, type, bytes);
    return false;
  }
  TraceW(L"[WebView2] Version metadata: root=%ls, type=REG_SZ, bytes=%lu\r\n", rootName, bytes);
  std::vector<wchar_t> buffer(bytes / 2 + 1, L'\0');
  DWORD readBytes = bytes;
  status = RegQueryValueExW(key.get(), L"pv", nullptr, &type,
                            reinterpret_cast<BYTE*>(buffer.data()), &readBytes);
  key.reset();
  if (status != ERROR_SUCCESS || type != REG_SZ) {
    TraceW(L"[WebView2] Reading version data failed: root=%ls, status=%ld, type=%lu\r\n", rootName,
           status, type);
    return false;
  }
  const std::wstring text = Trim(buffer.data());
  unsigned long parts[4];
  if (!ParseVersion4(text, parts)) {
    TraceW(L"[WebView2] Version value is invalid: root=%ls, version='%ls'\r\n", rootName,
           text.c_str());
    return false;
  }
  TraceW(L"[WebView2] Valid Runtime registration found: root=%ls, version=%ls\r\n", rootName,
         text.c_str());
  if (version) *version = text;
  return true;
}

bool IsWebView2RuntimeInstalled(std::wstring* version) {
  WV2_LOG(L"[WebView2] IsWebView2RuntimeInstalled begin.\r\n");
  std::wstring machine, user;
  const bool inMachine = QueryWebView2Version(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, &machine);
  const bool inUser = QueryWebView2Version(HKEY_CURRENT_USER, 0, &user);
  if (!inMachine) machine.clear();
  if (!inUser) user.clear();
  if (inMachine || inUser) {
    const std::wstring& selected = inMachine ? machine : user;
    WV2_LOG(L"[WebView2] Runtime selected=%ls (%ls), HKLM=%ls, HKCU=%ls, upgradeTarget=%ls.\r\n",
            selected.c_str(), inMachine ? L"HKLM" : L"HKCU", OrNone(machine), OrNone(user),
            kWebView2TargetVersion);
    if (version) *version = selected;
    return true;
  }
  if (version) version->clear();
  WV2_LOG(L"[WebView2] Runtime was not found in HKCU or HKLM.\r\n");
  return false;
}

namespace {
// True when everything read through `file` is the carried bootstrapper, byte for byte.
bool IsCarriedBootstrapper(HANDLE file) {
  HMODULE module = ResourceModule();
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(kWebView2BootstrapperResourceId),
                             MAKEINTRESOURCEW(10));
  HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
  const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  const DWORD size = info ? SizeofResource(module, info) : 0;
  LARGE_INTEGER fileSize = {};
  if (!data || !GetFileSizeEx(file, &fileSize) || fileSize.QuadPart != size) return false;
  std::vector<BYTE> buffer(64 * 1024);
  for (DWORD at = 0; at < size;) {
    DWORD read = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(buffer.size(), size - at));
    if (!ReadFile(file, buffer.data(), want, &read, nullptr) || read == 0 ||
        memcmp(buffer.data(), data + at, read) != 0)
      return false;
    at += read;
  }
  return true;
}

// A folder of its own for each bootstrapper, made new in %TEMP%. A program loads the libraries it
// finds beside itself before the system's, and %TEMP% is the person's: any of their programs could
// put one there for the bootstrapper, started with an elevated installer's rights, to load. So the
// folder is made and opened in one step (nothing else can stand at its name in between), with a
// DACL that lets only the system and the administrators write into it when the run is elevated (a
// run without elevation has nothing to keep from the person's programs), and held open, denying
// deletion and renaming, until its bootstrapper is deleted: it cannot be swapped for another
// folder meanwhile (kzbase::CreateNewFolder).
// The private folders held, by the path of the bootstrapper each holds.
std::mutex g_foldersMutex;
std::map<std::wstring, kzbase::HeldFolder> g_folders;  // guarded by g_foldersMutex

// Takes the private folder of `bootstrapper` out of those held; empty when this run made none.
kzbase::HeldFolder TakePrivateFolder(const std::wstring& bootstrapper) {
  std::lock_guard<std::mutex> lock(g_foldersMutex);
  auto found = g_folders.find(bootstrapper);
  if (found == g_folders.end()) return {};
  kzbase::HeldFolder folder = std::move(found->second);
  g_folders.erase(found);
  return folder;
}

// Lets go of the private folder `folder`, deleting it when it is empty.
void ReleasePrivateFolder(kzbase::HeldFolder folder) {
  if (folder && !kzbase::DeleteThroughHandle(folder.Handle()))
    WV2_LOG(L"[WebView2] The bootstrapper's folder stays: error=%lu.\r\n", GetLastError());
}
}  // namespace

namespace {
constexpr wchar_t kFolderPrefix[] = L"VarnholtWebView2_";
constexpr wchar_t kFilePrefix[] = L"QuennickWebView2Setup_";

// The run's id in `name` when it reads as a run writes it (kzbase::PidOfRunName), its prefix and
// suffix in their own case: a name of the same letters in another case is not one a run wrote,
// and what stands there is left alone.
DWORD RunOfName(const std::wstring& name, const wchar_t* prefix, const wchar_t* separators,
                const wchar_t* suffix) {
  const size_t prefixSize = wcslen(prefix), suffixSize = wcslen(suffix);
  if (name.size() < prefixSize + suffixSize || name.compare(0, prefixSize, prefix) != 0 ||
      name.compare(name.size() - suffixSize, suffixSize, suffix) != 0)
    return 0;
  return kzbase::PidOfRunName(name, prefix, separators, suffix);
}

// The run's id in a bootstrapper folder's name, "VarnholtWebView2_<pid>_<attempt>[-<n>]"; zero for
// any other name.
DWORD RunOfFolderName(const std::wstring& name) {
  const DWORD run = RunOfName(name, kFolderPrefix, L"_", L"");
  return run != 0 ? run : RunOfName(name, kFolderPrefix, L"_-", L"");
}

// The temporary folder the start-up judged and holds, borrowed; when nothing was handed down
// (tests, tools), GetTempPathW's, held here at its place. Empty when the start-up refused one.
kzbase::HeldFolder HeldTemporary() {
  if (HANDLE held = kzbase::HeldTemporaryFolder()) return kzbase::HeldFolder::Borrow(held);
  const std::wstring temp = kzbase::TemporaryFolder();
  return temp.empty() ? kzbase::HeldFolder() : kzbase::HeldFolder::AtItsPlace(temp);
}

// Removes one earlier run's folder `name` in the held temporary folder `temp`: its bootstrapper
// is deleted as itself, then the folder through the handle that held it. True when the folder
// went; otherwise it stays, and the log says why.
bool RemoveEarlierFolder(const kzbase::HeldFolder& temp, const std::wstring& name) {
  const std::wstring folder = temp.Place() + L"\\" + name;
  // The folder itself, opened through the temporary folder's handle and held while it is emptied:
  // a link or junction at its name (Wine opens a host link as what it leads to) is never entered.
  kzbase::HeldFolder held = kzbase::HeldFolder::Adopt(
      temp.Open(name, DELETE | FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE));
  DWORD attributes = 0;
  if (held && (!kzbase::AttributesAndLinksOf(held.Handle(), &attributes, nullptr) ||
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY))) {
    held = kzbase::HeldFolder();
    kzbase::SetNotItself((attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? kzbase::NotItself::kLinkAtName
                                                                     : kzbase::NotItself::kNotAFile);
  }
  // Only the bootstrapper a run writes there: anything else is no run's, and keeps the folder.
  kzbase::EmptiedFolder emptied;
  if (held) {
    emptied = kzbase::EmptyHeldFolder(held, folder, [](const kzbase::FolderEntry& entry) {
      return !(entry.attributes & FILE_ATTRIBUTE_DIRECTORY) &&
             RunOfName(entry.name, kFilePrefix, L"_", L".exe") != 0;
    });
  } else {
    emptied.openError = GetLastError();
  }
  if (!emptied.opened) {
    if (emptied.openError == kzbase::kNotTheFileItself)
      WV2_LOG(L"[WebView2] %ls is left as it is: no folder of its own stands at that name (a link "
              L"or junction), and what it leads to is not touched.\r\n", folder.c_str());
    else
      WV2_LOG(L"[WebView2] An earlier run's folder stays: %ls cannot be opened, error=%lu.\r\n",
              folder.c_str(), emptied.openError);
    return false;
  }
  for (const kzbase::EmptiedFolder::Left& left : emptied.left) {
    if (left.error == 0)
      WV2_LOG(L"[WebView2] %ls\\%ls is not a bootstrapper of an earlier run; it stays, and so "
              L"does its folder.\r\n", folder.c_str(), left.name.c_str());
    else
      WV2_LOG(L"[WebView2] An earlier run's bootstrapper stays: path=%ls\\%ls, error=%lu.\r\n",
              folder.c_str(), left.name.c_str(), left.error);
  }
  if (emptied.gone) {
    WV2_LOG(L"[WebView2] Removed an earlier run's bootstrapper folder: path=%ls.\r\n", folder.c_str());
    return true;
  }
  WV2_LOG(L"[WebView2] An earlier run's bootstrapper folder stays: path=%ls, error=%lu.\r\n",
          folder.c_str(), emptied.error);
  return false;
}
}  // namespace

int RemoveEarlierBootstrapperFolders() {
  // The temporary folder the start-up judged and holds: nothing is looked for, or deleted, in one
  // it refused.
  // Listed through its handle, with each entry's creation time, which tells an earlier run's folder
  // from one a later process of the same id made.
  const kzbase::HeldFolder temp = HeldTemporary();
  std::vector<kzbase::FolderEntry> entries;
  if (!temp || !temp.Entries(&entries)) return 0;
  int removed = 0;
  for (const kzbase::FolderEntry& entry : entries) {
    const DWORD run = RunOfFolderName(entry.name);
    if (run == 0) continue;  // another program's entry of a like name
    // No run makes a file of that name: it is somebody else's, and stays.
    if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      WV2_LOG(L"[WebView2] %ls\\%ls is left as it is: a file, not an earlier run's folder, stands at "
              L"that name.\r\n", temp.Place().c_str(), entry.name.c_str());
      continue;
    }
    // This run's own, or one whose run goes on.
    if (run == GetCurrentProcessId() || kzbase::MakerMayRun(run, entry.created)) continue;
    if (RemoveEarlierFolder(temp, entry.name)) ++removed;
  }
  return removed;
}

namespace {
// The bootstrapper embedded in the installer (RCDATA): its bytes, which live as long as the module.
// False, logged, when the resource is missing or empty.
bool LoadBootstrapperResource(const BYTE** data, DWORD* size) {
  HMODULE module = ResourceModule();
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(kWebView2BootstrapperResourceId),
                             MAKEINTRESOURCEW(10));
  HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
  if (!loaded) {
    WV2_LOG(L"[WebView2] Loading embedded bootstrapper resource failed.\r\n");
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  // A module's resource needs no FreeResource: its bytes are the module's own.
  *data = static_cast<const BYTE*>(LockResource(loaded));
  *size = SizeofResource(module, info);
  if (!*data || *size == 0) {
    WV2_LOG(
        L"[WebView2] Embedded bootstrapper resource data is invalid: address=%p, bytes=%lu.\r\n",
        *data, *size);
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  return true;
}

// The bootstrapper's own folder, made new in the held temporary folder `tempFolder` (its path with
// a final separator), held as made; its path goes to `privateFolder`. Whatever stands at a name
// there (a file, a folder or a link that another program put there, leading anywhere) is left
// alone and another name taken, so that nothing of it is written through, started or loaded.
// Empty, with the last error, when none can be made.
kzbase::HeldFolder MakeBootstrapperFolder(const wchar_t* tempFolder, int attempt,
                                          wchar_t (&privateFolder)[MAX_PATH * 2]) {
  UniqueLocalMemory security;
  if (kzbase::ProcessIsElevated()) security = kzbase::AdministratorsOnlySecurity();
  // Made through the temporary folder the start-up holds, one name: a folder above swapped
  // meanwhile leads it nowhere else.
  const HANDLE heldTemporaryHandle = kzbase::HeldTemporaryFolder();
  const kzbase::HeldFolder heldTemporary =
      heldTemporaryHandle ? kzbase::HeldFolder::Borrow(heldTemporaryHandle) : kzbase::HeldFolder();
  for (int other = 0; other < 100; ++other) {
    if (other == 0)
      _snwprintf(privateFolder, MAX_PATH * 2 - 1, L"%lsVarnholtWebView2_%lu_%d", tempFolder,
                 GetCurrentProcessId(), attempt);
    else
      _snwprintf(privateFolder, MAX_PATH * 2 - 1, L"%lsVarnholtWebView2_%lu_%d-%d", tempFolder,
                 GetCurrentProcessId(), attempt, other);
    kzbase::HeldFolder folder =
        heldTemporary ? heldTemporary.MakeFolder(privateFolder + wcslen(tempFolder), security.get(),
                                                 kzbase::kNewFolderAccess)
                      : kzbase::HeldFolder::Adopt(kzbase::CreateNewFolder(privateFolder, security.get()));
    if (folder) return folder;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      WV2_LOG(L"[WebView2] Creating the bootstrapper's folder failed: path=%ls, error=%lu.\r\n",
              privateFolder, error);
      SetLastError(error);
      return {};
    }
    WV2_LOG(L"[WebView2] Something stands at %ls already (a file, folder or link of another "
            L"program); it is left alone and another name is taken.\r\n", privateFolder);
  }
  SetLastError(ERROR_FILE_EXISTS);
  return {};
}

// Writes `size` bytes of `data` to `file` and flushes them. ERROR_SUCCESS, or the error that
// stopped it (logged).
DWORD WriteWhole(HANDLE file, const BYTE* data, DWORD size, const wchar_t* target) {
  DWORD remaining = size;
  const BYTE* cursor = data;
  while (remaining > 0) {
    DWORD written = 0;
    if (!WriteFile(file, cursor, remaining, &written, nullptr) || written == 0) {
      DWORD error = GetLastError();
      if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
      WV2_LOG(L"[WebView2] WriteFile failed: remainingBytes=%lu, writtenBytes=%lu, error=%lu.\r\n",
              remaining, written, error);
      return error;
    }
    cursor += written;
    remaining -= written;
  }
  if (!FlushFileBuffers(file)) {
    const DWORD error = GetLastError();
    WV2_LOG(L"[WebView2] FlushFileBuffers failed: path=%ls, error=%lu.\r\n", target, error);
    return error;
  }
  return ERROR_SUCCESS;
}
}  // namespace

bool ExtractWebView2Bootstrapper(std::wstring* path, int attempt) {
  path->clear();
  WV2_LOG(L"[WebView2] Extract bootstrapper begin: resourceId=%u, resourceType=RCDATA.\r\n",
          kWebView2BootstrapperResourceId);
  const BYTE* data = nullptr;
  DWORD size = 0;
  if (!LoadBootstrapperResource(&data, &size)) return false;

  // The temporary folder the start-up found, judged where it leads and holds: the bootstrapper's
  // folder is never made under one it refused (another vendor's, a system folder), nor run from
  // there with the installer's rights.
  const std::wstring judged = kzbase::TemporaryFolder();
  if (judged.empty() || judged.size() + 1 > MAX_PATH) {
    WV2_LOG(L"[WebView2] No temporary folder the run may write in (see the log's start); the "
            L"bootstrapper is not written.\r\n");
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  wchar_t tempFolder[MAX_PATH + 1] = {};
  wcscpy(tempFolder, (judged + L"\\").c_str());
  WV2_LOG(L"[WebView2] Embedded bootstrapper resource loaded: bytes=%lu, tempDirectory=%ls.\r\n",
          size, tempFolder);

  wchar_t privateFolder[MAX_PATH * 2] = {};
  kzbase::HeldFolder folder = MakeBootstrapperFolder(tempFolder, attempt, privateFolder);
  if (!folder) return false;
  wchar_t target[MAX_PATH * 3] = {};
  _snwprintf(target, MAX_PATH * 3 - 1, L"%ls\\QuennickWebView2Setup_%lu_%d.exe", privateFolder,
             GetCurrentProcessId(), attempt);
  // Made in the private folder through its handle, one name.
  UniqueFileHandle file = folder.CreateNew(target + wcslen(privateFolder) + 1, GENERIC_WRITE | DELETE, 0);
  if (!file) {
    const DWORD error = GetLastError();
    WV2_LOG(L"[WebView2] CreateFileW for temporary bootstrapper failed: path=%ls, error=%lu.\r\n",
            target, error);
    kzbase::DeleteThroughHandle(folder.Handle());
    SetLastError(error);
    return false;
  }

  WV2_LOG(L"[WebView2] Writing bootstrapper resource to temporary file: path=%ls, bytes=%lu.\r\n",
          target, size);
  const DWORD error = WriteWhole(file.get(), data, size, target);
  if (error != ERROR_SUCCESS) {
    WV2_LOG(
        L"[WebView2] Bootstrapper extraction failed; deleting partial file: path=%ls, "
        L"error=%lu.\r\n",
        target, error);
    // Through the handle that made it: never by a name that another program could have changed.
    kzbase::DeleteThroughHandle(file.get());
    file.reset();
    kzbase::DeleteThroughHandle(folder.Handle());
    SetLastError(error);
    return false;
  }
  file.reset();
  WV2_LOG(L"[WebView2] Bootstrapper extraction completed: path=%ls, bytes=%lu.\r\n", target, size);
  *path = target;
  std::lock_guard<std::mutex> lock(g_foldersMutex);
  g_folders[*path] = std::move(folder);
  return true;
}

bool RunWebView2Bootstrapper(const std::wstring& path, DWORD* exitCode) {
  std::wstring commandLine = L"\"" + path + L"\" /silent /install";
  WV2_LOG(L"[WebView2] Launch bootstrapper begin: application=%ls, commandLine=%ls.\r\n",
          path.c_str(), commandLine.c_str());
  std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
  writable.push_back(L'\0');
  // Between its writing and its start, any process of the person's could replace the file in
  // %TEMP%, and an installer that Windows elevated would start the replacement with its rights. So
  // the file is opened denying writes, deletion and renaming, checked against the carried bytes
  // through that handle, and held until the process exists (its image mapping then keeps the file
  // from being written).
  UniqueFileHandle held = kzbase::OpenFileDenyingChange(path);
  if (!held) {
    DWORD error = GetLastError();
    WV2_LOG(L"[WebView2] Opening the bootstrapper for its check failed: path=%ls, error=%lu.\r\n",
            path.c_str(), error);
    SetLastError(error);
    return false;
  }
  // Only the file made at that name: a link put there meanwhile (opened as what it leads to) or a
  // second name of another file is not started, whatever bytes it holds.
  if (!kzbase::IsFileItself(held.get(), path)) {
    WV2_LOG(L"[WebView2] The bootstrapper's name no longer leads to the file made there (a link or "
            L"another file's name stands there); not started: path=%ls.\r\n", path.c_str());
    kzbase::SetNotItself(kzbase::NotItself::kLinkAtName);
    return false;
  }
  if (!IsCarriedBootstrapper(held.get())) {
    WV2_LOG(L"[WebView2] The bootstrapper file is not the carried one; not started: path=%ls.\r\n",
            path.c_str());
    SetLastError(ERROR_INVALID_IMAGE_HASH);
    return false;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!kzbase::StartTryingOnceMore(path.c_str(), [&] {
        return CreateProcessW(path.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &info);
      })) {
    DWORD error = GetLastError();
    WV2_LOG(L"[WebView2] CreateProcessW failed: error=%lu.\r\n", error);
    SetLastError(error);
    return false;
  }
  held.reset();
  UniqueKernelHandle process(info.hProcess);
  CloseHandle(info.hThread);
  WV2_LOG(L"[WebView2] Bootstrapper process created: processId=%lu; waiting for completion.\r\n",
          info.dwProcessId);

  // Bounded: a bootstrapper that hangs (a stalled download, a dialog nobody sees) must not keep the
  // installer waiting forever. The process is left running, and its file stays (see
  // DeleteWebView2Bootstrapper).
  DWORD waited = WaitForSingleObject(process.get(), g_seams.bootstrapperWaitMs);
  if (waited == WAIT_TIMEOUT) {
    WV2_LOG(
        L"[WebView2] Bootstrapper did not finish within %lu ms; giving up the wait: "
        L"processId=%lu.\r\n",
        g_seams.bootstrapperWaitMs, info.dwProcessId);
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
  if (waited != WAIT_OBJECT_0) {
    DWORD error = GetLastError();
    WV2_LOG(L"[WebView2] WaitForSingleObject failed: waitResult=%lu, error=%lu.\r\n", waited,
            error);
    SetLastError(error ? error : ERROR_GEN_FAILURE);
    return false;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) {
    DWORD error = GetLastError();
    WV2_LOG(L"[WebView2] GetExitCodeProcess failed: error=%lu.\r\n", error);
    SetLastError(error);
    return false;
  }
  WV2_LOG(L"[WebView2] Bootstrapper process exited: processId=%lu, exitCode=%lu.\r\n",
          info.dwProcessId, code);
  *exitCode = code;
  return true;
}

void DeleteWebView2Bootstrapper(const std::wstring& path) {
  if (path.empty()) {
    WV2_LOG(L"[WebView2] Temporary bootstrapper cleanup skipped: path is empty.\r\n");
    return;
  }
  WV2_LOG(L"[WebView2] Deleting temporary bootstrapper: path=%ls.\r\n", path.c_str());
  // Through a handle on the file itself: what a link put at its name meanwhile leads to is never
  // deleted. A file that cannot go now (a bootstrapper still running) stays in %TEMP%; it is not
  // marked for deletion at the next restart, which would delete, with the system's rights, whatever
  // then stands at that name in a folder the person's programs write.
  // Through the private folder this run made and holds, one name; a path this run did not extract,
  // through its folder as it stands.
  kzbase::HeldFolder folder = TakePrivateFolder(path);
  const size_t slash = path.find_last_of(L"\\/");
  const kzbase::HeldFolder other =
      folder ? kzbase::HeldFolder() : kzbase::HeldFolder::Followed(path.substr(0, slash));
  const kzbase::HeldFolder& through = folder ? folder : other;
  const DWORD notHeld = GetLastError();
  if (through ? through.Delete(path.substr(slash + 1))
              : notHeld == ERROR_FILE_NOT_FOUND || notHeld == ERROR_PATH_NOT_FOUND) {
    WV2_LOG(L"[WebView2] Temporary bootstrapper deleted immediately.\r\n");
    ReleasePrivateFolder(std::move(folder));
    return;
  }
  const DWORD error = through ? GetLastError() : notHeld;
  ReleasePrivateFolder(std::move(folder));
  if (error == kzbase::kNotTheFileItself)
    WV2_LOG(L"[WebView2] Something else than the bootstrapper stands at %ls; it is left alone.\r\n",
            path.c_str());
  else
    WV2_LOG(L"[WebView2] The temporary bootstrapper stays: error=%lu.\r\n", error);
}

int InstallWebView2RuntimeOnce(bool upgrading, int attempt, DWORD* detailCode) {
  DWORD unusedDetail = 0;
  DWORD& detail = detailCode ? *detailCode : unusedDetail;
  // Extraction and launch failures while a runtime is still registered count as a failed upgrade.
  auto stepFailure = [upgrading](int installResult) {
    return upgrading && IsWebView2RuntimeInstalled(nullptr) ? kWebView2UpgradeFailed
                                                            : installResult;
  };

  std::wstring path;
  if (!ExtractWebView2Bootstrapper(&path, attempt)) {
    detail = GetLastError();
    WV2_LOG(L"[WebView2] Bootstrapper extraction failed, error=%lu.\r\n", detail);
    return stepFailure(kWebView2ExtractFailed);
  }
  WV2_LOG(L"[WebView2] Bootstrapper extraction succeeded: path=%ls.\r\n", path.c_str());
  DWORD exitCode = 0;
  if (!RunWebView2Bootstrapper(path, &exitCode)) {
    detail = GetLastError();
    WV2_LOG(L"[WebView2] Bootstrapper launch/wait failed, error=%lu.\r\n", detail);
    DeleteWebView2Bootstrapper(path);
    return stepFailure(kWebView2LaunchFailed);
  }
  detail = exitCode;
  WV2_LOG(
      L"[WebView2] Bootstrapper finished, exitCode=%lu; starting registration verification.\r\n",
      exitCode);

  bool found = false, upgraded = false;
  std::wstring version;
  for (int attemptNo = 1; attemptNo <= kVerifyTries; ++attemptNo) {
    WV2_LOG(L"[WebView2] Registration verification attempt %d/%d.\r\n", attemptNo, kVerifyTries);
    found = IsWebView2RuntimeInstalled(&version);
    upgraded = upgrading && found && !IsVersionBelowTarget(version);
    if (found && (!upgrading || upgraded)) {
      WV2_LOG(
          L"[WebView2] Runtime verification succeeded on attempt %d, version=%ls, upgraded=%d.\r\n",
          attemptNo, version.c_str(), upgraded ? 1 : 0);
      break;
    }
    if (attemptNo < kVerifyTries) {
      WV2_LOG(L"[WebView2] Runtime registration or upgrade is not visible yet; waiting %lu ms.\r\n",
              kVerifyWaitMs);
      g_seams.sleep(kVerifyWaitMs);
    }
  }
  DeleteWebView2Bootstrapper(path);

  if (!found) {
    WV2_LOG(
        L"[WebView2] Installation failed: Runtime registration was not found after verification, "
        L"exitCode=%lu.\r\n",
        exitCode);
    if (exitCode == 0) detail = ERROR_NOT_FOUND;
    return kWebView2NotRegistered;
  }
  if (!upgrading || upgraded) {
    WV2_LOG(
        L"[WebView2] EnsureWebView2Runtime completed successfully: version=%ls, exitCode=%lu.\r\n",
        version.c_str(), exitCode);
    return kWebView2Installed;
  }
  WV2_LOG(L"[WebView2] Upgrade did not reach %ls (detected=%ls, exitCode=%lu).\r\n",
          kWebView2TargetVersion, version.c_str(), exitCode);
  if (exitCode == 0) detail = ERROR_REVISION_MISMATCH;
  return kWebView2UpgradeFailed;
}

int EnsureWebView2Runtime(DWORD* detailCode, WebView2ProgressCallback callback, void* context) {
  DWORD unusedDetail = 0;
  DWORD& detail = detailCode ? *detailCode : unusedDetail;
  WV2_LOG(L"[WebView2] EnsureWebView2Runtime begin.\r\n");
  detail = 0;
  // What earlier runs could not delete (a bootstrapper still running then) goes now.
  RemoveEarlierBootstrapperFolders();
  if (callback) callback(context, 0);

  std::wstring version;
  const bool present = IsWebView2RuntimeInstalled(&version);
  if (present && !IsVersionBelowTarget(version)) {
    WV2_LOG(L"[WebView2] No upgrade is needed; Runtime version=%ls.\r\n", version.c_str());
    return kWebView2Present;
  }
  WV2_LOG(L"[WebView2] %ls, detected=%ls, upgradeTarget=%ls.\r\n",
          present ? L"Required Runtime upgrade" : L"Required Runtime installation", OrNone(version),
          kWebView2TargetVersion);
  if (callback) callback(context, 1);

  const bool upgrading = present;
  const int attempts = upgrading ? 3 : 1;
  int result = kWebView2Present;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (upgrading && IsWebView2RuntimeInstalled(&version) && !IsVersionBelowTarget(version)) {
      detail = 0;
      WV2_LOG(L"[WebView2] Runtime reached target before attempt %d, version=%ls.\r\n", attempt,
              version.c_str());
      return kWebView2Installed;
    }
    WV2_LOG(L"[WebView2] Bootstrapper attempt %d/%d begins.\r\n", attempt, attempts);
    result = InstallWebView2RuntimeOnce(upgrading, attempt, &detail);
    if (result == kWebView2Installed) return kWebView2Installed;
    WV2_LOG(L"[WebView2] Bootstrapper attempt %d/%d failed: result=%d, detailCode=%lu.\r\n",
            attempt, attempts, result, detail);
  }
  if (upgrading && IsWebView2RuntimeInstalled(&version) && !IsVersionBelowTarget(version)) {
    detail = 0;
    WV2_LOG(L"[WebView2] Runtime reached target after final attempt, version=%ls.\r\n",
            version.c_str());
    return kWebView2Installed;
  }
  WV2_LOG(
      L"[WebView2] Runtime prerequisite failed after %d attempt(s): result=%d, detailCode=%lu.\r\n",
      attempts, result, detail);
  return upgrading ? kWebView2UpgradeFailed : result;
}
