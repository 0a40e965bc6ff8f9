// Rich edit in real windows under Wine: Return and Tab rules, long texts in and out, scrolling a
// long text through the skinned bar, colours, tip, selection by mouse, notifications, IME, the
// layered caret and the text host's answers to the text services. Needs an X display. The cases
// that use the clipboard are in richedit_clipboard_test.cpp.
#include <gtest/gtest.h>

#include <windows.h>

#include <imm.h>
#include <richedit.h>
#include <textserv.h>

#include <algorithm>
#include <string>
#include <vector>

#include "basiccontrols.h"
#include "dialogbuilder.h"
#include "layoutcontrols.h"
#include "layouttestutil.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "richeditcontrols.h"
#include "richeditui.h"
#include "txtwinhost.h"
#include "uiscrollbar.h"
#include "richedittestutil.h"
#include "uitesthelpers.h"

using namespace SkinUI;
using namespace richedittest;

// Each case gives the extra attributes, whether Ctrl is held with Return, whether a carriage
// return ends up between "a" and "b", and how many "return" notifications follow. For example,
// with wantctrlreturn="false" and Ctrl held, the text stays "ab" and one "return" is counted. With
// wantreturn="false", a plain Return behaves the same way.
TEST(RichEdit, ReturnFollowsWantReturnAndWantCtrlReturn) {
  struct Case {
    const wchar_t* attributes;
    bool control;
    bool inserted;
    int returns;
  } cases[] = {
      {L"", false, true, 0},
      {L"", true, true, 0},
      {L"wantctrlreturn=\"false\"", true, false, 1},
      {L"wantctrlreturn=\"false\"", false, true, 0},
      {L"wantreturn=\"false\"", false, false, 1},
  };
  // A fresh window for each case, so the notification counts and the text start from nothing.
  for (const Case& c : cases) {
    // The wide attribute string is narrowed character by character only for the trace message. The
    // attribute strings here are plain ASCII.
    SCOPED_TRACE(testing::Message()
                 << "attributes '" << std::string(c.attributes, c.attributes + wcslen(c.attributes))
                 << "' ctrl " << c.control);
    RichEditWindow w(std::wstring(L"<VerticalLayout><RichEdit name=\"edit\" ") + c.attributes +
                     L"/></VerticalLayout>");
    // Without a text host no keys would reach the text services, so the remaining checks would be
    // meaningless.
    ASSERT_NE(w.edit->GetTxtHost(), nullptr);
    // The click gives the rich edit the focus that Type and Press send their keys to.
    w.Click(w.edit);
    w.Type(L"a");
    if (c.control) {
      w.PressWith({VK_CONTROL}, VK_RETURN);
    } else {
      w.Press(VK_RETURN);
    }
    w.Type(L"b");
    // The rich edit stores a typed Return as a single "\r", not "\r\n".
    EXPECT_EQ(Text(w.edit), c.inserted ? L"a\rb" : L"ab");
    EXPECT_EQ(w.notes.Count(L"return"), c.returns);
  }
}

// With wanttab="false", Tab is taken by the framework's pre-translation and moves the focus to the
// button. The following "y" then goes to the button and never reaches the text.
TEST(RichEdit, TabIsTypedWhenWantedElseMovesFocusThroughTheLayout) {
  for (const bool want : {true, false}) {
    SCOPED_TRACE(want ? "wanttab" : "no wanttab");
    RichEditWindow w(
        std::wstring(L"<VerticalLayout><RichEdit name=\"edit\" height=\"40\" wanttab=\"") +
        (want ? L"true" : L"false") +
        L"\"/><Button name=\"other\" height=\"30\"/></VerticalLayout>");
    w.Click(w.edit);
    w.Type(L"x");
    w.Press(VK_TAB);
    w.Type(L"y");
    CControlUI* other = w.manager().FindControl(L"other");
    if (want) {
      EXPECT_EQ(Text(w.edit), L"x\ty");
      EXPECT_EQ(w.manager().GetFocus(), w.edit);
    } else {
      EXPECT_EQ(Text(w.edit), L"x");
      EXPECT_EQ(w.manager().GetFocus(), other);
    }
  }
}

// The text is at least 200,000 characters. maxchar="400000" is set above that size so the limit
// cannot cut the text short.
TEST(RichEdit, LongChineseAndEnglishTextRoundTrips) {
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" maxchar=\"400000\" "
      L"vscrollbar=\"true\"/></VerticalLayout>");
  ASSERT_NE(w.edit->GetTxtHost(), nullptr);
  std::wstring text;
  // Every seventh line (i = 6, 13, 20, ...) ends with a paragraph mark, so the text mixes long
  // wrapped runs with short paragraphs.
  for (int i = 0; text.size() < 200000; ++i) {
    text += L"安装路径 Install path 第" + std::to_wstring(i) + L"行 — 中文与English混排。";
    if (i % 7 == 6) text += L"\r";
  }
  w.edit->SetText(text);
  // A full comparison, so a single lost or changed character among the mixed Chinese and English
  // fails the test.
  EXPECT_EQ(Text(w.edit), text);
  // The text given before the host exists goes in through the host's creation.
  RichEditWindow early(
      L"<VerticalLayout><RichEdit name=\"edit\" text=\"早期文本 early\"/>"
      L"</VerticalLayout>");
  EXPECT_EQ(Text(early.edit), L"早期文本 early");
}

