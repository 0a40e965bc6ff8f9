// Image drawing: from an image-attribute string through the window's DrawInfo and image caches
// down to the nine-grid blit of one bitmap.
#include <algorithm>

#include "drawinfo.h"
#include "renderkit.h"
#include "renderkit_internal.h"
#include "uniquehandle.h"

namespace SkinUI {
namespace {

using renderinternal::Height;
using renderinternal::Width;

// IntersectRect reports no overlap for empty results, so rectangles that only touch do not meet.
bool Meets(const RECT& a, const RECT& b) {
  RECT out;
  return ::IntersectRect(&out, &a, &b) != FALSE;
}

// An all-zero rectangle means "not given" for the destination, the source part and the corners.
bool IsZero(const RECT& rc) {
  return rc.left == 0 && rc.top == 0 && rc.right == 0 && rc.bottom == 0;
}

// One blit of the nine-grid: the source part (x, y, w, h) of the bitmap in `src` to `dst`.
class PieceBlitter {
 public:
  // The constant alpha is the fade, combined with the bitmap's per-pixel alpha.
  PieceBlitter(HDC dc, HDC src, const RECT& paint, bool blended, BYTE fade)
      : dc_(dc), src_(src), paint_(paint), blended_(blended) {
    blend_ = BLENDFUNCTION{AC_SRC_OVER, 0, fade, AC_SRC_ALPHA};
  }

  // Empty pieces, and pieces outside the paint rectangle, are skipped before any GDI call.
  void Stretch(const RECT& dst, int sx, int sy, int sw, int sh) const {
    if (Width(dst) <= 0 || Height(dst) <= 0 || sw <= 0 || sh <= 0 || !Meets(dst, paint_)) return;
    if (blended_) {
      renderinternal::GetMsimg32().alphaBlend(dc_, dst.left, dst.top, Width(dst), Height(dst),
                                              src_, sx, sy, sw, sh, blend_);
    } else {
      ::StretchBlt(dc_, dst.left, dst.top, Width(dst), Height(dst), src_, sx, sy, sw, sh,
                   SRCCOPY);
    }
  }

  // Unscaled: the opaque path copies tiles with BitBlt.
  void Copy(const RECT& dst, int sx, int sy) const {
    // The blended path has no unscaled blit, so it stretches 1:1.
    if (Width(dst) <= 0 || Height(dst) <= 0 || !Meets(dst, paint_)) return;
    if (blended_)
      Stretch(dst, sx, sy, Width(dst), Height(dst));
    else
      ::BitBlt(dc_, dst.left, dst.top, Width(dst), Height(dst), src_, sx, sy, SRCCOPY);
  }

