// The paint manager on a real window: mouse, keyboard and timer routing, focus and Tab order,
// queued notifications, the name registry, resource tables and DPI changes.
#include <gtest/gtest.h>

#include "controlhooks.h"
#include "paintmanager.h"
#include "paintmanager_internal.h"
#include "skinsources.h"
#include "uicontainer.h"
#include "uitesthelpers.h"

using namespace SkinUI;
using uitest::EventProbe;
using uitest::HostWindow;
using uitest::PumpMessages;
using uitest::RecordingNotifier;

namespace {

// Packs client coordinates the way mouse messages carry them: x in the low word, y in the high
// word.
LPARAM Point(int x, int y) { return MAKELPARAM(x, y); }

// A focusable control: the tab-stop flag is what Tab navigation looks for.
struct TabStop : EventProbe {
  UINT GetControlFlags() const override { return kControlFlagTabStop; }
};

// A root with two children side by side: left (0..100) and right (100..200), 100 high.
struct TwoPanes {
  // The children float at explicit positions, so pos fixes their rectangles rather than the
  // container's layout. SetPos on the root then places them. The raw pointers stay usable while
  // the root keeps the children.
  explicit TwoPanes(CPaintManagerUI& manager) {
    root = new CContainerUI;
    left = new EventProbe;
    right = new EventProbe;
    left->ApplyAttributeList(L"float=\"true\" pos=\"0,0,100,100\" name=\"left\"");
    right->ApplyAttributeList(L"float=\"true\" pos=\"100,0,200,100\" name=\"right\"");
    root->AddChild(left);
    root->AddChild(right);
    manager.AttachRootControl(root);
    root->SetPos(RECT{0, 0, 200, 100});
  }
  CContainerUI* root;
  EventProbe* left;
  EventProbe* right;
};

}  // namespace

TEST(PaintManager, MouseEnterLeaveAndDrag) {
  CPaintManagerUI manager;
  HostWindow host(manager, 200, 100, false);
  TwoPanes panes(manager);
  LRESULT result = 0;
  // The first move, to (10,10), finds the left pane, which gets MouseEnter along with its
  // MouseMove.
  manager.HandleMessage(WM_MOUSEMOVE, 0, Point(10, 10), result);
  EXPECT_EQ(panes.left->Count(UiEventType::MouseEnter), 1);
  EXPECT_EQ(panes.left->Count(UiEventType::MouseMove), 1);
  // Moving to (150,10) crosses into the right pane: left receives MouseLeave and right receives
  // MouseEnter.
  manager.HandleMessage(WM_MOUSEMOVE, 0, Point(150, 10), result);
  EXPECT_EQ(panes.left->Count(UiEventType::MouseLeave), 1);
  EXPECT_EQ(panes.right->Count(UiEventType::MouseEnter), 1);
  // The leave message's far-away point: the hover control leaves and nothing is entered.
  manager.HandleMessage(WM_MOUSEMOVE, 0, static_cast<LPARAM>(-1), result);
  EXPECT_EQ(panes.right->Count(UiEventType::MouseLeave), 1);
  // Still one: the far-away point did not enter the left pane again.
  EXPECT_EQ(panes.left->Count(UiEventType::MouseEnter), 1);

  // Drag begins after a move of more than 4 pixels from the press point.
  panes.left->SetDragEnabled(true);
  manager.HandleMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(20, 20), result);
  EXPECT_EQ(panes.left->Count(UiEventType::ButtonDown), 1);
  // (24,20) is exactly 4 pixels from the press at (20,20), which is not enough. (25,20) is 5
  // pixels away and starts the drag.
  manager.HandleMessage(WM_MOUSEMOVE, MK_LBUTTON, Point(24, 20), result);
  EXPECT_EQ(panes.left->Count(UiEventType::DragBegin), 0);
  manager.HandleMessage(WM_MOUSEMOVE, MK_LBUTTON, Point(25, 20), result);
  EXPECT_EQ(panes.left->Count(UiEventType::DragBegin), 1);
  manager.HandleMessage(WM_LBUTTONUP, 0, Point(25, 20), result);
  EXPECT_EQ(panes.left->Count(UiEventType::ButtonUp), 1);
  // Releasing the button ends the capture that the press started.
  EXPECT_FALSE(manager.IsCaptured());
}