// The first rich edit has multiline and rich switched off. The second one only exists to own a
// vertical bar.
TEST(RichEdit, TextHostAnswersExtentScrollRangeAndPropertyBits) {
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" multiline=\"false\" rich=\"false\"/>"
      L"<RichEdit name=\"bars\" vscrollbar=\"true\"/></VerticalLayout>");
  CTxtWinHost* host = w.edit->GetTxtHost();
  ASSERT_NE(host, nullptr);
  DWORD bits = 0;
  // Asks for every bit at once. With multiline and rich text off, only hide-selection and word
  // wrap stay set.
  host->TxGetPropertyBits(0xFFFFFFFF, &bits);
  EXPECT_EQ(bits, static_cast<DWORD>(TXTBIT_HIDESELECTION | TXTBIT_WORDWRAP));

  // The client rectangle is 96 by 48 pixels. TxGetExtent answers in HIMETRIC, and at 96 pixels per
  // inch with 2540 units per inch that gives 2540 by 1270.
  host->SetClientRect(RECT{10, 10, 106, 58});
  SIZEL extent{};
  host->TxGetExtent(&extent);
  EXPECT_EQ(extent.cx, 2540);
  EXPECT_EQ(extent.cy, 1270);

  auto* bars = static_cast<CRichEditUI*>(w.manager().FindControl(L"bars"));
  CTxtWinHost* barHost = bars->GetTxtHost();
  ASSERT_NE(barHost, nullptr);
  IScrollBarUI* bar = bars->GetVerticalScrollBar();
  ASSERT_NE(bar, nullptr);
  barHost->SetClientRect(RECT{0, 0, 100, 100});
  // A range of 0 to 300 in a client 100 high leaves 300 - 100 = 200 to scroll, which is the range
  // the skinned bar shows.
  barHost->TxSetScrollRange(SB_VERT, 0, 300, TRUE);
  EXPECT_TRUE(bar->GetControl()->IsVisible());
  EXPECT_EQ(bar->GetScrollRange(), 200);
  // A range no taller than the client needs no scrolling, so the bar is hidden.
  barHost->TxSetScrollRange(SB_VERT, 0, 100, TRUE);
  EXPECT_FALSE(bar->GetControl()->IsVisible());
}

// Each line is 73 characters including its "\r". 14,365 lines pass 1,048,576 characters. The
// window is 300 by 200, so each line wraps into several rows.
TEST(RichEdit, OneMegabyteOfTextScrollsThroughTheSkinnedBar) {
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" vscrollbar=\"true\" rich=\"false\" "
      L"maxchar=\"2000000\"/></VerticalLayout>",
      300, 200);
  ASSERT_NE(w.edit->GetTxtHost(), nullptr);
  std::wstring text;
  int lines = 0;
  while (text.size() < 1024 * 1024) {
    // Each formatted line is 73 characters plus the terminator, which fits the 96-character
    // buffer.
    wchar_t line[96];
    swprintf(line, 96, L"%06d the quick brown fox jumps over the lazy dog 0123456789 abcdefghij\r",
             lines++);
    text += line;
  }
  w.edit->SetText(text);
  // Lets the layout and the scroll range updates that follow the new text settle before anything
  // is measured.
  uitest::PumpMessages(100);
  // Compares lengths only, since a full comparison of a megabyte adds little beyond the round trip
  // test above.
  EXPECT_EQ(w.edit->GetText().GetLength(), static_cast<int>(text.size()));
  IScrollBarUI* bar = w.edit->GetVerticalScrollBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->GetControl()->IsVisible());
  const int range = bar->GetScrollRange();
  EXPECT_GT(range, 1000);
  // Rows on the screen: each line wraps in the narrow control.
  const int rows = static_cast<int>(Send(w.edit, EM_GETLINECOUNT));
  EXPECT_GT(rows, lines);

  const auto firstVisible = [&] { return static_cast<int>(Send(w.edit, EM_GETFIRSTVISIBLELINE)); };
  w.edit->ScrollToBottom();
  uitest::PumpMessages(20);
  // Scrolled to the bottom, the bar's position equals its full range.
  EXPECT_EQ(bar->GetScrollPos(), range);
  // The first visible row must lie within 20 rows of the end, which is roughly one screen of rows.
  EXPECT_GT(firstVisible(), rows - 20);

  // The bar moved by the user (its owner's SetScrollPos) takes the text along.
  for (const int target : {range / 4, range * 3 / 4, 1000}) {
    SCOPED_TRACE(target);
    // SetScrollPos on the control is the path a moved bar takes, so the text services must follow
    // it.
    w.edit->SetScrollPos(SIZE{0, target});
    uitest::PumpMessages(20);
    // Allows 2 units of slack for rounding between the bar's units and the text services' rows.
    EXPECT_NEAR(bar->GetScrollPos(), target, 2);
    // The first visible row should be in proportion to the bar's position. For example, at a
    // quarter of the range it should be near a quarter of the rows, within one percent of all
    // rows.
    EXPECT_NEAR(firstVisible(), static_cast<double>(rows) * target / range, rows / 100.0);
  }

  // The wheel over the text scrolls it down.
  const int before = bar->GetScrollPos();
  const RECT& rc = w.edit->GetPos();
  // The wheel message carries screen coordinates, so the centre of the control is converted from
  // client coordinates first.
  POINT screen{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  ::ClientToScreen(w.hwnd(), &screen);
  ::SendMessageW(w.hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)),
                 MAKELPARAM(screen.x, screen.y));
  uitest::PumpMessages(20);
  EXPECT_GT(bar->GetScrollPos(), before);
}

