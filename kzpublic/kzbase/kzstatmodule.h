// The statistics module: forwards install statistics to the maker's statistics library "yqstat.dll",
// loaded at run time from the program's own folder by full path (never through the DLL search path).
// That folder is usually a downloads folder, where anybody may have dropped a file of that name, so
// the file is loaded only when its SHA-256 is one of the digests the build was given: nothing else
// of it runs, not even its DllMain.
// The module is one process-wide object (KZStatModule::GetInstance) and is itself a one-worker thread
// pool: Init and Shutdown call the library on the caller's thread, every action report is queued and
// made on the worker (which has COM and OLE initialised), so a report never blocks the UI.
//
// Without the library, with a library the build does not accept, or with a library that lacks some
// exports, the module stays quiet: Init answers false and each call whose export is missing is
// skipped.
//
// Threads: Init, ReportAction and Shutdown are called from the main (UI) thread; ReportAction may be
// called from any thread. The library is never called from two threads at once: the worker only
// starts once Init has finished with the library, and Shutdown stops it before the closing calls.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "singlet.h"
#include "threadpool.h"

// The library's exports are plain C functions with the __cdecl calling convention and undecorated
// names ("stat_init"), the same on x86 and x64. A stand-in library must use exactly these types.
#define YQSTAT_CALL __cdecl

// Function table of the statistics library, in the library's export order. An entry the library does
// not export stays null and is never called. Entries the program never calls are kept untyped.
struct StatDllApi {
  using InitFn = unsigned char(YQSTAT_CALL*)();
  using DispatchAddrFn = void(YQSTAT_CALL*)(const char* host, int port);
  using UnionIdFn = void(YQSTAT_CALL*)(unsigned short unionId);
  using AppIdFn = void(YQSTAT_CALL*)(unsigned char appId);
  using VersionExFn = void(YQSTAT_CALL*)(int major, int minor, int build, int revision);
  using OfflineFn = void(YQSTAT_CALL*)();
  using MutilActionFn = void(YQSTAT_CALL*)(const int* actionIds, int count, unsigned char flag);
  using CloseFn = void(YQSTAT_CALL*)(int reason);
  using UnusedFn = FARPROC;

  InitFn stat_init = nullptr;
  UnusedFn stat_proxy = nullptr;
  DispatchAddrFn stat_dispatch_addr = nullptr;
  UnusedFn stat_online_addr = nullptr;
  UnusedFn stat_action_addr = nullptr;
  UnusedFn stat_install_addr = nullptr;
  UnusedFn stat_loginout_addr = nullptr;
  UnionIdFn stat_unionid = nullptr;
  AppIdFn stat_appid = nullptr;
  UnusedFn stat_level = nullptr;
  UnusedFn stat_version = nullptr;
  VersionExFn stat_version_ex = nullptr;
  UnusedFn stat_online = nullptr;
  OfflineFn stat_offline = nullptr;
  UnusedFn stat_action = nullptr;
  MutilActionFn stat_mutilaction = nullptr;
  UnusedFn stat_install = nullptr;
  CloseFn stat_close = nullptr;
  UnusedFn stat_app_install = nullptr;
  UnusedFn stat_http_post = nullptr;
  // Loaded by Init, freed only by Unload: never from a destructor at exit, where unloading a
  // library under the loader lock is unsafe.
  HMODULE module = nullptr;  // owned

  // Resolves every export by name when a module is loaded; logs the names that are missing.
  void Load();
  // Frees the library and clears every entry.
  void Unload();
};

// The SHA-256 digests (64 lower-case hex digits each) of the statistics libraries this program
// loads. The build's list (the CMake cache variable VARNHOLT_STAT_LIBRARY_SHA256) unless replaced;
// empty by default, and then no library is ever loaded.
std::vector<std::string> AcceptedStatLibraryDigests();
// Replaces the list for this process (tests accept their stand-in library). Call before Init.
void SetAcceptedStatLibraryDigests(std::vector<std::string> digests);
// The digests of a list as the build writes it ("hex,hex" or "hex;hex"), lower-cased; entries that
// are not 64 hex digits are dropped.
std::vector<std::string> ParseDigestList(const std::string& text);

// The folder of the program's own file with a trailing backslash, or "" when the path does not fit
// in MAX_PATH characters (a truncated path would name some other folder).
std::wstring GetProgramFolder();

// The fixed file-version record of a loaded module's file (null: the program itself).
bool GetModuleFileVersion(HMODULE module, VS_FIXEDFILEINFO* info);

class KZStatModule : public ThreadPoolImpl,
                     public std::enable_shared_from_this<KZStatModule>,
                     public CSingleT<KZStatModule> {
 public:
  static constexpr const wchar_t* kLibraryName = L"yqstat.dll";
  // Where the start-up tells the library to send its reports.
  static constexpr const wchar_t* kDispatchHost = L"stat.varnholt.com";
  static constexpr int kDispatchPort = 8700;
  static constexpr int kCloseReason = 200;

  // The production module: the library is GetProgramFolder() + kLibraryName.
  KZStatModule();
  // Tests point the module at a stand-in library; `libraryPath` must be a full path.
  explicit KZStatModule(std::wstring libraryPath);
  ~KZStatModule() override;

  // Loads the library when the build accepts its file, makes its start-up calls (application id,
  // union id, version, dispatch address, then stat_init), then starts the worker. `version` is
  // "major.minor.build.revision" or empty for the program's own file version. `unused` is accepted
  // for callers and ignored.
  // Returns stat_init's answer; false when the library is missing or not accepted, or stat_init is
  // missing.
  bool Init(int appId, int unionId, const std::wstring& version, std::wstring dispatchHost,
            std::wstring unused);
  // Queues one report of `actionId` through stat_mutilaction; always true.
  bool ReportAction(int actionId, bool flag);
  // The end of the module's working life, in the order the library expects: stop the worker (queued
  // reports are dropped, a running one completes), stat_offline, stat_close(200), unload.
  void Shutdown();

  // When a file exists at this path, each report also appends "<id>,\n" to it (a local trail of
  // the reported actions). Empty (off) unless set; set it before reports are queued.
  void SetActionLogPath(std::wstring path) { actionLogPath_ = std::move(path); }

 private:
  // Loads the library and makes the start-up calls; stat_init's answer.
  bool StartLibrary(const std::wstring& version);
  // Checks the library file and loads it while its check still holds; logs one line and answers
  // null when it is missing or not accepted.
  HMODULE LoadAcceptedLibrary() const;
  void ReportOnWorker(int actionId, bool flag);

  StatDllApi api_;
  int appId_ = 0;
  int unionId_ = 0;
  std::wstring dispatchHost_;
  std::wstring actionLogPath_;
  const std::wstring libraryPath_;
};
