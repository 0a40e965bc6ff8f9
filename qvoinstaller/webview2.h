// The WebView2 runtime prerequisite. EnsureWebView2Runtime reads the runtime's registration ("pv"
// under the EdgeUpdate client key, HKLM 32-bit view first, then HKCU), and when the runtime is
// missing or older than the target version runs the bootstrapper that the program carries as RCDATA
// 251, silently, checking the registration after each run.
//
// The bootstrapper is written into a folder of its own in %TEMP%,
// "VarnholtWebView2_<pid>_<attempt>[-<n>]\QuennickWebView2Setup_<pid>_<attempt>.exe": the folder is
// made new (a name taken by anything, a link included, is left alone and the next <n> tried) and
// held, the file made new in it, started only while its name leads to that file itself with the
// carried bytes, and deleted through a handle on itself, its folder with it. No state survives a
// call except what could not be deleted (a bootstrapper still running): it stays in %TEMP%, never
// marked for deletion at restart, and a later call removes it (RemoveEarlierBootstrapperFolders).
// Any one thread may call; the installer runs one call at a time. The
// seams below are process-wide and meant to be set by tests before any call.
#pragma once

#include <windows.h>

#include <string>

// The error RunWebView2Bootstrapper leaves when the file is not the carried bootstrapper (winerror.h
// of the Windows SDK; mingw-w64's headers lack it).
#ifndef ERROR_INVALID_IMAGE_HASH
#define ERROR_INVALID_IMAGE_HASH 577L
#endif

constexpr wchar_t kWebView2TargetVersion[] = L"122.0.2365.46";
constexpr wchar_t kWebView2ClientKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr UINT kWebView2BootstrapperResourceId = 251;

// Results of EnsureWebView2Runtime and InstallWebView2RuntimeOnce.
enum WebView2Result : int {
  kWebView2Present = 0,        // at or above the target; nothing done
  kWebView2Installed = 1,      // installed or upgraded, or reached the target meanwhile
  kWebView2ExtractFailed = 2,  // installing: the bootstrapper could not be written
  kWebView2LaunchFailed = 3,   // installing: starting or waiting for the bootstrapper failed
  kWebView2NotRegistered = 4,  // installing: the bootstrapper ran, no valid registration
  kWebView2UpgradeFailed = 5,  // upgrading: still below the target after the last attempt
};

// Called with (context, stage): stage 0 at the start, 1 when an installation or upgrade is needed.
using WebView2ProgressCallback = void (*)(void* context, int stage);

// Side effects that tests redirect. Production values: the real registry roots, Sleep, a 20-minute
// bound on the bootstrapper's run, and the program's own module as the resource source.
struct WebView2Seams {
  HKEY machineRoot;  // stands for HKEY_LOCAL_MACHINE
  HKEY userRoot;     // stands for HKEY_CURRENT_USER
  void (*sleep)(DWORD milliseconds);
  DWORD bootstrapperWaitMs;
  HMODULE resourceModule;  // null: the program's own module
};
WebView2Seams DefaultWebView2Seams();
// Replaces the seams and returns the previous ones.
WebView2Seams SetWebView2Seams(const WebView2Seams& seams);

// Four dot-separated runs of decimal digits, each fitting in 32 bits, not all zero.
bool ParseVersion4(const std::wstring& text, unsigned long parts[4]);
// True when `version` is below the target, or does not parse.
bool IsVersionBelowTarget(const std::wstring& version);

// One root (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, mapped through the seams) with the given view
// flag (KEY_WOW64_32KEY or 0). True with the trimmed version when the registration is valid.
bool QueryWebView2Version(HKEY root, REGSAM viewFlags, std::wstring* version);
// True when either root holds a valid registration; the HKLM one is preferred.
bool IsWebView2RuntimeInstalled(std::wstring* version);

int EnsureWebView2Runtime(DWORD* detailCode, WebView2ProgressCallback callback, void* context);
int InstallWebView2RuntimeOnce(bool upgrading, int attempt, DWORD* detailCode);

// Each leaves the Win32 error as the thread's last error on failure; a name that no longer leads to
// the file made there gives kzbase::kNotTheFileItself.
bool ExtractWebView2Bootstrapper(std::wstring* path, int attempt);
bool RunWebView2Bootstrapper(const std::wstring& path, DWORD* exitCode);
// Deletes the bootstrapper `path` as itself through the handle of the private folder this run
// made for it, then that folder when empty (another path through its folder as it stands).
void DeleteWebView2Bootstrapper(const std::wstring& path);

// Removes the bootstrapper folders that earlier runs left in %TEMP% (EnsureWebView2Runtime calls
// it first): each "VarnholtWebView2_<pid>_<attempt>[-<n>]" folder whose run has ended (no process
// of that id, or one started after the folder was made, as the held temporary folder lists it),
// opened through that folder's handle and held, its bootstrapper deleted as itself through it
// (kzbase::HeldFolder::Delete), then the folder through the same handle. A link or
// junction at such a name, a file of such a name, a folder that holds anything else and what a link
// leads to are left as they are, and the log says why. Returns how many folders went.
int RemoveEarlierBootstrapperFolders();