TEST(PaintManager, RightButtonContextMenuAndWheel) {
  CPaintManagerUI manager;
  HostWindow host(manager, 200, 100, false);
  TwoPanes panes(manager);
  panes.right->SetContextMenuUsed(true);
  LRESULT result = 0;
  manager.HandleMessage(WM_RBUTTONDOWN, MK_RBUTTON, Point(150, 50), result);
  manager.HandleMessage(WM_RBUTTONUP, 0, Point(150, 50), result);
  // WM_CONTEXTMENU carries screen coordinates, so the client point over the right pane is
  // converted first.
  POINT screen{150, 50};
  ::ClientToScreen(host.hwnd(), &screen);
  manager.HandleMessage(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(host.hwnd()),
                        Point(screen.x, screen.y), result);
  ASSERT_EQ(panes.right->Count(UiEventType::ContextMenu), 1);
  for (const UiEvent& e : panes.right->events) {
    if (e.type == UiEventType::ContextMenu) {
      // The context-menu event's lParam carries the control it was raised on.
      EXPECT_EQ(e.lParam, reinterpret_cast<LPARAM>(panes.right));
    }
  }

  struct WheelCase {
    short delta;
    WPARAM expected;
  };
  // A negative delta (the wheel turned toward the user) arrives as wParam 1, and a positive delta
  // as 0.
  for (const WheelCase tc : {WheelCase{-120, 1}, WheelCase{120, 0}}) {
    panes.left->events.clear();
    POINT at{50, 50};
    ::ClientToScreen(host.hwnd(), &at);
    // The delta goes in the high word of wParam, as in a real WM_MOUSEWHEEL, and the point is in
    // screen coordinates.
    manager.HandleMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, tc.delta), Point(at.x, at.y), result);
    ASSERT_EQ(panes.left->Count(UiEventType::ScrollWheel), 1) << tc.delta;
    EXPECT_EQ(panes.left->events.front().wParam, tc.expected);
  }
}

TEST(PaintManager, KeyboardGoesToFocusAndKeyUpToPressTarget) {
  CPaintManagerUI manager;
  HostWindow host(manager, 200, 100, false);
  TwoPanes panes(manager);
  LRESULT result = 0;
  manager.HandleMessage(WM_KEYDOWN, 'A', 0, result);
  // With no control focused, a key press reaches nobody.
  EXPECT_TRUE(panes.left->events.empty());
  panes.left->SetFocus();
  manager.HandleMessage(WM_KEYDOWN, 'A', 0, result);
  // Focus moves to the right pane between press and release. The release still goes to the left
  // pane, which received the press, and nothing goes to the new focus.
  panes.right->SetFocus();
  manager.HandleMessage(WM_KEYUP, 'A', 0, result);
  EXPECT_EQ(panes.left->Count(UiEventType::KeyDown), 1);
  EXPECT_EQ(panes.left->Count(UiEventType::KeyUp), 1);
  EXPECT_EQ(panes.right->Count(UiEventType::KeyUp), 0);
}

TEST(PaintManager, ControlTimers) {
  CPaintManagerUI manager;
  HostWindow host(manager, 200, 100, false);
  TwoPanes panes(manager);
  RecordingNotifier notes;
  manager.AddNotifier(&notes);
  EXPECT_TRUE(panes.left->SetTimer(5, 10));
  EXPECT_FALSE(manager.SetControlTimer(panes.left, 5, 20));  // already running
  EXPECT_EQ(manager.GetControlTimerPeriod(panes.left, 5), 10u);  // the old period stays
  LRESULT result = 0;
  manager.HandleMessage(WM_TIMER, 17, 0, result);  // the first window id handed out
  ASSERT_EQ(panes.left->Count(UiEventType::Timer), 1);
  // The event's wParam is the control's own timer id, not the window timer id the message arrived
  // with.
  EXPECT_EQ(panes.left->events.back().wParam, 5u);
  // Each delivery is also sent to notifiers as "timer".
  EXPECT_EQ(notes.Count(L"timer"), 1);

  panes.left->KillTimer(5);
  manager.HandleMessage(WM_TIMER, 17, 0, result);
  EXPECT_EQ(panes.left->Count(UiEventType::Timer), 1);  // killed: nothing delivered
  EXPECT_EQ(manager.GetControlTimerPeriod(panes.left, 5), 0u);
  EXPECT_TRUE(panes.left->SetTimer(5, 30));  // restarts the same window id, at the new period
  EXPECT_EQ(manager.GetControlTimerPeriod(panes.left, 5), 30u);
  manager.HandleMessage(WM_TIMER, 17, 0, result);
  EXPECT_EQ(panes.left->Count(UiEventType::Timer), 2);

  // Real ticks through the loop.
  EXPECT_TRUE(panes.right->SetTimer(9, 10));
  PumpMessages(120);
  EXPECT_GE(panes.right->Count(UiEventType::Timer), 2);
  manager.RemoveNotifier(&notes);
}

