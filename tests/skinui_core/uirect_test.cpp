#include "uirect.h"

#include <gtest/gtest.h>

using SkinUI::CUIRect;

TEST(UIRect, EmptyOnlyWhenASideHasZeroLength) {
  struct Case {
    CUIRect rc;
    bool empty;
  };
  const Case cases[] = {
      {CUIRect(), true},
      {CUIRect(10, 0, 10, 500), true},  // zero width, whatever the height
      {CUIRect(0, 7, 300, 7), true},    // zero height
      {CUIRect(0, 0, 1, 1), false},
      {CUIRect(10, 0, 5, 5), false},  // a negative width is not empty
      {CUIRect(0, 10, 5, -5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rc.left << "," << c.rc.top << "," << c.rc.right << "," << c.rc.bottom);
    EXPECT_EQ(c.rc.IsEmpty(), c.empty);
  }
}

TEST(UIRect, PassesAsRectAndOffsets) {
  CUIRect rc(1, 2, 11, 22);
  EXPECT_EQ(rc.GetWidth(), 10);
  EXPECT_EQ(rc.GetHeight(), 20);
  // A system call fills it as a RECT.
  ASSERT_TRUE(SetRect(&rc, 5, 6, 7, 8));
  EXPECT_TRUE(rc.Equals(RECT{5, 6, 7, 8}));
  rc.Offset(-5, 10);
  EXPECT_EQ(rc, (RECT{0, 16, 2, 18}));
  EXPECT_NE(rc, (RECT{0, 16, 2, 19}));
  rc.Clear();
  EXPECT_EQ(rc, (RECT{0, 0, 0, 0}));
}
