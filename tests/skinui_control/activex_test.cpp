// ActiveX host and its site objects, end to end with the probe control: creation by class id,
// ProgID and module, delayed creation, windowless and windowed activation, drawing, mouse and
// keyboard routing, visibility and geometry, the site's answers once detached, the enumerator and
// the frame, and release without a leaked reference.
#include <gtest/gtest.h>

#include <ocidl.h>

#include <string>

#include "activex.h"
#include "activexhost_testutil.h"
#include "activexsite.h"
#include "uniquehandle.h"
#include "uicontainer.h"

using namespace SkinUI;
using activextest::HostFixture;
using activextest::ProgramFolder;

namespace {

// Builds a 300 by 200 window whose vertical layout holds a 20-pixel-high row and then a
// 100-pixel-high row. That second row has a 40-pixel-wide control and the ActiveX control named
// "ax", 200 pixels wide. The caller's attributes are spliced into the ActiveX element after the
// width, so attribute order within them is kept.
std::wstring Layout(const std::wstring& attributes) {
  return L"<Window size=\"300,200\"><VerticalLayout>"
         L"<Control height=\"20\"/>"
         L"<HorizontalLayout height=\"100\"><Control width=\"40\"/>"
         L"<ActiveX name=\"ax\" width=\"200\" " +
         attributes +
         L"/></HorizontalLayout>"
         L"</VerticalLayout></Window>";
}

// The ActiveX control's client rectangle in Layout: left 40 after the plain control, top 20 below
// the first row, right 40 + 200 = 240, bottom 20 + 100 = 120.
const RECT kAxRect{40, 20, 240, 120};

// Gives the attribute text that names the probe by its class id, ready to splice into Layout.
std::wstring ProbeClass() { return std::wstring(L"clsid=\"") + probe::kClsidText + L"\""; }

// RECT has no equality operator, so all four edges are compared one by one.
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Formats a rectangle as {left,top,right,bottom} for failure messages.
std::string Describe(const RECT& r) {
  return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + "}";
}

// Records, at "showactivex", how far creation has come.
class ShowActiveXWatcher : public INotifyUI {
 public:
  // Holds a reference to the shared probe state, so the state must outlive the watcher.
  explicit ShowActiveXWatcher(probe::State& state) : state_(state) {}
  virtual ~ShowActiveXWatcher() = default;
  // Snapshots the probe state at the moment the notification arrives, which is what lets the test
  // check ordering rather than the end result.
  void Notify(NotifyMsg& msg) override {
    if (msg.type != L"showactivex") return;
    ++seen;
    // A non-zero first character means the host had already passed a non-empty name to the object.
    hostNamed = state_.hostName[0] != 0;
    activeAlready = state_.inPlaceActive;
  }
  // Counts "showactivex" notifications; each test case expects exactly one.
  int seen = 0;
  bool hostNamed = false;
  // Starts true so a watcher that never receives the notification fails the later EXPECT_FALSE
  // instead of passing by default.
  bool activeAlready = true;

 private:
  probe::State& state_;
};

class ActiveXHost : public HostFixture {
 protected:
  // Looks the control up by the name "ax" that Layout gives it; the cast assumes that element is a
  // CActiveXUI.
  CActiveXUI* BuildProbe(const std::wstring& attributes) {
    Build(Layout(attributes));
    return static_cast<CActiveXUI*>(manager().FindControl(L"ax"));
  }
  // Checks the probe's four counters of live objects, references, running locks and the sink.
  // Every test that destroys or releases the control calls this to prove nothing was leaked.
  void ExpectEverythingReleased() {
    EXPECT_EQ(state().liveObjects, 0);
    EXPECT_EQ(state().references, 0);
    EXPECT_EQ(state().runningLocks, 0);
    EXPECT_EQ(state().sink, nullptr);
  }
  // Sends synchronously to the manager's window, so the message passes through its window
  // procedure and any installed filters before Send returns.
  LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(hwnd(), message, wParam, lParam);
  }
};

