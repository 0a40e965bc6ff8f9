// Helpers of the layout tests: building a control tree from layout XML through the real dialog
// builder and factory, and comparing rectangles with readable failure output.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "paintmanager.h"
#include "uicontainer.h"

namespace layouttest {

// Registers the layout controls once; every test that builds XML calls it first.
void EnsureRegistered();

// Builds `xml` (a "<Window>" document) for `manager`, attaches the first control as the root and
// returns it; fails the test when nothing was built.
SkinUI::CControlUI* BuildAndAttach(SkinUI::CPaintManagerUI& manager, const std::wstring& xml);

struct Rect {
  LONG left, top, right, bottom;
  bool operator==(const Rect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};
inline Rect Of(const RECT& rc) { return Rect{rc.left, rc.top, rc.right, rc.bottom}; }
inline std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}

}  // namespace layouttest