TEST(PaintManager, FocusNotificationsAndTabOrder) {
  CPaintManagerUI manager;
  HostWindow host(manager, 200, 100, true);
  RecordingNotifier notes;
  manager.AddNotifier(&notes);
  auto* root = new CContainerUI;
  auto* first = new TabStop;
  // A plain control lacks the tab-stop flag, so Tab skips it, as it skips the disabled tab stop.
  auto* plain = new CControlUI;
  auto* second = new TabStop;
  auto* disabled = new TabStop;
  disabled->SetEnabled(false);
  root->AddChild(first);
  root->AddChild(plain);
  root->AddChild(second);
  root->AddChild(disabled);
  manager.AttachRootControl(root);
  // Tab waits for the first layout, which the first paint does.
  PumpMessages(100);
  ASSERT_FALSE(manager.IsUpdateNeeded());
  notes.log.clear();

  // The first focus change sends a single "setfocus" notification.
  manager.SetFocusControl(first);
  EXPECT_EQ(notes.Types(), std::vector<std::wstring>{L"setfocus"});
  manager.SetFocusControl(first);
  EXPECT_EQ(notes.log.size(), 1u);  // same control: nothing

  LRESULT result = 0;
  // PreTranslate returns true when it consumes Tab. From first, Tab passes over the plain control
  // and lands on second.
  EXPECT_TRUE(manager.PreTranslate(WM_KEYDOWN, VK_TAB, 0, result));
  EXPECT_EQ(manager.GetFocus(), second);
  EXPECT_TRUE(manager.PreTranslate(WM_KEYDOWN, VK_TAB, 0, result));
  EXPECT_EQ(manager.GetFocus(), first);  // wraps, skipping the disabled one
  manager.MoveFocusToNextTabStop(false);
  EXPECT_EQ(manager.GetFocus(), second);  // backward from the first wraps to the last

  notes.log.clear();
  second->events.clear();
  // Focusing a disabled control leaves nothing focused. The old focus gets FocusLost, and only
  // "killfocus" is sent, with no "setfocus".
  manager.SetFocusControl(disabled);
  EXPECT_EQ(manager.GetFocus(), nullptr);
  EXPECT_EQ(notes.Types(), std::vector<std::wstring>{L"killfocus"});
  EXPECT_EQ(second->Count(UiEventType::FocusLost), 1);
  manager.RemoveNotifier(&notes);
}

TEST(PaintManager, QueuedNotificationsPostOnceAndArriveInOrder) {
  CPaintManagerUI manager;
  HostWindow host(manager, 200, 100, false);
  TwoPanes panes(manager);
  RecordingNotifier notes;
  manager.AddNotifier(&notes);
  // The last argument queues the notification instead of sending it at once.
  manager.SendNotification(panes.left, L"first", 0, 0, true);
  manager.SendNotification(panes.right, L"second", 0, 0, true);
  EXPECT_TRUE(notes.log.empty());
  MSG msg{};
  int posted = 0;
  // Only the deferred-work message is drained. Exactly one was posted for both queued
  // notifications, which then arrive in the order sent.
  while (::PeekMessageW(&msg, host.hwnd(), kMsgDeferredWork, kMsgDeferredWork, PM_REMOVE)) {
    ++posted;
    ::DispatchMessageW(&msg);
  }
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(notes.Types(), (std::vector<std::wstring>{L"first", L"second"}));

  // A forgotten sender is delivered as null.
  notes.log.clear();
  manager.SendNotification(panes.right, L"late", 0, 0, true);
  // With delayed destroy off, the right pane is removed at once, before the queued notification is
  // pumped. The notification then arrives with a null sender instead of the removed control's
  // pointer.
  panes.root->SetDelayedDestroy(false);
  panes.root->RemoveChild(panes.right);
  PumpMessages(20);
  ASSERT_EQ(notes.log.size(), 1u);
  EXPECT_EQ(notes.log[0].sender, nullptr);
  manager.RemoveNotifier(&notes);
}

