// Rich edit in real windows under Wine: typing, selecting, pasting, Return and Tab rules, read-only
// and password fields, limits, long texts in and out, scrolling a long text through the skinned
// bar, and the text host's answers to the text services. Needs an X display.
#include <gtest/gtest.h>

#include <windows.h>

#include <imm.h>
#include <richedit.h>
#include <textserv.h>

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
#include "uitesthelpers.h"

using namespace SkinUI;

namespace {

void RegisterOnce() {
  static const bool done = [] {
    RegisterRenderEngine();
    RegisterLayoutControls();
    RegisterBasicControls();
    RegisterRichEditControls();
    return true;
  }();
  (void)done;
}

// Holds modifier keys down in this thread's keyboard state (what GetKeyState reads) while alive.
class HeldKeys {
 public:
  explicit HeldKeys(std::initializer_list<BYTE> keys) : keys_(keys) { Set(0x80); }
  ~HeldKeys() { Set(0); }

 private:
  void Set(BYTE state) {
    BYTE table[256] = {};
    ::GetKeyboardState(table);
    for (BYTE key : keys_) table[key] = state;
    ::SetKeyboardState(table);
  }
  std::vector<BYTE> keys_;
};

// A window with one layout; the rich edit is named "edit".
class RichEditWindow {
 public:
  explicit RichEditWindow(const std::wstring& body, int width = 300, int height = 200)
      : host_(manager_, width, height) {
    RegisterOnce();
    root_ = layouttest::BuildAndAttach(manager_, L"<Window>" + body + L"</Window>");
    manager_.AddNotifier(&notes);
    ::SetForegroundWindow(host_.hwnd());
    uitest::PumpMessages(60);
    edit = static_cast<CRichEditUI*>(manager_.FindControl(L"edit"));
  }
  HWND hwnd() const { return host_.hwnd(); }
  CPaintManagerUI& manager() { return manager_; }

  // A click in the middle of a control, through the window's messages.
  void Click(CControlUI* control) {
    const RECT& rc = control->GetPos();
    const LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    ::SendMessageW(hwnd(), WM_MOUSEMOVE, 0, at);
    ::SendMessageW(hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::SendMessageW(hwnd(), WM_LBUTTONUP, 0, at);
    focus_ = manager_.GetFocus();
  }
  // A key press as the message loop hands it over: the framework's pre-translation first (Tab),
  // then the key down, the characters TranslateMessage would make of it and the key up. Sent, not
  // posted: test windows of other programs on the shared display may take the activation at any
  // time, and a retrieved message could then take the focus away between two steps. A focus lost
  // that way (the window's, not moved by a key) is given back before the key.
  void Press(UINT key) {
    if (manager_.GetFocus() == nullptr && focus_ != nullptr) focus_->SetFocus();
    MSG msg{hwnd(), WM_KEYDOWN, key, 1, 0, {}};
    if (!CPaintManagerUI::TranslateMessage(&msg)) {
      ::SendMessageW(hwnd(), WM_KEYDOWN, key, 1);
      BYTE state[256] = {};
      ::GetKeyboardState(state);
      wchar_t chars[4] = {};
      const int count =
          ::ToUnicode(key, ::MapVirtualKeyW(key, MAPVK_VK_TO_VSC), state, chars, 4, 0);
      for (int i = 0; i < count; ++i) ::SendMessageW(hwnd(), WM_CHAR, chars[i], 1);
    }
    ::SendMessageW(hwnd(), WM_KEYUP, key, 0xC0000001);
    focus_ = manager_.GetFocus();
  }
  void Type(const std::wstring& text) {
    for (wchar_t ch : text) {
      const SHORT scan = ::VkKeyScanW(ch);
      if (scan != -1 && (scan & 0xFF00) == 0) {
        Press(LOBYTE(scan));
      } else {
        if (manager_.GetFocus() == nullptr && focus_ != nullptr) focus_->SetFocus();
        ::SendMessageW(hwnd(), WM_CHAR, ch, 1);
      }
    }
  }
  void PressWith(std::initializer_list<BYTE> modifiers, UINT key) {
    HeldKeys held(modifiers);
    Press(key);
  }
  // Paints the window now, with the focus given back first as for keys.
  void Repaint() {
    if (manager_.GetFocus() == nullptr && focus_ != nullptr) focus_->SetFocus();
    ::RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }

  uitest::RecordingNotifier notes;
  CRichEditUI* edit = nullptr;

 private:
  CPaintManagerUI manager_;
  uitest::HostWindow host_;
  CControlUI* root_ = nullptr;
  CControlUI* focus_ = nullptr;  // where the keys go: the last clicked or key-moved focus
};

std::wstring Text(CRichEditUI* edit) { return edit->GetText().Str(); }

LRESULT Send(CRichEditUI* edit, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  LRESULT result = 0;
  edit->TxSendMessage(message, wParam, lParam, &result);
  return result;
}

// The clipboard is one for every program on the display, and test programs run side by side: a
// test that puts text on it and reads it back holds this turn (a named mutex of the Wine session)
// for its whole length.
class ClipboardTurn {
 public:
  ClipboardTurn() : mutex_(::CreateMutexW(nullptr, FALSE, L"VarnholtTestClipboardTurn")) {
    if (mutex_ != nullptr) ::WaitForSingleObject(mutex_, 60000);
  }
  ~ClipboardTurn() {
    if (mutex_ != nullptr) {
      ::ReleaseMutex(mutex_);
      ::CloseHandle(mutex_);
    }
  }
  ClipboardTurn(const ClipboardTurn&) = delete;
  ClipboardTurn& operator=(const ClipboardTurn&) = delete;

