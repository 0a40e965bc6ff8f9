/*
 * Draws a drop shadow for a window as a separate layered popup kept just behind its host in
 * z-order. Create makes the popup owned by the host and replaces the host's window procedure with
 * HostProc, recording the shadow and previous procedure in a map keyed by the host handle.
 * HostProc feeds each host message to OnHostMessage before chaining to the previous procedure.
 * Update builds premultiplied ARGB pixels, either by blurring the host's shape or by drawing a
 * skin image. It then pushes them with UpdateLayeredWindow. status_ bits track enabled, host shown
 * and shadow shown, and updatePending_ defers a redraw to the next WM_PAINT.
 */
#include "shadowui.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <map>

#include "gdidraw.h"
#include "paintmanager.h"
#include "uniquehandle.h"

namespace SkinUI {

namespace {

constexpr wchar_t kShadowClass[] = L"DuskyShadowWnd";

// Which shadow serves a host, and the procedure HostProc must chain to.
struct HookedHost {
  CShadowUI* shadow;
  WNDPROC previous;
};

// One entry per host handle; a second Create for the same host replaces the entry.
std::map<HWND, HookedHost>& Hosts() {
  static std::map<HWND, HookedHost> hosts;
  return hosts;
}

struct Span {
  int left = 0;
  int right = 0;  // one past the last column; empty when right <= left
  bool Empty() const { return right <= left; }
};

// UpdateLayeredWindow with per-pixel alpha needs colour scaled by alpha: colour 0xFF8000 at alpha
// 128 gives r 128, g 128*128/255 = 64, b 0, so 0x80804000.
DWORD Premultiplied(DWORD color, int alpha) {
  const DWORD r = ((color >> 16) & 0xFF) * alpha / 255;
  const DWORD g = ((color >> 8) & 0xFF) * alpha / 255;
  const DWORD b = (color & 0xFF) * alpha / 255;
  return (static_cast<DWORD>(alpha) << 24) | (r << 16) | (g << 8) | b;
}

// Each host row's span from the first to one past the last column inside the region.
std::vector<Span> HostSpans(int width, int height, HRGN region) {
  std::vector<Span> spans(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    // Without a region every row covers the full width.
    if (region == nullptr) {
      spans[static_cast<size_t>(y)] = Span{0, width};
      continue;
    }
    int first = -1;
    int last = -1;
    // Each pixel is tested with PtInRegion, and only the outermost hits are kept, so holes inside
    // a row are filled.
    for (int x = 0; x < width; ++x) {
      if (::PtInRegion(region, x, y)) {
        if (first < 0) first = x;
        last = x;
      }
    }
    // Rows with no pixel in the region stay empty.
    if (first >= 0) spans[static_cast<size_t>(y)] = Span{first, last + 1};
  }
  return spans;
}

}  // namespace

std::vector<DWORD> ComputeShadowBitmap(int width, int height, HRGN region, const ShadowParams& p) {
  // The bitmap grows by size on every side: a 100x50 host with size 5 gives 110x60; a negative
  // size shrinks it, and a non-positive result is empty, which Update treats as nothing to draw.
  const int bw = width + 2 * p.size;
  const int bh = height + 2 * p.size;
  if (bw <= 0 || bh <= 0) return {};
  std::vector<DWORD> bits(static_cast<size_t>(bw) * bh, 0);
  DrawShadowBitmap(width, height, region, p, bits.data(), bits.size());
  return bits;
}

bool DrawShadowBitmap(int width, int height, HRGN region, const ShadowParams& p, DWORD* bits,
                      size_t count) {
  // Negative sizes are clamped to 0 for erosion and the kernel, while the shift of rows and
  // columns below still uses the signed size.
  const int s = std::max(p.size, 0);
  const int bw = width + 2 * p.size;
  const int bh = height + 2 * p.size;
  // The caller's buffer must hold at least bw*bh pixels, or nothing is written.
  if (bits == nullptr || bw <= 0 || bh <= 0 || count < static_cast<size_t>(bw) * bh) return false;
  std::fill_n(bits, static_cast<size_t>(bw) * bh, 0u);
  const std::vector<Span> host = HostSpans(width, height, region);

  // The shape in bitmap coordinates, with s empty rows above and below.
  std::vector<Span> shape(static_cast<size_t>(bh));
  for (int y = 0; y < height; ++y) {
    const Span& span = host[static_cast<size_t>(y)];
    // With a negative size, host rows that fall above the bitmap are dropped.
    const int row = y + p.size;
    if (row < 0 || row >= bh || span.Empty()) continue;
    shape[static_cast<size_t>(row)] = Span{span.left + p.size, span.right + p.size};
  }
  // Rows outside the bitmap read as empty, so the first and last rows can never be interior.
  auto spanAt = [&](int row) {
    return (row < 0 || row >= bh) ? Span{} : shape[static_cast<size_t>(row)];
  };
  // Runs sharpness - s rounds, none when sharpness <= s. Each round shrinks a row to the overlap
  // of itself and its two neighbours, minus one column per side, and empties rows without two
  // non-empty neighbours. So the shape loses a pixel on every edge per round: sharpness 8, size 5
  // gives 3 rounds.
  for (int round = 0; round < p.sharpness - s; ++round) {
    std::vector<Span> eroded(shape.size());
    for (int row = 0; row < bh; ++row) {
      const Span a = spanAt(row - 1);
      const Span b = spanAt(row);
      const Span c = spanAt(row + 1);
      if (a.Empty() || b.Empty() || c.Empty()) continue;
      eroded[static_cast<size_t>(row)] =
          Span{std::max({a.left, b.left, c.left}) + 1, std::min({a.right, b.right, c.right}) - 1};
    }
    shape.swap(eroded);
  }

  // The kernel: full darkness inside G, fading to nothing at R.
  const int h = p.sharpness;
  // Size 10, sharpness 4 gives radius 10 and solid radius g 6.
  const int radius = std::max(h, s);
  const int g = s > h ? s - h : 0;
  const int side = 2 * radius + 1;
  std::vector<DWORD> kernel(static_cast<size_t>(side) * side, 0);
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      const double d = std::sqrt(static_cast<double>(dx * dx + dy * dy));
      int alpha = 0;
      if (d < g) {
        alpha = p.darkness;
      } else if (d <= radius) {
        // Fades linearly past g: at darkness 200 a distance 8 gives (1 - 2/5)*200 = 120, and
        // distance 10 gives 40.
        alpha = static_cast<int>((1.0 - (d - g) / (h + 1)) * p.darkness);
      }
      if (alpha > 0)
        kernel[static_cast<size_t>(dy + radius) * side + (dx + radius)] =
            Premultiplied(p.color, alpha);
    }
  }
  // Alpha is the top byte and every value is the same colour scaled by its alpha, so std::max on
  // these DWORDs keeps the larger alpha.
  const DWORD full = Premultiplied(p.color, p.darkness);

  // Interior pixels lie strictly inside both neighbours' spans; the first and last pixel of every
  // row are border pixels, so the sides of the shape blur as well as its top and bottom.
  auto inBoth = [&](int row, int x) {
    const Span a = spanAt(row - 1);
    const Span c = spanAt(row + 1);
    if (a.Empty() || c.Empty()) return false;
    return x >= std::max(a.left, c.left) + 1 && x < std::min(a.right, c.right) - 1;
  };
  // Overlapping kernel stamps take the maximum instead of adding, so the shadow never exceeds
  // darkness.
  for (int row = 0; row < bh; ++row) {
    const Span span = spanAt(row);
    for (int x = span.left; x < span.right; ++x) {
      if (inBoth(row, x)) {
        // A negative size shifts the shape past the bitmap's sides: its interior reaches columns
        // that do not exist.
        if (x < 0 || x >= bw) continue;
        DWORD& pixel = bits[static_cast<size_t>(row) * bw + x];
        pixel = std::max(pixel, full);
        continue;
      }
      // A border pixel: stamp the kernel around it, keeping the larger value.
      for (int ky = -radius; ky <= radius; ++ky) {
        const int y = row + ky;
        if (y < 0 || y >= bh) continue;
        for (int kx = -radius; kx <= radius; ++kx) {
          const int xx = x + kx;
          if (xx < 0 || xx >= bw) continue;
          DWORD& pixel = bits[static_cast<size_t>(y) * bw + xx];
          pixel = std::max(pixel, kernel[static_cast<size_t>(ky + radius) * side + (kx + radius)]);
        }
      }
    }
  }
  // The host covers its own shadow: those pixels are fully transparent.
  for (int y = 0; y < height; ++y) {
    const Span& span = host[static_cast<size_t>(y)];
    // The window sits at host + offset - size, so host pixel (x, y) lands at bitmap (x + size -
    // offsetX, y + size - offsetY); with size 5 and offset (3, 4), the host's corner is at (2, 1).
    const int row = y + p.size - p.offsetY;
    if (span.Empty() || row < 0 || row >= bh) continue;
    for (int x = span.left + p.size - p.offsetX; x < span.right + p.size - p.offsetX; ++x) {
      if (x >= 0 && x < bw) bits[static_cast<size_t>(row) * bw + x] = 0;
    }
  }
  return true;
}

