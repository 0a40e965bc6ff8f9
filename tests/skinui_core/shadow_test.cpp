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

// The ends of the size range on small and large hosts: a size of -35 makes the bitmap smaller
// than the host, whose shape then reaches past every edge of it. The bitmap is drawn into a buffer
// with guard cells on both sides, which must stay as they were.
TEST(DropShadow, EveryWriteStaysInsideTheBitmapAtTheEndsOfTheRange) {
  struct Case {
    int width;
    int height;
    int size;
    int sharpness;
    int offset;
    bool elliptic;
  };
  const Case cases[] = {
      {74, 74, -35, 0, 0, false},  // a 4 x 4 bitmap under a 74 x 74 window
      {74, 74, -35, 35, 35, false},   {74, 74, -35, 35, -35, false}, {71, 71, -35, 0, 0, false},
      {72, 90, -35, 5, 0, true},      {1, 1, 35, 0, 0, false},       {1, 1, 35, 35, -35, false},
      {400, 300, -35, 0, 0, false},   {400, 300, -35, 35, 35, true}, {400, 300, 35, 35, -35, false},
      {1024, 768, -35, 35, 0, false}, {1024, 768, 35, 0, 35, true},
  };
  constexpr DWORD kGuard = 0xA5A5A5A5;
  constexpr size_t kGuardCells = 4096;
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.width << "x" << tc.height << " size " << tc.size
                                    << " sharpness " << tc.sharpness << " offset " << tc.offset
                                    << (tc.elliptic ? " elliptic" : ""));
    ShadowParams params;
    params.size = tc.size;
    params.sharpness = tc.sharpness;
    params.darkness = 255;
    params.offsetX = params.offsetY = tc.offset;
    const size_t bw = static_cast<size_t>(tc.width + 2 * tc.size);
    const size_t bh = static_cast<size_t>(tc.height + 2 * tc.size);
    std::vector<DWORD> buffer(bw * bh + 2 * kGuardCells, kGuard);
    HRGN region = tc.elliptic ? ::CreateEllipticRgn(0, 0, tc.width, tc.height) : nullptr;
    ASSERT_TRUE(DrawShadowBitmap(tc.width, tc.height, region, params, buffer.data() + kGuardCells,
                                 bw * bh));
    const std::vector<DWORD> computed = ComputeShadowBitmap(tc.width, tc.height, region, params);
    if (region != nullptr) ::DeleteObject(region);
    size_t spoilt = 0;
    for (size_t i = 0; i < kGuardCells; ++i) {
      if (buffer[i] != kGuard) ++spoilt;
      if (buffer[kGuardCells + bw * bh + i] != kGuard) ++spoilt;
    }
    EXPECT_EQ(spoilt, 0u);
    const std::vector<DWORD> drawn(buffer.begin() + kGuardCells,
                                   buffer.begin() + kGuardCells + bw * bh);
    EXPECT_EQ(computed, drawn);
    size_t shaded = 0;
    for (DWORD pixel : drawn) shaded += pixel != 0 ? 1 : 0;
    if (tc.size < 0 && !tc.elliptic) {
      // The rectangular host covers the whole smaller bitmap, wherever the offset puts it.
      EXPECT_EQ(shaded, 0u);
    } else if (tc.size > 0) {
      EXPECT_GT(shaded, 0u);
    }
  }
  // A size that leaves no pixel: nothing to draw.
  ShadowParams params;
  params.size = -35;
  DWORD pixel = kGuard;
  EXPECT_FALSE(DrawShadowBitmap(70, 70, nullptr, params, &pixel, 1));
  EXPECT_EQ(pixel, kGuard);
  EXPECT_TRUE(ComputeShadowBitmap(70, 70, nullptr, params).empty());
  params.size = 3;
  EXPECT_FALSE(DrawShadowBitmap(10, 6, nullptr, params, &pixel, 16 * 12 - 1));  // too small
  EXPECT_EQ(pixel, kGuard);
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