 private:
  HANDLE mutex_;
};

// Wine's clipboard manager opens the clipboard for a moment after each change.
bool OpenClipboardSoon(HWND owner) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::OpenClipboard(owner)) return true;
    ::Sleep(10);
  }
  return false;
}

bool PutOnClipboard(HWND owner, const std::wstring& text) {
  if (!OpenClipboardSoon(owner)) return false;
  ::EmptyClipboard();
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  auto* data = static_cast<wchar_t*>(::GlobalLock(memory));
  std::copy(text.c_str(), text.c_str() + text.size() + 1, data);
  ::GlobalUnlock(memory);
  const bool ok = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
  ::CloseClipboard();
  return ok;
}

std::wstring ClipboardText(HWND owner) {
  std::wstring text;
  if (!OpenClipboardSoon(owner)) return L"<no clipboard>";
  if (HANDLE memory = ::GetClipboardData(CF_UNICODETEXT)) {
    text = static_cast<const wchar_t*>(::GlobalLock(memory));
    ::GlobalUnlock(memory);
  }
  ::CloseClipboard();
  return text;
}

const wchar_t kOneLine[] =
    L"<VerticalLayout><RichEdit name=\"edit\" height=\"40\" multiline=\"false\" rich=\"false\" "
    L"bkcolor=\"#FFFFFFFF\"/><Button name=\"other\" height=\"30\"/></VerticalLayout>";

}  // namespace

TEST(RichEdit, TypingSelectingAndPastingThroughWindowMessages) {
  ClipboardTurn turn;
  for (const bool rich : {false, true}) {
    SCOPED_TRACE(rich ? "rich" : "plain");
    std::wstring layout = kOneLine;
    if (rich) layout.replace(layout.find(L"rich=\"false\""), 12, L"rich=\"true\"");
    RichEditWindow w(layout);
    ASSERT_NE(w.edit, nullptr);
    ASSERT_NE(w.edit->GetTxtHost(), nullptr) << "no text services";
    w.Click(w.edit);
    ASSERT_TRUE(w.edit->IsFocused());

    w.Type(L"hello");
    EXPECT_EQ(Text(w.edit), L"hello");
    EXPECT_GE(w.notes.Count(L"textchanged"), 5);
    EXPECT_GE(w.notes.Count(L"keydown"), 5);

    // Shift+Home selects the typed word; typing replaces the selection.
    w.PressWith({VK_SHIFT}, VK_HOME);
    CHARRANGE sel{};
    Send(w.edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
    EXPECT_EQ(sel.cpMin, 0);
    EXPECT_EQ(sel.cpMax, 5);
    w.Type(L"ab");
    EXPECT_EQ(Text(w.edit), L"ab");

    // Ctrl+V pastes at the caret; the menu's copy puts the selection on the clipboard.
    ASSERT_TRUE(PutOnClipboard(w.hwnd(), L" pasted"));
    w.PressWith({VK_CONTROL}, 'V');
    EXPECT_EQ(Text(w.edit), L"ab pasted");
    w.edit->SelectAll();
    w.edit->RunMenuCommand(CRichEditUI::kMenuCopy);
    EXPECT_EQ(ClipboardText(w.hwnd()), L"ab pasted");
    w.edit->RunMenuCommand(CRichEditUI::kMenuClear);
    EXPECT_EQ(Text(w.edit), L"");
    // Shift+Insert pastes too; a single-line field takes the clipboard's first line only.
    ASSERT_TRUE(PutOnClipboard(w.hwnd(), L"first\r\nsecond"));
    w.PressWith({VK_SHIFT}, VK_INSERT);
    EXPECT_EQ(Text(w.edit), L"first");
  }
}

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
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "attributes '" << std::string(c.attributes, c.attributes + wcslen(c.attributes))
                 << "' ctrl " << c.control);
    RichEditWindow w(std::wstring(L"<VerticalLayout><RichEdit name=\"edit\" ") + c.attributes +
                     L"/></VerticalLayout>");
    ASSERT_NE(w.edit->GetTxtHost(), nullptr);
    w.Click(w.edit);
    w.Type(L"a");
    if (c.control) {
      w.PressWith({VK_CONTROL}, VK_RETURN);
    } else {
      w.Press(VK_RETURN);
    }
    w.Type(L"b");
    EXPECT_EQ(Text(w.edit), c.inserted ? L"a\rb" : L"ab");
    EXPECT_EQ(w.notes.Count(L"return"), c.returns);
  }
}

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