CShadowUI::~CShadowUI() {
  // Unhooking first stops host messages from reaching this object, then the popup goes if it still
  // exists.
  Unhook();
  if (shadowWnd_ != nullptr && ::IsWindow(shadowWnd_)) ::DestroyWindow(shadowWnd_);
  shadowWnd_ = nullptr;
}

void CShadowUI::Unhook() {
  if (host_ == nullptr) return;
  auto& hosts = Hosts();
  const auto it = hosts.find(host_);
  // An entry that now belongs to another shadow is left alone.
  if (it != hosts.end() && it->second.shadow == this) {
    // The previous procedure is restored only while HostProc is still installed, so a procedure
    // installed later is not overwritten.
    if (::IsWindow(host_) &&
        reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(host_, GWLP_WNDPROC)) == &CShadowUI::HostProc)
      ::SetWindowLongPtrW(host_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(it->second.previous));
    hosts.erase(it);
  }
  host_ = nullptr;
}

bool CShadowUI::SetSize(int size) {
  // Size stays within -35..35; GetParent of the popup returns the host that owns it, which is
  // redrawn for.
  if (size < -35 || size > 35) return false;
  params_.size = size;
  if (shadowWnd_ != nullptr && IsShadowShown()) Update(::GetParent(shadowWnd_));
  return true;
}