TEST(PaintManager, RegistryAndOptionGroups) {
  CPaintManagerUI manager;
  auto* root = new CContainerUI;
  auto* early = new CControlUI;
  auto* late = new CControlUI;
  early->SetName(L"twin");
  late->SetName(L"twin");
  root->AddChild(early);
  root->AddChild(late);
  manager.AttachRootControl(root);
  // Two controls share the name, and the lookup returns the later one. A name that differs only in
  // case finds nothing.
  EXPECT_EQ(manager.FindControl(L"twin"), late);
  EXPECT_EQ(manager.FindControl(L"Twin"), nullptr);
  // "ControlUI" matches the two plain children. "*" also matches the root container, giving three.
  EXPECT_EQ(manager.FindControlsByClass(nullptr, L"ControlUI")->GetSize(), 2);
  EXPECT_EQ(manager.FindControlsByClass(nullptr, L"*")->GetSize(), 3);

  EXPECT_TRUE(manager.AddOptionGroup(L"g", early));
  // A control already in the group cannot be added a second time.
  EXPECT_FALSE(manager.AddOptionGroup(L"g", early));
  EXPECT_TRUE(manager.AddOptionGroup(L"g", late));
  ASSERT_NE(manager.GetOptionGroup(L"g"), nullptr);
  EXPECT_EQ(manager.GetOptionGroup(L"g")->GetSize(), 2);
  manager.RemoveOptionGroup(L"g", early);
  manager.RemoveOptionGroup(L"g", late);
  // Removing the last member removes the group itself.
  EXPECT_EQ(manager.GetOptionGroup(L"g"), nullptr);
}

TEST(PaintManager, FontsStylesAndAttributeLists) {
  CPaintManagerUI manager;
  // Id -1 gives the default font, and an unknown id such as 99 falls back to the same handle.
  HFONT fallback = manager.GetFont(-1);
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(manager.GetFont(99), fallback);
  HFONT font = manager.AddFont(1, L"Tahoma", 12, true, false, false);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(manager.GetFont(1), font);
  EXPECT_EQ(manager.FindFont(L"Tahoma", 12, true, false, false), font);
  // FindFont needs every attribute to match, so the same face and size without bold is not found.
  EXPECT_EQ(manager.FindFont(L"Tahoma", 12, false, false, false), nullptr);
  HFONT replaced = manager.AddFont(1, L"Tahoma", 14, false, false, false);
  EXPECT_EQ(manager.GetFont(1), replaced);
  // Adding under an existing id replaces the entry and deletes the old handle, which GetObjectType
  // then no longer recognises.
  EXPECT_EQ(::GetObjectType(font), 0u);  // the first font was deleted
  EXPECT_GT(manager.GetFontInfo(1)->tm.tmHeight, 0);
  // A handle the manager never created gets the default font's info.
  EXPECT_EQ(manager.GetFontInfoByHandle(reinterpret_cast<HFONT>(0x1234)),
            manager.GetDefaultFontInfo());

  manager.AddStyle(L"s", L"first");
  manager.AddStyle(L"s", L"second");
  // A second style under the same name is ignored. A second default attribute list for the same
  // class, however, replaces the first.
  EXPECT_EQ(manager.GetStyle(L"s"), L"first");
  manager.AddDefaultAttributeList(L"Button", L"a=\"1\"");
  manager.AddDefaultAttributeList(L"Button", L"a=\"2\"");
  EXPECT_EQ(manager.GetDefaultAttributeList(L"Button"), L"a=\"2\"");
  // Asking for an image from a resource name this test never supplies returns null.
  EXPECT_EQ(manager.AddImage(L"res1", L"PNG"), nullptr);
}

TEST(PaintManager, DpiChangeResizesWindowAndPostsScales) {
  CPaintManagerUI manager;
  HostWindow host(manager, 400, 300, false);
  TwoPanes panes(manager);
  RecordingNotifier notes;
  manager.AddNotifier(&notes);
  // The posted scales of 100 and 125 give a factor of 1.25, so the 400 by 300 window becomes 500
  // by 375.
  manager.SetDpi(120);
  RECT rc{};
  ::GetWindowRect(host.hwnd(), &rc);
  EXPECT_EQ(rc.right - rc.left, 500);
  EXPECT_EQ(rc.bottom - rc.top, 375);
  MSG msg{};
  ASSERT_TRUE(::PeekMessageW(&msg, host.hwnd(), kMsgDpiChanged, kMsgDpiChanged, PM_REMOVE));
  // The posted message carries the old scale in wParam and the new one in lParam, as percentages.
  EXPECT_EQ(msg.wParam, 100u);
  EXPECT_EQ(msg.lParam, 125);
  EXPECT_EQ(notes.Count(L"dpichanged"), 1);
  // The left pane's 100-pixel width is scaled the same way, to 125.
  EXPECT_EQ(panes.left->GetFixedWidth(), 125);
  manager.RemoveNotifier(&notes);
}