// Each case must reach the same lifecycle: no object before layout, one creation at layout, and
// full release at destruction. The three cases differ only in how the class is found.
TEST_F(ActiveXHost, CreatesByClassIdProgIdAndModuleAndReleasesEveryReference) {
  struct Case {
    const char* name;
    std::wstring attributes;
    CLSID clsid;
  } cases[] = {
      {"braced class id", ProbeClass(), probe::kClsid},
      {"ProgID", std::wstring(L"clsid=\"") + probe::kProgId + L"\"", probe::kClsid},
      {"module beside the program, class not registered",
       std::wstring(L"clsid=\"") + probe::kUnregisteredClsidText + L"\" modulename=\"" +
           probe::kDllName + L"\"",
       probe::kUnregisteredClsid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shared probe state is reset per case so the counters and flags start from zero.
    state() = probe::State{};
    // Clears the notifier log so Count below sees only this case's notifications.
    notifier_.log.clear();
    CActiveXUI* ax = BuildProbe(c.attributes);
    ASSERT_NE(ax, nullptr);
    ShowActiveXWatcher watcher(state());
    // The watcher is attached after building but before LayOut, because creation waits for the
    // first layout.
    manager().AddNotifier(&watcher);
    EXPECT_EQ(ax->GetClsid(), c.clsid);
    EXPECT_EQ(state().created, 0) << "created before the first layout";
    LayOut();
    EXPECT_EQ(watcher.seen, 1);
    EXPECT_TRUE(watcher.hostNamed) << "\"showactivex\" before the host names";
    EXPECT_FALSE(watcher.activeAlready) << "\"showactivex\" after the activation";
    EXPECT_TRUE(ax->IsCreated());
    EXPECT_EQ(state().created, 1);
    EXPECT_EQ(std::wstring(state().hostName), L"UIActiveX");
    // OLEMISC_SETCLIENTSITEFIRST asks the container to hand over the client site before InitNew;
    // the probe records whether that order was kept.
    EXPECT_TRUE(state().clientSiteSetBeforeInitNew) << "OLEMISC_SETCLIENTSITEFIRST ignored";
    EXPECT_EQ(state().initNewCalls, 1);
    EXPECT_TRUE(state().inPlaceActive);
    EXPECT_TRUE(state().hasSite);
    EXPECT_EQ(notifier_.Count(L"showactivex"), 1);
    DestroyTree();
    // Release is checked through the probe's counters, and also through Close and SetSite(null)
    // having been called.
    ExpectEverythingReleased();
    EXPECT_EQ(state().closeCalls, 1);
    EXPECT_FALSE(state().hasSite) << "SetSite(null) not called at release";
  }
}

// Checks when creation happens: at the first layout by default, or at build time when delaycreate
// is false. The position of delaycreate relative to clsid does not change this. A ProgID that does
// not resolve creates nothing at either point.
TEST_F(ActiveXHost, DelayCreateAndUnknownClasses) {
  struct Case {
    const char* name;
    std::wstring attributes;
    int createdAfterBuild;
    int createdAfterLayout;
  } cases[] = {
      {"delayed by default", ProbeClass(), 0, 1},
      {"created at once, in attribute order", ProbeClass() + L" delaycreate=\"false\"", 1, 1},
      {"switching delay off after the class", L"delaycreate=\"false\" " + ProbeClass(), 1, 1},
      {"unregistered ProgID ignored", L"clsid=\"Varnholt.NoSuchControl\" delaycreate=\"false\"",
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state() = probe::State{};
    CActiveXUI* ax = BuildProbe(c.attributes);
    ASSERT_NE(ax, nullptr);
    EXPECT_EQ(state().created, c.createdAfterBuild);
    LayOut();
    EXPECT_EQ(state().created, c.createdAfterLayout);
    DestroyTree();
    ExpectEverythingReleased();
  }
  // An unknown class leaves the control without a class; the creation it tries fails.
  CActiveXUI* ax = BuildProbe(L"clsid=\"Varnholt.NoSuchControl\"");
  // An unresolved ProgID leaves the class id as GUID_NULL.
  EXPECT_EQ(ax->GetClsid(), GUID_NULL);
  EXPECT_FALSE(ax->DoCreateControl());
  // The out pointer is pre-set to a non-null value so the test can see GetControl clear it.
  void* object = reinterpret_cast<void*>(1);
  // With no object created yet, GetControl reports E_PENDING.
  EXPECT_EQ(ax->GetControl(IID_IUnknown, &object), E_PENDING);
  EXPECT_EQ(object, nullptr);
  // A null out pointer is rejected with E_POINTER.
  EXPECT_EQ(ax->GetControl(IID_IUnknown, nullptr), E_POINTER);
}

// ResolveModulePath is expected to return a full path only for a file that exists inside the
// program folder, and an empty string otherwise.
TEST_F(ActiveXHost, ModuleNameLoadsOnlyInsideTheProgramFolder) {
  const std::wstring folder = ProgramFolder();
  const std::wstring dll = folder + probe::kDllName;
  struct Case {
    std::wstring name;
    std::wstring expected;
  } cases[] = {
      {probe::kDllName, dll},
      {dll, dll},
      {L"..\\skinui_control\\" + std::wstring(probe::kDllName), dll},
      {L"..\\" + std::wstring(probe::kDllName), L""},  // outside, and absent
      {L"ole32.dll", L""},                              // only on the search path
      {L"C:\\windows\\system32\\ole32.dll", L""},       // absolute, outside
      {L"nosuch.dll", L""},
      {L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    const std::wstring resolved = CActiveXUI::ResolveModulePath(c.name);
    // CompareStringOrdinal with TRUE ignores case, so a difference in letter case between the two
    // paths does not fail the check.
    EXPECT_EQ(::CompareStringOrdinal(resolved.c_str(), -1, c.expected.c_str(), -1, TRUE),
              CSTR_EQUAL)
        << std::string(resolved.begin(), resolved.end());
  }
  // A module outside the trusted folders is not loaded; with the class unregistered too,
  // creation fails instead of reaching the module through the search order.
  CActiveXUI* ax = BuildProbe(std::wstring(L"clsid=\"") + probe::kUnregisteredClsidText +
                              L"\" modulename=\"C:\\windows\\system32\\" + probe::kDllName +
                              L"\"");
  // The class id is still parsed from the attributes even though the module path is refused.
  EXPECT_EQ(ax->GetClsid(), probe::kUnregisteredClsid);
  EXPECT_FALSE(ax->DoCreateControl());
  EXPECT_EQ(state().created, 0);
}

// Checks a windowless probe drawing into the manager's window. Its object rectangle, its window
// context and its HIMETRIC extent must follow the control's rectangle, both at layout and after
// SetPos.
TEST_F(ActiveXHost, WindowlessObjectDrawsIntoTheWindowAndFollowsTheControl) {
  CActiveXUI* ax = BuildProbe(ProbeClass());
  LayOut();
  ASSERT_TRUE(state().inPlaceActive);
  EXPECT_TRUE(state().windowless);
  EXPECT_EQ(ax->GetHostWindow(), hwnd());
  // A windowless object is positioned in the manager's client coordinates, so its rectangle equals
  // kAxRect.
  EXPECT_TRUE(SameRect(state().objectRect, kAxRect)) << Describe(state().objectRect);
  EXPECT_TRUE(SameRect(state().contextPosition, kAxRect)) << Describe(state().contextPosition);
  EXPECT_EQ(state().frameWindow, hwnd());
  // 200 x 100 pixels on a 96 DPI screen, rounded.
  EXPECT_EQ(state().extent.cx, 5292);
  EXPECT_EQ(state().extent.cy, 2646);

  EXPECT_GT(state().drawCalls, 0);
  EXPECT_TRUE(SameRect(state().lastDrawBounds, kAxRect)) << Describe(state().lastDrawBounds);
  // Point (100,60) is inside kAxRect and shows the probe's colour; (20,60) lies in the 40-pixel
  // plain control to its left.
  EXPECT_TRUE(uitest::ColourNear(uitest::ReadPixel(hwnd(), 100, 60), probe::kColour));
  EXPECT_FALSE(uitest::ColourNear(uitest::ReadPixel(hwnd(), 20, 60), probe::kColour));

  // This gives a 96 by 48 pixel rectangle.
  ax->SetPos(RECT{40, 20, 136, 68});
  // 96 pixels at 96 DPI is one inch, or 2540 HIMETRIC units; 48 pixels is half that, 1270.
  EXPECT_EQ(state().extent.cx, 2540);
  EXPECT_EQ(state().extent.cy, 1270);
  EXPECT_TRUE(SameRect(state().objectRect, RECT{40, 20, 136, 68}));
  EXPECT_EQ(ax->GetHostWindow(), hwnd()) << "the manager's window was treated as a host window";

  // A windowless object gets no DC of its own and invalidates through the manager's window.
  CSafeRelease<IOleInPlaceSiteWindowless> site;
  // PutVoid gives the void** form that QueryInterface needs while the wrapper keeps ownership of
  // the result.
  ASSERT_EQ(ax->GetSite()->QueryInterface(IID_IOleInPlaceSiteWindowless, site.PutVoid()), S_OK);
  HDC dc = reinterpret_cast<HDC>(1);
  // S_FALSE means no DC was handed out, and the out value is cleared.
  EXPECT_EQ(site->GetDC(nullptr, 0, &dc), S_FALSE);
  EXPECT_EQ(dc, nullptr);
  ::ValidateRect(hwnd(), nullptr);
  const RECT dirty{50, 30, 60, 40};
  EXPECT_EQ(site->InvalidateRect(&dirty, FALSE), S_OK);
  RECT update{};
  EXPECT_TRUE(::GetUpdateRect(hwnd(), &update, FALSE));
  EXPECT_TRUE(SameRect(update, dirty)) << Describe(update);

  // Deactivated, the object no longer owns the manager's window: a new position moves nothing.
  CSafeRelease<IOleInPlaceObject> inPlace;
  ASSERT_EQ(ax->GetControl(IID_IOleInPlaceObject, inPlace.PutVoid()), S_OK);
  // Deactivating through the object itself must make the control drop its host window.
  EXPECT_EQ(inPlace->InPlaceDeactivate(), S_OK);
  EXPECT_FALSE(state().inPlaceActive);
  EXPECT_EQ(ax->GetHostWindow(), nullptr);
  RECT before{}, after{};
  ::GetWindowRect(hwnd(), &before);
  ax->SetPos(RECT{0, 0, 50, 50});
  ax->Move(SIZE{3, 3});
  ax->SetVisible(false);
  ::GetWindowRect(hwnd(), &after);
  EXPECT_TRUE(SameRect(before, after)) << Describe(after);
  EXPECT_TRUE(::IsWindowVisible(hwnd()));
}

// Checks input routing for a windowless probe. Mouse messages reach the object only inside its hit
// area, unless it holds the capture or the control is mouse-disabled. Keys reach it only while the
// control has the focus.
TEST_F(ActiveXHost, WindowlessObjectGetsMouseInItsHitAreaAndKeysOnlyWithTheFocus) {
  CActiveXUI* ax = BuildProbe(ProbeClass());
  LayOut();
  ASSERT_TRUE(state().windowless);
  const LPARAM leftHalf = MAKELPARAM(60, 60);   // inside the probe's hit area
  const LPARAM rightHalf = MAKELPARAM(200, 60);  // inside the control, outside the hit area

  // Before any click the control lacks focus, so the key must not be passed on.
  Send(WM_KEYDOWN, 'A', 0);
  EXPECT_EQ(state().keyDowns, 0) << "keys reached an object without the focus";

  // The object takes the click (the manager never sees it) and asks its site for the focus.
  Send(WM_LBUTTONDOWN, MK_LBUTTON, leftHalf);
  Send(WM_LBUTTONUP, 0, leftHalf);
  EXPECT_EQ(state().mouseDowns, 1);
  EXPECT_EQ(state().lastSetFocus, S_OK);
  EXPECT_TRUE(ax->IsFocused()) << "the object's SetFocus did not reach the control";
  // The site's SetFocus reaches the manager, which then reports this control as focused.
  EXPECT_EQ(manager().GetFocus(), ax);
  Send(WM_KEYDOWN, 'A', 0);
  EXPECT_EQ(state().keyDowns, 1);

  Send(WM_LBUTTONDOWN, MK_LBUTTON, rightHalf);
  Send(WM_LBUTTONUP, 0, rightHalf);
  EXPECT_EQ(state().mouseDowns, 1) << "a click outside the hit area reached the object";

  // Focus elsewhere: keys stop.
  manager().SetFocusControl(nullptr);
  Send(WM_KEYDOWN, 'A', 0);
  EXPECT_EQ(state().keyDowns, 1);

  // The wheel's point is on the screen.
  POINT screen{60, 60};
  ::ClientToScreen(hwnd(), &screen);
  Send(WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(screen.x, screen.y));
  EXPECT_EQ(state().wheels, 1);
  screen = POINT{200, 60};
  ::ClientToScreen(hwnd(), &screen);
  Send(WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(screen.x, screen.y));
  EXPECT_EQ(state().wheels, 1) << "a wheel turn outside the hit area reached the object";

  // While the object holds the capture it gets the mouse anywhere.
  CSafeRelease<IOleInPlaceSiteWindowless> site;
  ASSERT_EQ(ax->GetSite()->QueryInterface(IID_IOleInPlaceSiteWindowless, site.PutVoid()), S_OK);
  // S_FALSE from GetCapture means the object does not hold the capture; S_OK after
  // SetCapture(TRUE) means it does.
  EXPECT_EQ(site->GetCapture(), S_FALSE);
  EXPECT_EQ(site->SetCapture(TRUE), S_OK);
  EXPECT_EQ(site->GetCapture(), S_OK);
  // rightHalf lies outside the hit area, yet the click counts because the capture is held.
  Send(WM_LBUTTONDOWN, MK_LBUTTON, rightHalf);
  EXPECT_EQ(state().mouseDowns, 2);
  // The capture is released so it does not carry over into the mouse-disabled check below.
  EXPECT_EQ(site->SetCapture(FALSE), S_OK);

  // A control that takes no mouse passes none on.
  ax->SetMouseEnabled(false);
  Send(WM_LBUTTONDOWN, MK_LBUTTON, leftHalf);
  EXPECT_EQ(state().mouseDowns, 2);
}

// Checks a windowed probe. It must be placed in a child window of class ActiveXWnd that sits at
// the control's rectangle and tracks later SetPos, Move and SetVisible calls. That host window
// must be destroyed with the tree.
TEST_F(ActiveXHost, WindowedObjectLivesInAHostWindowThatFollowsTheControl) {
  // Set before building so the object created at the first layout comes up windowed.
  state().config.windowless = false;
  CActiveXUI* ax = BuildProbe(ProbeClass());
  LayOut();
  ASSERT_TRUE(state().inPlaceActive);
  EXPECT_FALSE(state().windowless);
  HWND host = ax->GetHostWindow();
  ASSERT_NE(host, nullptr);
  ASSERT_NE(host, hwnd());
  wchar_t className[64] = {};
  ::GetClassNameW(host, className, 64);
  EXPECT_STREQ(className, L"ActiveXWnd");
  EXPECT_EQ(::GetParent(host), hwnd());
  EXPECT_EQ(state().siteWindow, host);
  EXPECT_EQ(::GetParent(state().window), host);
  // Inside its own host window the object is placed at the origin, at the control's size of 200 by
  // 100.
  EXPECT_TRUE(SameRect(state().objectRect, RECT{0, 0, 200, 100})) << Describe(state().objectRect);
  EXPECT_TRUE(uitest::ColourNear(uitest::ReadPixel(hwnd(), 200, 100), probe::kColour));

  RECT rc{};
  ::GetWindowRect(host, &rc);
  ::MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&rc), 2);
  EXPECT_TRUE(SameRect(rc, kAxRect)) << Describe(rc);

  {
    // The site's drawing services work on the host window.
    CSafeRelease<IOleInPlaceSiteWindowless> site;
    ASSERT_EQ(ax->GetSite()->QueryInterface(IID_IOleInPlaceSiteWindowless, site.PutVoid()), S_OK);
    HDC dc = nullptr;
    EXPECT_EQ(site->GetDC(nullptr, OLEDC_PAINTBKGND, &dc), S_OK);
    EXPECT_NE(dc, nullptr);
    EXPECT_EQ(site->ReleaseDC(dc), S_OK);
    EXPECT_EQ(site->InvalidateRect(nullptr, FALSE), S_OK);
    CSafeRelease<IOleClientSite> client;
    ASSERT_EQ(ax->GetSite()->QueryInterface(IID_IOleClientSite, client.PutVoid()), S_OK);
    const int draws = state().drawCalls;
    // ShowObject draws once more. The bounds are relative to the host window, which starts at the
    // origin.
    EXPECT_EQ(client->ShowObject(), S_OK);
    EXPECT_EQ(state().drawCalls, draws + 1);
    EXPECT_TRUE(SameRect(state().lastDrawBounds, RECT{0, 0, 200, 100}))
        << "drawn off the host window: " << Describe(state().lastDrawBounds);
    CSafeRelease<IOleContainer> container;
    EXPECT_EQ(client->GetContainer(container.Put()), S_OK);
    EXPECT_TRUE(container);
  }

  // Visibility of the control is mirrored on the host window.
  ax->SetVisible(false);
  EXPECT_FALSE(::IsWindowVisible(host));
  ax->SetVisible(true);
  EXPECT_TRUE(::IsWindowVisible(host));

  ax->SetPos(RECT{10, 10, 106, 58});
  ::GetWindowRect(host, &rc);
  ::MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&rc), 2);
  EXPECT_TRUE(SameRect(rc, RECT{10, 10, 106, 58})) << Describe(rc);
  // The new rectangle is 96 by 48 pixels, giving 2540 HIMETRIC units across.
  EXPECT_EQ(state().extent.cx, 2540);
  // Move shifts the host window by the given offset: {10,10,106,58} plus 5 on each axis gives
  // {15,15,111,63}.
  ax->Move(SIZE{5, 5});
  ::GetWindowRect(host, &rc);
  ::MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&rc), 2);
  EXPECT_TRUE(SameRect(rc, RECT{15, 15, 111, 63})) << Describe(rc);

  DestroyTree();
  ExpectEverythingReleased();
  // The host window itself must be destroyed along with the tree.
  EXPECT_FALSE(::IsWindow(host));
}

