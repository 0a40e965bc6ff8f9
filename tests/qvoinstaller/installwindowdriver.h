// Drives the real VarnholtSetup.exe's install window from another process, as a person would:
// mouse messages posted to the window, pixels read from the screen, message boxes found and
// answered, screenshots of the window written as BMP files. Shared by the window tests and the
// window demo that scripts/run.sh runs on a display without a person.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../eventwait.h"
#include "../processstart.h"

namespace installdriver {

// Client points of the shipped layout at 96 DPI (the test display's DPI).
constexpr POINT kLicenceBox{57, 263};
constexpr POINT kInstallButton{300, 361};
constexpr POINT kInstallButtonFill{70, 350};  // left of the button's text
constexpr POINT kCloseButton{578, 24};        // the centre of the close icon
constexpr POINT kProgressTrackEnd{540, 270};
constexpr POINT kProgressTrackStart{50, 270};
// Left of the start button's text. The install page's wide button covers this point too: only
// together with kInstallButtonFill no longer accent does it tell the completion page.
constexpr POINT kStartButtonFill{190, 350};
constexpr POINT kStartButton{300, 361};
constexpr POINT kNeutral{300, 30};
constexpr POINT kPathField{240, 207};         // the install folder's text field (install page)

constexpr COLORREF kAccent = RGB(0x1F, 0xC8, 0x80);
constexpr COLORREF kAccentDisabled = RGB(0xB5, 0xE9, 0xD2);
constexpr COLORREF kTrack = RGB(0xE9, 0xED, 0xF2);
constexpr COLORREF kWhite = RGB(0xFF, 0xFF, 0xFF);

// The bound of a whole installation, from the install click to the completion page.
constexpr DWORD kInstallsWithin = 240000;



inline bool ColourNear(COLORREF a, COLORREF b, int tolerance = 12) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance &&
         std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
         std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

inline std::string Hex(COLORREF c) {
  char text[16];
  snprintf(text, sizeof text, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
  return text;
}

// The visible top-level window of a class in (samePid) or outside (!samePid) a process.
struct TopWindowQuery {
  DWORD pid;
  const wchar_t* className;
  bool samePid;
  HWND found;
};

inline BOOL CALLBACK FindTopWindow(HWND hwnd, LPARAM param) {
  auto* query = reinterpret_cast<TopWindowQuery*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if ((pid == query->pid) != query->samePid || !IsWindowVisible(hwnd)) return TRUE;
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  if (lstrcmpW(name, query->className) != 0) return TRUE;
  query->found = hwnd;
  return FALSE;
}

inline BOOL CALLBACK CollectStaticText(HWND hwnd, LPARAM param) {
  wchar_t name[32] = {};
  GetClassNameW(hwnd, name, 32);
  if (lstrcmpiW(name, L"Static") == 0) {
    wchar_t text[512] = {};
    GetWindowTextW(hwnd, text, 512);
    *reinterpret_cast<std::wstring*>(param) += text;
  }
  return TRUE;
}

// Writes the window's area of the screen to `dir`/`name`.bmp (24-bit BMP).
inline void SaveWindowShot(HWND window, const std::filesystem::path& dir, const std::string& name) {
  RECT rc{};
  GetWindowRect(window, &rc);
  const int width = rc.right - rc.left, height = rc.bottom - rc.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rc.left, rc.top, SRCCOPY);
  GdiFlush();
  const DWORD stride = ((width * 3 + 3) / 4) * 4;
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + stride * height;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::ofstream out(dir / (name + ".bmp"), std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  out.write(static_cast<const char*>(bits), stride * height);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

// The ids of the processes `parent` started that still run.
// When a process began, or 0 when it cannot be asked.
inline ULONGLONG ProcessStartOf(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return 0;
  FILETIME created = {}, exited = {}, kernel = {}, user = {};
  const BOOL known = GetProcessTimes(process, &created, &exited, &kernel, &user);
  CloseHandle(process);
  return known ? (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime : 0;
}

// The processes `parent` started: those naming it as their parent that began after it. Wine soon
// gives a free process id again, so an older process (services.exe, started by a program long
// gone) may name as its parent the id a newer program has now; ending it would end the desktop's
// session under the next cases.
inline std::vector<DWORD> ChildProcesses(DWORD parent) {
  std::vector<DWORD> children;
  const ULONGLONG parentStart = ProcessStartOf(parent);
  if (parentStart == 0) return children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry = {sizeof entry};
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != parent || entry.th32ProcessID == parent) continue;
    if (ProcessStartOf(entry.th32ProcessID) >= parentStart) children.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return children;
}

// The processes `parent` started, waited for until there is one (none after `ms`).
inline std::vector<DWORD> ChildProcessesOnceThere(DWORD parent, DWORD ms = kEventBoundMs) {
  std::vector<DWORD> children;
  WaitUntil([&] { return !(children = ChildProcesses(parent)).empty(); }, ms, 10);
  return children;
}

// The colours of two client points of `window` as one copy of the screen holds them. Read one
// after the other, the two can come from two different pages: the first from the page that
// showed, the second from the one that replaced it in between.
inline std::pair<COLORREF, COLORREF> PixelsTogether(HWND window, POINT first, POINT second) {
  POINT a = first, b = second;
  ClientToScreen(window, &a);
  ClientToScreen(window, &b);
  const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  const int width = std::abs(a.x - b.x) + 1, height = std::abs(a.y - b.y) + 1;
  std::pair<COLORREF, COLORREF> colours{CLR_INVALID, CLR_INVALID};
  HDC screen = GetDC(nullptr);
  HDC copy = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  if (copy != nullptr && bitmap != nullptr) {
    HGDIOBJ old = SelectObject(copy, bitmap);
    if (BitBlt(copy, 0, 0, width, height, screen, left, top, SRCCOPY)) {
      colours.first = GetPixel(copy, a.x - left, a.y - top);
      colours.second = GetPixel(copy, b.x - left, b.y - top);
    }
    SelectObject(copy, old);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (copy != nullptr) DeleteDC(copy);
  ReleaseDC(nullptr, screen);
  return colours;
}

// One run of the real installer, with the helpers that drive and watch it from this process.
class InstallerRun {
 public:
  // A run cut short ends with what it started (the uninstaller's copy of itself, still asking),
  // which would otherwise stand in the way of the next case.
  ~InstallerRun() {
    if (process_ != nullptr) {
      for (DWORD child : ChildProcesses(pid_)) {
        if (HANDLE running = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child)) {
          TerminateProcess(running, 99);
          WaitForSingleObject(running, kEventBoundMs);
          CloseHandle(running);
        }
      }
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
      CloseHandle(process_);
    }
  }

  // `exe` is a Windows path of the installer. `beforeResume`, when given, runs with the new
  // process's id while the process is still suspended.
  bool Start(const std::wstring& exe, const std::wstring& arguments,
             const std::function<void(DWORD pid)>& beforeResume = {}) {
    PROCESS_INFORMATION pi = {};
    if (!StartTestProcess(L"\"" + exe + L"\" " + arguments, CREATE_SUSPENDED, &pi)) return false;
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    if (beforeResume) beforeResume(pid_);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    return true;
  }

  // Runs this thread's messages (the listener's) for `ms`, or until the installer ends.
  void Pump(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      const ULONGLONG now = GetTickCount64();
      if (now >= end) return;
      if (MsgWaitForMultipleObjects(1, &process_, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT) ==
          WAIT_OBJECT_0)
        return;
    }
  }

  HWND FindOwn(const wchar_t* className) {
    TopWindowQuery query{pid_, className, true, nullptr};
    EnumWindows(&FindTopWindow, reinterpret_cast<LPARAM>(&query));
    return query.found;
  }

  HWND WaitForOwn(const wchar_t* className, DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (GetTickCount64() < end && !Exited()) {
      if (HWND found = FindOwn(className)) return found;
      Pump(50);
    }
    return FindOwn(className);
  }

  // A visible top-level window of the class owned by this process or by a process it started, up
  // to `timeoutMs`. The uninstaller's boxes come from the copy of itself that it starts, which may
  // still be asking after this process has ended.
  HWND WaitForOwnOrChild(const wchar_t* className, DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
      std::vector<DWORD> family = ChildProcesses(pid_);
      family.push_back(pid_);
      for (DWORD pid : family) {
        TopWindowQuery query{pid, className, true, nullptr};
        EnumWindows(&FindTopWindow, reinterpret_cast<LPARAM>(&query));
        if (query.found) return query.found;
      }
      if (GetTickCount64() >= end) return nullptr;
      // Pump returns at once when this process has ended; the wait for a window goes on.
      if (Exited()) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      } else {
        Pump(50);
      }
    }
  }

