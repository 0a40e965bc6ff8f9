// One move-only owner for every kind of Win32 handle, chosen by a traits type that says what the
// empty value is and how the handle is released. Wrap a raw handle on the line right after its
// validity check; get() lends it, release() gives it up, reset() frees it, put() hands out the
// address for APIs that return a handle through a pointer (freeing the old one first).
#pragma once

#include <windows.h>

#include <utility>

template <typename Traits>
class UniqueHandle {
 public:
  using pointer = typename Traits::pointer;

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(pointer h) noexcept : h_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  pointer get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != Traits::Empty(); }
  pointer release() noexcept { return std::exchange(h_, Traits::Empty()); }
  void reset(pointer h = Traits::Empty()) noexcept {
    pointer old = std::exchange(h_, h);
    if (old != Traits::Empty()) Traits::Close(old);
  }
  pointer* put() noexcept {
    reset();
    return &h_;
  }

 private:
  pointer h_ = Traits::Empty();
};

namespace handle_traits {
// Kernel handles whose failure value is NULL (processes, threads, events, mutexes, tokens...).
struct Kernel {
  using pointer = HANDLE;
  static pointer Empty() { return nullptr; }
  static void Close(pointer h) { ::CloseHandle(h); }
};
// Kernel handles whose failure value is INVALID_HANDLE_VALUE (CreateFile, toolhelp snapshots).
struct File {
  using pointer = HANDLE;
  static pointer Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(pointer h) { ::CloseHandle(h); }
};
struct Find {
  using pointer = HANDLE;
  static pointer Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(pointer h) { ::FindClose(h); }
};
struct RegKey {
  using pointer = HKEY;
  static pointer Empty() { return nullptr; }
  static void Close(pointer h) { ::RegCloseKey(h); }
};
struct Module {
  using pointer = HMODULE;
  static pointer Empty() { return nullptr; }
  static void Close(pointer h) { ::FreeLibrary(h); }
};
template <typename T>
struct GdiObject {
  using pointer = T;
  static pointer Empty() { return nullptr; }
  static void Close(pointer h) { ::DeleteObject(h); }
};
// DCs from CreateCompatibleDC / CreateDC (DeleteDC), as opposed to GetDC (ReleaseDC, which needs the
// window: see WindowDC below).
struct MemoryDC {
  using pointer = HDC;
  static pointer Empty() { return nullptr; }
  static void Close(pointer h) { ::DeleteDC(h); }
};
struct Icon {
  using pointer = HICON;
  static pointer Empty() { return nullptr; }
  static void Close(pointer h) { ::DestroyIcon(h); }
};
struct ServiceHandle {
  using pointer = SC_HANDLE;
  static pointer Empty() { return nullptr; }
  static void Close(pointer h) { ::CloseServiceHandle(h); }
};
// Memory the system allocated for the caller with LocalAlloc (a security descriptor parsed from
// its text, a formatted message).
struct LocalMemory {
  using pointer = HLOCAL;
  static pointer Empty() { return nullptr; }
  static void Close(pointer h) { ::LocalFree(h); }
};
}  // namespace handle_traits

using UniqueKernelHandle = UniqueHandle<handle_traits::Kernel>;
using UniqueFileHandle = UniqueHandle<handle_traits::File>;
using UniqueFindHandle = UniqueHandle<handle_traits::Find>;
using UniqueRegKey = UniqueHandle<handle_traits::RegKey>;
using UniqueModule = UniqueHandle<handle_traits::Module>;
using UniqueBitmap = UniqueHandle<handle_traits::GdiObject<HBITMAP>>;
using UniqueBrush = UniqueHandle<handle_traits::GdiObject<HBRUSH>>;
using UniquePen = UniqueHandle<handle_traits::GdiObject<HPEN>>;
using UniqueFont = UniqueHandle<handle_traits::GdiObject<HFONT>>;
using UniqueRegion = UniqueHandle<handle_traits::GdiObject<HRGN>>;
using UniqueMemoryDC = UniqueHandle<handle_traits::MemoryDC>;
using UniqueIcon = UniqueHandle<handle_traits::Icon>;
using UniqueServiceHandle = UniqueHandle<handle_traits::ServiceHandle>;
using UniqueLocalMemory = UniqueHandle<handle_traits::LocalMemory>;

// A DC from GetDC/GetWindowDC, released to its window.
class WindowDC {
 public:
  explicit WindowDC(HWND hwnd) : hwnd_(hwnd), dc_(::GetDC(hwnd)) {}
  ~WindowDC() {
    if (dc_) ::ReleaseDC(hwnd_, dc_);
  }
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;
  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HWND hwnd_;
  HDC dc_;
};

// Selects a GDI object into a DC for the guard's lifetime and restores the previous one.
class SelectObjectGuard {
 public:
  SelectObjectGuard(HDC dc, HGDIOBJ obj) : dc_(dc), old_(::SelectObject(dc, obj)) {}
  ~SelectObjectGuard() {
    if (old_ && old_ != HGDI_ERROR) ::SelectObject(dc_, old_);
  }
  SelectObjectGuard(const SelectObjectGuard&) = delete;
  SelectObjectGuard& operator=(const SelectObjectGuard&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// SaveDC / RestoreDC around temporary DC state (clip regions, modes).
class SaveDCGuard {
 public:
  explicit SaveDCGuard(HDC dc) : dc_(dc), saved_(::SaveDC(dc)) {}
  ~SaveDCGuard() {
    if (saved_) ::RestoreDC(dc_, saved_);
  }
  SaveDCGuard(const SaveDCGuard&) = delete;
  SaveDCGuard& operator=(const SaveDCGuard&) = delete;

 private:
  HDC dc_;
  int saved_;
};