TEST_F(ActiveXHost, WindowedObjectIsUIActivatedByFocusAndGetsKeysInItsWindow) {
  state().config.windowless = false;
  CActiveXUI* ax = BuildProbe(ProbeClass());
  LayOut();
  HWND host = ax->GetHostWindow();
  ASSERT_NE(host, nullptr);
  ASSERT_NE(state().window, nullptr);
  EXPECT_FALSE(state().uiActive);
  ::SetFocus(host);
  uitest::PumpMessages(20);
  EXPECT_TRUE(state().uiActive) << "focus on the host window did not UI-activate the object";
  // The last verb the object received must be the UI-activate verb.
  EXPECT_EQ(state().verbs[state().verbCount - 1], OLEIVERB_UIACTIVATE);
  CSafeRelease<IOleInPlaceSiteWindowless> site;
  ASSERT_EQ(ax->GetSite()->QueryInterface(IID_IOleInPlaceSiteWindowless, site.PutVoid()), S_OK);
  EXPECT_EQ(site->GetFocus(), S_OK);

  ::SetFocus(state().window);
  ::PostMessageW(state().window, WM_KEYDOWN, 'A', 1);
  uitest::PumpMessages(30);
  EXPECT_EQ(state().keyDowns, 1);
  EXPECT_EQ(state().chars, 1) << "the key was not translated into a character";
}