TEST(RichEdit, ReadOnlyTakesNoTypingAndStaysReadOnly) {
  ClipboardTurn turn;
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" text=\"fixed\" readonly=\"true\"/>"
      L"</VerticalLayout>");
  ASSERT_NE(w.edit->GetTxtHost(), nullptr);
  w.edit->SetAttribute(L"readonly", L"false");
  EXPECT_TRUE(w.edit->IsReadOnly());
  w.Click(w.edit);
  w.Type(L"zz");
  ASSERT_TRUE(PutOnClipboard(w.hwnd(), L"pasted"));
  w.PressWith({VK_CONTROL}, 'V');
  EXPECT_EQ(Text(w.edit), L"fixed");
}

TEST(RichEdit, MaxCharLimitsTypingAndBelowOneMeansTheDefaultEitherWay) {
  ClipboardTurn turn;
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" maxchar=\"4\"/>"
      L"<RichEdit name=\"early\" maxchar=\"0\"/></VerticalLayout>");
  ASSERT_NE(w.edit->GetTxtHost(), nullptr);
  w.Click(w.edit);
  w.Type(L"abcdefg");
  EXPECT_EQ(Text(w.edit), L"abcd");
  // A limit changed once the text services exist reaches them too.
  w.edit->SetAttribute(L"maxchar", L"6");
  w.Type(L"efghij");
  EXPECT_EQ(Text(w.edit), L"abcdef");

  // "maxchar" below 1 before the host existed and after: the same limit, and text goes in.
  auto* early = static_cast<CRichEditUI*>(w.manager().FindControl(L"early"));
  ASSERT_NE(early->GetTxtHost(), nullptr);
  EXPECT_EQ(early->GetTxtHost()->GetMaxLength(), 32767);
  EXPECT_EQ(Send(early, EM_GETLIMITTEXT), 32767);
  w.edit->SetAttribute(L"maxchar", L"-3");
  EXPECT_EQ(w.edit->GetTxtHost()->GetMaxLength(), 32767);
  EXPECT_EQ(Send(w.edit, EM_GETLIMITTEXT), 32767);
  w.Click(early);
  w.Type(L"typed");
  EXPECT_EQ(Text(early), L"typed");
  // A paste stops at the limit as typing does.
  early->SetAttribute(L"maxchar", L"8");
  ASSERT_TRUE(PutOnClipboard(w.hwnd(), L"0123456789"));
  early->RunMenuCommand(CRichEditUI::kMenuPaste);
  EXPECT_EQ(Text(early), L"typed012");
}

TEST(RichEdit, LongChineseAndEnglishTextRoundTrips) {
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" maxchar=\"400000\" "
      L"vscrollbar=\"true\"/></VerticalLayout>");
  ASSERT_NE(w.edit->GetTxtHost(), nullptr);
  std::wstring text;
  for (int i = 0; text.size() < 200000; ++i) {
    text += L"安装路径 Install path 第" + std::to_wstring(i) + L"行 — 中文与English混排。";
    if (i % 7 == 6) text += L"\r";
  }
  w.edit->SetText(text);
  EXPECT_EQ(Text(w.edit), text);
  // The text given before the host exists goes in through the host's creation.
  RichEditWindow early(
      L"<VerticalLayout><RichEdit name=\"edit\" text=\"早期文本 early\"/>"
      L"</VerticalLayout>");
  EXPECT_EQ(Text(early.edit), L"早期文本 early");
}