  HWND WaitForWindow(DWORD timeoutMs = kEventBoundMs) {
    window_ = WaitForOwn(L"CDlgInstall", timeoutMs);
    return window_;
  }

  COLORREF Pixel(POINT client) {
    POINT screen = client;
    ClientToScreen(window_, &screen);
    HDC dc = GetDC(nullptr);
    const COLORREF colour = GetPixel(dc, screen.x, screen.y);
    ReleaseDC(nullptr, dc);
    return colour;
  }

  bool WaitForPixel(POINT client, COLORREF expected, DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
      if (ColourNear(Pixel(client), expected)) return true;
      if (GetTickCount64() >= end || Exited()) return false;
      Pump(50);
    }
  }

  std::pair<COLORREF, COLORREF> PixelsTogether(POINT first, POINT second) {
    return installdriver::PixelsTogether(window_, first, second);
  }

  // The completion page: its start button painted, the install page's button gone. Right after
  // the install click the install page still shows for a moment, and its button is accent at the
  // start button's point as well; both points are read from one copy of the screen, or the start
  // point read on the install page and the install point read on the progress page that followed
  // would pass for the completion page.
  bool WaitForCompletionPage(DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
      const auto [start, install] = PixelsTogether(kStartButtonFill, kInstallButtonFill);
      if (ColourNear(start, kAccent) && !ColourNear(install, kAccent)) return true;
      if (GetTickCount64() >= end || Exited()) return false;
      Pump(50);
    }
  }

  void MoveTo(POINT client) {
    PostMessageW(window_, WM_MOUSEMOVE, 0, MAKELPARAM(client.x, client.y));
    Pump(80);
  }

  void Click(POINT client) {
    const LPARAM at = MAKELPARAM(client.x, client.y);
    PostMessageW(window_, WM_MOUSEMOVE, 0, at);
    PostMessageW(window_, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(window_, WM_LBUTTONUP, 0, at);
    Pump(200);
  }

  // Replaces the text of the field at `client` as a person does: a click into it, End, Backspace
  // until it is empty, then the new text typed character by character.
  void ReplaceText(POINT client, const std::wstring& text) {
    Click(client);
    PostMessageW(window_, WM_KEYDOWN, VK_END, 0);
    PostMessageW(window_, WM_KEYUP, VK_END, 0xC0000001);
    for (int i = 0; i < 300; ++i) {
      PostMessageW(window_, WM_KEYDOWN, VK_BACK, 1);
      PostMessageW(window_, WM_KEYUP, VK_BACK, 0xC0000001);
    }
    for (wchar_t ch : text) PostMessageW(window_, WM_CHAR, ch, 1);
    Pump(500);
  }

  // The text of a message box and a click on one of its buttons, as a person would.
  static std::wstring BoxText(HWND box) {
    std::wstring text;
    EnumChildWindows(box, &CollectStaticText, reinterpret_cast<LPARAM>(&text));
    return text;
  }
  bool ClickBoxButton(HWND box, int id) {
    HWND button = GetDlgItem(box, id);
    if (button == nullptr) return false;
    PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    PostMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
    Pump(200);
    return true;
  }

  // Until `window` (a box this run showed) has gone, or the bound: true once it has.
  bool WaitGone(HWND window, DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (IsWindow(window) && IsWindowVisible(window) && GetTickCount64() < end) Pump(50);
    return !IsWindow(window) || !IsWindowVisible(window);
  }

  bool Exited() const { return process_ == nullptr || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }

  DWORD WaitExit(DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!Exited() && GetTickCount64() < end) Pump(100);
    DWORD code = ~0u;
    if (Exited()) GetExitCodeProcess(process_, &code);
    return code;
  }

  std::wstring Title() {
    wchar_t text[256] = {};
    GetWindowTextW(window_, text, 256);
    return text;
  }

  void Screenshot(const std::filesystem::path& dir, const std::string& name) {
    SaveWindowShot(window_, dir, name);
  }

  HWND window() const { return window_; }
  DWORD pid() const { return pid_; }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  HWND window_ = nullptr;
};