// The tip is drawn in pure red, so any red pixels in the control's rectangle show that the tip was
// painted.
TEST(RichEdit, TipValueShowsOnlyWhileEmptyAndUnfocusedUnlessAsked) {
  const std::wstring layout =
      L"<VerticalLayout bkcolor=\"#FFFFFFFF\"><RichEdit name=\"edit\" height=\"60\" "
      L"tipvalue=\"WWWWWWWW\" tipvaluecolor=\"#FFFF0000\" %s/><Button name=\"other\"/>"
      L"</VerticalLayout>";
  // Replaces the "%s" placeholder in the layout with the extra attributes of each block.
  const auto make = [&](const wchar_t* extra) {
    std::wstring xml = layout;
    xml.replace(xml.find(L"%s"), 2, extra);
    return xml;
  };
  {
    RichEditWindow w(make(L""));
    const RECT rc = w.edit->GetPos();
    w.Repaint();
    // More than 20 red pixels, so stray anti-aliased edges alone do not count as a drawn tip.
    EXPECT_GT(CountPixels(w.hwnd(), rc, RGB(255, 0, 0)), 20) << "tip not drawn";
    w.Click(w.edit);
    w.Repaint();
    EXPECT_EQ(CountPixels(w.hwnd(), rc, RGB(255, 0, 0)), 0) << "tip drawn while focused";
    w.Type(L"a");
    // Moving the focus away leaves the control unfocused but no longer empty, so the tip must stay
    // hidden.
    w.Click(w.manager().FindControl(L"other"));
    w.Repaint();
    EXPECT_EQ(CountPixels(w.hwnd(), rc, RGB(255, 0, 0)), 0) << "tip drawn over text";
  }
  {
    // With FocusShowTipValue set, the tip stays visible even while the empty control holds the
    // focus.
    RichEditWindow w(make(L"FocusShowTipValue=\"true\""));
    w.Click(w.edit);
    w.Repaint();
    EXPECT_GT(CountPixels(w.hwnd(), w.edit->GetPos(), RGB(255, 0, 0)), 20);
  }
}

TEST(RichEdit, TextColourReachesTheTextServices) {
  // Runs the same checks with rich text on and off, since the colour must reach the text services
  // in both modes.
  for (const wchar_t* rich : {L"true", L"false"}) {
    RichEditWindow w(
        std::wstring(L"<VerticalLayout bkcolor=\"#FFFFFFFF\"><RichEdit name=\"edit\" height=\"60\" "
                     L"text=\"WWWWWWWW\" textcolor=\"#FF0000FF\" rich=\"") +
        rich + L"\"/></VerticalLayout>");
    w.Repaint();
    EXPECT_GT(CountPixels(w.hwnd(), w.edit->GetPos(), RGB(0, 0, 255)), 20);
    // Remembers the count of text-change notifications so the colour change below can be shown not
    // to add one.
    const int changes = w.notes.Count(L"textchanged");
    w.edit->SetTextColor(0xFF00C000);
    EXPECT_EQ(w.notes.Count(L"textchanged"), changes) << "a colour is not a text change";
    // The control is invalidated by hand so the repaint shows the new colour and not a cached
    // image.
    w.edit->Invalidate();
    w.Repaint();
    // No blue may remain, which shows the new colour replaced the old one rather than being drawn
    // on top of it.
    EXPECT_EQ(CountPixels(w.hwnd(), w.edit->GetPos(), RGB(0, 0, 255)), 0);
    EXPECT_GT(CountPixels(w.hwnd(), w.edit->GetPos(), RGB(0, 192, 0)), 20);
  }
}

