// Label: attribute vocabulary, size estimation and painting, on a hidden host window.
#include <gtest/gtest.h>

#include "basiccontrols.h"
#include "dialogbuilder.h"
#include "label.h"
#include "layouttestutil.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "uitesthelpers.h"
#include "uniquehandle.h"

using namespace SkinUI;

namespace {

// Registers the render engine and the basic controls on the first call only. The static's
// initialiser runs once per process, so later calls do nothing.
void EnsureBasics() {
  static const bool done = [] {
    RegisterRenderEngine();
    RegisterBasicControls();
    return true;
  }();
  (void)done;
}

// Applies name="value" pairs in their written order (an attribute list would sort them).
CLabelUI* MakeLabel(const wchar_t* attributes) {
  // The caller owns the returned label. Each pair goes to SetAttribute as soon as it is read, so
  // for "align=\"center\" align=\"left\"" the left value is applied last.
  auto* label = new CLabelUI;
  std::wstring_view rest(attributes);
  while (!rest.empty()) {
    const size_t eq = rest.find(L"=\"");
    if (eq == std::wstring_view::npos) break;
    const size_t close = rest.find(L'"', eq + 2);
    std::wstring_view name = rest.substr(0, eq);
    while (!name.empty() && name.front() == L' ') name.remove_prefix(1);
    label->SetAttribute(name, rest.substr(eq + 2, close - eq - 2));
    // Skips past the closing quote, so the next name starts at its leading space.
    rest.remove_prefix(close + 1);
  }
  return label;
}

// Each row's expected style is the whole value after its attributes are applied in order. Setting
// then unsetting, as with "endellipsis=\"true\" endellipsis=\"false\"", must return to the bare
// 0x24, so each attribute clears the bits of the value it replaces.
TEST(Label, StyleAttributesSetAndClearTheirBits) {
  struct Case {
    const wchar_t* attributes;
    UINT style;
  } cases[] = {
      {L"", 0x24},
      {L"align=\"center\"", 0x25},
      {L"align=\"center\" align=\"left\"", 0x24},
      {L"align=\"left right\"", 0x26},
      {L"wordbreak=\"true\"", 0x2014},
      {L"wordbreak=\"true\" valign=\"top\"", 0x2020},
      {L"valign=\"bottom\"", 0x28},
      {L"endellipsis=\"true\" noprefix=\"1\"", 0x8824},
      {L"midellipsis=\"true\"", 0x80000024u},
      {L"endellipsis=\"true\" endellipsis=\"false\"", 0x24},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CLabelUI> label(MakeLabel(c.attributes));
    EXPECT_EQ(label->GetTextStyle(), c.style) << testing::PrintToString(std::wstring(c.attributes));
  }
}

// Every value attribute reaches its own getter. The "shdow" spellings are the attribute names the
// label accepts.
TEST(Label, ValueAttributesReachTheirFields) {
  std::unique_ptr<CLabelUI> label(MakeLabel(
      L"font=\"3\" hotfont=\"4\" textcolor=\"#FF102030\" hottextcolor=\"#FF405060\" "
      L"disabledtextcolor=\"#FF708090\" textpadding=\"15,8,0,8\" shdowtext=\"true\" "
      L"shdowtextcolor=\"#80FF0000\" shdowtextr=\"2.5\" shdowtextr2=\"0.75\" "
      L"shdowtextoffset=\"2,-3\" ShowDeleteLine=\"true\" RichTextLineLimit=\"2\""));
  EXPECT_EQ(label->GetFont(), 3);
  EXPECT_EQ(label->GetHotFont(), 4);
  EXPECT_EQ(label->GetTextColor(), 0xFF102030u);
  EXPECT_EQ(label->GetHotTextColor(), 0xFF405060u);
  EXPECT_EQ(label->GetDisabledTextColor(), 0xFF708090u);
  const RECT padding = label->GetTextPadding();
  EXPECT_EQ(layouttest::Of(padding), (layouttest::Rect{15, 8, 0, 8}));
  const TextShadowParams& shadow = label->GetTextShadow();
  EXPECT_TRUE(shadow.enabled);
  EXPECT_EQ(shadow.shadowColor, 0x80FF0000u);
  EXPECT_DOUBLE_EQ(shadow.blurSigma1, 2.5);
  EXPECT_DOUBLE_EQ(shadow.blurSigma2, 0.75);
  // The offset "2,-3" shows that a negative value is read with its sign.
  EXPECT_EQ(shadow.offsetX, 2);
  EXPECT_EQ(shadow.offsetY, -3);
  EXPECT_TRUE(label->IsShowDeleteLine());
  EXPECT_EQ(label->GetRichTextLineLimit(), 2);
  EXPECT_EQ(label->GetClass(), L"LabelUI");
  EXPECT_EQ(label->GetInterface(L"Label"), label.get());
}

// Each test builds its own layout into a 200 by 60 manager on a host window. SetUp registers the
// controls first so Build can create the Label element.
class LabelWindow : public testing::Test {
 protected:
  void SetUp() override { EnsureBasics(); }
  // Uses EXPECT rather than ASSERT because this helper returns a value. Callers then assert the
  // pointer themselves.
  CLabelUI* Build(const std::wstring& attributes) {
    root_ = layouttest::BuildAndAttach(
        manager_, L"<Window size=\"200,60\"><VerticalLayout><Label name=\"l\" " + attributes +
                      L"/></VerticalLayout></Window>");
    auto* label = static_cast<CLabelUI*>(manager_.FindControl(L"l"));
    EXPECT_NE(label, nullptr);
    return label;
  }
  CPaintManagerUI manager_;
  // Declared after manager_, so the manager exists when the host is built from it and is destroyed
  // only after the host is gone.
  uitest::HostWindow host_{manager_, 200, 60, false};
  CControlUI* root_ = nullptr;
};

TEST_F(LabelWindow, EstimatesFromTheTextOnlyWhenAsked) {
  CLabelUI* plain = Build(L"text=\"Install now\" autocalcwidth=\"true\" autocalcheight=\"true\"");
  ASSERT_NE(plain, nullptr);
  const SIZE bare = plain->EstimateSize(SIZE{200, 60});
  EXPECT_GT(bare.cx, 20);
  EXPECT_GT(bare.cy, 5);
  plain->SetTextPadding(RECT{20, 0, 0, 0});
  const SIZE padded = plain->EstimateSize(SIZE{200, 60});
  // A left padding of 20 adds exactly 20 to the measured width.
  EXPECT_EQ(padded.cx, bare.cx + 20);
  // A longer text after SetText is measured again.
  plain->SetText(L"Install now, please");
  EXPECT_GT(plain->EstimateSize(SIZE{200, 60}).cx, padded.cx);

  // An explicit width and height take precedence over the text measurement: 40 by 10 comes back as
  // is.
  plain->SetAttribute(L"width", L"40");
  plain->SetAttribute(L"height", L"10");
  EXPECT_EQ(plain->EstimateSize(SIZE{200, 60}).cx, 40);
  EXPECT_EQ(plain->EstimateSize(SIZE{200, 60}).cy, 10);
}

TEST_F(LabelWindow, WithoutAutoCalcTheLayoutChooses) {
  CLabelUI* label = Build(L"text=\"Install now\"");
  ASSERT_NE(label, nullptr);
  const SIZE size = label->EstimateSize(SIZE{200, 60});
  // Without autocalcwidth or autocalcheight the label asks for 0 by 0 and leaves the size to its
  // layout.
  EXPECT_EQ(size.cx, 0);
  EXPECT_EQ(size.cy, 0);
}

// The painting of the window inside `area`, read pixel by pixel as 0xRRGGBB.
class Snapshot {
 public:
  // Members are initialised in declaration order: bitmap_, then dc_, then select_, which needs
  // both. Destruction runs in reverse, so the bitmap is deselected before the DC and the bitmap
  // are freed.
  Snapshot(CPaintManagerUI& manager, const RECT& area)
      : bitmap_(CRenderKit::RenderToBitmap(&manager, area, nullptr, 0)),
        dc_(::CreateCompatibleDC(nullptr)),
        select_(dc_.get(), bitmap_.get()),
        width_(area.right - area.left),
        height_(area.bottom - area.top) {}
  bool ok() const { return static_cast<bool>(bitmap_); }
  DWORD At(int x, int y) const {
    const COLORREF p = ::GetPixel(dc_.get(), x, y);
    // GetPixel returns the colour as 0x00BBGGRR. Swapping red and blue lets the constants here be
    // written like the layout's colours.
    return static_cast<DWORD>(GetRValue(p)) << 16 | GetGValue(p) << 8 | GetBValue(p);
  }
  // Counts the pixels in the area whose three channels each lie within `tolerance` of `rgb`. The
  // text's smoothed edges therefore count, while a different hue does not.
  int CountNear(DWORD rgb, int tolerance = 40) const {
    int count = 0;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) count += Near(At(x, y), rgb, tolerance) ? 1 : 0;
    }
    return count;
  }
  static bool Near(DWORD a, DWORD b, int tolerance) {
    // Shifts 0, 8 and 16 select blue, green and red. For example, 0xE01010 is within 40 of
    // 0xFF0000: the differences are 31, 16 and 16.
    for (int shift = 0; shift <= 16; shift += 8) {
      const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
      if (d > tolerance || d < -tolerance) return false;
    }
    return true;
  }

 private:
  UniqueBitmap bitmap_;
  UniqueMemoryDC dc_;
  SelectObjectGuard select_;
  int width_;
  int height_;
};