// A visible message box of some other process than the installer (the started product's).
inline HWND FindForeignBox(DWORD installerPid) {
  TopWindowQuery query{installerPid, L"#32770", false, nullptr};
  EnumWindows(&FindTopWindow, reinterpret_cast<LPARAM>(&query));
  return query.found;
}


// Stops every thread of process `pid` (`hold`) or lets them go on again: a process held at a
// moment a case chooses, which it would otherwise pass in milliseconds.
inline void HoldThreads(DWORD pid, bool hold) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 entry = {sizeof entry};
  for (BOOL ok = Thread32First(snapshot, &entry); ok; ok = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != pid) continue;
    if (HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
      if (hold)
        SuspendThread(thread);
      else
        ResumeThread(thread);
      CloseHandle(thread);
    }
  }
  CloseHandle(snapshot);
}

// Runs the quiet uninstall `uninstaller` and ends its working copy once `folder` has gone, in the
// copy's last steps: the launcher, held once the copy has begun (`copyBegun` says so), does not
// end, and the copy, told the outcome, waits for that end before it deletes the launcher's file
// and the folders above. True when the folder had gone; `launcherCode` gets the launcher's exit
// code once it is let go.
inline bool EndUninstallOnceTheFolderHasGone(const std::wstring& uninstaller,
                                             const std::filesystem::path& folder,
                                             const std::function<bool()>& copyBegun,
                                             DWORD& launcherCode) {
  launcherCode = ~0u;
  InstallerRun run;
  if (!run.Start(uninstaller, L"/S")) return false;
  const std::vector<DWORD> copies = ChildProcessesOnceThere(run.pid());
  if (copies.size() != 1) return false;
  HANDLE copy = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, copies[0]);
  if (copy == nullptr) return false;
  // Looked for often: the launcher is held before the copy, which has begun, tells it the outcome.
  WaitUntil(copyBegun, kEventBoundMs, 10);
  HoldThreads(run.pid(), true);
  std::error_code ec;
  WaitUntil([&] { return !std::filesystem::exists(folder, ec) || WaitForSingleObject(copy, 0) != WAIT_TIMEOUT; },
            kEventBoundMs, 10);
  const bool folderGone = !std::filesystem::exists(folder, ec);
  TerminateProcess(copy, 0);
  WaitForSingleObject(copy, kEventBoundMs);
  CloseHandle(copy);
  HoldThreads(run.pid(), false);
  launcherCode = run.WaitExit(kEventBoundMs);
  return folderGone;
}

}  // namespace installdriver