namespace {

// How many pixels of a window's client rectangle `rc` are within `tolerance` of `colour`.
int CountPixels(HWND hwnd, const RECT& rc, COLORREF colour, int tolerance = 40) {
  const int width = rc.right - rc.left;
  const int height = rc.bottom - rc.top;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = ::GetDC(hwnd);
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC memory = ::CreateCompatibleDC(screen);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, rc.left, rc.top, SRCCOPY);
  int count = 0;
  const auto* pixels = static_cast<const DWORD*>(bits);
  for (int i = 0; i < width * height; ++i) {
    const DWORD px = pixels[i];
    const COLORREF c = RGB((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
    if (uitest::ColourNear(c, colour, tolerance)) ++count;
  }
  ::SelectObject(memory, old);
  ::DeleteDC(memory);
  ::DeleteObject(bitmap);
  ::ReleaseDC(hwnd, screen);
  return count;
}

}  // namespace

TEST(RichEdit, TextHostAnswersExtentScrollRangeAndPropertyBits) {
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" multiline=\"false\" rich=\"false\"/>"
      L"<RichEdit name=\"bars\" vscrollbar=\"true\"/></VerticalLayout>");
  CTxtWinHost* host = w.edit->GetTxtHost();
  ASSERT_NE(host, nullptr);
  DWORD bits = 0;
  host->TxGetPropertyBits(0xFFFFFFFF, &bits);
  EXPECT_EQ(bits, static_cast<DWORD>(TXTBIT_HIDESELECTION | TXTBIT_WORDWRAP));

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
  barHost->TxSetScrollRange(SB_VERT, 0, 300, TRUE);
  EXPECT_TRUE(bar->GetControl()->IsVisible());
  EXPECT_EQ(bar->GetScrollRange(), 200);
  barHost->TxSetScrollRange(SB_VERT, 0, 100, TRUE);
  EXPECT_FALSE(bar->GetControl()->IsVisible());
}

TEST(RichEdit, OneMegabyteOfTextScrollsThroughTheSkinnedBar) {
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" vscrollbar=\"true\" rich=\"false\" "
      L"maxchar=\"2000000\"/></VerticalLayout>",
      300, 200);
  ASSERT_NE(w.edit->GetTxtHost(), nullptr);
  std::wstring text;
  int lines = 0;
  while (text.size() < 1024 * 1024) {
    wchar_t line[96];
    swprintf(line, 96, L"%06d the quick brown fox jumps over the lazy dog 0123456789 abcdefghij\r",
             lines++);
    text += line;
  }
  w.edit->SetText(text);
  uitest::PumpMessages(100);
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
  EXPECT_EQ(bar->GetScrollPos(), range);
  EXPECT_GT(firstVisible(), rows - 20);

  // The bar moved by the user (its owner's SetScrollPos) takes the text along.
  for (const int target : {range / 4, range * 3 / 4, 1000}) {
    SCOPED_TRACE(target);
    w.edit->SetScrollPos(SIZE{0, target});
    uitest::PumpMessages(20);
    EXPECT_NEAR(bar->GetScrollPos(), target, 2);
    EXPECT_NEAR(firstVisible(), static_cast<double>(rows) * target / range, rows / 100.0);
  }

  // The wheel over the text scrolls it down.
  const int before = bar->GetScrollPos();
  const RECT& rc = w.edit->GetPos();
  POINT screen{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  ::ClientToScreen(w.hwnd(), &screen);
  ::SendMessageW(w.hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)),
                 MAKELPARAM(screen.x, screen.y));
  uitest::PumpMessages(20);
  EXPECT_GT(bar->GetScrollPos(), before);
}

