// Layouts in a real window: dragging a container's scroll bar thumb and holding its arrow with
// mouse messages, switching tab pages by a click and seeing the new page on the screen. Needs
// an X display under Wine. Setting LAYOUT_SHOWCASE_MS keeps the showcase window up that long
// (for a screenshot).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dialogbuilder.h"
#include "layouttestutil.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "scrollbar.h"
#include "tablayout.h"
#include "uitesthelpers.h"
#include "verticallayout.h"

using namespace SkinUI;

namespace {

LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

// Sends a mouse message and puts the real pointer on the same client point first: other windows
// on the shared display can make Wine report the pointer to this window while it holds the
// capture, and such a report must not drag the thumb elsewhere.
void Mouse(HWND hwnd, UINT message, WPARAM keys, int x, int y) {
  POINT screen{x, y};
  ::ClientToScreen(hwnd, &screen);
  ::SetCursorPos(screen.x, screen.y);
  ::SendMessageW(hwnd, message, keys, At(x, y));
}

// Selects the next page of a tab layout when clicked.
struct PageSwitch : CControlUI {
  explicit PageSwitch(CTabLayoutUI* tab) : tab_(tab) {}
  void HandleEvent(UiEvent& event) override {
    if (event.type == UiEventType::ButtonUp) {
      tab_->SelectItem((tab_->GetCurSel() + 1) % tab_->GetChildCount(), false);
      return;
    }
    CControlUI::HandleEvent(event);
  }
  CTabLayoutUI* tab_;
};

}  // namespace

TEST(LayoutWindow, DraggingTheThumbAndHoldingTheArrowScrollTheContainer) {
  layouttest::EnsureRegistered();
  CPaintManagerUI manager;
  uitest::RecordingNotifier notes;
  manager.AddNotifier(&notes);
  uitest::HostWindow host(manager, 200, 200);
  std::wstring xml = L"<Window><VerticalLayout vscrollbar=\"true\" bkcolor=\"#FFFFFFFF\">";
  for (int i = 0; i < 10; ++i) xml += L"<Control height=\"50\" bkcolor=\"#FF4080C0\"/>";
  xml += L"</VerticalLayout></Window>";
  auto* column = static_cast<CVerticalLayoutUI*>(layouttest::BuildAndAttach(manager, xml));
  uitest::PumpMessages(100);  // first paint lays the tree out
  IScrollBarUI* bar = column->GetVerticalScrollBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->GetScrollRange(), 300);
  auto* control = static_cast<CScrollBarUI*>(bar->GetControl());
  // 200 pixels: rail 168, thumb 200 * 168 / 500 = 67 long from y 16.
  ASSERT_EQ(control->GetThumbRect().top, 16);
  ASSERT_EQ(control->GetThumbRect().bottom, 83);

  HWND hwnd = host.hwnd();
  Mouse(hwnd, WM_MOUSEMOVE, 0, 192, 40);
  Mouse(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, 192, 40);
  // The repeat timer applies the drag. While the bar holds the capture every pointer motion on
  // the shared display reaches this window; should another test move the pointer meanwhile, the
  // move is given again until the window last saw the pointer where this test put it.
  bool settled = false;
  for (int attempt = 0; attempt < 5 && !settled; ++attempt) {
    Mouse(hwnd, WM_MOUSEMOVE, MK_LBUTTON, 192, 90);
    uitest::PumpMessages(150);
    const POINT seen = manager.GetMousePos();
    settled = seen.x == 192 && seen.y == 90;
  }
  ASSERT_TRUE(settled);
  Mouse(hwnd, WM_LBUTTONUP, 0, 192, 90);
  // 50 pixels of a travel of 200 - 67 - 32 = 101 pixels.
  EXPECT_EQ(bar->GetScrollPos(), 50 * 300 / 101);
  EXPECT_EQ(column->GetChildAt(0)->GetPos().top, -(50 * 300 / 101));
  EXPECT_GE(notes.Count(L"scroll"), 2);

  // Holding the lower arrow: one step at once, more after the repeat delay, none after release.
  const int before = bar->GetScrollPos();
  Mouse(hwnd, WM_MOUSEMOVE, 0, 192, 195);
  Mouse(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, 192, 195);
  const int once = bar->GetScrollPos();
  EXPECT_EQ(once, std::min(before + column->GetScrollStepSize(), 300));
  Mouse(hwnd, WM_LBUTTONUP, 0, 192, 195);
  Mouse(hwnd, WM_MOUSEMOVE, 0, 192, 10);
  Mouse(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, 192, 10);  // upper arrow, held
  const int afterClick = bar->GetScrollPos();
  uitest::PumpMessages(700);
  const int held = bar->GetScrollPos();
  Mouse(hwnd, WM_LBUTTONUP, 0, 192, 10);
  EXPECT_LT(held, afterClick);  // the repeat went on scrolling up
  uitest::PumpMessages(150);
  EXPECT_EQ(bar->GetScrollPos(), held);
}

