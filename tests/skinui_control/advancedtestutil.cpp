/*
 * Provides shared helpers for the advanced control tests: one-time registration, per-process
 * temporary paths, fixture paths beside the executable, whole-file reads and writes, 24-bit BMP
 * writing, and pixel reads from an off-screen render. Window ties these together. Its constructor
 * registers before the host window is built, shows the window, builds the XML tree, attaches the
 * notifier and sizes the root. Pixel and Capture render the manager into a bitmap and report
 * colours as 0xRRGGBB, the same form WriteBmp takes.
 */
#include "advancedtestutil.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "advancedcontrols.h"
#include "basiccontrols.h"
#include "layouttestutil.h"
#include "renderkit.h"
#include "uniquehandle.h"

namespace advtest {

void EnsureRegistered() {
  // The static local runs these registrations once per process, in this order.
  static const bool done = [] {
    SkinUI::RegisterRenderEngine();
    layouttest::EnsureRegistered();
    SkinUI::RegisterBasicControls();
    SkinUI::RegisterAdvancedControls();
    return true;
  }();
  (void)done;
}

// For process 1234 and "a.bmp" the result is the temp folder followed by "adv1234_a.bmp".
std::wstring TempPath(const std::wstring& name) {
  wchar_t dir[MAX_PATH];
  ::GetTempPathW(MAX_PATH, dir);
  // Test cases run as parallel processes: each keeps its own files.
  return std::wstring(dir) + L"adv" + std::to_wstring(::GetCurrentProcessId()) + L"_" + name;
}

std::wstring FixturePath(const std::wstring& name) {
  wchar_t module[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring path(module, n);
  // Either slash counts as the separator. Fixtures live in an advanced_fixtures subfolder next to
  // the executable.
  const size_t slash = path.find_last_of(L"\\/");
  return path.substr(0, slash + 1) + L"advanced_fixtures\\" + name;
}

bool FileExists(const std::wstring& path) {
  // Any attributes count, so a folder path also returns true.
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<BYTE> ReadFileBytes(const std::wstring& path) {
  std::vector<BYTE> bytes;
  FILE* in = _wfopen(path.c_str(), L"rb");
  // A file that cannot be opened gives an empty vector, the same result as an empty file.
  if (in == nullptr) return bytes;
  BYTE buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(in);
  return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes) {
  FILE* out = _wfopen(path.c_str(), L"wb");
  if (out == nullptr) return false;
  // Success means fwrite reported every byte written; an empty vector counts as success.
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  fclose(out);
  return ok;
}

std::wstring WriteSolidBmp(const std::wstring& name, int width, int height, DWORD rgb) {
  // Every pixel gets the same 0xRRGGBB colour.
  return WriteBmp(name, width, height, [rgb](int, int) { return rgb; });
}

std::wstring WriteBmp(const std::wstring& name, int width, int height,
                      const std::function<DWORD(int, int)>& colourAt) {
  // Each BMP row is padded to a multiple of 4 bytes. Width 5 gives 15 bytes, which rounds up to
  // 16.
  const int stride = (width * 3 + 3) & ~3;
  std::vector<BYTE> pixels(static_cast<size_t>(stride) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // A positive biHeight makes the file bottom-up, so image row y is stored at row height - 1 -
      // y. Each pixel is stored as blue, green, red.
      BYTE* p = &pixels[static_cast<size_t>(height - 1 - y) * stride + x * 3];
      const DWORD rgb = colourAt(x, y);
      // The low byte of 0xRRGGBB is blue, so it goes first.
      p[0] = rgb & 0xFF;
      p[1] = (rgb >> 8) & 0xFF;
      p[2] = (rgb >> 16) & 0xFF;
    }
  }
  BITMAPINFOHEADER info{};
  info.biSize = sizeof(info);
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  BITMAPFILEHEADER file{};
  // This is the standard BMP file signature.
  file.bfType = 0x4D42;
  // Pixel data starts right after the two headers: 14 + 40 = 54 bytes in.
  file.bfOffBits = sizeof(file) + sizeof(info);
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  std::vector<BYTE> bytes(reinterpret_cast<BYTE*>(&file), reinterpret_cast<BYTE*>(&file) + sizeof(file));
  bytes.insert(bytes.end(), reinterpret_cast<BYTE*>(&info), reinterpret_cast<BYTE*>(&info) + sizeof(info));
  bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  const std::wstring path = TempPath(name);
  WriteFileBytes(path, bytes);
  return path;
}

// Renders the manager's content for rc into a fresh bitmap, selects it into a memory DC, and reads
// one pixel after shifting window coordinates by rc's origin. A failed render returns 0xDEADBEEF,
// whose top byte is nonzero, so it never equals a 0xRRGGBB colour.
DWORD PaintedPixel(SkinUI::CPaintManagerUI& manager, const RECT& rc, int x, int y) {
  UniqueBitmap bitmap(SkinUI::CRenderKit::RenderToBitmap(&manager, rc, nullptr, 0));
  if (!bitmap) return 0xDEADBEEF;
  UniqueMemoryDC dc(::CreateCompatibleDC(nullptr));
  SelectObjectGuard select(dc.get(), bitmap.get());
  const COLORREF p = ::GetPixel(dc.get(), x - rc.left, y - rc.top);
  // GetPixel gives 0x00BBGGRR. Repacking it as 0xRRGGBB lets results compare directly with the
  // colours passed to WriteBmp.
  return static_cast<DWORD>(GetRValue(p)) << 16 | GetGValue(p) << 8 | GetBValue(p);
}

// The comma expression makes EnsureRegistered run before host_ is built from manager_.
Window::Window(int width, int height, const std::wstring& xml, bool activate)
    : host_((EnsureRegistered(), manager_), width, height, false), width_(width), height_(height) {
  ::ShowWindow(host_.hwnd(), activate ? SW_SHOW : SW_SHOWNOACTIVATE);
  if (activate) ::SetForegroundWindow(host_.hwnd());
  // The notifier is added after the tree is built, so notifications sent while building are not
  // recorded.
  root_ = layouttest::BuildAndAttach(manager_, xml);
  manager_.AddNotifier(&notifier);
  // A failed build leaves root_ null and skips sizing. Otherwise the root fills the whole client
  // area.
  if (root_ != nullptr) root_->SetPos(RECT{0, 0, width, height});
  uitest::PumpMessages(30);
}

// The notifier is detached in the destructor body, which runs before the members are destroyed.
Window::~Window() { manager_.RemoveNotifier(&notifier); }

DWORD Window::Pixel(int x, int y) {
  return PaintedPixel(manager_, RECT{0, 0, width_, height_}, x, y);
}

std::vector<DWORD> Window::Capture() {
  std::vector<DWORD> pixels;
  UniqueBitmap bitmap(
      SkinUI::CRenderKit::RenderToBitmap(&manager_, RECT{0, 0, width_, height_}, nullptr, 0));
  if (!bitmap) return pixels;
  UniqueMemoryDC dc(::CreateCompatibleDC(nullptr));
  SelectObjectGuard select(dc.get(), bitmap.get());
  // Pixels are stored row by row, so pixel (x, y) is at index y * width_ + x.
  pixels.reserve(static_cast<size_t>(width_) * height_);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const COLORREF p = ::GetPixel(dc.get(), x, y);
      pixels.push_back(static_cast<DWORD>(GetRValue(p)) << 16 | GetGValue(p) << 8 | GetBValue(p));
    }
  }
  return pixels;
}

// The message is sent synchronously, with client coordinates packed into lParam and key flags into
// wParam.
void Window::Mouse(UINT message, int x, int y, WPARAM keys) {
  ::SendMessageW(hwnd(), message, keys, MAKELPARAM(x, y));
}

// WM_MOUSEWHEEL carries screen coordinates, unlike the other mouse messages, so the point is
// converted first. Up sends +WHEEL_DELTA (120) and down sends -120.
void Window::Wheel(int x, int y, bool up) {
  POINT pt{x, y};
  ::ClientToScreen(hwnd(), &pt);
  ::SendMessageW(hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, up ? WHEEL_DELTA : -WHEEL_DELTA),
                 MAKELPARAM(pt.x, pt.y));
}

}  // namespace advtest