TEST(RichEdit, AutoSelectAllClickKeepsTheWholeSelection) {
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" text=\"select me\" autoselall=\"true\"/>"
      L"<Button name=\"other\"/></VerticalLayout>");
  // The first click focuses the control, and autoselall selects everything.
  w.Click(w.edit);
  CHARRANGE sel{};
  Send(w.edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
  EXPECT_EQ(sel.cpMin, 0);
  // "select me" is 9 characters long.
  EXPECT_GE(sel.cpMax, 9);  // the final paragraph mark may be part of "everything"
  // A second click on the focused control places the caret as usual.
  w.Click(w.edit);
  Send(w.edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
  // An empty selection (cpMin equal to cpMax) means a caret and nothing selected.
  EXPECT_EQ(sel.cpMin, sel.cpMax);
}

// A rich edit that records the messages it passes on to its text services.
class RecordingRichEdit : public CRichEditUI {
 public:
  // Records the message before handing it on, so a test can tell whether the message was passed to
  // the text services at all.
  HRESULT TxSendMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    passedOn.push_back(message);
    return CRichEditUI::TxSendMessage(message, wParam, lParam, result);
  }
  // A linear search through the log, which is enough for the handful of messages each check
  // records.
  bool PassedOn(UINT message) const {
    return std::find(passedOn.begin(), passedOn.end(), message) != passedOn.end();
  }
  // Cleared by the test before each message so every check sees only its own message.
  std::vector<UINT> passedOn;
};

// A mouse message whose point lies on another control laid over the rich edit is that control's:
// from the pointer's move to the right button's release, none reaches the text services.
TEST(RichEdit, MouseMessagesOverAControlOnTopAreNotPassedOn) {
  // The cover floats at 0,0 to 150,60, so it lies over the top-left corner of the rich edit added
  // below.
  RichEditWindow w(
      L"<VerticalLayout name=\"box\"><Button name=\"cover\" float=\"true\" pos=\"0,0,150,60\"/>"
      L"</VerticalLayout>");
  auto* box = static_cast<CContainerUI*>(w.manager().FindControl(L"box"));
  ASSERT_NE(box, nullptr);
  // The layout only holds the button, so the recording rich edit is created here and inserted by
  // hand.
  auto* edit = new RecordingRichEdit();
  edit->SetFixedHeight(120);
  edit->SetText(L"under the cover");
  // Inserting at index 0 puts the rich edit before the cover, so the cover is found first at
  // points where they overlap.
  ASSERT_TRUE(box->AddChildAt(edit, 0));  // below the cover
  // Lets the container lay out and initialise the new child, which creates its text host.
  uitest::PumpMessages(60);
  CControlUI* cover = w.manager().FindControl(L"cover");
  const POINT onCover{40, 30};
  const POINT onEdit{200, 90};
  // Both points are confirmed before testing, so a change in layout fails here and not as a false
  // result below.
  ASSERT_EQ(w.manager().FindControlAtPoint(onCover), cover);
  ASSERT_EQ(w.manager().FindControlAtPoint(onEdit), static_cast<CControlUI*>(edit));
  for (UINT message : {UINT{WM_MOUSEMOVE}, UINT{WM_LBUTTONDOWN}, UINT{WM_LBUTTONUP},
                       UINT{WM_LBUTTONDBLCLK}, UINT{WM_RBUTTONDOWN}, UINT{WM_RBUTTONUP}}) {
    SCOPED_TRACE(testing::Message() << "message 0x" << std::hex << message);
    edit->passedOn.clear();
    bool handled = false;
    // The message is handed straight to FilterMessage with the cover's point, skipping the window
    // procedure.
    edit->FilterMessage(message, 0, MAKELPARAM(onCover.x, onCover.y), handled);
    EXPECT_FALSE(handled);
    EXPECT_FALSE(edit->PassedOn(message));
  }
  // The same release over the rich edit itself reaches them.
  edit->passedOn.clear();
  bool handled = false;
  // 200,90 lies outside the cover's 150,60 rectangle, on the rich edit alone.
  edit->FilterMessage(WM_RBUTTONUP, 0, MAKELPARAM(onEdit.x, onEdit.y), handled);
  EXPECT_TRUE(edit->PassedOn(WM_RBUTTONUP));
}

namespace {

// Counts the control and, when it exposes the container interface, all of its children
// recursively. A null control counts as zero.
int CountControls(CControlUI* control) {
  if (control == nullptr) return 0;
  int count = 1;
  auto* container = static_cast<IContainerUI*>(control->GetInterface(L"IContainer"));
  for (int i = 0; container != nullptr && i < container->GetChildCount(); ++i)
    count += CountControls(container->GetChildAt(i));
  return count;
}

}  // namespace

