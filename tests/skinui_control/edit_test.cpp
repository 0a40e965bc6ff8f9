// Edit: the native edit window opened by focus and clicks, typing, selecting, pasting, Tab and
// Return, focus moving to an option and back, the file-name and number-only filters for typed,
// pasted and set text, limits, password painting, the tip, the native window's colours, and a
// scrolling container ending the edit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uniquehandle.h"

#include "allcontrols.h"
#include "bmpfixture.h"
#include "clipboardtext.h"
#include "edit.h"
#include "freedmemorywatch.h"
#include "layouttestutil.h"
#include "option.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "uitesthelpers.h"
#include "verticallayout.h"

using namespace SkinUI;

namespace {

void Register() {
  static const bool done = [] {
    RegisterAllControls();
    return true;
  }();
  (void)done;
}

bool SetClipboardText(HWND owner, const std::wstring& text) {
  if (!::OpenClipboard(owner)) return false;
  ::EmptyClipboard();
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
  bool done = false;
  if (memory != nullptr) {
    if (void* p = ::GlobalLock(memory)) {
      memcpy(p, text.c_str(), bytes);
      ::GlobalUnlock(memory);
      done = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    }
    if (!done) ::GlobalFree(memory);
  }
  ::CloseClipboard();
  return done;
}

std::wstring NativeText(HWND hwnd) {
  wchar_t buffer[512] = {};
  ::GetWindowTextW(hwnd, buffer, 511);
  return buffer;
}

// Rows of 40 px: edit "e" (text padding 4), option "o", edit "f" whose attributes each test sets.
// The host is shown without taking the foreground: focus inside a background thread's window works
// the same, and a window another test process activates then cannot end an edit in progress.
class EditWindow : public testing::Test {
 protected:
  void SetUp() override {
    // The real pointer waits beside the host: left over a row by an earlier test, it would hover
    // that row and add hover notifications of its own to what a test counts.
    RECT frame{};
    ::GetWindowRect(host_.hwnd(), &frame);
    ::SetCursorPos(frame.right + 40, frame.bottom + 40);
    Register();
    root_ = layouttest::BuildAndAttach(
        manager_,
        L"<Window size=\"300,160\"><VerticalLayout bkcolor=\"#FF00FF00\">"
        L"<Edit name=\"e\" height=\"40\" textpadding=\"4,4,4,4\"/>"
        L"<Option name=\"o\" height=\"40\" text=\"O\"/>"
        L"<Edit name=\"f\" height=\"40\"/>"
        L"<Control/></VerticalLayout></Window>");
    ASSERT_NE(root_, nullptr);
    manager_.AddNotifier(&notifier_);
    root_->SetPos(RECT{0, 0, 300, 160});
    ::ShowWindow(host_.hwnd(), SW_SHOWNOACTIVATE);
    uitest::PumpMessages(50);
    e_ = static_cast<CEditUI*>(manager_.FindControl(L"e"));
    o_ = static_cast<COptionUI*>(manager_.FindControl(L"o"));
    f_ = static_cast<CEditUI*>(manager_.FindControl(L"f"));
    ASSERT_TRUE(e_ && o_ && f_);
  }
  // An edit still open when the host goes closes then and reports it: not to a dead receiver.
  void TearDown() override { manager_.RemoveNotifier(&notifier_); }
  void Click(int x, int y) {
    ::SendMessageW(host_.hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    ::SendMessageW(host_.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    ::SendMessageW(host_.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    uitest::PumpMessages(30);
  }
  // Opens the edit's native window by a real click on it; null when it did not open.
  HWND Open(CEditUI* edit) {
    const RECT& rc = edit->GetPos();
    Click((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    HWND hwnd = edit->GetNativeWindow();
    if (hwnd != nullptr && ::GetFocus() != hwnd) return nullptr;
    return hwnd;
  }
  void Type(HWND hwnd, const std::wstring& text) {
    for (wchar_t ch : text) ::PostMessageW(hwnd, WM_CHAR, ch, 1);
    uitest::PumpMessages(30);
  }
  void Key(HWND hwnd, WPARAM vk) {
    ::PostMessageW(hwnd, WM_KEYDOWN, vk, 1);
    ::PostMessageW(hwnd, WM_KEYUP, vk, 0xC0000001);
    uitest::PumpMessages(50);
  }
  int CountFor(CControlUI* sender, const wchar_t* type) const {
    int n = 0;
    for (const uitest::Recorded& r : notifier_.log) n += (r.sender == sender && r.type == type);
    return n;
  }

  CPaintManagerUI manager_;
  uitest::HostWindow host_{manager_, 300, 160, false};
  uitest::RecordingNotifier notifier_;
  CControlUI* root_ = nullptr;
  CEditUI* e_ = nullptr;
  COptionUI* o_ = nullptr;
  CEditUI* f_ = nullptr;
};

TEST_F(EditWindow, ClickOpensANativeWindowOverTheTextAreaAndTypingReachesTheText) {
  HWND hwnd = Open(e_);
  ASSERT_NE(hwnd, nullptr);
  wchar_t className[64] = {};
  ::GetClassNameW(hwnd, className, 63);
  EXPECT_STREQ(className, L"EditWnd");
  EXPECT_EQ(manager_.GetFocus(), e_);
  EXPECT_TRUE(e_->IsFocused());
  EXPECT_EQ(layouttest::Of(manager_.GetChildWindowRect(hwnd)), (layouttest::Rect{4, 4, 296, 36}));

  Type(hwnd, L"hello");
  EXPECT_EQ(e_->GetText().Str(), L"hello");
  EXPECT_EQ(CountFor(e_, L"textchanged"), 5);

  // Select "ell" and type over it.
  ::SendMessageW(hwnd, EM_SETSEL, 1, 4);
  Type(hwnd, L"E");
  EXPECT_EQ(e_->GetText().Str(), L"hEo");

  // Code setting the text reaches the open window.
  e_->SetText(L"set");
  EXPECT_EQ(NativeText(hwnd), L"set");
}

TEST_F(EditWindow, AutoSelectAllSelectsTheWholeTextOnOpening) {
  e_->SetAttribute(L"autoselall", L"true");
  e_->SetText(L"replace me");
  HWND hwnd = Open(e_);
  ASSERT_NE(hwnd, nullptr);
  DWORD start = 0, end = 0;
  ::SendMessageW(hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 10u);
  Type(hwnd, L"x");
  EXPECT_EQ(e_->GetText().Str(), L"x");
}

TEST_F(EditWindow, PasteInsertsTheClipboardText) {
  HWND hwnd = Open(e_);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(SetClipboardText(hwnd, L"pasted/text"));
  ::SendMessageW(hwnd, WM_PASTE, 0, 0);
  uitest::PumpMessages(20);
  EXPECT_EQ(e_->GetText().Str(), L"pasted/text");
}

TEST_F(EditWindow, ReturnIsAnnouncedAndEndsTheEditOnlyWithoutWantReturn) {
  HWND hwnd = Open(e_);
  ASSERT_NE(hwnd, nullptr);
  Key(hwnd, VK_RETURN);
  EXPECT_EQ(CountFor(e_, L"keydown"), 1);
  EXPECT_EQ(CountFor(e_, L"return"), 1);
  EXPECT_EQ(e_->GetNativeWindow(), hwnd);  // "wantreturn" is on by default

  e_->SetAttribute(L"wantreturn", L"false");
  Key(hwnd, VK_RETURN);
  EXPECT_EQ(CountFor(e_, L"return"), 2);
  EXPECT_EQ(e_->GetNativeWindow(), nullptr);
  EXPECT_FALSE(::IsWindow(hwnd));
  EXPECT_EQ(CountFor(e_, L"edited"), 1);
  EXPECT_EQ(CountFor(e_, L"editwnddestroy"), 1);
}

TEST_F(EditWindow, TabMovesTheFocusToTheOptionAndAClickBringsItBack) {
  HWND hwnd = Open(e_);
  ASSERT_NE(hwnd, nullptr);
  Type(hwnd, L"abc");
  Key(hwnd, VK_TAB);
  EXPECT_EQ(manager_.GetFocus(), o_);
  EXPECT_FALSE(::IsWindow(hwnd));
  EXPECT_EQ(e_->GetNativeWindow(), nullptr);
  EXPECT_FALSE(e_->IsFocused());
  EXPECT_EQ(e_->GetText().Str(), L"abc");
  EXPECT_EQ(notifier_.Types({L"windowinit", L"textchanged", L"setfocus", L"killfocus", L"keydown"}),
            (std::vector<std::wstring>{L"edited", L"editwnddestroy"}));

  // Back to the edit by a click, then to the option by a click.
  hwnd = Open(e_);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(NativeText(hwnd), L"abc");
  Click(150, 60);
  EXPECT_EQ(manager_.GetFocus(), o_);
  EXPECT_TRUE(o_->IsSelected());
  EXPECT_EQ(e_->GetNativeWindow(), nullptr);
  EXPECT_EQ(CountFor(e_, L"editwnddestroy"), 2);
}

TEST_F(EditWindow, HidingTheEditOrItsParentEndsTheEdit) {
  HWND hwnd = Open(e_);
  ASSERT_NE(hwnd, nullptr);
  e_->SetVisible(false);
  uitest::PumpMessages(30);
  EXPECT_FALSE(::IsWindow(hwnd));
  EXPECT_EQ(CountFor(e_, L"edited"), 1);
  EXPECT_EQ(manager_.GetFocus(), nullptr);

  hwnd = Open(f_);
  ASSERT_NE(hwnd, nullptr);
  root_->SetVisible(false);  // the page goes: its children are told their parent is hidden
  uitest::PumpMessages(30);
  EXPECT_FALSE(f_->IsVisible());
  EXPECT_FALSE(::IsWindow(hwnd));
  EXPECT_EQ(CountFor(f_, L"editwnddestroy"), 1);
}

TEST_F(EditWindow, FiltersKeepRefusedCharactersOutOfTypedPastedAndSetText) {
  struct Case {
    const wchar_t* attribute;
    const wchar_t* input;
    const wchar_t* expected;
  } cases[] = {
      {L"FileNameInputLimit", L"a\\b/c:d*e?f\"g<h>i|j", L"abcdefghij"},
      {L"numberonly", L"1a2-3 4", L"1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.attribute, c.attribute + wcslen(c.attribute)));
    f_->SetAttribute(L"FileNameInputLimit", L"false");
    f_->SetAttribute(L"numberonly", L"false");
    f_->SetText(L"");
    f_->SetAttribute(c.attribute, L"true");

    f_->SetText(c.input);  // set by code
    EXPECT_EQ(f_->GetText().Str(), c.expected);

    HWND hwnd = Open(f_);
    ASSERT_NE(hwnd, nullptr);
    f_->SetText(L"");
    Type(hwnd, c.input);  // typed
    EXPECT_EQ(f_->GetText().Str(), c.expected);

    ::SetWindowTextW(hwnd, L"");
    ASSERT_TRUE(SetClipboardText(hwnd, c.input));
    ::SendMessageW(hwnd, WM_PASTE, 0, 0);  // pasted
    uitest::PumpMessages(20);
    EXPECT_EQ(f_->GetText().Str(), c.expected);

    ::SetWindowTextW(hwnd, c.input);  // written into the native window by other code
    uitest::PumpMessages(20);
    EXPECT_EQ(f_->GetText().Str(), c.expected);
    EXPECT_EQ(NativeText(hwnd), c.expected);
    Click(150, 60);
    EXPECT_EQ(f_->GetNativeWindow(), nullptr);
  }
}

TEST_F(EditWindow, NumberOnlyTakesEffectAtTheNextOpening) {
  HWND hwnd = Open(f_);
  ASSERT_NE(hwnd, nullptr);
  f_->SetAttribute(L"numberonly", L"true");
  Type(hwnd, L"a1");
  EXPECT_EQ(f_->GetText().Str(), L"a1");
  Click(150, 60);
  f_->SetText(L"");
  hwnd = Open(f_);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_NE(::GetWindowLongW(hwnd, GWL_STYLE) & ES_NUMBER, 0);
  Type(hwnd, L"b2");
  EXPECT_EQ(f_->GetText().Str(), L"2");
}

TEST_F(EditWindow, FileNameLimitEndsTheEditOnTabLineFeedVerticalTabAndReturn) {
  f_->SetAttribute(L"FileNameInputLimit", L"true");
  for (wchar_t ch : {L'\t', L'\n', L'\v', L'\r'}) {
    SCOPED_TRACE(static_cast<int>(ch));
    HWND hwnd = Open(f_);
    ASSERT_NE(hwnd, nullptr);
    Type(hwnd, std::wstring(1, ch));
    EXPECT_EQ(f_->GetNativeWindow(), nullptr);
    EXPECT_EQ(f_->GetText().Str(), L"");
  }
}

TEST_F(EditWindow, MaxCharLimitsTypingAndParsesLikeTheSkin) {
  struct Case {
    const wchar_t* value;
    int parsed;
  } cases[] = {{L"12abc", 12}, {L"-5", -5}, {L"4", 4}};
  for (const Case& c : cases) {
    e_->SetAttribute(L"maxchar", c.value);
    EXPECT_EQ(e_->GetMaxChar(), c.parsed);
  }
  HWND hwnd = Open(e_);
  ASSERT_NE(hwnd, nullptr);
  Type(hwnd, L"abcdefg");
  EXPECT_EQ(e_->GetText().Str(), L"abcd");
  e_->SetMaxChar(6);  // reaches the open window
  Type(hwnd, L"efg");
  EXPECT_EQ(e_->GetText().Str(), L"abcdef");
}

// The colour (0xRRGGBB) painted at a client point by the window's tree.
DWORD PaintedAt(CPaintManagerUI& manager, int x, int y) {
  UniqueBitmap bitmap(CRenderKit::RenderToBitmap(&manager, RECT{0, 0, 300, 160}, nullptr, 0));
  UniqueMemoryDC dc(::CreateCompatibleDC(nullptr));
  SelectObjectGuard select(dc.get(), bitmap.get());
  const COLORREF p = ::GetPixel(dc.get(), x, y);
  return static_cast<DWORD>(GetRValue(p)) << 16 | GetGValue(p) << 8 | GetBValue(p);
}

// The pixels of a control's rectangle as the tree paints them.
std::vector<DWORD> PaintedPixels(CPaintManagerUI& manager, const RECT& rc) {
  UniqueBitmap bitmap(CRenderKit::RenderToBitmap(&manager, RECT{0, 0, 300, 160}, nullptr, 0));
  UniqueMemoryDC dc(::CreateCompatibleDC(nullptr));
  SelectObjectGuard select(dc.get(), bitmap.get());
  std::vector<DWORD> out;
  for (int y = rc.top; y < rc.bottom; ++y)
    for (int x = rc.left; x < rc.right; ++x) out.push_back(::GetPixel(dc.get(), x, y));
  return out;
}

// Counts painted pixels of the rectangle that lie near `colour`.
int CountNear(CPaintManagerUI& manager, const RECT& rc, DWORD colour) {
  UniqueBitmap bitmap(CRenderKit::RenderToBitmap(&manager, RECT{0, 0, 300, 160}, nullptr, 0));
  UniqueMemoryDC dc(::CreateCompatibleDC(nullptr));
  SelectObjectGuard select(dc.get(), bitmap.get());
  int count = 0;
  for (int y = rc.top; y < rc.bottom; ++y) {
    for (int x = rc.left; x < rc.right; ++x) {
      const COLORREF p = ::GetPixel(dc.get(), x, y);
      count +=
          uitest::ColourNear(p, RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF), 4);
    }
  }
  return count;
}

TEST_F(EditWindow, TipShowsInItsColourUntilThereIsText) {
  manager_.AddFont(7, L"Tahoma", 24, true, false, false);
  f_->SetAttribute(L"font", L"7");
  f_->SetAttribute(L"textcolor", L"#FF000000");
  f_->SetAttribute(L"tipvalue", L"Type here");
  const RECT rc = f_->GetPos();
  EXPECT_GT(CountNear(manager_, rc, 0xBAC0C5), 20);
  EXPECT_EQ(CountNear(manager_, rc, 0x000000), 0);
  f_->SetText(L"Type here");  // the tip's own text is shown as the tip
  EXPECT_GT(CountNear(manager_, rc, 0xBAC0C5), 20);
  f_->SetText(L"Real");
  EXPECT_EQ(CountNear(manager_, rc, 0xBAC0C5), 0);
  EXPECT_GT(CountNear(manager_, rc, 0x000000), 20);
}

TEST_F(EditWindow, PasswordPaintsOnePasswordCharacterPerCharacter) {
  manager_.AddFont(7, L"Tahoma", 20, false, false, false);
  f_->SetAttribute(L"font", L"7");
  const RECT rc = f_->GetPos();
  f_->SetText(L"###");
  const std::vector<DWORD> hashes = PaintedPixels(manager_, rc);
  f_->SetText(L"abc");
  const std::vector<DWORD> plain = PaintedPixels(manager_, rc);
  f_->SetAttribute(L"password", L"true");
  f_->SetAttribute(L"passwordchar", L"#x");
  EXPECT_EQ(f_->GetPasswordChar(), L'#');
  EXPECT_TRUE(PaintedPixels(manager_, rc) == hashes);
  EXPECT_FALSE(plain == hashes);

  HWND hwnd = Open(f_);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_NE(::GetWindowLongW(hwnd, GWL_STYLE) & ES_PASSWORD, 0);
  EXPECT_EQ(::SendMessageW(hwnd, EM_GETPASSWORDCHAR, 0, 0), L'#');
  EXPECT_EQ(NativeText(hwnd), L"abc");
}

TEST_F(EditWindow, AdaptiveHeightGrowsWithEachNewLine) {
  f_->SetAttribute(L"adaptivevsize", L"true");
  f_->SetText(L"one");
  HWND hwnd = Open(f_);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_NE(::GetWindowLongW(hwnd, GWL_STYLE) & ES_MULTILINE, 0);
  const RECT one = manager_.GetChildWindowRect(hwnd);
  Type(hwnd, L"\rtwo");  // "wantreturn" is on: Return makes a new line
  const RECT two = manager_.GetChildWindowRect(hwnd);
  EXPECT_EQ(f_->GetText().Str(), L"one\r\ntwo");
  EXPECT_LT(one.bottom - one.top, 40);  // one line, though the label's style is single-line
  EXPECT_GT(two.bottom - two.top, one.bottom - one.top + 5);
  EXPECT_EQ(two.top, f_->GetPos().top);  // grows downwards from the control's top
}

TEST_F(EditWindow, ContextMenuIsAnnouncedOnlyWhenTheEditUsesMenus) {
  for (bool menu : {false, true}) {
    SCOPED_TRACE(menu);
    e_->SetAttribute(L"menu", menu ? L"true" : L"false");
    UiEvent event;
    event.type = UiEventType::ContextMenu;
    event.point = POINT{20, 20};
    e_->HandleEvent(event);
    EXPECT_EQ(CountFor(e_, L"menu"), menu ? 1 : 0);
  }
}

TEST_F(EditWindow, StateImageFollowsHotFocusedAndDisabledByPixels) {
  const std::wstring images = bmpfixture::WriteFramesBmp(L"edit_states_test.bmp", 10, 10,
                                                         {0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080});
  auto frame = [&](int n) {
    return L"file='" + images + L"' source='" + std::to_wstring(n * 10) + L",0," +
           std::to_wstring(n * 10 + 10) + L",10'";
  };
  f_->SetAttribute(L"normalimage", frame(0));
  f_->SetAttribute(L"hotimage", frame(1));
  f_->SetAttribute(L"focusedimage", frame(2));
  f_->SetAttribute(L"disabledimage", frame(3));
  const int x = 290, y = 85;  // right of the text, inside the edit "f"
  EXPECT_EQ(PaintedAt(manager_, x, y), 0xFFFF00u);
  ::SendMessageW(host_.hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  EXPECT_EQ(PaintedAt(manager_, x, y), 0x00FFFFu);
  ASSERT_NE(Open(f_), nullptr);
  EXPECT_EQ(PaintedAt(manager_, x, y), 0xFF00FFu);  // focused wins over hot
  Click(150, 60);
  ::SendMessageW(host_.hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(150, 60));
  EXPECT_EQ(PaintedAt(manager_, x, y), 0xFFFF00u);
  f_->SetEnabled(false);
  EXPECT_EQ(PaintedAt(manager_, x, y), 0x808080u);
  ::DeleteFileW(images.c_str());
}

TEST_F(EditWindow, AdaptiveWidthGrowsTheNativeWindowWithTheText) {
  f_->SetAttribute(L"adaptivehsize", L"true");
  f_->SetText(L"a");
  HWND hwnd = Open(f_);
  ASSERT_NE(hwnd, nullptr);
  const RECT narrow = manager_.GetChildWindowRect(hwnd);
  Type(hwnd, L"bcdefghijklmnop");
  const RECT wide = manager_.GetChildWindowRect(hwnd);
  EXPECT_GT(wide.right - wide.left, narrow.right - narrow.left + 40);
  EXPECT_EQ(wide.left, f_->GetPos().left);
  // Centred vertically in the control.
  EXPECT_LE(std::abs((wide.top + wide.bottom) - (f_->GetPos().top + f_->GetPos().bottom)), 1);
}

TEST_F(EditWindow, NativeWindowShowsItsBackgroundColourOrTheSkinBehindIt) {
  struct Case {
    const wchar_t* attribute;
    const wchar_t* value;
    COLORREF expected;
  } cases[] = {
      {L"nativebkcolor", L"#FFFF0000", RGB(255, 0, 0)},
      // Not opaque: the skin behind the edit (the layout's green) shows through.
      {L"nativebkcolor", L"#00000000", RGB(0, 255, 0)},
      // Half-transparent: the colour tints the skin behind.
      {L"nativebkcolor", L"#80FF0000", RGB(128, 127, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << GetRValue(c.expected) << "," << GetGValue(c.expected) << ","
                                    << GetBValue(c.expected));
    f_->SetAttribute(c.attribute, c.value);
    HWND hwnd = Open(f_);
    ASSERT_NE(hwnd, nullptr);
    ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    uitest::PumpMessages(30);
    EXPECT_TRUE(uitest::ColourNear(uitest::ReadPixel(hwnd, 100, 10), c.expected))
        << std::hex << uitest::ReadPixel(hwnd, 100, 10);
    Click(150, 60);
  }
}

// Ends every native edit window as its creation message arrives: the window dies inside its own
// creation.
LRESULT CALLBACK DestroyEditAtCreation(int code, WPARAM wParam, LPARAM lParam) {
  const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && message->message == WM_CREATE) {
    wchar_t className[32] = {};
    ::GetClassNameW(message->hwnd, className, 31);
    if (std::wstring(className) == L"EditWnd") ::DestroyWindow(message->hwnd);
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// The window object of a native edit that dies inside its creation is not written to after
// its end, and the next focus opens the edit again.
TEST_F(EditWindow, NativeWindowDyingInsideItsCreationIsNotUsedAfterItsEnd) {
  HHOOK hook =
      ::SetWindowsHookExW(WH_CALLWNDPROC, &DestroyEditAtCreation, nullptr, ::GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  size_t written = 0;
  {
    freedwatch::FreedMemoryWatch watch;
    e_->SetFocus();
    written = watch.BlocksWrittenAfterFree();
  }
  ::UnhookWindowsHookEx(hook);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(e_->GetNativeWindow(), nullptr);
  o_->SetFocus();
  EXPECT_NE(Open(e_), nullptr);
}

// The watch the case above relies on sees a write into a deleted block.
TEST(FreedMemoryWatch, SeesAWriteAfterDelete) {
  freedwatch::FreedMemoryWatch watch;
  auto* value = new int(1);
  volatile int* stale = value;
  delete value;
  EXPECT_EQ(watch.HeldBlocks(), 1u);
  EXPECT_EQ(watch.BlocksWrittenAfterFree(), 0u);
  *stale = 2;
  EXPECT_EQ(watch.BlocksWrittenAfterFree(), 1u);
}

// Clipboard text from another program need not end inside its block: a paste reads up to the
// first NUL or the block's end, whichever comes first, and no further.
TEST(EditClipboard, BlockTextEndsAtTheFirstNulOrTheBlocksEnd) {
  struct Case {
    const char* name;
    int nulAt;  // -1: the block holds no NUL
  } cases[] = {{"no NUL", -1}, {"NUL after two", 2}, {"NUL first", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, 8 * sizeof(wchar_t));
    ASSERT_NE(memory, nullptr);
    // The whole block as the system reports it (it may be larger than asked for).
    const size_t units = ::GlobalSize(memory) / sizeof(wchar_t);
    auto* p = static_cast<wchar_t*>(::GlobalLock(memory));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < units; ++i) p[i] = L'x';
    if (c.nulAt >= 0) p[c.nulAt] = 0;
    ::GlobalUnlock(memory);
    const std::wstring expected(c.nulAt >= 0 ? static_cast<size_t>(c.nulAt) : units, L'x');
    EXPECT_EQ(ClipboardBlockText(memory), expected);
    ::GlobalFree(memory);
  }
  EXPECT_EQ(ClipboardBlockText(nullptr), L"");
}

}  // namespace

namespace {

TEST(EditScrolling, ScrollingTheContainerEndsTheEdit) {
  Register();
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 200, 100, false);
  uitest::RecordingNotifier notifier;
  CControlUI* root = layouttest::BuildAndAttach(
      manager,
      L"<Window size=\"200,100\"><VerticalLayout name=\"list\" vscrollbar=\"true\">"
      L"<Edit name=\"e\" height=\"40\"/><Control height=\"300\"/>"
      L"</VerticalLayout></Window>");
  ASSERT_NE(root, nullptr);
  manager.AddNotifier(&notifier);
  root->SetPos(RECT{0, 0, 200, 100});
  ::ShowWindow(host.hwnd(), SW_SHOWNOACTIVATE);
  uitest::PumpMessages(50);
  auto* edit = static_cast<CEditUI*>(manager.FindControl(L"e"));
  ASSERT_NE(edit, nullptr);
  manager.SetFocusControl(edit);
  HWND hwnd = edit->GetNativeWindow();
  ASSERT_NE(hwnd, nullptr);
  auto* list = static_cast<CContainerUI*>(root->GetInterface(L"Container"));
  ASSERT_NE(list, nullptr);
  list->SetScrollPos(SIZE{0, 30});
  uitest::PumpMessages(50);
  EXPECT_FALSE(::IsWindow(hwnd));
  EXPECT_EQ(edit->GetNativeWindow(), nullptr);
  EXPECT_EQ(notifier.Count(L"edited"), 1);
  EXPECT_EQ(notifier.Count(L"editwnddestroy"), 1);
  manager.RemoveNotifier(&notifier);
}

}  // namespace

namespace {

// A page that counts how often it paints its background.
class CountingLayout : public CVerticalLayoutUI {
 public:
  void PaintBkColor(HDC dc) override {
    ++paints;
    CVerticalLayoutUI::PaintBkColor(dc);
  }
  int paints = 0;
};

// The native window of a see-through edit shows the skin behind it; typing must not render the
// tree behind it again for every keystroke, but a change of that skin must show.
TEST(EditBackground, KeystrokesDoNotRepaintTheSkinBehindButASkinChangeShows) {
  Register();
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 200, 100, false);
  auto* page = new CountingLayout();
  page->SetBkColor(0xFF00FF00);
  auto* edit = new CEditUI();
  edit->SetAttribute(L"height", L"30");
  edit->SetAttribute(L"nativebkcolor", L"#00000000");
  page->AddChild(edit);
  page->AddChild(new CControlUI());
  manager.AttachRootControl(page);
  page->SetPos(RECT{0, 0, 200, 100});
  ::ShowWindow(host.hwnd(), SW_SHOWNOACTIVATE);
  uitest::PumpMessages(50);
  manager.SetFocusControl(edit);
  HWND hwnd = edit->GetNativeWindow();
  ASSERT_NE(hwnd, nullptr);
  ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  uitest::PumpMessages(30);
  EXPECT_TRUE(uitest::ColourNear(uitest::ReadPixel(hwnd, 150, 15), RGB(0, 255, 0)));

  const int before = page->paints;
  for (wchar_t ch : std::wstring(L"twenty keys typed in")) {
    ::PostMessageW(hwnd, WM_CHAR, ch, 1);
    uitest::PumpMessages(5);
    ::UpdateWindow(hwnd);
  }
  EXPECT_EQ(edit->GetText().Str(), L"twenty keys typed in");
  // Rendering the skin for each colour request painted the page at least once per keystroke.
  EXPECT_LT(page->paints - before, 5);

  page->SetBkColor(0xFF0000FF);
  uitest::PumpMessages(30);
  ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  uitest::PumpMessages(30);
  EXPECT_TRUE(uitest::ColourNear(uitest::ReadPixel(hwnd, 150, 15), RGB(0, 0, 255)))
      << std::hex << uitest::ReadPixel(hwnd, 150, 15);
}

}  // namespace

namespace {

// A layered host cannot show child windows: the native window is a popup over the text area, and
// the framework still routes its keys (the message loop knows it by its class "EditWnd").
TEST(EditLayered, NativePopupSitsOverTheTextAreaAndTabStillMovesTheFocus) {
  Register();
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 200, 100, false);
  ::SetWindowLongW(host.hwnd(), GWL_EXSTYLE,
                   ::GetWindowLongW(host.hwnd(), GWL_EXSTYLE) | WS_EX_LAYERED);
  CControlUI* root = layouttest::BuildAndAttach(
      manager,
      L"<Window size=\"200,100\"><VerticalLayout>"
      L"<Edit name=\"e\" height=\"40\"/><Option name=\"o\" height=\"40\"/>"
      L"</VerticalLayout></Window>");
  ASSERT_NE(root, nullptr);
  manager.SetLayered(true);
  uitest::RecordingNotifier notifier;
  manager.AddNotifier(&notifier);
  ::ShowWindow(host.hwnd(), SW_SHOWNOACTIVATE);
  // Focus moves back to the host from a popup of its own: the host must be its thread's active
  // window, as a real installer window is.
  ::SetActiveWindow(host.hwnd());
  root->SetPos(RECT{0, 0, 200, 100});
  uitest::PumpMessages(50);
  auto* edit = static_cast<CEditUI*>(manager.FindControl(L"e"));
  ASSERT_NE(edit, nullptr);
  manager.SetFocusControl(edit);
  HWND hwnd = edit->GetNativeWindow();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_NE(::GetWindowLongW(hwnd, GWL_STYLE) & WS_POPUP, 0);
  POINT origin{0, 0};
  ::ClientToScreen(host.hwnd(), &origin);
  RECT screen{};
  ::GetWindowRect(hwnd, &screen);
  EXPECT_EQ(layouttest::Of(screen),
            (layouttest::Rect{origin.x, origin.y, origin.x + 200, origin.y + 40}));

  ::PostMessageW(hwnd, WM_CHAR, L'x', 1);
  ::PostMessageW(hwnd, WM_KEYDOWN, VK_TAB, 1);
  uitest::PumpMessages(50);
  EXPECT_EQ(edit->GetText().Str(), L"x");
  // Tab reached the framework: the focus went from the edit to the option, which ended the edit.
  // (Where the keyboard focus lands once the popup is gone depends on which window of the desktop
  // is active, which a test sharing the desktop cannot hold; it is not checked here.)
  std::vector<std::wstring> focusMoves;
  for (const uitest::Recorded& r : notifier.log) {
    if (r.type == L"setfocus" || r.type == L"killfocus")
      focusMoves.push_back(r.sender->GetName().Str() + L":" + r.type);
  }
  ASSERT_GE(focusMoves.size(), 3u);
  focusMoves.resize(3);
  EXPECT_EQ(focusMoves, (std::vector<std::wstring>{L"e:setfocus", L"e:killfocus", L"o:setfocus"}));
  EXPECT_FALSE(::IsWindow(hwnd));
  EXPECT_EQ(notifier.Count(L"editwnddestroy"), 1);
  manager.RemoveNotifier(&notifier);
}

}  // namespace