TEST_F(ActiveXHost, LayeredWindowPrintsTheHostWindowWithABlinkingCaret) {
  state().config.windowless = false;
  CActiveXUI* ax = BuildProbe(ProbeClass());
  LayOut();
  HWND host = ax->GetHostWindow();
  ASSERT_NE(host, nullptr);
  ASSERT_NE(state().window, nullptr);
  manager().SetLayered(true);
  ASSERT_TRUE(manager().IsLayered());

  // A caret in the object's window, 10 pixels into the control.
  ASSERT_TRUE(::CreateCaret(state().window, nullptr, 1, 20));
  ASSERT_TRUE(::SetCaretPos(10, 10));
  // Each call prints the host window's client area into a new 200 by 100, 32-bit top-down DIB,
  // then reads one pixel. WM_PRINT must return 1 for the print to count.
  auto printed = [&](int x, int y) {
    UniqueMemoryDC dc(::CreateCompatibleDC(nullptr));
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = 200;
    bi.bmiHeader.biHeight = -100;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    UniqueBitmap bitmap(::CreateDIBSection(dc.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    SelectObjectGuard select(dc.get(), bitmap.get());
    EXPECT_EQ(::SendMessageW(host, WM_PRINT, reinterpret_cast<WPARAM>(dc.get()), PRF_CLIENT), 1);
    return ::GetPixel(dc.get(), x, y);
  };
  EXPECT_TRUE(uitest::ColourNear(printed(100, 50), probe::kColour));
  EXPECT_TRUE(uitest::ColourNear(printed(10, 15), probe::kColour)) << "caret drawn while off";

  // Ten caret-blink periods turn the caret on; ten more turn it off again.
  for (int i = 0; i < 9; ++i) ::SendMessageW(host, WM_TIMER, CActiveXWnd::kCaretTimerId, 0);
  EXPECT_TRUE(uitest::ColourNear(printed(10, 15), probe::kColour));
  ::SendMessageW(host, WM_TIMER, CActiveXWnd::kCaretTimerId, 0);
  // With the caret on, its column prints black while the pixel two columns over keeps the probe's
  // colour.
  EXPECT_TRUE(uitest::ColourNear(printed(10, 15), RGB(0, 0, 0)));
  EXPECT_TRUE(uitest::ColourNear(printed(12, 15), probe::kColour));
  for (int i = 0; i < 10; ++i) ::SendMessageW(host, WM_TIMER, CActiveXWnd::kCaretTimerId, 0);
  EXPECT_TRUE(uitest::ColourNear(printed(10, 15), probe::kColour));
  ::DestroyCaret();
}

// Removing the control from its row while the manager's window lives must release every reference
// for both activation kinds. For a windowed object, the host window must also go.
TEST_F(ActiveXHost, ReleasingWhileTheWindowLivesRemovesFilterAndHostWindow) {
  struct Case {
    const char* name;
    bool windowless;
  } cases[] = {{"windowless", true}, {"windowed", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state() = probe::State{};
    state().config.windowless = c.windowless;
    CActiveXUI* ax = BuildProbe(ProbeClass());
    LayOut();
    ASSERT_TRUE(state().inPlaceActive);
    HWND host = ax->GetHostWindow();
    // The parent is asked for its IContainer interface so the child can be removed directly.
    auto* row = static_cast<IContainerUI*>(ax->GetParent()->GetInterface(L"IContainer"));
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->RemoveChild(ax));
    // Messages are pumped before the checks so the release is judged after queued messages have
    // run.
    uitest::PumpMessages(20);
    ExpectEverythingReleased();
    if (!c.windowless) {
      EXPECT_FALSE(::IsWindow(host));
    }
    // The window goes on working without the removed filter.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60, 60));
    Send(WM_KEYDOWN, 'A', 0);
    EXPECT_EQ(state().mouseDowns, 0);
    DestroyTree();
  }
}

// A plain COM object that records its last release, to tell when the site let it go.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Sentinel final : public IUnknown {
 public:
  // Only IUnknown is answered, and a successful query adds a reference as COM requires.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Release never deletes the object, since it lives on the stack; refs only records the count.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // Starts at 1 for the owning stack frame, so a value of 1 later means every outside reference is
  // gone.
  ULONG refs = 1;
};
#pragma GCC diagnostic pop

// Once the object left in-place activation the control has no host window: the site's drawing
// services must fail rather than hand out (or draw on) the screen's DC.
TEST_F(ActiveXHost, WithoutAHostWindowTheSiteGivesNoDeviceContextAndRefusesTheFirstWindowAsk) {
  for (const bool windowless : {false, true}) {
    SCOPED_TRACE(windowless ? "windowless" : "windowed");
    state().config.windowless = windowless;
    CActiveXUI* ax = BuildProbe(ProbeClass());
    LayOut();
    ASSERT_TRUE(state().inPlaceActive);
    CSafeRelease<IOleInPlaceSiteWindowless> site;
    ASSERT_EQ(ax->GetSite()->QueryInterface(IID_IOleInPlaceSiteWindowless, site.PutVoid()), S_OK);
    CSafeRelease<IOleClientSite> client;
    ASSERT_EQ(ax->GetSite()->QueryInterface(IID_IOleClientSite, client.PutVoid()), S_OK);
    // Telling the site that the object left in-place activation leaves the control without a host
    // window.
    ASSERT_EQ(site->OnInPlaceDeactivateEx(TRUE), S_OK);
    ASSERT_EQ(ax->GetHostWindow(), nullptr);
    // Pre-set to non-null so the test can see the site clear it on failure.
    HDC dc = reinterpret_cast<HDC>(1);
    EXPECT_EQ(site->GetDC(nullptr, OLEDC_PAINTBKGND, &dc), E_FAIL);
    EXPECT_EQ(dc, nullptr);
    if (dc != nullptr) site->ReleaseDC(dc);
    const int draws = state().drawCalls;
    // ShowObject fails without drawing.
    EXPECT_EQ(client->ShowObject(), E_FAIL);
    EXPECT_EQ(state().drawCalls, draws);
    // Asked for its window now, the site refuses, but makes one that the next request gets.
    HWND window = reinterpret_cast<HWND>(1);
    EXPECT_EQ(site->GetWindow(&window), E_FAIL);
    EXPECT_EQ(window, nullptr);
    ASSERT_NE(ax->GetHostWindow(), nullptr);
    EXPECT_EQ(site->GetWindow(&window), S_OK);
    EXPECT_EQ(window, ax->GetHostWindow());
    // The interface references are dropped before the tree goes, so the site can be destroyed and
    // the release check can pass.
    site.Reset();
    client.Reset();
    DestroyTree();
    ExpectEverythingReleased();
  }
}

// Checks a site after the control detaches. Every service must answer E_UNEXPECTED, and the site
// object must survive until its last interface reference is released. At that point it drops the
// outer site it was given.
TEST_F(ActiveXHost, DetachedSiteAnswersUnexpectedAndGoesWithItsLastReference) {
  CActiveXUI* ax = BuildProbe(ProbeClass());
  LayOut();
  CActiveXCtrl* rawSite = ax->GetSite();
  ASSERT_NE(rawSite, nullptr);
  CSafeRelease<IOleInPlaceSiteWindowless> site;
  ASSERT_EQ(rawSite->QueryInterface(IID_IOleInPlaceSiteWindowless, site.PutVoid()), S_OK);
  CSafeRelease<IOleClientSite> client;
  CSafeRelease<IOleControlSite> control;
  CSafeRelease<IOleContainer> container;
  CSafeRelease<IObjectWithSite> withSite;
  ASSERT_EQ(rawSite->QueryInterface(IID_IOleClientSite, client.PutVoid()), S_OK);
  ASSERT_EQ(rawSite->QueryInterface(IID_IOleControlSite, control.PutVoid()), S_OK);
  ASSERT_EQ(rawSite->QueryInterface(IID_IOleContainer, container.PutVoid()), S_OK);
  ASSERT_EQ(rawSite->QueryInterface(IID_IObjectWithSite, withSite.PutVoid()), S_OK);
  Sentinel sentinel;
  EXPECT_EQ(withSite->SetSite(&sentinel), S_OK);
  // SetSite took one reference on top of the owner's one.
  EXPECT_EQ(sentinel.refs, 2u);
  IUnknown* unknown = nullptr;
  // IDispatch is not among the interfaces the site answers.
  EXPECT_EQ(rawSite->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&unknown)),
            E_NOINTERFACE);
  EXPECT_EQ(unknown, nullptr);

  ax->ReleaseControl();
  // After ReleaseControl the control no longer hands out its site; the interfaces held above keep
  // it alive.
  EXPECT_EQ(ax->GetSite(), nullptr);
  ExpectEverythingReleased();

  HWND window = nullptr;
  HDC dc = nullptr;
  LRESULT result = 0;
  IDispatch* dispatch = nullptr;
  IEnumUnknown* enumerator = nullptr;
  IOleInPlaceFrame* frame = nullptr;
  IOleInPlaceUIWindow* document = nullptr;
  RECT position{}, clip{};
  // Each call runs as its entry is initialised, in the listed order, all after the detach.
  struct Case {
    const char* name;
    HRESULT hr;
  } cases[] = {
      {"GetWindow", site->GetWindow(&window)},
      {"ShowObject", client->ShowObject()},
      {"GetCapture", site->GetCapture()},
      {"SetCapture", site->SetCapture(TRUE)},
      {"GetFocus", site->GetFocus()},
      {"SetFocus", site->SetFocus(TRUE)},
      {"GetDC", site->GetDC(nullptr, 0, &dc)},
      {"ReleaseDC", site->ReleaseDC(nullptr)},
      {"InvalidateRect", site->InvalidateRect(nullptr, FALSE)},
      {"InvalidateRgn", site->InvalidateRgn(nullptr, FALSE)},
      {"OnDefWindowMessage", site->OnDefWindowMessage(WM_NULL, 0, 0, &result)},
      {"OnInPlaceActivateEx", site->OnInPlaceActivateEx(nullptr, ACTIVATE_WINDOWLESS)},
      {"GetWindowContext", site->GetWindowContext(&frame, &document, &position, &clip, nullptr)},
      {"GetExtendedControl", control->GetExtendedControl(&dispatch)},
      {"EnumObjects", container->EnumObjects(OLECONTF_EMBEDDINGS, &enumerator)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hr, E_UNEXPECTED) << c.name;
  EXPECT_EQ(frame, nullptr);
  EXPECT_EQ(enumerator, nullptr);
  // A null out pointer is reported as E_POINTER even on a detached site, so that check comes
  // before the detached check.
  EXPECT_EQ(site->GetDC(nullptr, 0, nullptr), E_POINTER);

  // The site lives as long as references are held on it, and releases its outer site when it
  // goes.
  withSite.Reset();
  client.Reset();
  control.Reset();
  container.Reset();
  // Four of the five interfaces are gone but `site` still holds the site, so the outer site is
  // still referenced.
  EXPECT_EQ(sentinel.refs, 2u);
  site.Reset();
  EXPECT_EQ(sentinel.refs, 1u) << "the site was not deleted with its last reference";
}