bool CShadowUI::SetSharpness(unsigned sharpness) {
  if (sharpness > 35) return false;
  params_.sharpness = static_cast<int>(sharpness);
  if (shadowWnd_ != nullptr && IsShadowShown()) Update(::GetParent(shadowWnd_));
  return true;
}

bool CShadowUI::SetDarkness(unsigned darkness) {
  if (darkness > 255) return false;
  params_.darkness = static_cast<int>(darkness);
  if (shadowWnd_ != nullptr && IsShadowShown()) Update(::GetParent(shadowWnd_));
  return true;
}

bool CShadowUI::SetPosition(int x, int y) {
  if (x < -35 || x > 35 || y < -35 || y > 35) return false;
  params_.offsetX = x;
  params_.offsetY = y;
  if (shadowWnd_ != nullptr && IsShadowShown()) Update(::GetParent(shadowWnd_));
  return true;
}

bool CShadowUI::SetColor(DWORD color) {
  // The top byte is dropped so Premultiplied can put alpha there.
  params_.color = color & 0xFFFFFF;
  if (shadowWnd_ != nullptr && IsShadowShown()) Update(::GetParent(shadowWnd_));
  return true;
}

bool CShadowUI::SetImage(std::wstring_view image) {
  if (image.empty()) return false;
  // From here Update draws the image with corner_ and size, ignoring offset, sharpness, darkness
  // and colour.
  imageMode_ = true;
  image_ = image;
  if (shadowWnd_ != nullptr && IsShadowShown()) Update(::GetParent(shadowWnd_));
  return true;
}