TEST(RichEdit, TipValueShowsOnlyWhileEmptyAndUnfocusedUnlessAsked) {
  const std::wstring layout =
      L"<VerticalLayout bkcolor=\"#FFFFFFFF\"><RichEdit name=\"edit\" height=\"60\" "
      L"tipvalue=\"WWWWWWWW\" tipvaluecolor=\"#FFFF0000\" %s/><Button name=\"other\"/>"
      L"</VerticalLayout>";
  const auto make = [&](const wchar_t* extra) {
    std::wstring xml = layout;
    xml.replace(xml.find(L"%s"), 2, extra);
    return xml;
  };
  {
    RichEditWindow w(make(L""));
    const RECT rc = w.edit->GetPos();
    w.Repaint();
    EXPECT_GT(CountPixels(w.hwnd(), rc, RGB(255, 0, 0)), 20) << "tip not drawn";
    w.Click(w.edit);
    w.Repaint();
    EXPECT_EQ(CountPixels(w.hwnd(), rc, RGB(255, 0, 0)), 0) << "tip drawn while focused";
    w.Type(L"a");
    w.Click(w.manager().FindControl(L"other"));
    w.Repaint();
    EXPECT_EQ(CountPixels(w.hwnd(), rc, RGB(255, 0, 0)), 0) << "tip drawn over text";
  }
  {
    RichEditWindow w(make(L"FocusShowTipValue=\"true\""));
    w.Click(w.edit);
    w.Repaint();
    EXPECT_GT(CountPixels(w.hwnd(), w.edit->GetPos(), RGB(255, 0, 0)), 20);
  }
}

TEST(RichEdit, TextColourReachesTheTextServices) {
  for (const wchar_t* rich : {L"true", L"false"}) {
    RichEditWindow w(
        std::wstring(L"<VerticalLayout bkcolor=\"#FFFFFFFF\"><RichEdit name=\"edit\" height=\"60\" "
                     L"text=\"WWWWWWWW\" textcolor=\"#FF0000FF\" rich=\"") +
        rich + L"\"/></VerticalLayout>");
    w.Repaint();
    EXPECT_GT(CountPixels(w.hwnd(), w.edit->GetPos(), RGB(0, 0, 255)), 20);
    const int changes = w.notes.Count(L"textchanged");
    w.edit->SetTextColor(0xFF00C000);
    EXPECT_EQ(w.notes.Count(L"textchanged"), changes) << "a colour is not a text change";
    w.edit->Invalidate();
    w.Repaint();
    EXPECT_EQ(CountPixels(w.hwnd(), w.edit->GetPos(), RGB(0, 0, 255)), 0);
    EXPECT_GT(CountPixels(w.hwnd(), w.edit->GetPos(), RGB(0, 192, 0)), 20);
  }
}

TEST(RichEdit, AutoSelectAllClickKeepsTheWholeSelection) {
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" text=\"select me\" autoselall=\"true\"/>"
      L"<Button name=\"other\"/></VerticalLayout>");
  w.Click(w.edit);
  CHARRANGE sel{};
  Send(w.edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
  EXPECT_EQ(sel.cpMin, 0);
  EXPECT_GE(sel.cpMax, 9);  // the final paragraph mark may be part of "everything"
  // A second click on the focused control places the caret as usual.
  w.Click(w.edit);
  Send(w.edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
  EXPECT_EQ(sel.cpMin, sel.cpMax);
}

namespace {

int CountControls(CControlUI* control) {
  if (control == nullptr) return 0;
  int count = 1;
  auto* container = static_cast<IContainerUI*>(control->GetInterface(L"IContainer"));
  for (int i = 0; container != nullptr && i < container->GetChildCount(); ++i)
    count += CountControls(container->GetChildAt(i));
  return count;
}

}  // namespace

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
  EXPECT_EQ(CountControls(w.manager().GetRootControl()), 6);
  // Every attribute was the control's own: none was kept aside as a custom attribute.
  std::wstring leftOver;
  for (const auto& [key, value] : w.edit->GetCustomAttributes()) leftOver += key.Str() + L" ";
  EXPECT_TRUE(leftOver.empty()) << std::string(leftOver.begin(), leftOver.end());
  EXPECT_EQ(w.edit->GetClass(), L"RichEdit");
  EXPECT_EQ(w.edit->GetInterface(L"RichEdit"), w.edit);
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
  EXPECT_EQ(bits & (TXTBIT_READONLY | TXTBIT_USEPASSWORD | TXTBIT_WORDWRAP | TXTBIT_MULTILINE |
                    TXTBIT_RICHTEXT),
            static_cast<DWORD>(TXTBIT_READONLY | TXTBIT_USEPASSWORD));
  TXTBACKSTYLE back = TXTBACK_TRANSPARENT;
  w.edit->GetTxtHost()->TxGetBackStyle(&back);
  EXPECT_EQ(back, TXTBACK_OPAQUE);
}