// Sets every attribute at once. The rich edit also holds a child "inside", and a second rich edit
// sits next to a button.
TEST(RichEdit, LayoutWithEveryAttributeBuildsEveryElement) {
  RichEditWindow w(
      L"<VerticalLayout>"
      L"<RichEdit name=\"edit\" vscrollbar=\"true\" hscrollbar=\"true\" autovscroll=\"true\" "
      L"autohscroll=\"true\" multiline=\"false\" wanttab=\"false\" wantreturn=\"false\" "
      L"wantctrlreturn=\"false\" transparent=\"false\" rich=\"false\" readonly=\"true\" "
      L"password=\"true\" align=\"left right\" font=\"3\" textcolor=\"#FF102030\" maxchar=\"64\" "
      L"normalimage=\"n.png\" hotimage=\"h.png\" focusedimage=\"f.png\" disabledimage=\"d.png\" "
      L"textpadding=\"1,2,3,4\" tipvalue=\"Path\" tipvaluecolor=\"#FF405060\" "
      L"tipvalueendellipsis=\"true\" tipvaluealign=\"center\" EnabledAlpha=\"true\" "
      L"WantMenu=\"false\" CaretFollowTextColor=\"true\" FocusShowTipValue=\"true\" "
      L"autoselall=\"true\" TipValuePadding=\"5,6,7,8\" firstfocus=\"true\" "
      L"NormalImageSwitchRes=\"a;b\" HotImageSwitchRes=\"a;b\" FocusImageSwitchRes=\"a;b\" "
      L"TipTextColorSwitchRes=\"a;b\" NativeBkColorSwitchRes=\"a;b\" "
      L"NativeTextColorSwitchRes=\"a;b\" RichEditDpiTextPadding=\"true\">"
      L"<Control name=\"inside\"/></RichEdit>"
      L"<HorizontalLayout><RichEdit name=\"second\"/><Button/></HorizontalLayout>"
      L"</VerticalLayout>");
  ASSERT_NE(w.edit, nullptr);
  // The six controls are the vertical layout, "edit", "inside", the horizontal layout, "second"
  // and the button. "inside" being counted shows the rich edit acts as a container.
  EXPECT_EQ(CountControls(w.manager().GetRootControl()), 6);
  // Every attribute was the control's own: none was kept aside as a custom attribute.
  std::wstring leftOver;
  // Any attribute the control did not recognise would be stored as a custom attribute and listed
  // here.
  for (const auto& [key, value] : w.edit->GetCustomAttributes()) leftOver += key.Str() + L" ";
  EXPECT_TRUE(leftOver.empty()) << std::string(leftOver.begin(), leftOver.end());
  EXPECT_EQ(w.edit->GetClass(), L"RichEdit");
  EXPECT_EQ(w.edit->GetInterface(L"RichEdit"), w.edit);
  // ES_MULTILINE is absent because multiline="false" was given.
  const DWORD expected = WS_VSCROLL | WS_HSCROLL | ES_DISABLENOSCROLL | ES_AUTOVSCROLL |
                         ES_AUTOHSCROLL | ES_READONLY | ES_PASSWORD | ES_RIGHT;
  EXPECT_EQ(w.edit->GetStyleWord(), expected);
  EXPECT_FALSE(w.edit->IsWantTab());
  EXPECT_FALSE(w.edit->IsWantReturn());
  EXPECT_FALSE(w.edit->IsWantCtrlReturn());
  EXPECT_FALSE(w.edit->IsRich());
  EXPECT_TRUE(w.edit->IsReadOnly());
  EXPECT_EQ(w.edit->GetFont(), 3);
  EXPECT_EQ(w.edit->GetTextColor(), 0xFF102030u);
  EXPECT_EQ(w.edit->GetLimitText(), 64);
  EXPECT_EQ(w.edit->GetTipValue(), L"Path");
  EXPECT_EQ(w.edit->GetTipValueColor(), 0xFF405060u);
  // The centre alignment is combined with DT_SINGLELINE.
  EXPECT_EQ(w.edit->GetTipValueAlign(), static_cast<UINT>(DT_SINGLELINE | DT_CENTER));
  const RECT padding = w.edit->GetTextPadding();
  EXPECT_EQ(layouttest::Of(padding), (layouttest::Rect{1, 2, 3, 4}));
  EXPECT_NE(w.edit->GetVerticalScrollBar(), nullptr);
  EXPECT_NE(w.edit->GetHorizontalScrollBar(), nullptr);
  ASSERT_NE(w.edit->GetTxtHost(), nullptr);
  EXPECT_EQ(w.edit->GetTxtHost()->GetMaxLength(), 64);
  // The host took the style word: read-only, password, no word wrap with horizontal scrolling.
  DWORD bits = 0;
  w.edit->GetTxtHost()->TxGetPropertyBits(0xFFFFFFFF, &bits);
  // Only these five bits are masked, so other bits do not affect the check. Read-only and password
  // are on, while word wrap, multiline and rich text are off.
  EXPECT_EQ(bits & (TXTBIT_READONLY | TXTBIT_USEPASSWORD | TXTBIT_WORDWRAP | TXTBIT_MULTILINE |
                    TXTBIT_RICHTEXT),
            static_cast<DWORD>(TXTBIT_READONLY | TXTBIT_USEPASSWORD));
  TXTBACKSTYLE back = TXTBACK_TRANSPARENT;
  w.edit->GetTxtHost()->TxGetBackStyle(&back);
  // transparent="false" makes the host answer with an opaque background.
  EXPECT_EQ(back, TXTBACK_OPAQUE);
}