bool CShadowUI::SetShadowCorner(RECT corner) {
  if (corner.left < 0 || corner.top < 0 || corner.right < 0 || corner.bottom < 0) return false;
  corner_ = corner;
  if (shadowWnd_ != nullptr && IsShadowShown()) Update(::GetParent(shadowWnd_));
  return true;
}

bool CShadowUI::CopyShadow(CShadowUI* target) const {
  if (target == nullptr) return false;
  // Image mode copies only image, corners and size; colour mode copies the five shape values,
  // which are already in range, so the target's checks pass. Each setter may redraw the target
  // once.
  if (imageMode_) {
    if (!image_.IsEmpty()) target->SetImage(image_.View());
    target->SetShadowCorner(corner_);
    target->SetSize(params_.size);
  } else {
    target->SetSize(params_.size);
    target->SetSharpness(static_cast<unsigned>(params_.sharpness));
    target->SetDarkness(static_cast<unsigned>(params_.darkness));
    target->SetColor(params_.color);
    target->SetPosition(params_.offsetX, params_.offsetY);
  }
  target->ShowShadow(showShadow_);
  return true;
}

bool CShadowUI::RegisterShadowClass(HINSTANCE instance) {
  // After one success later calls return false without registering, so the result means registered
  // by this call; Create ignores it.
  static bool registered = false;
  if (registered) return false;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = ::DefWindowProcW;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(6));
  wc.lpszClassName = kShadowClass;
  // A class that already exists counts as registered.
  registered = ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  return registered;
}

void CShadowUI::Create(CPaintManagerUI* manager) {
  // Does nothing unless the shadow is wanted, the host window exists and no popup was made yet.
  if (!showShadow_ || manager == nullptr || manager->GetHwnd() == nullptr || shadowWnd_ != nullptr)
    return;
  manager_ = manager;
  HWND host = manager->GetHwnd();
  HINSTANCE instance = CPaintManagerUI::GetInstance();
  if (instance == nullptr) instance = ::GetModuleHandleW(nullptr);
  RegisterShadowClass(instance);
  const LONG hostStyle = ::GetWindowLongW(host, GWL_STYLE);
  // Layered so UpdateLayeredWindow can draw it, transparent so clicks fall through; it starts at
  // zero size until Update sizes it.
  shadowWnd_ = ::CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT, kShadowClass, nullptr,
                                 WS_POPUP | WS_BORDER | WS_SYSMENU | (hostStyle & WS_DLGFRAME),
                                 CW_USEDEFAULT, 0, 0, 0, host, nullptr, instance, nullptr);
  if (shadowWnd_ == nullptr) return;
  status_ = kEnabled;
  if ((hostStyle & WS_VISIBLE) != 0) {
    status_ |= kHostShown;
    // A maximized or minimized host leaves the shadow hidden until a later size or show message.
    if (!::IsZoomed(host) && !::IsIconic(host)) {
      status_ |= kShadowShown;
      ::ShowWindow(shadowWnd_, SW_SHOWNOACTIVATE);
      Update(host);
    }
  }
  host_ = host;
  const auto previous = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(host, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CShadowUI::HostProc)));
  // HostProc finds the shadow through this entry, so it must exist once host messages arrive.
  Hosts()[host] = HookedHost{this, previous};
}

POINT CShadowUI::Placement(HWND host) const {
  RECT rc{};
  ::GetWindowRect(host, &rc);
  // Host at (100, 200) with size 5 gives (95, 195) in image mode; adding offset (3, 4) in colour
  // mode gives (98, 199).
  if (imageMode_) return POINT{rc.left - params_.size, rc.top - params_.size};
  return POINT{rc.left + params_.offsetX - params_.size, rc.top + params_.offsetY - params_.size};
}

void CShadowUI::MoveBehind(HWND host) {
  const POINT at = Placement(host);
  ::SetWindowPos(shadowWnd_, host, at.x, at.y, 0, 0, SWP_NOACTIVATE | SWP_NOSIZE);
}