TEST(RichEdit, PasswordFieldIsMaskedAndNeverCopied) {
  ClipboardTurn turn;
  RichEditWindow w(
      L"<VerticalLayout bkcolor=\"#FFFFFFFF\">"
      L"<RichEdit name=\"edit\" height=\"40\" password=\"true\" textcolor=\"#FF000000\"/>"
      L"<RichEdit name=\"plain\" height=\"40\" textcolor=\"#FF000000\"/>"
      L"</VerticalLayout>");
  auto* plain = static_cast<CRichEditUI*>(w.manager().FindControl(L"plain"));
  w.Click(w.edit);
  w.Type(L"WWWWWWWW");
  plain->SetText(L"WWWWWWWW");
  EXPECT_EQ(Text(w.edit), L"WWWWWWWW");
  w.Repaint();
  // The same text drawn masked leaves far less ink than in clear.
  const int masked = CountPixels(w.hwnd(), w.edit->GetPos(), RGB(0, 0, 0), 60);
  const int clear = CountPixels(w.hwnd(), plain->GetPos(), RGB(0, 0, 0), 60);
  EXPECT_GT(clear, 40);
  EXPECT_LT(masked, clear / 2);

  ASSERT_TRUE(PutOnClipboard(w.hwnd(), L"before"));
  w.edit->SelectAll();
  w.edit->RunMenuCommand(CRichEditUI::kMenuCopy);
  w.PressWith({VK_CONTROL}, 'C');
  w.edit->RunMenuCommand(CRichEditUI::kMenuCut);
  EXPECT_EQ(ClipboardText(w.hwnd()), L"before");
  EXPECT_EQ(Text(w.edit), L"WWWWWWWW");
}

