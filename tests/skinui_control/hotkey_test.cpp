// Hot key control: key names, and the native hot-key window taking a combination through the host
// window's keyboard messages in a real window.
#include <gtest/gtest.h>

#include "advancedtestutil.h"
#include "hotkey.h"

using namespace SkinUI;

namespace {

std::wstring Name(WORD vk) { return HotKeyName(vk).Str(); }

TEST(HotKey, DisplayTextJoinsModifiersInAFixedOrder) {
  ASSERT_FALSE(Name(VK_CONTROL).empty());
  ASSERT_FALSE(Name(VK_SHIFT).empty());
  ASSERT_FALSE(Name('A').empty());
  struct Case {
    WORD vk, modifiers;
    std::wstring expected;
  } cases[] = {
      {'A', HOTKEYF_SHIFT | HOTKEYF_CONTROL, Name(VK_CONTROL) + L" + " + Name(VK_SHIFT) + L" + " + Name('A')},
      {VK_F5, HOTKEYF_ALT, Name(VK_MENU) + L" + " + Name(VK_F5)},
      {'Z', HOTKEYF_ALT | HOTKEYF_CONTROL, Name(VK_CONTROL) + L" + " + Name(VK_MENU) + L" + " + Name('Z')},
      {0, 0, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vk);
    EXPECT_EQ(HotKeyDisplayText(c.vk, c.modifiers).Str(), c.expected);
  }
}

// The navigation keys carry the extended bit, so they are not named after the number pad.
TEST(HotKey, NavigationKeysGetTheirExtendedNames) {
  for (WORD vk : {WORD{VK_LEFT}, WORD{VK_HOME}, WORD{VK_PRIOR}, WORD{VK_INSERT}, WORD{VK_DELETE}}) {
    SCOPED_TRACE(vk);
    const UINT scan = ::MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, ::GetKeyboardLayout(0));
    wchar_t padName[260] = {};
    ::GetKeyNameTextW(static_cast<LONG>(scan << 16), padName, 260);
    EXPECT_FALSE(Name(vk).empty());
    EXPECT_NE(Name(vk), padName);
  }
}

const wchar_t kHotKeyLayout[] =
    L"<Window size=\"200,80\"><VerticalLayout><HotKey name=\"h\" height=\"30\"/>"
    L"<Control name=\"other\"/></VerticalLayout></Window>";

void Key(HWND hwnd, UINT message, WORD vk) {
  ::SendMessageW(hwnd, message, vk, message == WM_KEYUP ? 0xC0000001 : 1);
}

TEST(HotKeyWindow, TakesACombinationThroughTheHostWindow) {
  advtest::Window window(200, 80, kHotKeyLayout);
  auto* hotkey = window.Find<CHotKeyUI>(L"h");
  ASSERT_NE(hotkey, nullptr);
  EXPECT_EQ(hotkey->GetNativeWindow(), nullptr);
  hotkey->SetFocus();
  HWND native = hotkey->GetNativeWindow();
  ASSERT_NE(native, nullptr);
  EXPECT_TRUE(::IsWindowVisible(native));
  RECT rc{};
  ::GetWindowRect(native, &rc);
  ::MapWindowPoints(nullptr, window.hwnd(), reinterpret_cast<POINT*>(&rc), 2);
  EXPECT_GE(rc.left, 4);  // inside the text padding
  EXPECT_LE(rc.bottom, 27);

  // Shift, then Ctrl, then A: the text names Ctrl first whatever the order pressed.
  ::SetFocus(window.hwnd());  // the host has the keyboard; the control's filter passes the keys on
  hotkey->SetFocus();
  Key(window.hwnd(), WM_KEYDOWN, VK_SHIFT);
  Key(window.hwnd(), WM_KEYDOWN, VK_CONTROL);
  Key(window.hwnd(), WM_KEYDOWN, 'A');
  uitest::PumpMessages(30);
  EXPECT_EQ(hotkey->GetVirtualKey(), 'A');
  EXPECT_EQ(hotkey->GetModifiers(), HOTKEYF_CONTROL | HOTKEYF_SHIFT);
  EXPECT_EQ(hotkey->GetText().Str(), HotKeyDisplayText('A', HOTKEYF_CONTROL | HOTKEYF_SHIFT).Str());
  EXPECT_GE(window.notifier.Count(L"textchanged"), 1);

  // A plain key is refused.
  Key(window.hwnd(), WM_KEYUP, 'A');
  Key(window.hwnd(), WM_KEYUP, VK_CONTROL);
  Key(window.hwnd(), WM_KEYUP, VK_SHIFT);
  const int changes = window.notifier.Count(L"textchanged");
  Key(window.hwnd(), WM_KEYDOWN, 'B');
  uitest::PumpMessages(30);
  EXPECT_EQ(hotkey->GetText().Str(), L"\u65E0");
  EXPECT_EQ(hotkey->GetVirtualKey(), 0);
  EXPECT_EQ(hotkey->GetModifiers(), 0);
  EXPECT_GT(window.notifier.Count(L"textchanged"), changes);

  Key(window.hwnd(), WM_KEYDOWN, VK_RETURN);
  uitest::PumpMessages(30);
  EXPECT_EQ(window.notifier.Count(L"return"), 1);
}