std::vector<DWORD> DrawShadowImage(CPaintManagerUI* manager, std::wstring_view image,
                                   const RECT& corner, int width, int height) {
  std::vector<DWORD> pixels;
  if (width <= 0 || height <= 0) return pixels;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = width;
  // A negative height makes row 0 the top, matching the order Update copies rows in.
  bi.bmiHeader.biHeight = -height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  WindowDC screen(nullptr);
  UniqueMemoryDC memory(::CreateCompatibleDC(screen.get()));
  HBITMAP raw = ::CreateDIBSection(memory.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!memory || raw == nullptr || bits == nullptr) {
    if (raw) ::DeleteObject(raw);
    return pixels;
  }
  UniqueBitmap bitmap(raw);
  const size_t count = static_cast<size_t>(width) * height;
  // Cleared first so parts the image leaves untouched stay fully transparent.
  std::fill_n(static_cast<DWORD*>(bits), count, 0u);
  {
    SelectObjectGuard select(memory.get(), bitmap.get());
    wchar_t modify[96];
    swprintf(modify, sizeof modify / sizeof modify[0], L"corner='%ld,%ld,%ld,%ld'", corner.left,
             corner.top, corner.right, corner.bottom);
    const RECT whole{0, 0, width, height};
    gdidraw::DrawImageString(memory.get(), manager, whole, whole, image, modify);
  }
  ::GdiFlush();
  const DWORD* from = static_cast<const DWORD*>(bits);
  pixels.assign(from, from + count);
  return pixels;
}

void CShadowUI::Update(HWND host) {
  if (!showShadow_ || !IsShadowShown() || shadowWnd_ == nullptr || host == nullptr) return;
  // In colour mode a zero size draws nothing.
  if (imageMode_ ? image_.IsEmpty() : params_.size == 0) return;
  RECT rc{};
  ::GetWindowRect(host, &rc);
  const int width = rc.right - rc.left;
  const int height = rc.bottom - rc.top;
  const int bw = width + 2 * params_.size;
  const int bh = height + 2 * params_.size;
  if (bw <= 0 || bh <= 0) return;
  std::vector<DWORD> pixels;
  if (imageMode_) {
    pixels = DrawShadowImage(manager_, image_.View(), corner_, bw, bh);
  } else {
    UniqueRegion region(::CreateRectRgn(0, 0, 0, 0));
    // GetWindowRgn reports ERROR for a window without a region, which then draws as a full
    // rectangle.
    const bool shaped = region && ::GetWindowRgn(host, region.get()) != ERROR;
    pixels = ComputeShadowBitmap(width, height, shaped ? region.get() : nullptr, params_);
  }
  if (pixels.empty()) return;

  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = bw;
  bi.bmiHeader.biHeight = -bh;  // top-down, as the computed rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  WindowDC screen(nullptr);
  UniqueMemoryDC memory(::CreateCompatibleDC(screen.get()));
  HBITMAP raw = ::CreateDIBSection(memory.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!memory || raw == nullptr || bits == nullptr) {
    if (raw) ::DeleteObject(raw);
    return;
  }
  UniqueBitmap bitmap(raw);
  std::copy(pixels.begin(), pixels.end(), static_cast<DWORD*>(bits));
  SelectObjectGuard select(memory.get(), bitmap.get());
  const POINT at = Placement(host);
  ::SetWindowPos(shadowWnd_, host, at.x, at.y, bw, bh, SWP_NOACTIVATE | SWP_NOREDRAW);
  POINT destination = at;
  SIZE size{bw, bh};
  POINT source{0, 0};
  // AC_SRC_ALPHA uses each pixel's alpha, which is why every pixel is premultiplied.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ::UpdateLayeredWindow(shadowWnd_, nullptr, &destination, &size, memory.get(), &source, 0, &blend,
                        ULW_ALPHA);
}