TEST(RichEdit, DpiChangeGivesTheRebuiltFontToTheTextServices) {
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" font=\"1\" text=\"sized\"/>"
      L"</VerticalLayout>");
  w.manager().AddFont(1, L"Tahoma", 12, false, false, false);
  w.edit->SetFont(1);
  ASSERT_NE(w.edit->GetTxtHost(), nullptr);
  const LONG before = w.edit->GetTxtHost()->GetCharFormat().yHeight;
  EXPECT_GT(before, 0);
  w.manager().SetDpi(192);
  EXPECT_NEAR(w.edit->GetTxtHost()->GetCharFormat().yHeight, 2 * before, before / 10 + 20);
  // The text already there takes the rebuilt font too.
  w.edit->SelectAll();
  CHARFORMAT2W format{};
  format.cbSize = sizeof(format);
  Send(w.edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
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
  EXPECT_TRUE(w.edit->GetTxtHost()->HasPropertyBit(CTxtWinHost::kCaptured));
  // Moves go to the text services while they hold the capture, even outside the control.
  ::SendMessageW(w.hwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(rc.left + 60, y));
  ::SendMessageW(w.hwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(rc.right - 2, rc.bottom + 30));
  ::SendMessageW(w.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(rc.right - 2, rc.bottom + 30));
  EXPECT_FALSE(w.edit->GetTxtHost()->HasPropertyBit(CTxtWinHost::kCaptured));
  CHARRANGE sel{};
  Send(w.edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
  EXPECT_EQ(sel.cpMin, 0);
  EXPECT_EQ(sel.cpMax, 22);
}

TEST(RichEdit, MenuCommandsReachOnlyTheFocusedControl) {
  ClipboardTurn turn;
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" text=\"all of it\"/>"
      L"<Button name=\"other\"/></VerticalLayout>");
  CHARRANGE sel{};
  ::SendMessageW(w.hwnd(), WM_COMMAND, CRichEditUI::kMenuSelectAll, 0);
  Send(w.edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
  EXPECT_EQ(sel.cpMax - sel.cpMin, 0) << "an unfocused control took a menu command";
  w.Click(w.edit);
  ::SendMessageW(w.hwnd(), WM_COMMAND, CRichEditUI::kMenuSelectAll, 0);
  Send(w.edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
  EXPECT_EQ(sel.cpMin, 0);
  EXPECT_GE(sel.cpMax, 9);
  ::SendMessageW(w.hwnd(), WM_COMMAND, CRichEditUI::kMenuCut, 0);
  EXPECT_EQ(Text(w.edit), L"");
  ::SendMessageW(w.hwnd(), WM_COMMAND, CRichEditUI::kMenuUndo, 0);
  EXPECT_EQ(Text(w.edit), L"all of it");
}

TEST(RichEdit, WithoutTextServicesTheControlKeepsItsOwnText) {
  // Not initialised (no window, no parent): no text host exists.
  CRichEditUI edit;
  edit.SetText(L"kept");
  EXPECT_EQ(edit.GetText(), L"kept");
  LRESULT result = 7;
  EXPECT_EQ(edit.TxSendMessage(WM_CHAR, 'x', 0, &result), S_FALSE);
  bool handled = true;
  edit.FilterMessage(WM_CHAR, 'x', 0, handled);
  EXPECT_EQ(edit.GetText(), L"kept");
  edit.SetAttribute(L"maxchar", L"0");
  EXPECT_EQ(edit.GetLimitText(), 0);
}

TEST(RichEdit, TimersOtherThanTheCaretsAreNotifiedAndCtrlWheelZooms) {
  RichEditWindow w(L"<VerticalLayout><RichEdit name=\"edit\" text=\"zoom\"/></VerticalLayout>");
  UiEvent timer;
  timer.type = UiEventType::Timer;
  timer.wParam = CRichEditUI::kCaretTimer;
  w.edit->HandleEvent(timer);
  EXPECT_EQ(w.notes.Count(L"timer"), 0);
  timer.wParam = 7;
  timer.lParam = 99;
  w.edit->HandleEvent(timer);
  ASSERT_EQ(w.notes.Count(L"timer"), 1);
  EXPECT_EQ(w.notes.log.back().wParam, 7u);
  EXPECT_EQ(w.notes.log.back().lParam, 99);

  // Ctrl+wheel goes to the text services (zoom) and does not scroll.
  w.Click(w.edit);
  const RECT& rc = w.edit->GetPos();
  POINT screen{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  ::ClientToScreen(w.hwnd(), &screen);
  HeldKeys held({VK_CONTROL});
  ::SendMessageW(w.hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, WHEEL_DELTA),
                 MAKELPARAM(screen.x, screen.y));
  WPARAM numerator = 0;
  LPARAM denominator = 0;
  Send(w.edit, EM_GETZOOM, reinterpret_cast<WPARAM>(&numerator),
       reinterpret_cast<LPARAM>(&denominator));
  EXPECT_NE(numerator, denominator) << "not zoomed";
}

TEST(RichEdit, AutoVScrollFollowsTypingAtTheEnd) {
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" height=\"60\" vscrollbar=\"true\" "
      L"autovscroll=\"true\"/><Button name=\"other\"/></VerticalLayout>");
  ASSERT_NE(w.edit->GetTxtHost(), nullptr);
  w.Click(w.edit);
  for (int i = 0; i < 12; ++i) {
    w.Type(L"line");
    w.Press(VK_RETURN);
  }
  w.Type(L"last");
  IScrollBarUI* bar = w.edit->GetVerticalScrollBar();
  ASSERT_TRUE(bar->GetControl()->IsVisible());
  EXPECT_GT(bar->GetScrollRange(), 0);
  EXPECT_EQ(bar->GetScrollPos(), bar->GetScrollRange());
  w.edit->ScrollToBottom();
  EXPECT_EQ(bar->GetScrollPos(), bar->GetScrollRange());
  w.edit->ScrollToTop();
  EXPECT_EQ(bar->GetScrollPos(), 0);
}

namespace {

std::vector<NMHDR> g_notifies;
WNDPROC g_hostProc = nullptr;

LRESULT CALLBACK RecordNotify(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) g_notifies.push_back(*reinterpret_cast<NMHDR*>(lParam));
  return ::CallWindowProcW(g_hostProc, hwnd, message, wParam, lParam);
}

}  // namespace