TEST(RichEdit, DpiChangeGivesTheRebuiltFontToTheTextServices) {
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" font=\"1\" text=\"sized\"/>"
      L"</VerticalLayout>");
  // Font 1 is added after the layout is built, so SetFont is called again to pick it up.
  w.manager().AddFont(1, L"Tahoma", 12, false, false, false);
  w.edit->SetFont(1);
  ASSERT_NE(w.edit->GetTxtHost(), nullptr);
  const LONG before = w.edit->GetTxtHost()->GetCharFormat().yHeight;
  EXPECT_GT(before, 0);
  w.manager().SetDpi(192);
  // Going from 96 to 192 dots per inch should roughly double the height. The tolerance is a tenth
  // of the old height plus 20 twips.
  EXPECT_NEAR(w.edit->GetTxtHost()->GetCharFormat().yHeight, 2 * before, before / 10 + 20);
  // The text already there takes the rebuilt font too.
  w.edit->SelectAll();
  CHARFORMAT2W format{};
  format.cbSize = sizeof(format);
  Send(w.edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  // CFM_SIZE set means the whole selection has a single size, so yHeight is meaningful.
  EXPECT_NE(format.dwMask & CFM_SIZE, 0u);
  EXPECT_EQ(format.yHeight, w.edit->GetTxtHost()->GetCharFormat().yHeight);
}

TEST(RichEdit, MouseDragSelectsWhileTheTextServicesHoldTheCapture) {
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" height=\"40\" multiline=\"false\" "
      L"text=\"drag across this text\"/><Button name=\"other\"/></VerticalLayout>");
  ASSERT_NE(w.edit->GetTxtHost(), nullptr);
  const RECT rc = w.edit->GetPos();
  const int y = (rc.top + rc.bottom) / 2;
  ::SendMessageW(w.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(rc.left + 1, y));
  EXPECT_TRUE(w.edit->IsFocused());
  // kCaptured records that the text services asked the host to capture the mouse.
  EXPECT_TRUE(w.edit->GetTxtHost()->HasPropertyBit(CTxtWinHost::kCaptured));
  // Moves go to the text services while they hold the capture, even outside the control.
  ::SendMessageW(w.hwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(rc.left + 60, y));
  ::SendMessageW(w.hwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(rc.right - 2, rc.bottom + 30));
  ::SendMessageW(w.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(rc.right - 2, rc.bottom + 30));
  // Releasing the button must release the capture too.
  EXPECT_FALSE(w.edit->GetTxtHost()->HasPropertyBit(CTxtWinHost::kCaptured));
  CHARRANGE sel{};
  Send(w.edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
  EXPECT_EQ(sel.cpMin, 0);
  // The text is 21 characters. The release below and to the right of the control's end gives 22,
  // which takes in the final paragraph mark as in the select-all case above.
  EXPECT_EQ(sel.cpMax, 22);
}

TEST(RichEdit, WithoutTextServicesTheControlKeepsItsOwnText) {
  // Not initialised (no window, no parent): no text host exists.
  CRichEditUI edit;
  edit.SetText(L"kept");
  EXPECT_EQ(edit.GetText(), L"kept");
  LRESULT result = 7;
  // With no text services, the message is not handled and S_FALSE is returned.
  EXPECT_EQ(edit.TxSendMessage(WM_CHAR, 'x', 0, &result), S_FALSE);
  bool handled = true;
  // The typed character has nothing to go to, so the stored text stays "kept".
  edit.FilterMessage(WM_CHAR, 'x', 0, handled);
  EXPECT_EQ(edit.GetText(), L"kept");
  // A limit of zero is stored as given.
  edit.SetAttribute(L"maxchar", L"0");
  EXPECT_EQ(edit.GetLimitText(), 0);
}

TEST(RichEdit, TimersOtherThanTheCaretsAreNotifiedAndCtrlWheelZooms) {
  RichEditWindow w(L"<VerticalLayout><RichEdit name=\"edit\" text=\"zoom\"/></VerticalLayout>");
  // A timer event built by hand and given to HandleEvent directly, so no real timer has to fire.
  UiEvent timer;
  timer.type = UiEventType::Timer;
  timer.wParam = CRichEditUI::kCaretTimer;
  w.edit->HandleEvent(timer);
  // The caret's own timer is consumed silently, with no "timer" notification.
  EXPECT_EQ(w.notes.Count(L"timer"), 0);
  timer.wParam = 7;
  timer.lParam = 99;
  w.edit->HandleEvent(timer);
  ASSERT_EQ(w.notes.Count(L"timer"), 1);
  // Any other timer id is passed on with its wParam and lParam unchanged.
  EXPECT_EQ(w.notes.log.back().wParam, 7u);
  EXPECT_EQ(w.notes.log.back().lParam, 99);

  // Ctrl+wheel goes to the text services (zoom) and does not scroll.
  w.Click(w.edit);
  const RECT& rc = w.edit->GetPos();
  POINT screen{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  ::ClientToScreen(w.hwnd(), &screen);
  // Holds Ctrl down in the keyboard state while the wheel message is handled, so the control sees
  // Ctrl as pressed.
  HeldKeys held({VK_CONTROL});
  ::SendMessageW(w.hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, WHEEL_DELTA),
                 MAKELPARAM(screen.x, screen.y));
  WPARAM numerator = 0;
  LPARAM denominator = 0;
  Send(w.edit, EM_GETZOOM, reinterpret_cast<WPARAM>(&numerator),
       reinterpret_cast<LPARAM>(&denominator));
  // Unequal numerator and denominator mean a zoom other than 1:1.
  EXPECT_NE(numerator, denominator) << "not zoomed";
}

