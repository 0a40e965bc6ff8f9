// CUIRect, the framework's rectangle: four signed 32-bit coordinates laid out exactly as the
// system RECT (it derives from it), so a CUIRect goes wherever a RECT is expected. Sizes and
// points are the platform's SIZE and POINT. Plain value type; any thread.
#pragma once

#include <windows.h>

namespace SkinUI {

class CUIRect : public RECT {
 public:
  CUIRect() { Clear(); }
  CUIRect(LONG l, LONG t, LONG r, LONG b) { Assign(l, t, r, b); }
  CUIRect(const RECT& rc) { Assign(rc.left, rc.top, rc.right, rc.bottom); }

  void Clear() { Assign(0, 0, 0, 0); }
  void Assign(LONG l, LONG t, LONG r, LONG b) {
    left = l;
    top = t;
    right = r;
    bottom = b;
  }
  bool Equals(const RECT& rc) const {
    return left == rc.left && top == rc.top && right == rc.right && bottom == rc.bottom;
  }
  LONG GetWidth() const { return right - left; }
  LONG GetHeight() const { return bottom - top; }
  // Empty only when a side has zero length; an inverted (negative) width or height is not empty.
  bool IsEmpty() const { return left == right || top == bottom; }
  void Offset(int dx, int dy) { ::OffsetRect(this, dx, dy); }
};

inline bool operator==(const CUIRect& a, const RECT& b) { return a.Equals(b); }
inline bool operator!=(const CUIRect& a, const RECT& b) { return !a.Equals(b); }

static_assert(sizeof(CUIRect) == sizeof(RECT), "CUIRect must keep the RECT layout");

}  // namespace SkinUI