TEST(HotKeyWindow, LosingFocusClosesTheWindowUnlessTheClickIsOnTheControl) {
  advtest::Window window(200, 80, kHotKeyLayout);
  auto* hotkey = window.Find<CHotKeyUI>(L"h");
  ASSERT_NE(hotkey, nullptr);
  hotkey->SetHotKey('Q', HOTKEYF_ALT);
  hotkey->SetFocus();
  HWND native = hotkey->GetNativeWindow();
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(hotkey->GetText().Str(), HotKeyDisplayText('Q', HOTKEYF_ALT).Str());
  EXPECT_EQ(::SendMessageW(native, HKM_GETHOTKEY, 0, 0), MAKEWORD('Q', HOTKEYF_ALT));

  POINT inside{100, 15};
  ::ClientToScreen(window.hwnd(), &inside);
  ::SetCursorPos(inside.x, inside.y);
  ::SetFocus(window.hwnd());  // the native window loses the keyboard focus over its own control
  uitest::PumpMessages(30);
  EXPECT_TRUE(::IsWindow(native));
  EXPECT_EQ(hotkey->GetNativeWindow(), native);

  POINT outside{100, 60};
  ::ClientToScreen(window.hwnd(), &outside);
  ::SetCursorPos(outside.x, outside.y);
  ::SetFocus(native);
  ::SetFocus(window.hwnd());
  uitest::PumpMessages(30);
  EXPECT_FALSE(::IsWindow(native));
  EXPECT_EQ(hotkey->GetNativeWindow(), nullptr);
  EXPECT_EQ(window.manager().GetFocus(), nullptr);
}

TEST(HotKeyWindow, MouseStatesAndNotifications) {
  advtest::Window window(200, 80, kHotKeyLayout);
  auto* hotkey = window.Find<CHotKeyUI>(L"h");
  ASSERT_NE(hotkey, nullptr);
  window.Mouse(WM_MOUSEMOVE, 50, 15);
  EXPECT_NE(hotkey->GetButtonState() & CHotKeyUI::kHot, 0u);
  window.Mouse(WM_LBUTTONDOWN, 50, 15, MK_LBUTTON);
  EXPECT_EQ(hotkey->GetButtonState() & (CHotKeyUI::kPushed | CHotKeyUI::kHeld),
            CHotKeyUI::kPushed | CHotKeyUI::kHeld);
  window.Mouse(WM_LBUTTONUP, 50, 15);
  window.Mouse(WM_MOUSEMOVE, 50, 60);
  uitest::PumpMessages(30);
  EXPECT_EQ(hotkey->GetButtonState() & (CHotKeyUI::kPushed | CHotKeyUI::kHeld | CHotKeyUI::kHot), 0u);
  std::vector<std::wstring> seen;
  for (const uitest::Recorded& r : window.notifier.log) {
    if (r.sender == hotkey && r.type != L"setfocus" && r.type != L"killfocus") seen.push_back(r.type);
  }
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"mouseenter", L"buttondown", L"buttonup",
                                             L"mouseleave"}));
}

}  // namespace

namespace {

// The select-all look: a focused control with "autoselall" paints a blue band behind its text,
// as wide as the text plus 9 and centred; without focus (or the attribute) there is none.
TEST(HotKeyWindow, SelectAllLookIsACentredBand) {
  advtest::Window window(
      200, 80,
      L"<Window size=\"200,80\"><VerticalLayout><HotKey name=\"h\" height=\"30\" "
      L"autoselall=\"true\" textcolor=\"#FF000000\"/><Control name=\"other\"/></VerticalLayout>"
      L"</Window>",
      true);
  auto* hotkey = window.Find<CHotKeyUI>(L"h");
  ASSERT_NE(hotkey, nullptr);
  hotkey->SetHotKey('K', HOTKEYF_CONTROL);
  auto bandColumns = [&](int* first, int* last) {
    const std::vector<DWORD> pixels = window.Capture();
    *first = -1;
    *last = -1;
    for (int x = 0; x < 200; ++x) {
      if (pixels[static_cast<size_t>(15) * 200 + x] != 0x0078D7u) continue;
      if (*first < 0) *first = x;
      *last = x;
    }
  };
  int first = 0, last = 0;
  bandColumns(&first, &last);
  EXPECT_EQ(first, -1);
  hotkey->SetFocus();
  ASSERT_TRUE(hotkey->IsFocused());
  bandColumns(&first, &last);
  ASSERT_NE(first, -1);
  // Centred in the text area (4..196), 9 wider than the text.
  EXPECT_NEAR((first + last + 1) / 2, 100, 2);
  EXPECT_GT(last - first, 9);
  const std::vector<DWORD> pixels = window.Capture();
  EXPECT_NE(pixels[static_cast<size_t>(5) * 200 + 100], 0x0078D7u);  // 4 pixels kept at the top
}

}  // namespace