TEST(RichEdit, AutoVScrollFollowsTypingAtTheEnd) {
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" height=\"60\" vscrollbar=\"true\" "
      L"autovscroll=\"true\"/><Button name=\"other\"/></VerticalLayout>");
  ASSERT_NE(w.edit->GetTxtHost(), nullptr);
  w.Click(w.edit);
  // Twelve lines of text overflow a control 60 pixels high, so a range to scroll appears.
  for (int i = 0; i < 12; ++i) {
    w.Type(L"line");
    w.Press(VK_RETURN);
  }
  w.Type(L"last");
  IScrollBarUI* bar = w.edit->GetVerticalScrollBar();
  ASSERT_TRUE(bar->GetControl()->IsVisible());
  EXPECT_GT(bar->GetScrollRange(), 0);
  // Typing at the end keeps the last line in view, so the bar sits at its maximum.
  EXPECT_EQ(bar->GetScrollPos(), bar->GetScrollRange());
  w.edit->ScrollToBottom();
  EXPECT_EQ(bar->GetScrollPos(), bar->GetScrollRange());
  w.edit->ScrollToTop();
  EXPECT_EQ(bar->GetScrollPos(), 0);
}

namespace {

// Globals hold the recorded headers and the old window procedure, because a window procedure
// cannot carry its own state.
std::vector<NMHDR> g_notifies;
WNDPROC g_hostProc = nullptr;

// Copies only the NMHDR header of each WM_NOTIFY, then hands every message to the previous
// procedure so the window keeps working.
LRESULT CALLBACK RecordNotify(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) g_notifies.push_back(*reinterpret_cast<NMHDR*>(lParam));
  return ::CallWindowProcW(g_hostProc, hwnd, message, wParam, lParam);
}

}  // namespace

// The window's id is set to 321 so idFrom in the forwarded header can be checked against a known
// value.
TEST(RichEdit, TextServicesNotificationsGoToTheWindowAsWmNotify) {
  RichEditWindow w(L"<VerticalLayout><RichEdit name=\"edit\"/></VerticalLayout>");
  ::SetWindowLongPtrW(w.hwnd(), GWLP_ID, 321);
  g_notifies.clear();
  // Subclasses the host window by swapping its procedure. The old one is kept so it can be chained
  // and restored at the end.
  g_hostProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(w.hwnd(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordNotify)));
  struct Case {
    DWORD code;
    bool forwarded;
  } cases[] = {{0x700, true},  {0x702, true}, {0x704, true},   {0x705, false}, {0x706, true},
               {0x707, false}, {0x708, true}, {EN_LINK, true}, {0x70C, true},  {0x70D, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    g_notifies.clear();
    // A zeroed ENLINK serves as the data for every code and is large enough for the header the
    // host fills in.
    ENLINK data{};
    w.edit->GetTxtHost()->TxNotify(c.code, &data);
    // ASSERT, since checking g_notifies[0] below would be invalid if nothing was recorded.
    ASSERT_EQ(g_notifies.size(), c.forwarded ? 1u : 0u);
    if (c.forwarded) {
      EXPECT_EQ(g_notifies[0].hwndFrom, w.hwnd());
      EXPECT_EQ(g_notifies[0].idFrom, 321u);
      EXPECT_EQ(g_notifies[0].code, c.code);
    }
  }
  // Without data nothing is sent; EN_CHANGE is the "textchanged" notification.
  g_notifies.clear();
  // Even a forwarded code is not sent when its data pointer is null.
  w.edit->GetTxtHost()->TxNotify(EN_LINK, nullptr);
  EXPECT_TRUE(g_notifies.empty());
  const int changes = w.notes.Count(L"textchanged");
  // EN_CHANGE is counted as a "textchanged" notification even with null data.
  w.edit->GetTxtHost()->TxNotify(EN_CHANGE, nullptr);
  EXPECT_EQ(w.notes.Count(L"textchanged"), changes + 1);
  ::SetWindowLongPtrW(w.hwnd(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_hostProc));
}