 private:
  HDC dc_;
  HDC src_;
  RECT paint_;
  bool blended_;
  BLENDFUNCTION blend_;
};

// Without tiling, the middle is stretched; with tiling, the tw×th source tile starting at (sx, sy)
// is repeated.
void DrawMiddle(const PieceBlitter& blit, const RECT& m, int sx, int sy, int tw, int th,
                bool xTiled, bool yTiled) {
  if (Width(m) <= 0 || Height(m) <= 0) return;
  if (!xTiled && !yTiled) {
    blit.Stretch(m, sx, sy, tw, th);
    return;
  }
  // A tiling direction whose tile is empty (corners as wide as the part) draws nothing.
  if ((xTiled && tw <= 0) || (yTiled && th <= 0)) return;
  if (xTiled && yTiled) {
    // Rounding up covers the remainder: a width of 100 with tiles of 30 gives 4 columns, the last
    // 10 wide. A clipped tile copies the tile's top-left part unscaled.
    const int columns = (Width(m) + tw - 1) / tw;
    const int rows = (Height(m) + th - 1) / th;
    for (int j = 0; j < rows; ++j) {
      for (int i = 0; i < columns; ++i) {
        const int left = m.left + i * tw;
        const int top = m.top + j * th;
        RECT tile{left, top, std::min(left + tw, static_cast<int>(m.right)),
                  std::min(top + th, static_cast<int>(m.bottom))};
        blit.Copy(tile, sx, sy);
      }
    }
  } else if (xTiled) {
    const int columns = (Width(m) + tw - 1) / tw;
    for (int i = 0; i < columns; ++i) {
      const int left = m.left + i * tw;
      // Each column is cropped to the room left rather than scaled, because its width is also the
      // source width; rows work the same way below.
      const int width = std::min(tw, static_cast<int>(m.right) - left);
      blit.Stretch(RECT{left, m.top, left + width, m.bottom}, sx, sy, width, th);
    }
  } else {
    const int rows = (Height(m) + th - 1) / th;
    for (int j = 0; j < rows; ++j) {
      const int top = m.top + j * th;
      const int height = std::min(th, static_cast<int>(m.bottom) - top);
      blit.Stretch(RECT{m.left, top, m.right, top + height}, sx, sy, tw, height);
    }
  }
}

}  // namespace

// The offsets are relative to the item, and right and bottom are clamped to it: item
// (100,100,300,200) with dest (10,10,50,40) gives (110,110,150,140). A right edge falling left of
// the item anchors to the item's right edge instead: dest left -50 and right -10 give x 250 to
// 290.
RECT CRenderKit::ResolveDestination(const RECT& item, const RECT& dest) {
  if (IsZero(dest)) return item;
  RECT rc;
  rc.left = item.left + dest.left;
  rc.top = item.top + dest.top;
  rc.right = std::min(item.right, item.left + dest.right);
  rc.bottom = std::min(item.bottom, item.top + dest.bottom);
  if (rc.right < item.left) {
    rc.left = item.right + dest.left;
    rc.right = rc.right + item.right - item.left;
  }
  if (rc.bottom < item.top) {
    rc.top = item.bottom + dest.top;
    rc.bottom = rc.bottom + item.bottom - item.top;
  }
  return rc;
}

bool CRenderKit::DrawImageString(HDC dc, CPaintManagerUI* manager, const RECT& item,
                                 const RECT& paint, std::wstring_view image,
                                 std::wstring_view modify, bool hsl) {
  if (manager == nullptr) return false;
  const DrawInfo* info = manager->GetDrawInfo(image, modify);
  if (info == nullptr) return false;
  return DrawImageByDrawInfo(dc, manager, item, paint, info, hsl);
}

bool CRenderKit::DrawImageByDrawInfo(HDC dc, CPaintManagerUI* manager, const RECT& item,
                                     const RECT& paint, const DrawInfo* info, bool hsl) {
  if (manager == nullptr || info == nullptr) return false;
  // With no DC the image is only loaded, and the result says whether that worked.
  if (dc == nullptr) {
    // Without a DC the image is only resolved and loaded (warming the cache).
    if (info->name.IsEmpty()) return false;
    return manager->GetImageEx(info->name.GetData(), info->resType.GetData(), info->mask, hsl) !=
           nullptr;
  }
  const RECT dest = ResolveDestination(item, info->dest);
  return DrawImageFile(dc, manager, item, paint, info->name.GetData(), info->resType.GetData(),
                       dest, info->source, info->corner, info->mask, info->fade, info->hole,
                       info->xTiled, info->yTiled, hsl);
}

bool CRenderKit::DrawImageFile(HDC dc, CPaintManagerUI* manager, const RECT& item,
                               const RECT& paint, std::wstring_view name,
                               std::wstring_view resType, const RECT& dest, const RECT& source,
                               const RECT& corners, DWORD mask, BYTE fade, bool hole, bool xTiled,
                               bool yTiled, bool hsl) {
  if (name.empty() || manager == nullptr) return false;
  const ImageInfo* image = manager->GetImageEx(name, resType, mask, hsl);
  if (image == nullptr) return false;
  RECT part = source;
  // A zero source means the whole bitmap; a given part is cut to the bitmap's size.
  if (IsZero(part)) {
    part = RECT{0, 0, image->width, image->height};
  } else {
    part.right = std::min(part.right, static_cast<LONG>(image->width));
    part.bottom = std::min(part.bottom, static_cast<LONG>(image->height));
  }
  // Out of sight counts as success: the image exists, so true is returned.
  if (!Meets(dest, item) || !Meets(dest, paint)) return true;
  // Layered windows always blend, keeping per-pixel alpha.
  const bool alpha = manager->IsLayered() ? true : image->alpha;
  DrawImageCore(dc, image->bitmap, dest, paint, part, corners, alpha, fade, hole, xTiled, yTiled);
  return true;
}

void CRenderKit::DrawImageCore(HDC dc, HBITMAP bitmap, const RECT& d, const RECT& paint,
                               const RECT& p, const RECT& k, bool alpha, BYTE fade, bool hole,
                               bool xTiled, bool yTiled) {
  if (dc == nullptr || bitmap == nullptr) return;
  UniqueMemoryDC mem(::CreateCompatibleDC(dc));
  if (!mem) return;
  SelectObjectGuard select(mem.get(), bitmap);
  ::SetStretchBltMode(dc, COLORONCOLOR);

  const bool blended = alpha || fade < 255;
  const PieceBlitter blit(dc, mem.get(), paint, blended, fade);
  // The source middle's size once the corners are taken off.
  const int tw = Width(p) - k.left - k.right;
  const int th = Height(p) - k.top - k.bottom;

  // An opaque, same-size, cornerless image takes one BitBlt of the part of d inside paint, with
  // the source shifted by the same offset.
  if (!blended && Width(d) == Width(p) && Height(d) == Height(p) && IsZero(k)) {
    RECT visible;
    if (::IntersectRect(&visible, &paint, &d)) {
      ::BitBlt(dc, visible.left, visible.top, Width(visible), Height(visible), mem.get(),
               p.left + visible.left - d.left, p.top + visible.top - d.top, SRCCOPY);
    }
    return;
  }

  // `hole` leaves the middle out and draws only the frame.
  if (!hole) {
    const RECT m{d.left + k.left, d.top + k.top, d.right - k.right, d.bottom - k.bottom};
    DrawMiddle(blit, m, p.left + k.left, p.top + k.top, tw, th, xTiled, yTiled);
  }
  // Corners keep their source size, while the edges stretch along their length to span the space
  // between the corners.
  if (k.left > 0 && k.top > 0)
    blit.Stretch(RECT{d.left, d.top, d.left + k.left, d.top + k.top}, p.left, p.top, k.left,
                 k.top);
  if (k.top > 0)
    blit.Stretch(RECT{d.left + k.left, d.top, d.right - k.right, d.top + k.top}, p.left + k.left,
                 p.top, tw, k.top);
  if (k.right > 0 && k.top > 0)
    blit.Stretch(RECT{d.right - k.right, d.top, d.right, d.top + k.top}, p.right - k.right, p.top,
                 k.right, k.top);
  if (k.left > 0)
    blit.Stretch(RECT{d.left, d.top + k.top, d.left + k.left, d.bottom - k.bottom}, p.left,
                 p.top + k.top, k.left, th);
  if (k.right > 0)
    blit.Stretch(RECT{d.right - k.right, d.top + k.top, d.right, d.bottom - k.bottom},
                 p.right - k.right, p.top + k.top, k.right, th);
  if (k.left > 0 && k.bottom > 0)
    blit.Stretch(RECT{d.left, d.bottom - k.bottom, d.left + k.left, d.bottom}, p.left,
                 p.bottom - k.bottom, k.left, k.bottom);
  if (k.bottom > 0)
    blit.Stretch(RECT{d.left + k.left, d.bottom - k.bottom, d.right - k.right, d.bottom},
                 p.left + k.left, p.bottom - k.bottom, tw, k.bottom);
  if (k.right > 0 && k.bottom > 0)
    blit.Stretch(RECT{d.right - k.right, d.bottom - k.bottom, d.right, d.bottom},
                 p.right - k.right, p.bottom - k.bottom, k.right, k.bottom);
}

}  // namespace SkinUI