TEST_F(ActiveXHost, EnumeratorFrameAndExtendedControl) {
  CActiveXUI* ax = BuildProbe(ProbeClass());
  LayOut();
  ASSERT_NE(ax->GetSite(), nullptr);
  // Fetched so the enumerator's item can be compared against the object's identity.
  CSafeRelease<IUnknown> object;
  ASSERT_EQ(ax->GetControl(IID_IUnknown, object.PutVoid()), S_OK);

  {
    CSafeRelease<IOleContainer> container;
    ASSERT_EQ(ax->GetSite()->QueryInterface(IID_IOleContainer, container.PutVoid()), S_OK);
    CSafeRelease<IEnumUnknown> items;
    ASSERT_EQ(container->EnumObjects(OLECONTF_EMBEDDINGS, items.Put()), S_OK);
    IUnknown* item = nullptr;
    ULONG fetched = 0;
    // The enumerator lists one embedding, the control's object.
    EXPECT_EQ(items->Next(1, &item, &fetched), S_OK);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(item, object.Get());
    // Next adds a reference to each item it returns, so the test releases it.
    if (item != nullptr) item->Release();
    item = nullptr;
    // With the single item consumed, Next returns S_FALSE and nothing.
    EXPECT_EQ(items->Next(1, &item, &fetched), S_FALSE);
    EXPECT_EQ(item, nullptr);
    // Reset rewinds the enumerator, so the same item comes back.
    EXPECT_EQ(items->Reset(), S_OK);
    EXPECT_EQ(items->Next(1, &item, &fetched), S_OK);
    if (item != nullptr) item->Release();
    IEnumUnknown* clone = nullptr;
    EXPECT_EQ(items->Clone(&clone), E_NOTIMPL);
  }

  {
    CSafeRelease<IOleControlSite> control;
    ASSERT_EQ(ax->GetSite()->QueryInterface(IID_IOleControlSite, control.PutVoid()), S_OK);
    CSafeRelease<IDispatch> extended;
    EXPECT_EQ(control->GetExtendedControl(extended.Put()), S_OK);
    EXPECT_NE(extended.Get(), nullptr);
    EXPECT_EQ(control->GetExtendedControl(nullptr), E_POINTER);
    // The control site handles no accelerators and answers S_FALSE.
    EXPECT_EQ(control->TranslateAccelerator(nullptr, 0), S_FALSE);
  }

  {
    // One frame and one accelerator table per site, however often the object asks.
    CSafeRelease<IOleInPlaceSite> site;
    ASSERT_EQ(ax->GetSite()->QueryInterface(IID_IOleInPlaceSite, site.PutVoid()), S_OK);
    CSafeRelease<IOleInPlaceFrame> first, second;
    IOleInPlaceUIWindow* document = nullptr;
    RECT position{}, clip{};
    OLEINPLACEFRAMEINFO info1{}, info2{};
    ASSERT_EQ(site->GetWindowContext(first.Put(), &document, &position, &clip, &info1), S_OK);
    ASSERT_EQ(site->GetWindowContext(second.Put(), &document, &position, &clip, &info2), S_OK);
    // No document window is supplied, only the frame.
    EXPECT_EQ(document, nullptr);
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(info1.haccel, info2.haccel);
    EXPECT_EQ(info1.haccel, state().frameAccelerators);
    EXPECT_EQ(info1.cb, sizeof(OLEINPLACEFRAMEINFO));
    // The frame's accelerator table has a single entry, and its handle is the one the probe
    // recorded.
    EXPECT_EQ(info1.cAccelEntries, 1u);
    EXPECT_EQ(site->GetWindowContext(nullptr, &document, &position, &clip, &info1), E_POINTER);

    BORDERWIDTHS widths{1, 1, 1, 1};
    // The frame refuses any border space for toolbars.
    EXPECT_EQ(first->RequestBorderSpace(&widths), INPLACE_E_NOTOOLSPACE);
    HWND frameWindow = nullptr;
    EXPECT_EQ(first->GetWindow(&frameWindow), S_OK);
    EXPECT_EQ(frameWindow, hwnd());
    EXPECT_EQ(first->TranslateAccelerator(nullptr, 0), S_FALSE);

    // A frame kept past the control's release no longer reaches the control.
    ax->ReleaseControl();
    EXPECT_EQ(first->GetWindow(&frameWindow), E_UNEXPECTED);
  }
  object.Reset();
  ExpectEverythingReleased();
}