TEST(RichEdit, ImeCompositionWindowFollowsTheCaret) {
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" text=\"caret here\"/></VerticalLayout>");
  w.Click(w.edit);
  HIMC context = ::ImmGetContext(w.hwnd());
  // Wine may have no input context, in which case the test is skipped rather than failed.
  if (context == nullptr) GTEST_SKIP() << "no input context on this system";
  ::SendMessageW(w.hwnd(), WM_IME_COMPOSITION, 0, 0);
  COMPOSITIONFORM form{};
  EXPECT_TRUE(::ImmGetCompositionWindow(context, &form));
  POINT caret{};
  ::GetCaretPos(&caret);
  // The composition window is placed at a point, and that point is the caret position in client
  // coordinates.
  EXPECT_EQ(form.dwStyle, static_cast<DWORD>(CFS_POINT));
  EXPECT_EQ(form.ptCurrentPos.x, caret.x);
  EXPECT_EQ(form.ptCurrentPos.y, caret.y);
  EXPECT_GT(caret.x, 0);
  ::ImmReleaseContext(w.hwnd(), context);
}

namespace {

// Paints `control` into a white 32-bit bitmap of the window's client size and answers the colour
// at `pt` (client coordinates).
COLORREF PaintAndSample(CControlUI* control, POINT pt) {
  // The bitmap covers the window's client area from its origin so the control can paint at its own
  // position.
  const RECT rc = control->GetPos();
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = rc.right + 10;
  // A negative height gives a top-down bitmap, so pt's y counts down from the top.
  info.bmiHeader.biHeight = -(rc.bottom + 10);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = ::CreateCompatibleDC(nullptr);
  HGDIOBJ old = ::SelectObject(dc, bitmap);
  // Filled white first, so any pixel the control leaves unpainted reads as white.
  RECT all{0, 0, rc.right + 10, rc.bottom + 10};
  ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  // The control paints into the memory DC, not the window, so a layered window's own caret drawing
  // can be sampled.
  control->Paint(dc, rc, nullptr);
  const COLORREF colour = ::GetPixel(dc, pt.x, pt.y);
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  ::DeleteObject(bitmap);
  return colour;
}

}  // namespace

// A layered window has no system caret shown, so the control must draw the caret itself and blink
// it with its timer.
TEST(RichEdit, LayeredWindowDrawsItsOwnBlinkingCaret) {
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 300, 100);
  // SetLayered is called before the layout is built and attached, so the rich edit is created for
  // a layered window.
  manager.SetLayered(true);
  RegisterOnce();
  layouttest::BuildAndAttach(manager,
                             L"<Window><VerticalLayout><RichEdit name=\"edit\" "
                             L"text=\"blink\"/></VerticalLayout></Window>");
  uitest::RecordingNotifier notes;
  manager.AddNotifier(&notes);
  uitest::PumpMessages(60);
  auto* edit = static_cast<CRichEditUI*>(manager.FindControl(L"edit"));
  ASSERT_NE(edit->GetTxtHost(), nullptr);
  ::SetFocus(host.hwnd());
  edit->SetFocus();
  LRESULT ignored = 0;
  // Moves the caret to the end of "blink", after the text, so the sample point falls on the caret
  // and not on a glyph.
  edit->TxSendMessage(WM_KEYDOWN, VK_END, 0, &ignored);
  ASSERT_TRUE(edit->GetTxtHost()->HasPropertyBit(CTxtWinHost::kCaretShown));
  POINT caret{};
  ::GetCaretPos(&caret);
  const SIZE size = edit->GetTxtHost()->GetCaretSize();
  ASSERT_GT(size.cy, 0);
  // Samples half way down the caret at its x position.
  const POINT inside{caret.x, caret.y + size.cy / 2};
  // Black means the caret is drawn in its visible phase.
  EXPECT_TRUE(uitest::ColourNear(PaintAndSample(edit, inside), RGB(0, 0, 0), 40));

  // The caret timer flips the phase while the window has the keyboard focus; no "timer" for it.
  UiEvent tick;
  tick.type = UiEventType::Timer;
  tick.wParam = CRichEditUI::kCaretTimer;
  ::SetFocus(host.hwnd());
  // Another window may have taken the focus, so both the window focus and the control focus are
  // restored before each tick.
  if (manager.GetFocus() != edit) edit->SetFocus();
  edit->HandleEvent(tick);
  // One tick flips the caret to its hidden phase, so the sample shows the white background.
  EXPECT_TRUE(uitest::ColourNear(PaintAndSample(edit, inside), RGB(255, 255, 255), 40));
  ::SetFocus(host.hwnd());
  if (manager.GetFocus() != edit) edit->SetFocus();
  edit->HandleEvent(tick);
  // A second tick flips it back to visible.
  EXPECT_TRUE(uitest::ColourNear(PaintAndSample(edit, inside), RGB(0, 0, 0), 40));
  // Caret ticks never produce a "timer" notification.
  EXPECT_EQ(notes.Count(L"timer"), 0);
  manager.RemoveNotifier(&notes);
}