TEST(PaintManager, LayeredPixelsBecomeOpaqueWherePainted) {
  // A 3 x 2 bottom-up buffer: row 1 of the image is the first row in memory.
  DWORD pixels[6] = {
      0x00000000, 0x00FF0000, 0x80102030,  // image row 1
      0x00000001, 0x00000000, 0x0000FF00,  // image row 0
  };
  // Inside the rectangle (columns 0 and 1 of both rows), a pixel with any nonzero colour bit gains
  // full alpha 0xFF, while an all-zero pixel stays transparent. Column 2 is left as it was.
  SkinUI::internal::MakePaintedPixelsOpaque(pixels, 3, 2, RECT{0, 0, 2, 2});
  const DWORD expected[6] = {
      0x00000000, 0xFFFF0000, 0x80102030,  // untouched outside the rectangle (x = 2)
      0xFF000001, 0x00000000, 0x0000FF00,
  };
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pixels[i], expected[i]) << i;
}

TEST(PaintManager, LayeredWindowPaints) {
  CPaintManagerUI manager;
  HostWindow host(manager, 200, 100, true);
  RecordingNotifier notes;
  manager.AddNotifier(&notes);
  TwoPanes panes(manager);
  panes.left->SetBkColor(0xFFFF0000);
  // A native child window of a control is printed into the layered surface; one that goes away
  // is dropped from the list.
  HWND edit = ::CreateWindowExW(0, L"EDIT", L"typed", WS_CHILD | WS_VISIBLE, 10, 10, 80, 20,
                                host.hwnd(), nullptr, nullptr, nullptr);
  HWND gone = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 5, 5, host.hwnd(), nullptr,
                                nullptr, nullptr);
  // Each native window is listed against a control. Listing the same window twice is refused.
  EXPECT_TRUE(manager.AddNativeWindow(panes.left, edit));
  EXPECT_TRUE(manager.AddNativeWindow(panes.right, gone));
  EXPECT_FALSE(manager.AddNativeWindow(panes.right, gone));
  ::DestroyWindow(gone);
  manager.SetLayered(true);
  PumpMessages(150);
  // The destroyed window has dropped out of the list by the time painting is done, so removing it
  // fails, while the edit is still listed.
  EXPECT_FALSE(manager.RemoveNativeWindow(gone));
  EXPECT_TRUE(manager.RemoveNativeWindow(edit));
  EXPECT_TRUE(manager.IsLayered());
  EXPECT_NE(::GetWindowLongW(host.hwnd(), GWL_EXSTYLE) & WS_EX_LAYERED, 0);
  // The window-init notification arrives exactly once across the switch to layered painting.
  EXPECT_EQ(notes.Count(L"windowinit"), 1);
  EXPECT_FALSE(manager.IsUpdateNeeded());
  manager.RemoveNotifier(&notes);

  // A child window never turns layered.
  CPaintManagerUI childManager;
  HWND child = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, host.hwnd(), nullptr,
                                 nullptr, nullptr);
  childManager.Init(child);
  // A manager initialised on a child window ignores the request to become layered.
  childManager.SetLayered(true);
  EXPECT_FALSE(childManager.IsLayered());
  ::DestroyWindow(child);
}

// A layered window is all client area: the manager answers the frame messages itself, so a
// popup with a caption style keeps its whole rectangle and no caption is drawn or redrawn. A plain
// window leaves them to the system, and so does a minimised layered one for WM_NCACTIVATE.
TEST(PaintManager, LayeredWindowsAnswerTheFrameMessagesThemselves) {
  CPaintManagerUI manager;
  HostWindow host(manager, 200, 100, true);
  // Adding caption, system-menu and minimise styles gives the system a frame to take out of the
  // window, so any change to the rectangles would show.
  const LONG style = ::GetWindowLongW(host.hwnd(), GWL_STYLE);
  ::SetWindowLongW(host.hwnd(), GWL_STYLE, style | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  struct Case {
    UINT message;
    WPARAM wParam;
    LRESULT result;
  };
  // A layered window answers every case with 0, except WM_NCACTIVATE with FALSE, which returns 1.
  const Case cases[] = {{WM_NCCALCSIZE, TRUE, 0},
                        {WM_NCCALCSIZE, FALSE, 0},
                        {WM_NCPAINT, 1, 0},
                        {WM_NCACTIVATE, FALSE, 1},
                        {WM_NCACTIVATE, TRUE, 0}};
  const RECT window{40, 40, 240, 140};
  for (const bool layered : {false, true}) {
    manager.SetLayered(layered);
    ASSERT_EQ(manager.IsLayered(), layered);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "layered " << layered << ", message 0x" << std::hex
                                      << c.message << ", wParam " << c.wParam);
      NCCALCSIZE_PARAMS params{};
      params.rgrc[0] = window;
      RECT rc = window;
      // WM_NCCALCSIZE with TRUE points at an NCCALCSIZE_PARAMS, and with FALSE at a single RECT.
      // The other messages get no lParam.
      const LPARAM lParam = c.message != WM_NCCALCSIZE ? 0
                            : c.wParam != FALSE        ? reinterpret_cast<LPARAM>(&params)
                                                       : reinterpret_cast<LPARAM>(&rc);
      // The sentinel 77 shows that an unlayered manager leaves result untouched: HandleMessage
      // returns false and the message is left to the system.
      LRESULT result = 77;
      EXPECT_EQ(manager.HandleMessage(c.message, c.wParam, lParam, result), layered);
      EXPECT_EQ(result, layered ? c.result : 77);
      // Neither rectangle changes in either mode. For the layered window, this means the whole
      // rectangle stays client area.
      EXPECT_TRUE(::EqualRect(&params.rgrc[0], &window));
      EXPECT_TRUE(::EqualRect(&rc, &window));
    }
  }

  // Through the window procedure: the caption's and border's room stays client area.
  NCCALCSIZE_PARAMS params{};
  params.rgrc[0] = window;
  EXPECT_EQ(::SendMessageW(host.hwnd(), WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params)), 0);
  EXPECT_TRUE(::EqualRect(&params.rgrc[0], &window));
  manager.SetLayered(false);
  params.rgrc[0] = window;
  ::SendMessageW(host.hwnd(), WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
  EXPECT_GT(params.rgrc[0].top, window.top);  // the system takes the caption off a plain window

  manager.SetLayered(true);
  ::ShowWindow(host.hwnd(), SW_MINIMIZE);
  ASSERT_TRUE(::IsIconic(host.hwnd()));
  LRESULT result = 77;
  EXPECT_FALSE(manager.HandleMessage(WM_NCACTIVATE, FALSE, 0, result));
  EXPECT_EQ(result, 77);
  // The minimised layered window leaves WM_NCACTIVATE to the system but still answers WM_NCPAINT.
  EXPECT_TRUE(manager.HandleMessage(WM_NCPAINT, 1, 0, result));
}