TEST(LayoutWindow, ClickSwitchesTheTabPageOnScreen) {
  layouttest::EnsureRegistered();
  CPaintManagerUI manager;
  uitest::RecordingNotifier notes;
  manager.AddNotifier(&notes);
  uitest::HostWindow host(manager, 200, 200);
  auto* root = new CVerticalLayoutUI;
  auto* tab = new CTabLayoutUI;
  auto* button = new PageSwitch(tab);
  button->SetFixedHeight(40);
  button->SetBkColor(0xFF808080);
  auto* red = new CControlUI;
  red->SetBkColor(0xFFFF0000);
  auto* blue = new CControlUI;
  blue->SetBkColor(0xFF0000FF);
  tab->AddChild(red);
  tab->AddChild(blue);
  root->AddChild(button);
  root->AddChild(tab);
  manager.AttachRootControl(root);
  uitest::PumpMessages(100);
  HWND hwnd = host.hwnd();
  EXPECT_TRUE(uitest::ColourNear(uitest::ReadPixel(hwnd, 100, 120), RGB(255, 0, 0)));

  Mouse(hwnd, WM_MOUSEMOVE, 0, 100, 20);
  Mouse(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, 100, 20);
  Mouse(hwnd, WM_LBUTTONUP, 0, 100, 20);
  uitest::PumpMessages(100);
  EXPECT_EQ(tab->GetCurSel(), 1);
  EXPECT_EQ(notes.Count(L"tabselect"), 1);
  EXPECT_TRUE(uitest::ColourNear(uitest::ReadPixel(hwnd, 100, 120), RGB(0, 0, 255)));
  EXPECT_EQ(blue->GetPos().top, 40);
  EXPECT_EQ(blue->GetPos().bottom, 200);
}

