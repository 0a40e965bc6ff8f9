// The drop shadow: the computed bitmap, the setters' ranges, and the shadow window following its
// host.
#include <gtest/gtest.h>

#include "paintmanager.h"
#include "shadowui.h"
#include "uicontainer.h"
#include "uitesthelpers.h"

using namespace SkinUI;

TEST(DropShadow, BitmapFadesOutsideTheHostAndLeavesItTransparent) {
  struct Case {
    int sharpness;
    int offsetX;
    POINT at;
    DWORD expected;
  };
  // Host 10 x 6, shadow size 3: a 16 x 12 bitmap with the host at (3, 3)..(13, 9).
  const Case cases[] = {
      {0, 0, {6, 6}, 0x00000000},  // under the host
      {0, 0, {1, 6}, 0xC8C80000},  // two pixels left of the host: full darkness (200), red
      {0, 0, {0, 6}, 0xC8C80000},  // three pixels: still inside the radius
      {0, 0, {0, 0}, 0x00000000},  // the corner lies beyond the radius
      {2, 0, {2, 6}, 0xC8C80000},  // sharpness 2: full within 1 pixel
      {2, 0, {1, 6}, 0x85850000},  // then fading: (1 - 1/3) * 200 = 133
      {2, 0, {0, 6}, 0x42420000},  // (1 - 2/3) * 200 = 66
      {0, 2, {1, 6}, 0x00000000},  // offset 2 to the right: the host's hole moves left
      {0, 2, {13, 6}, 0xC8C80000},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << "sharpness " << tc.sharpness << " offset " << tc.offsetX
                                    << " at " << tc.at.x << "," << tc.at.y);
    ShadowParams params;
    params.size = 3;
    params.sharpness = tc.sharpness;
    params.darkness = 200;
    params.color = 0xFF0000;
    params.offsetX = tc.offsetX;
    const std::vector<DWORD> bits = ComputeShadowBitmap(10, 6, nullptr, params);
    ASSERT_EQ(bits.size(), 16u * 12u);
    EXPECT_EQ(bits[static_cast<size_t>(tc.at.y) * 16 + tc.at.x], tc.expected)
        << std::hex << bits[static_cast<size_t>(tc.at.y) * 16 + tc.at.x];
  }
}

TEST(DropShadow, SettersKeepTheirRanges) {
  CShadowUI shadow;
  EXPECT_FALSE(shadow.SetSize(36));
  EXPECT_TRUE(shadow.SetSize(-35));
  EXPECT_EQ(shadow.GetParams().size, -35);
  EXPECT_FALSE(shadow.SetSharpness(36));
  EXPECT_EQ(shadow.GetParams().sharpness, 5);
  EXPECT_FALSE(shadow.SetDarkness(256));
  EXPECT_FALSE(shadow.SetPosition(0, 36));
  EXPECT_FALSE(shadow.SetImage(L""));
  EXPECT_FALSE(shadow.SetShadowCorner(RECT{0, -1, 0, 0}));
  CShadowUI copy;
  shadow.SetDarkness(90);
  shadow.ShowShadow(true);
  shadow.CopyShadow(&copy);
  EXPECT_EQ(copy.GetParams().darkness, 90);
  EXPECT_TRUE(copy.IsShowShadow());
}

TEST(DropShadow, ShadowWindowFollowsItsHost) {
  {
    CPaintManagerUI manager;
    uitest::HostWindow host(manager, 200, 100, true);
    manager.AttachRootControl(new CContainerUI);
    EXPECT_EQ(manager.GetShadow()->GetShadowWindow(), nullptr);  // not asked for
  }
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 200, 100, true);
  manager.GetShadow()->ShowShadow(true);
  manager.GetShadow()->SetSize(4);
  manager.AttachRootControl(new CContainerUI);
  HWND shadow = manager.GetShadow()->GetShadowWindow();
  ASSERT_NE(shadow, nullptr);
  EXPECT_NE(::GetWindowLongW(shadow, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
  EXPECT_EQ(::GetWindow(shadow, GW_OWNER), host.hwnd());
  uitest::PumpMessages(50);
  RECT hostRect{};
  RECT shadowRect{};
  ::GetWindowRect(host.hwnd(), &hostRect);
  ::GetWindowRect(shadow, &shadowRect);
  EXPECT_EQ(shadowRect.left, hostRect.left - 4);
  EXPECT_EQ(shadowRect.right, hostRect.right + 4);
  EXPECT_EQ(shadowRect.bottom, hostRect.bottom + 4);

  ::SetWindowPos(host.hwnd(), nullptr, hostRect.left + 30, hostRect.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
  ::GetWindowRect(shadow, &shadowRect);
  EXPECT_EQ(shadowRect.left, hostRect.left + 30 - 4);

  ::ShowWindow(host.hwnd(), SW_MAXIMIZE);
  EXPECT_FALSE(manager.GetShadow()->IsShadowShown());
  ::ShowWindow(host.hwnd(), SW_RESTORE);
  EXPECT_TRUE(manager.GetShadow()->IsShadowShown());
}