TEST(PaintManager, SkinZipFromMemoryOpensOnce) {
  SkinUI::ResetSkinSources();
  static const char kNotAZip[] = "not a zip";
  // Bytes that are not an archive fail to open, yet "membuffer" is recorded as the resource zip
  // name. A second attempt with the same bytes fails as well.
  EXPECT_FALSE(CPaintManagerUI::OpenSkinZipFromMemory(kNotAZip, sizeof(kNotAZip), L""));
  EXPECT_EQ(CPaintManagerUI::GetResourceZipName(), L"membuffer");
  EXPECT_FALSE(CPaintManagerUI::OpenSkinZipFromMemory(kNotAZip, sizeof(kNotAZip), L""));
  // Resetting the sources clears the recorded name.
  SkinUI::ResetSkinSources();
  EXPECT_TRUE(CPaintManagerUI::GetResourceZipName().empty());
}

TEST(PaintManager, EdgeDockingSlidesOffTheLeftEdgeAndBack) {
  CPaintManagerUI manager;
  HostWindow host(manager, 400, 200, true);
  TwoPanes panes(manager);
  RecordingNotifier notes;
  manager.AddNotifier(&notes);
  manager.SetDockWnd(true);
  auto windowRect = [&] {
    RECT rc{};
    ::GetWindowRect(host.hwnd(), &rc);
    return rc;
  };

  ::SetWindowPos(host.hwnd(), nullptr, 0, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ::SetCursorPos(200, 400);  // over the window: no docking unless forced
  EXPECT_FALSE(manager.TryDockToEdge(false));
  ::SetCursorPos(1000, 900);
  // With the cursor away from the window, docking proceeds and reports side 1, the left edge. The
  // "wnddockpre" notification carries the same side in wParam.
  ASSERT_TRUE(manager.TryDockToEdge(false));
  EXPECT_EQ(manager.GetDockSide(), 1);
  ASSERT_EQ(notes.Count(L"wnddockpre"), 1);
  EXPECT_EQ(notes.log.back().wParam, 1u);

  // Each FinishDock call moves the window one step. The first step takes it to x = -40. After the
  // tenth call it rests at -397, leaving 3 of its 400 pixels on screen, with its top still at 300.
  // "wnddockend" is sent once.
  manager.FinishDock();
  EXPECT_EQ(windowRect().left, -40);
  for (int tick = 2; tick <= 10; ++tick) manager.FinishDock();
  EXPECT_EQ(windowRect().left, 3 - 400);  // a 3-pixel strip stays on screen
  EXPECT_EQ(windowRect().top, 300);
  EXPECT_EQ(notes.Count(L"wnddockend"), 1);

  LRESULT result = 0;
  // A non-client mouse move over the caption undocks the window, sends "wnddockrestore" and puts
  // the left edge back at 0.
  manager.HandleMessage(WM_NCMOUSEMOVE, HTCAPTION, 0, result);  // the pointer comes back
  EXPECT_FALSE(manager.IsDocked());
  EXPECT_EQ(notes.Count(L"wnddockrestore"), 1);
  EXPECT_EQ(windowRect().left, 0);

  // Away from every edge nothing docks; the bottom edge reads as the taskbar's when no taskbar
  // is found, so it never docks either.
  ::SetWindowPos(host.hwnd(), nullptr, 300, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_FALSE(manager.TryDockToEdge(true));
  const int screenHeight = ::GetSystemMetrics(SM_CYSCREEN);
  ::SetWindowPos(host.hwnd(), nullptr, 300, screenHeight - 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  // At this position the window's 200-pixel height puts its bottom exactly on the screen's bottom
  // edge.
  EXPECT_FALSE(manager.TryDockToEdge(true));
  manager.RemoveNotifier(&notes);
}

namespace {

struct CountingFilter : IMessageFilterUI {
  virtual ~CountingFilter() = default;
  // Counts each WM_KEYDOWN it is shown and marks it handled only when consume is set. Other
  // messages pass through untouched.
  LRESULT FilterMessage(UINT message, WPARAM, LPARAM, bool& handled) override {
    if (message == WM_KEYDOWN) {
      ++seen;
      handled = consume;
    }
    return 0;
  }
  int seen = 0;
  bool consume = false;
};

struct Labelled : CControlUI {
  // Reporting the class "LabelUI" is what the shortcut walk below relies on to treat this control
  // as a label.
  std::wstring_view GetClass() const override { return L"LabelUI"; }
};

}  // namespace

TEST(PaintManager, PreTranslationShortcutsCustomTabOrderAndFilters) {
  CPaintManagerUI manager;
  HostWindow host(manager, 200, 100, true);
  auto* root = new CContainerUI;
  auto* tabA = new EventProbe;
  auto* tabB = new EventProbe;
  auto* target = new EventProbe;
  auto* label = new Labelled;
  // "TabSuppot" puts both controls into the custom Tab order, in the order they are set.
  tabA->SetAttribute(L"TabSuppot", L"true");
  tabB->SetAttribute(L"TabSuppot", L"true");
  label->SetAttribute(L"shortcut", L"n");
  root->AddChild(tabA);
  root->AddChild(tabB);
  root->AddChild(target);
  root->AddChild(label);
  manager.AttachRootControl(root);
  PumpMessages(100);

  // Alt+N: the walk goes topmost first, so a label's shortcut passes to the control walked after
  // it, the one before it in the child list.
  LRESULT result = 0;
  // WM_SYSCHAR with a letter that no control claims is not consumed.
  EXPECT_FALSE(manager.PreTranslate(WM_SYSCHAR, 'x', 0, result));
  EXPECT_TRUE(manager.PreTranslate(WM_SYSCHAR, 'n', 0, result));
  EXPECT_EQ(manager.GetFocus(), target);

  // The custom Tab order (from "TabSuppot"): from a control outside it, the stored index (0) is
  // the start and the candidates begin after it; then the list cycles.
  EXPECT_TRUE(manager.PreTranslate(WM_KEYDOWN, VK_TAB, 0, result));
  EXPECT_EQ(manager.GetFocus(), tabB);
  EXPECT_TRUE(manager.PreTranslate(WM_KEYDOWN, VK_TAB, 0, result));
  EXPECT_EQ(manager.GetFocus(), tabA);
  EXPECT_TRUE(manager.PreTranslate(WM_KEYDOWN, VK_TAB, 0, result));
  EXPECT_EQ(manager.GetFocus(), tabB);
  manager.SetFocusControl(target);
  // With both members of the custom order hidden, Tab is still consumed but finds nowhere to go.
  tabA->SetVisible(false);
  tabB->SetVisible(false);
  EXPECT_TRUE(manager.PreTranslate(WM_KEYDOWN, VK_TAB, 0, result));  // consumed, nothing moves
  EXPECT_EQ(manager.GetFocus(), target);

  // Pre-message filters see keys first and may consume them; the loop then skips dispatch.
  CountingFilter filter;
  manager.AddPreMessageFilter(&filter);
  // A key press addressed to the host window, as the message loop would receive it.
  MSG msg{host.hwnd(), WM_KEYDOWN, 'Q', 0, 0, {}};
  // The filter sees the key but leaves it unhandled, so TranslateMessage returns false and the
  // loop would dispatch it.
  EXPECT_FALSE(CPaintManagerUI::TranslateMessage(&msg));
  filter.consume = true;
  EXPECT_TRUE(CPaintManagerUI::TranslateMessage(&msg));
  // Both calls reached the filter, whether or not it consumed the key.
  EXPECT_EQ(filter.seen, 2);
  manager.RemovePreMessageFilter(&filter);
  // With the filter removed, a key message with no window is not translated.
  MSG other{nullptr, WM_KEYDOWN, 'Q', 0, 0, {}};
  EXPECT_FALSE(CPaintManagerUI::TranslateMessage(&other));
}

namespace {

struct FakeRichEdit : TabStop {
  // The class name "RichEdit" makes the manager consult the rich-edit hooks for this control.
  std::wstring_view GetClass() const override { return L"RichEdit"; }
  bool wantsTab = false;
  int fontRefreshes = 0;
};

}  // namespace

TEST(PaintManager, RichEditHooksOfTheControlsLibrary) {
  ControlLibraryHooks& hooks = GetControlLibraryHooks();
  // The global hooks are saved here and restored at the end. No ASSERT comes before the restore,
  // so it runs even when an expectation fails.
  const ControlLibraryHooks saved = hooks;
  // Only FakeRichEdit instances reach these hooks in this test, which is what makes the downcasts
  // hold.
  hooks.richEditWantsTab = [](CControlUI* c) { return static_cast<FakeRichEdit*>(c)->wantsTab; };
  hooks.richEditRefreshFont = [](CControlUI* c) { ++static_cast<FakeRichEdit*>(c)->fontRefreshes; };

  CPaintManagerUI manager;
  HostWindow host(manager, 200, 100, true);
  auto* root = new CContainerUI;
  auto* edit = new FakeRichEdit;
  auto* other = new TabStop;
  root->AddChild(edit);
  root->AddChild(other);
  manager.AttachRootControl(root);
  PumpMessages(100);
  manager.SetFocusControl(edit);
  LRESULT result = 0;
  edit->wantsTab = true;
  // When the edit wants Tab, PreTranslate leaves the key unconsumed and focus stays on the edit.
  EXPECT_FALSE(manager.PreTranslate(WM_KEYDOWN, VK_TAB, 0, result));  // the edit inserts it
  EXPECT_EQ(manager.GetFocus(), edit);
  edit->wantsTab = false;
  EXPECT_TRUE(manager.PreTranslate(WM_KEYDOWN, VK_TAB, 0, result));
  EXPECT_EQ(manager.GetFocus(), other);

  manager.SetDpi(120);
  // The DPI change asks the rich edit to refresh its font exactly once.
  EXPECT_EQ(edit->fontRefreshes, 1);
  hooks = saved;
}

TEST(PaintManager, RootReplacementInitSizeAndWindowSizeNotifications) {
  CPaintManagerUI manager;
  HostWindow host(manager, 200, 100, true);
  RecordingNotifier notes;
  manager.AddNotifier(&notes);
  int deaths = 0;
  // Counts its own destructions through the counter shared with the test.
  struct Tracked : CContainerUI {
    explicit Tracked(int* d) : deaths(d) {}
    ~Tracked() override { ++*deaths; }
    int* deaths;
  };
  // Each new root replaces the previous one. Once the single deferred-work message posted for them
  // has been dispatched, both replaced roots have been destroyed.
  manager.AttachRootControl(new Tracked(&deaths));
  manager.AttachRootControl(new Tracked(&deaths));
  manager.AttachRootControl(new CContainerUI);
  MSG msg{};
  int posted = 0;
  while (::PeekMessageW(&msg, host.hwnd(), kMsgDeferredWork, kMsgDeferredWork, PM_REMOVE)) {
    ++posted;
    ::DispatchMessageW(&msg);
  }
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(deaths, 2);

  // With a root attached the initial size is only stored.
  manager.SetInitSize(300, 300);
  RECT rc{};
  ::GetWindowRect(host.hwnd(), &rc);
  // The window keeps its 200-pixel width, while GetInitSize reports the stored 300.
  EXPECT_EQ(rc.right - rc.left, 200);
  EXPECT_EQ(manager.GetInitSize().cx, 300);

  PumpMessages(100);
  EXPECT_EQ(notes.Count(L"windowinit"), 1);
  const int sizesBefore = notes.Count(L"windowsize");
  ::SetWindowPos(host.hwnd(), nullptr, 0, 0, 250, 120, SWP_NOMOVE | SWP_NOZORDER);
  PumpMessages(100);
  EXPECT_EQ(notes.Count(L"windowinit"), 1);
  EXPECT_EQ(notes.Count(L"windowsize"), sizesBefore + 1);
  EXPECT_EQ(manager.GetRootControl()->GetPos().right, 250);
  manager.RemoveNotifier(&notes);
}