TEST(LayoutWindow, Showcase) {
  layouttest::EnsureRegistered();
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 480, 360);
  std::wstring xml =
      L"<Window><VerticalLayout bkcolor=\"#FFF4F4F4\" inset=\"8,8,8,8\" childpadding=\"0,8\">"
      L"<HorizontalLayout height=\"40\" childpadding=\"8\" childvalign=\"vcenter\">"
      L"<Control width=\"60\" bkcolor=\"#FF2D6CDF\"/><Control bkcolor=\"#FF9EC1FF\"/>"
      L"<Control width=\"30\" height=\"20\" bkcolor=\"#FFE0533D\"/>"
      L"<Control bkcolor=\"#FF9EC1FF\"/></HorizontalLayout>"
      L"<HorizontalLayout childpadding=\"8\">"
      L"<VerticalLayout width=\"140\" vscrollbar=\"true\" bkcolor=\"#FFFFFFFF\" "
      L"childpadding=\"0,4\" inset=\"4,4,4,4\" bordersize=\"1\" bordercolor=\"#FFB0B0B0\">";
  for (int i = 0; i < 12; ++i)
    xml += std::wstring(L"<Control height=\"28\" bkcolor=\"") +
           (i % 2 == 0 ? L"#FF7FB77E" : L"#FFB1D7B4") + L"\"/>";
  xml +=
      L"</VerticalLayout>"
      L"<TileLayout itemsize=\"60,40\" childpadding=\"8\" bkcolor=\"#FFFFFFFF\">";
  for (int i = 0; i < 9; ++i)
    xml += std::wstring(L"<Control bkcolor=\"") + (i == 4 ? L"#FFE0533D" : L"#FFF2C14E") + L"\"/>";
  xml +=
      L"</TileLayout></HorizontalLayout>"
      L"<TabLayout height=\"60\" selectedid=\"1\" inset=\"4,4,4,4\" bkcolor=\"#FF404040\">"
      L"<Control bkcolor=\"#FFFF0000\"/><Control bkcolor=\"#FF8E7CC3\"/></TabLayout>"
      L"</VerticalLayout></Window>";
  CControlUI* root = layouttest::BuildAndAttach(manager, xml);
  ASSERT_NE(root, nullptr);
  uitest::PumpMessages(100);
  // The tab shows its second page: purple, not red.
  EXPECT_TRUE(uitest::ColourNear(uitest::ReadPixel(host.hwnd(), 240, 320), RGB(0x8E, 0x7C, 0xC3)));
  if (const char* ms = std::getenv("LAYOUT_SHOWCASE_MS")) uitest::PumpMessages(std::atoi(ms));
}

// A layered window with a layered image takes the image's alpha as its shape: where the image is
// opaque the window shows its content, where the image is transparent nothing of it shows.
TEST(LayeredWindow, LayeredImageShapesTheWindow) {
  RegisterRenderEngine();
  layouttest::EnsureRegistered();
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring dir =
      std::wstring(temp) + L"layered-" + std::to_wstring(::GetCurrentProcessId()) + L"\\";
  ::CreateDirectoryW(dir.c_str(), nullptr);
  // The left half opaque, the right half transparent.
  const char svg[] = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\">"
                     "<rect x=\"0\" y=\"0\" width=\"100\" height=\"100\" fill=\"#ffffff\"/></svg>";
  HANDLE file = ::CreateFileW((dir + L"shape.svg").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ::WriteFile(file, svg, sizeof svg - 1, &written, nullptr);
  ::CloseHandle(file);
  CPaintManagerUI::SetResourcePath(dir);

  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 200, 100, true);
  ::SetWindowPos(host.hwnd(), HWND_TOPMOST, 300, 300, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  auto* root = new CControlUI;
  root->SetBkColor(0xFFFF0000);
  manager.AttachRootControl(root);
  manager.SetLayered(true);
  manager.SetLayeredImage(L"shape.svg");
  uitest::PumpMessages(300);
  POINT left{50, 50}, right{150, 50};
  ::ClientToScreen(host.hwnd(), &left);
  ::ClientToScreen(host.hwnd(), &right);
  HDC screen = ::GetDC(nullptr);
  const COLORREF shown = ::GetPixel(screen, left.x, left.y);
  const COLORREF hidden = ::GetPixel(screen, right.x, right.y);
  ::ReleaseDC(nullptr, screen);
  if (const char* ms = std::getenv("LAYOUT_SHOWCASE_MS")) uitest::PumpMessages(std::atoi(ms));
  EXPECT_TRUE(uitest::ColourNear(shown, RGB(255, 0, 0))) << std::hex << shown;
  EXPECT_FALSE(uitest::ColourNear(hidden, RGB(255, 0, 0))) << std::hex << hidden;
  CPaintManagerUI::SetResourcePath(L"");
  ::DeleteFileW((dir + L"shape.svg").c_str());
  ::RemoveDirectoryW(dir.c_str());
}
