#include "kzstatmodule.h"

#include <shlwapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <vector>

#include "filedigest.h"
#include "kzbaselog.h"
#include "strconv.h"

// The build's list of accepted library digests (CMake: VARNHOLT_STAT_LIBRARY_SHA256).
#ifndef VARNHOLT_STAT_LIBRARY_SHA256
#define VARNHOLT_STAT_LIBRARY_SHA256 ""
#endif

namespace {
template <typename Fn>
void Resolve(HMODULE module, const char* name, Fn& entry, std::string& missing) {
  entry = reinterpret_cast<Fn>(GetProcAddress(module, name));
  if (!entry) {
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
}

struct FileVersion {
  int major = 1;
  int minor = 0;
  int build = 0;
  int revision = 1;
};

// "major.minor.build.revision"; numbers that do not parse keep their defaults. Empty: the program's
// own file version, or the defaults when the file has no version record.
FileVersion ChooseVersion(const std::wstring& version) {
  FileVersion v;
  if (!version.empty()) {
    swscanf(version.c_str(), L"%d.%d.%d.%d", &v.major, &v.minor, &v.build, &v.revision);
    return v;
  }
  VS_FIXEDFILEINFO info;
  if (GetModuleFileVersion(nullptr, &info)) {
    v.major = HIWORD(info.dwFileVersionMS);
    v.minor = LOWORD(info.dwFileVersionMS);
    v.build = HIWORD(info.dwFileVersionLS);
    v.revision = LOWORD(info.dwFileVersionLS);
  }
  return v;
}

std::string ToAnsi(const std::wstring& text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(size, '\0');
  WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
  out.resize(size - 1);
  return out;
}
}  // namespace

void StatDllApi::Load() {
  if (!module) return;
  std::string missing;
  Resolve(module, "stat_init", stat_init, missing);
  Resolve(module, "stat_proxy", stat_proxy, missing);
  Resolve(module, "stat_dispatch_addr", stat_dispatch_addr, missing);
  Resolve(module, "stat_online_addr", stat_online_addr, missing);
  Resolve(module, "stat_action_addr", stat_action_addr, missing);
  Resolve(module, "stat_install_addr", stat_install_addr, missing);
  Resolve(module, "stat_loginout_addr", stat_loginout_addr, missing);
  Resolve(module, "stat_unionid", stat_unionid, missing);
  Resolve(module, "stat_appid", stat_appid, missing);
  Resolve(module, "stat_level", stat_level, missing);
  Resolve(module, "stat_version", stat_version, missing);
  Resolve(module, "stat_version_ex", stat_version_ex, missing);
  Resolve(module, "stat_online", stat_online, missing);
  Resolve(module, "stat_offline", stat_offline, missing);
  Resolve(module, "stat_action", stat_action, missing);
  Resolve(module, "stat_mutilaction", stat_mutilaction, missing);
  Resolve(module, "stat_install", stat_install, missing);
  Resolve(module, "stat_close", stat_close, missing);
  Resolve(module, "stat_app_install", stat_app_install, missing);
  Resolve(module, "stat_http_post", stat_http_post, missing);
  if (!missing.empty()) KZLOG_INFO("[Stat] statistics library lacks exports: %s", missing.c_str());
}

void StatDllApi::Unload() {
  if (module) FreeLibrary(module);
  *this = StatDllApi();
}

std::wstring GetProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  PathRemoveFileSpecW(path);
  PathAddBackslashW(path);
  return path;
}

bool GetModuleFileVersion(HMODULE module, VS_FIXEDFILEINFO* info) {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return false;
  std::vector<BYTE> data(size, 0);
  void* fixed = nullptr;
  UINT fixedSize = 0;
  if (!GetFileVersionInfoW(path, 0, size, data.data()) ||
      !VerQueryValueW(data.data(), L"\\", &fixed, &fixedSize) || !fixed ||
      fixedSize < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  *info = *static_cast<const VS_FIXEDFILEINFO*>(fixed);
  return true;
}

namespace {
std::mutex g_digestsMutex;
std::vector<std::string>& Digests() {
  static std::vector<std::string> digests = ParseDigestList(VARNHOLT_STAT_LIBRARY_SHA256);
  return digests;
}
}  // namespace

std::vector<std::string> AcceptedStatLibraryDigests() {
  std::lock_guard<std::mutex> lock(g_digestsMutex);
  return Digests();
}

void SetAcceptedStatLibraryDigests(std::vector<std::string> digests) {
  std::lock_guard<std::mutex> lock(g_digestsMutex);
  Digests() = std::move(digests);
}

std::vector<std::string> ParseDigestList(const std::string& text) {
  std::vector<std::string> digests;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;", start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    const bool hex = entry.size() == 64 &&
                     std::all_of(entry.begin(), entry.end(), [](unsigned char c) { return isxdigit(c) != 0; });
    if (hex) {
      std::transform(entry.begin(), entry.end(), entry.begin(),
                     [](unsigned char c) { return static_cast<char>(tolower(c)); });
      digests.push_back(entry);
    }
    start = end + 1;
  }
  return digests;
}

namespace {
std::wstring LibraryPathBesideProgram() {
  std::wstring folder = GetProgramFolder();
  return folder.empty() ? std::wstring() : folder + KZStatModule::kLibraryName;
}
}  // namespace

KZStatModule::KZStatModule() : KZStatModule(LibraryPathBesideProgram()) {}

KZStatModule::KZStatModule(std::wstring libraryPath) : ThreadPoolImpl(1), libraryPath_(std::move(libraryPath)) {}