TEST_F(LabelWindow, PaintsTextInTheStateColour) {
  CLabelUI* label = Build(
      L"text=\"WWWW\" bkcolor=\"#FFFFFFFF\" textcolor=\"#FFFF0000\" "
      L"disabledtextcolor=\"#FF0000FF\" hottextcolor=\"#FF00FF00\" align=\"center\"");
  ASSERT_NE(label, nullptr);
  root_->SetPos(RECT{0, 0, 200, 60});
  // A 60 by 20 window around the centre of the label, where the centred text is drawn.
  const RECT area{70, 20, 130, 40};
  {
    Snapshot shot(manager_, area);
    ASSERT_TRUE(shot.ok());
    EXPECT_GT(shot.CountNear(0xFF0000), 5);
    EXPECT_EQ(shot.CountNear(0x0000FF), 0);
  }

  // Sends the enter and leave events straight to the label instead of moving the mouse.
  UiEvent enter;
  enter.type = UiEventType::MouseEnter;
  label->HandleEvent(enter);
  EXPECT_TRUE(label->IsHot());
  EXPECT_GT(Snapshot(manager_, area).CountNear(0x00FF00), 5);
  UiEvent leave;
  leave.type = UiEventType::MouseLeave;
  label->HandleEvent(leave);
  EXPECT_FALSE(label->IsHot());

  label->SetEnabled(false);
  {
    Snapshot shot(manager_, area);
    // Disabled, the label uses only the disabled colour; the normal red disappears entirely.
    EXPECT_GT(shot.CountNear(0x0000FF), 5);
    EXPECT_EQ(shot.CountNear(0xFF0000), 0);
  }
  // Disabled labels never become hot.
  label->HandleEvent(enter);
  EXPECT_FALSE(label->IsHot());
}

TEST_F(LabelWindow, DeleteLineCrossesTheMiddle) {
  CLabelUI* label = Build(L"text=\"i\" bkcolor=\"#FFFFFFFF\" textcolor=\"#FF000000\" "
                          L"ShowDeleteLine=\"true\" align=\"right\"");
  ASSERT_NE(label, nullptr);
  root_->SetPos(RECT{0, 0, 200, 60});
  // middle = 30, the line runs along y 31 from the left edge.
  Snapshot shot(manager_, RECT{0, 0, 200, 60});
  ASSERT_TRUE(shot.ok());
  // x 10 is far to the left of the right-aligned "i", so black there can only come from the line.
  // Row 20, above it, stays white.
  EXPECT_TRUE(Snapshot::Near(shot.At(10, 31), 0x000000, 8)) << std::hex << shot.At(10, 31);
  EXPECT_TRUE(Snapshot::Near(shot.At(10, 20), 0xFFFFFF, 8)) << std::hex << shot.At(10, 20);
}

}  // namespace