// Each configured failure must make creation report false and leave the object inactive. Nothing
// may be drawn at layout and nothing may leak.
TEST_F(ActiveXHost, CreationFailuresAreReportedAndLeakNothing) {
  struct Case {
    const char* name;
    probe::Config config;
  } cases[] = {
      {"InitNew fails", [] {
         probe::Config c;
         c.failInitNew = true;
         return c;
       }()},
      {"invisible at run time, no view object", [] {
         probe::Config c;
         c.offerViewObject = false;
         c.miscStatus |= OLEMISC_INVISIBLEATRUNTIME;
         return c;
       }()},
      {"DoVerb throws", [] {
         probe::Config c;
         c.offerViewObject = false;
         c.throwInDoVerb = true;
         return c;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state() = probe::State{};
    state().config = c.config;
    CActiveXUI* ax = BuildProbe(ProbeClass() + L" delaycreate=\"false\"");
    ASSERT_NE(ax, nullptr);
    // With delaycreate false the object is created at build time even though activation then
    // fails.
    EXPECT_EQ(state().created, 1);
    // A second attempt, made directly, still reports failure.
    EXPECT_FALSE(ax->DoCreateControl());
    EXPECT_FALSE(state().inPlaceActive);
    if (c.config.throwInDoVerb) {
      // Two verbs must be recorded, the last being the one that throws.
      EXPECT_EQ(state().verbCount, 2) << "the throwing DoVerb was not reached";
    }
    LayOut();
    // A failed creation leaves nothing to draw at layout.
    EXPECT_EQ(state().drawCalls, 0);
    DestroyTree();
    ExpectEverythingReleased();
  }
}

}  // namespace