KZStatModule::~KZStatModule() {
  // Stopped here, not only by the base destructor: a running report uses api_, which is destroyed
  // before the base class is.
  Stop();
}

bool KZStatModule::Init(int appId, int unionId, const std::wstring& version, std::wstring dispatchHost,
                        std::wstring /*unused*/) {
  appId_ = appId;
  unionId_ = unionId;
  dispatchHost_ = std::move(dispatchHost);
  const bool result = StartLibrary(version);
  // The worker starts only now, even when the library failed: a report queued before Init must
  // not reach the library while this thread is still setting it up.
  Start();
  return result;
}

bool KZStatModule::StartLibrary(const std::wstring& version) {
  // A relative path would send LoadLibraryW through the DLL search path.
  if (libraryPath_.empty() || PathIsRelativeW(libraryPath_.c_str())) {
    KZLOG_INFO("[Stat] statistics library not loaded: no full path for it next to the program");
    return false;
  }
  if (!api_.module) {
    api_.module = LoadAcceptedLibrary();
    if (!api_.module) return false;
    api_.Load();
  }

  if (api_.stat_appid) api_.stat_appid(static_cast<unsigned char>(appId_ & 0xFF));
  if (api_.stat_unionid) api_.stat_unionid(static_cast<unsigned short>(unionId_ & 0xFFFF));

  FileVersion v = ChooseVersion(version);
  if (api_.stat_version_ex) api_.stat_version_ex(v.major, v.minor, v.build, v.revision);

  std::string host = ToAnsi(dispatchHost_);
  if (api_.stat_dispatch_addr) api_.stat_dispatch_addr(host.c_str(), kDispatchPort);

  wchar_t line[512];
  _snwprintf(line, 511, L"KZStatModule: Version info: %d.%d.%d.%d\n", v.major & 0xFFFF, v.minor & 0xFFFF,
             v.build & 0xFFFF, v.revision & 0xFFFF);
  line[511] = L'\0';
  kzlog::WriteTrace(line);

  return api_.stat_init ? api_.stat_init() != 0 : false;
}

HMODULE KZStatModule::LoadAcceptedLibrary() const {
  const std::string path = WideToUtf8(libraryPath_);
  // The check and the load see the same bytes: the file is opened denying writes, deletion and
  // renaming to everybody, hashed through that handle, and loaded while the handle is still open.
  // The loader then maps the very file that was hashed, in place; a private copy would add a
  // second file (in %TEMP%) whose own replacement between writing and loading would need guarding
  // just the same. Once mapped as an image, the file cannot be written until it is unloaded.
  UniqueFileHandle file = kzbase::OpenFileDenyingChange(libraryPath_);
  if (!file) {
    const DWORD error = GetLastError();
    KZLOG_INFO("[Stat] statistics library not loaded: %s (error %lu)", path.c_str(), error);
    return nullptr;
  }
  const std::string digest = kzbase::Sha256OfFile(file.get());
  if (digest.empty()) {
    const DWORD error = GetLastError();
    KZLOG_INFO("[Stat] statistics library not loaded: %s cannot be read for its check (error %lu)",
               path.c_str(), error);
    return nullptr;
  }
  const std::vector<std::string> accepted = AcceptedStatLibraryDigests();
  if (std::find(accepted.begin(), accepted.end(), digest) == accepted.end()) {
    KZLOG_INFO("[Stat] statistics library not loaded: %s is not one this build accepts (SHA-256 %s)",
               path.c_str(), digest.c_str());
    return nullptr;
  }
  // The path the open resolved (links and junctions followed), so that a link changed after the
  // check cannot send the loader elsewhere; the folders on that path cannot be renamed while a file
  // in them is open.
  std::wstring resolved(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(file.get(), resolved.data(), static_cast<DWORD>(resolved.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= resolved.size()) {
    resolved.resize(length);
    length = GetFinalPathNameByHandleW(file.get(), resolved.data(), static_cast<DWORD>(resolved.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (length == 0 || length >= resolved.size()) {
    const DWORD error = GetLastError();
    KZLOG_INFO("[Stat] statistics library not loaded: the path of %s cannot be resolved (error %lu)",
               path.c_str(), error);
    return nullptr;
  }
  resolved.resize(length);
  // Its own imports come from the system folder only: a DLL beside it in the downloads folder was
  // never checked.
  HMODULE module = LoadLibraryExW(resolved.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) {
    const DWORD error = GetLastError();
    KZLOG_INFO("[Stat] statistics library not loaded: %s (error %lu)", path.c_str(), error);
  }
  return module;
}

bool KZStatModule::ReportAction(int actionId, bool flag) {
  KZStatModule* module = this;
  AddTask(std::make_shared<EasyTask0>([module, actionId, flag] { module->ReportOnWorker(actionId, flag); }));
  return true;
}

void KZStatModule::ReportOnWorker(int actionId, bool flag) {
  if (!actionLogPath_.empty() && PathFileExistsW(actionLogPath_.c_str())) {
    FILE* file = nullptr;
    if (_wfopen_s(&file, actionLogPath_.c_str(), L"ab+") == 0 && file) {
      fprintf(file, "%d,\n", actionId);
      fflush(file);
      fclose(file);
    }
  }
  if (api_.stat_mutilaction) {
    const int ids[1] = {actionId};
    api_.stat_mutilaction(ids, 1, flag ? 1 : 0);
  }
}

void KZStatModule::Shutdown() {
  Stop();
  if (api_.stat_offline) api_.stat_offline();
  if (api_.stat_close) api_.stat_close(kCloseReason);
  api_.Unload();
}