void CShadowUI::OnHostMessage(HWND host, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      if (shadowWnd_ != nullptr) ::DestroyWindow(shadowWnd_);
      shadowWnd_ = nullptr;
      status_ = 0;
      break;
    case WM_MOVE:
      if (IsShadowShown()) MoveBehind(host);
      break;
    case WM_SIZE:
      if ((status_ & kEnabled) == 0) break;
      if (wParam == SIZE_MAXIMIZED || wParam == SIZE_MINIMIZED) {
        ::ShowWindow(shadowWnd_, SW_HIDE);
        status_ &= ~kShadowShown;
      } else if ((status_ & kHostShown) != 0) {
        const int width = LOWORD(lParam);
        const int height = HIWORD(lParam);
        // Growth in either dimension waits for the host's next WM_PAINT (300x200 to 320x200 sets
        // pending); shrinking redraws at once.
        if (width > lastHostSize_.cx || height > lastHostSize_.cy) {
          updatePending_ = true;
        } else {
          Update(host);
        }
        if (!IsShadowShown()) {
          ::ShowWindow(shadowWnd_, SW_SHOWNOACTIVATE);
          status_ |= kShadowShown;
        }
      }
      // Recorded even when maximized or minimized, so the next restore compares against that size.
      lastHostSize_ = SIZE{LOWORD(lParam), HIWORD(lParam)};
      break;
    case WM_PAINT:
      if (updatePending_) {
        Update(host);
        updatePending_ = false;
      }
      break;
    case WM_SHOWWINDOW:
      if ((status_ & kEnabled) == 0) break;
      if (wParam != FALSE) {
        if ((status_ & kHostShown) == 0) {
          // The first show is drawn on the next WM_PAINT rather than now.
          updatePending_ = true;
          ::ShowWindow(shadowWnd_, SW_SHOWNOACTIVATE);
          status_ |= kShadowShown | kHostShown;
        }
      } else {
        ::ShowWindow(shadowWnd_, SW_HIDE);
        status_ &= ~(kShadowShown | kHostShown);
      }
      break;
    case WM_ACTIVATEAPP:
    case WM_NCACTIVATE:
      ::SetWindowPos(shadowWnd_, host, 0, 0, 0, 0,
                     SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOMOVE | SWP_NOSIZE);
      break;
    case WM_WINDOWPOSCHANGED: {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (IsShadowShown()) MoveBehind(host);
      // Shows and hides made through SetWindowPos flags update the same status bits as
      // WM_SHOWWINDOW.
      if ((pos->flags & SWP_SHOWWINDOW) != 0 && (status_ & kEnabled) != 0 &&
          (status_ & kHostShown) == 0) {
        updatePending_ = true;
        ::ShowWindow(shadowWnd_, SW_SHOWNOACTIVATE);
        status_ |= kShadowShown | kHostShown;
      } else if ((pos->flags & SWP_HIDEWINDOW) != 0 && (status_ & kEnabled) != 0) {
        ::ShowWindow(shadowWnd_, SW_HIDE);
        status_ &= ~(kShadowShown | kHostShown);
      }
      break;
    }
    case WM_EXITSIZEMOVE:
      // One full redraw when an interactive move or resize ends.
      if (IsShadowShown()) Update(host);
      break;
    default:
      break;
  }
}

LRESULT CALLBACK CShadowUI::HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto& hosts = Hosts();
  const auto it = hosts.find(hwnd);
  // A host without an entry falls back to DefWindowProcW.
  if (it == hosts.end()) return ::DefWindowProcW(hwnd, message, wParam, lParam);
  // Copied because WM_NCDESTROY erases the map entry before chaining.
  const HookedHost hooked = it->second;
  hooked.shadow->OnHostMessage(hwnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    hosts.erase(hwnd);
    // Clearing host_ makes the shadow's later Unhook do nothing; WM_NCDESTROY still reaches the
    // previous procedure below.
    hooked.shadow->host_ = nullptr;
    ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(hooked.previous));
  }
  return ::CallWindowProcW(hooked.previous, hwnd, message, wParam, lParam);
}

}  // namespace SkinUI
