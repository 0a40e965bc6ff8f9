// A stand-in for the maker's statistics library "yqstat.dll", built by the tests in three variants:
//   YQSTAT_STUB_FULL        all twenty exports; stat_init answers 1
//   YQSTAT_STUB_PARTIAL     only stat_init (answers 0), stat_appid and stat_close
//   YQSTAT_STUB_WRONG_NAMES exports whose names are near misses, none of them the real ones
// Every call is appended as one line to the file named by the environment variable
// YQSTAT_STUB_LOG of the calling process ("<export> <arguments> tid=<thread id>"), so a test can
// check which calls were made, with which arguments, in which order and on which thread. Whenever a
// process loads it, it leaves "<its own path>.loaded" beside itself (from DllMain, before any
// export could be called), so a test sees that the loader ran its code at all.
#include <windows.h>
#include <objbase.h>

#include <cstdarg>
#include <cstdio>
#include <type_traits>

#include "../load_marker.h"
#include "kzstatmodule.h"

#define STUB_EXPORT extern "C" __declspec(dllexport)

namespace {
SRWLOCK g_lock = SRWLOCK_INIT;

void Record(const char* format, ...) {
  wchar_t path[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"YQSTAT_STUB_LOG", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line - 32, format, args);
  va_end(args);
  if (n < 0) return;
  AcquireSRWLockExclusive(&g_lock);
  FILE* file = _wfopen(path, L"ab");
  if (file) {
    fprintf(file, "%s tid=%lu\n", line, GetCurrentThreadId());
    fclose(file);
  }
  ReleaseSRWLockExclusive(&g_lock);
}

// 1 when the calling thread already has a single-threaded COM apartment.
[[maybe_unused]] int CallerHasSta() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(hr)) CoUninitialize();
  return hr == S_FALSE ? 1 : 0;
}
}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) LeaveLoadMarker(instance);
  return TRUE;
}

#if defined(YQSTAT_STUB_FULL) || defined(YQSTAT_STUB_PARTIAL)
STUB_EXPORT unsigned char YQSTAT_CALL stat_init() {
  Record("stat_init");
#ifdef YQSTAT_STUB_FULL
  return 1;
#else
  return 0;
#endif
}
// YQSTAT_STUB_SLOW_APPID=<ms> makes this first start-up call slow, widening any window in which a
// report could reach the library before stat_init.
STUB_EXPORT void YQSTAT_CALL stat_appid(unsigned char appId) {
  Record("stat_appid %u", appId);
  wchar_t delay[16];
  DWORD length = GetEnvironmentVariableW(L"YQSTAT_STUB_SLOW_APPID", delay, 16);
  if (length > 0 && length < 16) Sleep(_wtoi(delay));
}
STUB_EXPORT void YQSTAT_CALL stat_close(int reason) { Record("stat_close %d", reason); }
static_assert(std::is_same<decltype(&stat_init), StatDllApi::InitFn>::value, "stat_init type");
static_assert(std::is_same<decltype(&stat_appid), StatDllApi::AppIdFn>::value, "stat_appid type");
static_assert(std::is_same<decltype(&stat_close), StatDllApi::CloseFn>::value, "stat_close type");
#endif

#ifdef YQSTAT_STUB_FULL
STUB_EXPORT void YQSTAT_CALL stat_dispatch_addr(const char* host, int port) {
  Record("stat_dispatch_addr %s %d", host ? host : "(null)", port);
}
STUB_EXPORT void YQSTAT_CALL stat_unionid(unsigned short unionId) { Record("stat_unionid %u", unionId); }
STUB_EXPORT void YQSTAT_CALL stat_version_ex(int major, int minor, int build, int revision) {
  Record("stat_version_ex %d %d %d %d", major, minor, build, revision);
}
STUB_EXPORT void YQSTAT_CALL stat_offline() { Record("stat_offline"); }
STUB_EXPORT void YQSTAT_CALL stat_mutilaction(const int* actionIds, int count, unsigned char flag) {
  char ids[256] = "";
  int used = 0;
  for (int i = 0; i < count && i < 16 && used < 200; ++i) {
    used += snprintf(ids + used, sizeof ids - used, i ? ",%d" : "%d", actionIds[i]);
  }
  Record("stat_mutilaction ids=%s count=%d flag=%u sta=%d", ids, count, flag, CallerHasSta());
}
static_assert(std::is_same<decltype(&stat_dispatch_addr), StatDllApi::DispatchAddrFn>::value, "");
static_assert(std::is_same<decltype(&stat_unionid), StatDllApi::UnionIdFn>::value, "");
static_assert(std::is_same<decltype(&stat_version_ex), StatDllApi::VersionExFn>::value, "");
static_assert(std::is_same<decltype(&stat_offline), StatDllApi::OfflineFn>::value, "");
static_assert(std::is_same<decltype(&stat_mutilaction), StatDllApi::MutilActionFn>::value, "");

// Exports the program resolves but must never call.
#define NEVER_CALLED(name) \
  STUB_EXPORT void YQSTAT_CALL name() { Record(#name " (must not be called)"); }
NEVER_CALLED(stat_proxy)
NEVER_CALLED(stat_online_addr)
NEVER_CALLED(stat_action_addr)
NEVER_CALLED(stat_install_addr)
NEVER_CALLED(stat_loginout_addr)
NEVER_CALLED(stat_level)
NEVER_CALLED(stat_version)
NEVER_CALLED(stat_online)
NEVER_CALLED(stat_action)
NEVER_CALLED(stat_install)
NEVER_CALLED(stat_app_install)
NEVER_CALLED(stat_http_post)
#endif

#ifdef YQSTAT_STUB_WRONG_NAMES
#define WRONG(name) \
  STUB_EXPORT unsigned char YQSTAT_CALL name() { Record(#name " (wrong name was called)"); return 1; }
WRONG(stat_Init)
WRONG(statinit)
WRONG(stat_init_ex)
WRONG(stat_mutilaction2)
WRONG(stat_multiaction)
WRONG(stat_closed)
WRONG(Stat_Offline)
#endif