TEST(RichEdit, TextServicesNotificationsGoToTheWindowAsWmNotify) {
  RichEditWindow w(L"<VerticalLayout><RichEdit name=\"edit\"/></VerticalLayout>");
  ::SetWindowLongPtrW(w.hwnd(), GWLP_ID, 321);
  g_notifies.clear();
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
    ENLINK data{};
    w.edit->GetTxtHost()->TxNotify(c.code, &data);
    ASSERT_EQ(g_notifies.size(), c.forwarded ? 1u : 0u);
    if (c.forwarded) {
      EXPECT_EQ(g_notifies[0].hwndFrom, w.hwnd());
      EXPECT_EQ(g_notifies[0].idFrom, 321u);
      EXPECT_EQ(g_notifies[0].code, c.code);
    }
  }
  // Without data nothing is sent; EN_CHANGE is the "textchanged" notification.
  g_notifies.clear();
  w.edit->GetTxtHost()->TxNotify(EN_LINK, nullptr);
  EXPECT_TRUE(g_notifies.empty());
  const int changes = w.notes.Count(L"textchanged");
  w.edit->GetTxtHost()->TxNotify(EN_CHANGE, nullptr);
  EXPECT_EQ(w.notes.Count(L"textchanged"), changes + 1);
  ::SetWindowLongPtrW(w.hwnd(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_hostProc));
}

TEST(RichEdit, ImeCompositionWindowFollowsTheCaret) {
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" text=\"caret here\"/></VerticalLayout>");
  w.Click(w.edit);
  HIMC context = ::ImmGetContext(w.hwnd());
  if (context == nullptr) GTEST_SKIP() << "no input context on this system";
  ::SendMessageW(w.hwnd(), WM_IME_COMPOSITION, 0, 0);
  COMPOSITIONFORM form{};
  EXPECT_TRUE(::ImmGetCompositionWindow(context, &form));
  POINT caret{};
  ::GetCaretPos(&caret);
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
  const RECT rc = control->GetPos();
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = rc.right + 10;
  info.bmiHeader.biHeight = -(rc.bottom + 10);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = ::CreateCompatibleDC(nullptr);
  HGDIOBJ old = ::SelectObject(dc, bitmap);
  RECT all{0, 0, rc.right + 10, rc.bottom + 10};
  ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  control->Paint(dc, rc, nullptr);
  const COLORREF colour = ::GetPixel(dc, pt.x, pt.y);
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  ::DeleteObject(bitmap);
  return colour;
}

}  // namespace

TEST(RichEdit, LayeredWindowDrawsItsOwnBlinkingCaret) {
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 300, 100);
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
  edit->TxSendMessage(WM_KEYDOWN, VK_END, 0, &ignored);
  ASSERT_TRUE(edit->GetTxtHost()->HasPropertyBit(CTxtWinHost::kCaretShown));
  POINT caret{};
  ::GetCaretPos(&caret);
  const SIZE size = edit->GetTxtHost()->GetCaretSize();
  ASSERT_GT(size.cy, 0);
  const POINT inside{caret.x, caret.y + size.cy / 2};
  EXPECT_TRUE(uitest::ColourNear(PaintAndSample(edit, inside), RGB(0, 0, 0), 40));

  // The caret timer flips the phase while the window has the keyboard focus; no "timer" for it.
  UiEvent tick;
  tick.type = UiEventType::Timer;
  tick.wParam = CRichEditUI::kCaretTimer;
  ::SetFocus(host.hwnd());
  if (manager.GetFocus() != edit) edit->SetFocus();
  edit->HandleEvent(tick);
  EXPECT_TRUE(uitest::ColourNear(PaintAndSample(edit, inside), RGB(255, 255, 255), 40));
  ::SetFocus(host.hwnd());
  if (manager.GetFocus() != edit) edit->SetFocus();
  edit->HandleEvent(tick);
  EXPECT_TRUE(uitest::ColourNear(PaintAndSample(edit, inside), RGB(0, 0, 0), 40));
  EXPECT_EQ(notes.Count(L"timer"), 0);
  manager.RemoveNotifier(&notes);
}

TEST(RichEdit, PasteReplacesOnlyTheSelectionAndKeepsLineBreaksInMultiLineFields) {
  ClipboardTurn turn;
  for (const wchar_t* rich : {L"true", L"false"}) {
    SCOPED_TRACE(rich);
    RichEditWindow w(std::wstring(L"<VerticalLayout><RichEdit name=\"edit\" text=\"ab\" rich=\"") +
                     rich + L"\"/></VerticalLayout>");
    w.Click(w.edit);
    CHARRANGE between{1, 1};
    Send(w.edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&between));
    ASSERT_TRUE(PutOnClipboard(w.hwnd(), L"one\r\ntwo"));
    w.PressWith({VK_CONTROL}, 'V');
    EXPECT_EQ(Text(w.edit), L"aone\rtwob");
  }
}
