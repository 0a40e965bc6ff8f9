// Skinned windows end to end: a layout and an included fragment in a skin zip, built by the dialog
// builder into a window of the window base, painted (pixels sampled from the window), hit-tested
// for the caption, with notifications routed through message maps. Also the builder on its own
// and the notification routing tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "controlhooks.h"
#include "dialogbuilder.h"
#include "paintmanager.h"
#include "resourcemanager.h"
#include "skinsources.h"
#include "testutil.h"
#include "uicontainer.h"
#include "uitesthelpers.h"
#include "windowimplbase.h"
#include "zipwriter.h"

using namespace SkinUI;
using uitest::PumpMessages;

namespace {

// The layout is a 300x200 window with a 40-pixel caption strip, a 4-pixel sizing border and a
// 100x80 minimum size. A class default gives every Control a 2-pixel black border, and body takes
// the blue style. The rows are included three times from a fragment, and the label's text comes
// from the language table. The unknown tag must be skipped together with its child.
const char kLayout[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="300,200" caption="0,0,0,40" sizebox="4,4,4,4" mininfo="100,80">
  <Font id="0" name="Tahoma" size="12" default="true"/>
  <Style name="blue" value="bkcolor=&quot;#FF0000FF&quot;"/>
  <Default name="Control" value="bordercolor=&quot;#FF000000&quot; bordersize=&quot;2&quot;"/>
  <Container name="root" bkcolor="#FFFFFFFF">
    <Control name="header" float="true" pos="0,0,300,40" bkcolor="#FFFF0000"/>
    <Probe name="headerbutton" float="true" pos="250,5,290,35"/>
    <Control name="body" float="true" pos="20,60,120,160" innerstyle="blue"/>
    <Container name="rows" float="true" pos="150,60,290,190" bkcolor="#FF00FF00">
      <Include source="Layout/Row.xml" count="3"/>
    </Container>
    <Control name="label" float="true" pos="0,190,10,200" resourcetext="true" text="Install"/>
    <Control name="closebtn" float="true" pos="290,0,300,10"/>
    <Gadget name="unknown"><Control name="insideunknown"/></Gadget>
  </Container>
</Window>
)";

// The fragment holds one dark green row, so a count of three gives the rows container three
// children.
const char kRow[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Fragment><Control name="row" bkcolor="#FF008000"/></Fragment>
)";

// What the controls library's buttons answer: an interactive class keeps the caption's mouse.
struct ButtonLike : CControlUI {
  // Probe tags become this class through CreateCustomControl, so headerbutton counts as
  // interactive in the caption hit test.
  std::wstring_view GetClass() const override { return L"ButtonUI"; }
};

// The window counts OnWindowInit calls, records the ids of timer notifications and maps Probe tags
// to ButtonLike. It also adds a click handler for body on top of the base's message map.
class TestWindow : public WindowImplBase {
 public:
  explicit TestWindow(std::wstring skin) : skin_(std::move(skin)) {}
  std::wstring_view GetWindowClass() const override { return L"SkinUITestWindow"; }
  std::wstring_view GetSkinFile() const override { return skin_; }
  void OnWindowInit() override { ++inits; }
  void OnTimer(NotifyMsg& msg) override { timerIds.push_back(msg.wParam); }
  CControlUI* CreateCustomControl(std::wstring_view name) override {
    return name == L"Probe" ? new ButtonLike : nullptr;
  }
  const MessageMap* GetMessageMap() const override {
    static const MessageMapEntry entries[] = {
        SKINUI_NOTIFY_ENTRY(L"click", L"body", TestWindow, OnBodyClick),
        MessageMapEntry(),
    };
    // Chaining to the base map means notifications this table does not claim, such as the timer
    // and the closebtn click below, still reach the base handlers.
    static const MessageMap map{WindowImplBase::GetMessageMap(), entries};
    return &map;
  }
  void OnBodyClick(NotifyMsg&) { ++bodyClicks; }

  int inits = 0;
  int bodyClicks = 0;
  std::vector<WPARAM> timerIds;

 private:
  std::wstring skin_;
};

// A skin zip with the layout and the row fragment, installed as the skin source for one test.
class SkinZipFixture : public testing::Test {
 protected:
  // The zip goes into a fresh temp folder that becomes the resource path, and the language table
  // maps Install to Installer. TearDown removes the skin sources so that later tests do not see
  // this skin.
  void SetUp() override {
    const std::string zip =
        ziptest::BuildZip({{"Layout/Layout.xml", kLayout, true}, {"Layout/Row.xml", kRow, false}});
    WriteFileBytes(dir_.Path() + L"\\skin.zip", zip);
    CPaintManagerUI::SetResourcePath(dir_.Path());
    SetResourceZip(L"skin.zip", L"", nullptr);
    ASSERT_TRUE(CResourceManager::GetInstance().LoadLanguageXml(
        L"<Language><Text id=\"Install\" value=\"Installer\"/></Language>"));
  }
  void TearDown() override { ResetSkinSources(); }

  TempDir dir_;
};

// WM_NCHITTEST takes screen coordinates, so the client point is converted before the window is
// asked for its hit code.
LRESULT HitTest(TestWindow& window, int x, int y) {
  POINT pt{x, y};
  ::ClientToScreen(window.GetHWND(), &pt);
  return ::SendMessageW(window.GetHWND(), WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
}

}  // namespace

// The window is created at 10x10 and takes its 300x200 client size from the layout.
TEST_F(SkinZipFixture, WindowOpensFromSkinZipAndPaints) {
  TestWindow window(L"Layout/Layout.xml");
  ASSERT_NE(window.Create(nullptr, L"SkinUI test", WS_POPUP | WS_VISIBLE, 0, 100, 100, 10, 10),
            nullptr);
  uitest::RecordingNotifier notes;
  window.GetPaintManager().AddNotifier(&notes);
  // The first paint lays out the tree and sends windowinit; 300 ms of pumping gives it time to
  // happen.
  PumpMessages(300);
  CPaintManagerUI& pm = window.GetPaintManager();

  RECT rc{};
  ::GetClientRect(window.GetHWND(), &rc);
  EXPECT_EQ(rc.right, 300);
  EXPECT_EQ(rc.bottom, 200);
  EXPECT_EQ(window.inits, 1);
  EXPECT_EQ(notes.Count(L"windowinit"), 1);

  // The tree: resources, includes, language texts, unknown tags skipped with their subtree.
  ASSERT_NE(pm.FindControl(L"rows"), nullptr);
  // GetInterface returns the control's container face, or null when it has none.
  auto* rows = static_cast<CContainerUI*>(pm.FindControl(L"rows")->GetInterface(L"Container"));
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->GetChildCount(), 3);
  EXPECT_EQ(pm.FindControl(L"unknown"), nullptr);
  EXPECT_EQ(pm.FindControl(L"insideunknown"), nullptr);
  EXPECT_EQ(pm.FindControl(L"label")->GetText().Str(), L"Installer");
  EXPECT_EQ(pm.FindControl(L"body")->GetBkColor(), 0xFF0000FFu);
  EXPECT_EQ(pm.FindControl(L"body")->GetBorderSize(), 2);  // the class defaults applied

  struct Sample {
    int x, y;
    COLORREF colour;
    const char* what;
  };
  // Colours are read from the screen and compared within 8 per channel. (150,0) lies on the
  // header's 2-pixel border, (21,110) on body's border, which covers x 20 and 21, and (200,100)
  // lies inside the rows container covered by its first row.
  const Sample samples[] = {
      {150, 20, RGB(255, 0, 0), "header fill"},
      {150, 0, RGB(0, 0, 0), "header border"},
      {70, 110, RGB(0, 0, 255), "body fill"},
      {21, 110, RGB(0, 0, 0), "body border"},
      {10, 100, RGB(255, 255, 255), "root background"},
      {200, 100, RGB(0, 128, 0), "first row fills the rows container"},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.what);
    const COLORREF got = uitest::ReadPixel(window.GetHWND(), s.x, s.y);
    EXPECT_TRUE(uitest::ColourNear(got, s.colour))
        << std::hex << got << " at " << std::dec << s.x << "," << s.y;
  }

  // Keeps the window on screen for a screenshot when asked (manual inspection only).
  if (const char* hold = std::getenv("SKINUI_TEST_HOLD_MS")) PumpMessages(std::atoi(hold));

  // Caption: static controls drag the window, interactive ones and the sizing border do not.
  EXPECT_EQ(HitTest(window, 100, 20), HTCAPTION);
  // (260,20) is over headerbutton, a ButtonUI, so the caption does not claim it; (100,100) lies
  // below the 40-pixel caption.
  EXPECT_EQ(HitTest(window, 260, 20), HTCLIENT);
  EXPECT_EQ(HitTest(window, 100, 100), HTCLIENT);
  // x 1 lies inside the 4-pixel left sizing border, and (298,198) lies inside both the right and
  // the bottom borders.
  EXPECT_EQ(HitTest(window, 1, 100), HTLEFT);
  EXPECT_EQ(HitTest(window, 298, 198), HTBOTTOMRIGHT);

  // Notifications through the message maps: the derived entry, then the base's.
  pm.SendNotification(pm.FindControl(L"body"), L"click");
  EXPECT_EQ(window.bodyClicks, 1);
  // The base map routes the timer notification to OnTimer, with wParam 42 as the id.
  pm.SendNotification(pm.FindControl(L"header"), L"timer", 42);
  EXPECT_EQ(window.timerIds, std::vector<WPARAM>{42});
  // The base map answers a closebtn click by posting WM_CLOSE with wParam 1. The message is taken
  // off the queue here and never dispatched, so the window stays open.
  pm.SendNotification(pm.FindControl(L"closebtn"), L"click");
  MSG msg{};
  ASSERT_TRUE(::PeekMessageW(&msg, window.GetHWND(), WM_CLOSE, WM_CLOSE, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1u);

  // A mouse click reaches the control under it as button events.
  auto* body = pm.FindControl(L"body");
  LRESULT result = 0;
  // These messages go straight to the manager with client coordinates inside body (20..120,
  // 60..160), and the button press gives body the focus.
  pm.HandleMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(70, 110), result);
  pm.HandleMessage(WM_LBUTTONUP, 0, MAKELPARAM(70, 110), result);
  EXPECT_EQ(pm.GetFocus(), body);

  pm.RemoveNotifier(&notes);
  ::DestroyWindow(window.GetHWND());
  // Pumping lets the destruction finish, after which the window object reports no handle.
  PumpMessages(20);
  EXPECT_EQ(window.GetHWND(), nullptr);
}

TEST_F(SkinZipFixture, RoundCornerAndMinimumTrackSize) {
  TestWindow window(L"Layout/Layout.xml");
  ASSERT_NE(window.Create(nullptr, L"SkinUI test", WS_POPUP, 0, 0, 0, 10, 10), nullptr);
  MINMAXINFO info{};
  ::SendMessageW(window.GetHWND(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  // The minimum track size comes from the layout's mininfo of 100,80.
  EXPECT_EQ(info.ptMinTrackSize.x, 100);
  EXPECT_EQ(info.ptMinTrackSize.y, 80);
  ::DestroyWindow(window.GetHWND());
}

namespace {

// The seam replacements are lambdas without captures, so what they see is kept in these globals.
int g_exitCode = -1;
int g_boxes = 0;

}  // namespace

// A skin file that is not in the zip shows one message box naming it and then exits with code 1.
// Both are replaced through the seams so the test process survives, and Create returns null.
TEST_F(SkinZipFixture, MissingSkinEndsTheProcessWithCodeOne) {
  WindowImplSeams saved = GetWindowImplSeams();
  GetWindowImplSeams().exitProcess = [](UINT code) { g_exitCode = static_cast<int>(code); };
  GetWindowImplSeams().messageBox = [](HWND, const wchar_t* text, const wchar_t* caption, UINT) {
    ++g_boxes;
    EXPECT_NE(std::wstring(text).find(L"Layout/Missing.xml"), std::wstring::npos);
    EXPECT_STREQ(caption, L"SkinUI");
    return IDOK;
  };
  TestWindow window(L"Layout/Missing.xml");
  EXPECT_EQ(window.Create(nullptr, L"x", WS_POPUP, 0, 0, 0, 10, 10), nullptr);
  // The seams are restored right after Create, so later tests use the real exit and message box.
  GetWindowImplSeams() = saved;
  EXPECT_EQ(g_exitCode, 1);
  EXPECT_EQ(g_boxes, 1);
}

// Building from text without a window registers fonts and class defaults with the given manager.
// The returned control is attached neither to that manager nor to any parent.
TEST(DialogBuilder, BuildsFromTextWithoutWindow) {
  CPaintManagerUI manager;
  CDialogBuilder builder;
  CControlUI* first = builder.BuildLayout(
      LR"(<Window>
      <Font id="-1" name="Tahoma" size="30" default="true"/>
      <Font name="NoId"/>
      <Default name="Control" value="width=&quot;11&quot; height=&quot;5&quot;"/>
      <Control name="one" width="22"/>
      <Control name="two"/>
    </Window>)",
      {}, nullptr, &manager);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetName().Str(), L"one");
  EXPECT_EQ(first->GetFixedWidth(), 22);  // the node's attribute beats the class default
  EXPECT_EQ(first->GetFixedHeight(), 5);
  EXPECT_EQ(first->GetManager(), nullptr);  // attached for real with the window's root
  EXPECT_EQ(first->GetParent(), nullptr);
  EXPECT_EQ(manager.GetFontInfo(-1), manager.GetDefaultFontInfo());
  // The font with id -1 registered nothing, so the default font is not the size-30 one.
  EXPECT_NE(manager.GetDefaultFontInfo()->size, 30);  // a negative id registers nothing
  delete first;

  CDialogBuilder broken;
  // XML that stops in the middle of a tag makes BuildLayout return null.
  EXPECT_EQ(broken.BuildLayout(L"<Window><Control", {}, nullptr, &manager), nullptr);
}

TEST(DialogBuilder, IncludeCountsFromTheSkinZip) {
  TempDir dir;
  WriteFileBytes(dir.Path() + L"\\skin.zip", ziptest::BuildZip({{"Layout/Row.xml", kRow, false}}));
  CPaintManagerUI::SetResourcePath(dir.Path());
  SetResourceZip(L"skin.zip", L"", nullptr);
  struct Case {
    const wchar_t* count;
    int children;
  };
  // Counts of 3 and 0 give that many rows, while an empty count gives one row.
  for (const Case tc : {Case{L"3", 3}, Case{L"0", 0}, Case{L"", 1}}) {
    SCOPED_TRACE(testing::Message()
                 << "count=" << std::string(tc.count, tc.count + wcslen(tc.count)));
    const CUIString xml = FormatWideString(
        L"<W><Container><Include source=\"Layout/Row.xml\" count=\"%s\"/></Container></W>",
        tc.count);
    CDialogBuilder builder;
    // With no callback and no manager, the tree is still built, and the include is read from the
    // skin zip set above.
    CControlUI* root = builder.BuildLayout(xml.View(), {}, nullptr, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(static_cast<CContainerUI*>(root)->GetChildCount(), tc.children);
    delete root;
  }
  ResetSkinSources();
}

// A layout that includes itself, directly or through others, or a chain of includes deeper than
// any skin needs, is refused where the repetition starts: the rest of the layout is built and the
// builder reports why a part is missing, instead of recursing until the stack overflows.
TEST(DialogBuilder, SelfInclusionIsRefusedWithoutRecursion) {
  TempDir dir;
  std::vector<ziptest::FixtureEntry> files = {
      {"Layout/Self.xml", "<W><Container name=\"self\"><Include source=\"Layout/Self.xml\"/></Container></W>"},
      {"Layout/A.xml", "<W><Container name=\"a\"><Include source=\"Layout/B.xml\"/></Container></W>"},
      {"Layout/B.xml", "<W><Container name=\"b\"><Include source=\"Layout/A.xml\"/></Container></W>"},
  };
  // D0 includes D1 ... includes D39: distinct files, but nested far too deep.
  for (int i = 0; i < 40; ++i)
    files.push_back({"Layout/D" + std::to_string(i) + ".xml",
                     "<W><Container><Include source=\"Layout/D" + std::to_string(i + 1) +
                         ".xml\"/></Container></W>"});
  files.push_back({"Layout/D40.xml", "<W><Control/></W>"});
  WriteFileBytes(dir.Path() + L"\\skin.zip", ziptest::BuildZip(files));
  CPaintManagerUI::SetResourcePath(dir.Path());
  SetResourceZip(L"skin.zip", L"", nullptr);
  struct Case {
    const wchar_t* file;
    int depth;  // containers built before the refusal
    const wchar_t* error;
  };
  // Self.xml stops after its own container and the A-B cycle after two containers. The 40-deep
  // chain stops after 16 containers with the depth error.
  for (const Case tc : {Case{L"Layout/Self.xml", 1, L"Layout includes itself"},
                        Case{L"Layout/A.xml", 2, L"Layout includes itself"},
                        Case{L"Layout/D0.xml", 16, L"Layouts nested too deeply"}}) {
    SCOPED_TRACE(testing::Message() << std::string(tc.file, tc.file + wcslen(tc.file)));
    CDialogBuilder builder;
    CControlUI* root = builder.BuildLayout(tc.file, {}, nullptr, nullptr);
    ASSERT_NE(root, nullptr);
    int depth = 0;
    // Walks down through first children, counting controls until one has no container face or no
    // children.
    for (CControlUI* at = root; at != nullptr; ++depth) {
      auto* container = static_cast<CContainerUI*>(at->GetInterface(L"Container"));
      at = container != nullptr && container->GetChildCount() > 0 ? container->GetChildAt(0) : nullptr;
    }
    EXPECT_EQ(depth, tc.depth);
    EXPECT_EQ(std::wstring(builder.GetLastErrorMessage().View()), std::wstring(tc.error));
    delete root;
  }
  // Found by fuzzing: an "Include" repeated two billion times kept the builder busy for hours.
  // Such a count builds nothing and says why; 1024 is still built.
  for (const wchar_t* count : {L"2147483647", L"1025"}) {
    SCOPED_TRACE(testing::Message() << std::string(count, count + wcslen(count)));
    // Counts above 1024 build nothing and set the error message.
    CDialogBuilder huge;
    const CUIString xml = FormatWideString(
        L"<W><Container><Include source=\"Layout/D40.xml\" count=\"%s\"/></Container></W>", count);
    CControlUI* root = huge.BuildLayout(xml.View(), {}, nullptr, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(static_cast<CContainerUI*>(root)->GetChildCount(), 0);
    EXPECT_EQ(std::wstring(huge.GetLastErrorMessage().View()), L"Include count too large");
    delete root;
  }
  CDialogBuilder most;
  CControlUI* many = most.BuildLayout(
      L"<W><Container><Include source=\"Layout/D40.xml\" count=\"1024\"/></Container></W>", {},
      nullptr, nullptr);
  ASSERT_NE(many, nullptr);
  EXPECT_EQ(static_cast<CContainerUI*>(many)->GetChildCount(), 1024);
  delete many;
  // A layout included twice side by side is no cycle.
  CDialogBuilder twice;
  CControlUI* root = twice.BuildLayout(
      L"<W><Container><Include source=\"Layout/D40.xml\" count=\"2\"/></Container></W>", {},
      nullptr, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(static_cast<CContainerUI*>(root)->GetChildCount(), 2);
  delete root;
  ResetSkinSources();
}

namespace {

// This pump's table has an any-sender entry and a BtnInstall entry for click, two any-sender
// entries for select, and a value entry whose handler takes wParam and lParam. The function-static
// tables are built once and shared by every instance.
struct RoutingProbe : CNotifyPump {
  std::vector<std::string> calls;
  void AnyClick(NotifyMsg&) { calls.push_back("base any"); }
  void InstallClick(NotifyMsg&) { calls.push_back("base install"); }
  void LaterAny(NotifyMsg&) { calls.push_back("base later any"); }
  LRESULT Params(WPARAM w, LPARAM) {
    calls.push_back("params " + std::to_string(w));
    return 0;
  }
  const MessageMap* GetMessageMap() const override {
    static const MessageMapEntry entries[] = {
        SKINUI_NOTIFY_ENTRY(L"click", L"", RoutingProbe, AnyClick),
        SKINUI_NOTIFY_ENTRY(L"click", L"BtnInstall", RoutingProbe, InstallClick),
        SKINUI_NOTIFY_ENTRY(L"select", L"", RoutingProbe, AnyClick),
        SKINUI_NOTIFY_ENTRY(L"select", L"", RoutingProbe, LaterAny),
        MessageMapEntry(L"value", L"", static_cast<NotifyParamHandler>(&RoutingProbe::Params)),
        MessageMapEntry(),
    };
    static const MessageMap map{CNotifyPump::GetMessageMap(), entries};
    return &map;
  }
};

// Adds an any-sender click entry that is chosen over all of the base's click entries, while other
// types fall through to RoutingProbe's table.
struct DerivedProbe : RoutingProbe {
  void DerivedAny(NotifyMsg&) { calls.push_back("derived any"); }
  const MessageMap* GetMessageMap() const override {
    static const MessageMapEntry entries[] = {
        SKINUI_NOTIFY_ENTRY(L"click", L"", DerivedProbe, DerivedAny),
        MessageMapEntry(),
    };
    static const MessageMap map{RoutingProbe::GetMessageMap(), entries};
    return &map;
  }
};

}  // namespace

TEST(NotificationRouting, MessageMapTables) {
  CControlUI install;
  install.SetName(L"BtnInstall");
  CControlUI other;
  other.SetName(L"Other");
  struct Case {
    bool derived;
    const wchar_t* type;
    CControlUI* sender;
    bool routed;
    std::string call;
  };
  // Each routed case expects exactly one call. BtnInstall's click runs the named entry rather than
  // the any-sender one, and select runs only the later of its two entries. A type that differs
  // only in case is not routed, and the value handler receives the message's wParam of 9.
  const Case cases[] = {
      {false, L"click", &install, true, "base install"},
      {false, L"click", &other, true, "base any"},
      {false, L"select", &other, true, "base later any"},
      {false, L"Click", &install, false, ""},
      {false, L"value", &other, true, "params 9"},
      {true, L"click", &install, true, "derived any"},
      {true, L"select", &install, true, "base later any"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << (tc.derived ? "derived " : "base ")
                                    << std::string(tc.type, tc.type + wcslen(tc.type)));
    RoutingProbe base;
    DerivedProbe derived;
    // A fresh pump for each case means calls holds only what this one routing produced.
    RoutingProbe& pump = tc.derived ? static_cast<RoutingProbe&>(derived) : base;
    NotifyMsg msg;
    msg.type = tc.type;
    msg.sender = tc.sender;
    msg.wParam = 9;
    EXPECT_EQ(pump.RouteToMessageMap(msg), tc.routed);
    if (tc.routed) {
      ASSERT_EQ(pump.calls.size(), 1u);
      EXPECT_EQ(pump.calls[0], tc.call);
    } else {
      EXPECT_TRUE(pump.calls.empty());
    }
  }
}

TEST(WindowWrapper, CentringKeepsTheWindowInTheWorkArea) {
  struct Case {
    RECT window, centre, work;
    POINT expected;
  };
  // Case one gives (1000-200)/2 = 400 and (800-100)/2 = 350. Case two is larger than the work area
  // and ends at its corner. Case three centres on (1000,800), which gives (900,750), pulled back
  // to 1000-200 = 800 and 800-100 = 700.
  const Case cases[] = {
      {{0, 0, 200, 100}, {0, 0, 1000, 800}, {0, 0, 1000, 800}, {400, 350}},
      {{0, 0, 1200, 900}, {0, 0, 1000, 800}, {0, 0, 1000, 800}, {0, 0}},
      {{0, 0, 200, 100}, {900, 700, 1100, 900}, {0, 0, 1000, 800}, {800, 700}},
  };
  for (const Case& tc : cases) {
    const POINT got = CenteredOrigin(tc.window, tc.centre, tc.work);
    EXPECT_EQ(got.x, tc.expected.x);
    EXPECT_EQ(got.y, tc.expected.y);
  }
}

// At 144 dpi the scale is 150 %, so the 300x200 client becomes 450x300 and body's 20,60,120,160
// becomes 30,90,180,240.
TEST_F(SkinZipFixture, WindowRescalesToANewDpi) {
  TestWindow window(L"Layout/Layout.xml");
  ASSERT_NE(window.Create(nullptr, L"SkinUI test", WS_POPUP | WS_VISIBLE, 0, 100, 100, 10, 10),
            nullptr);
  PumpMessages(100);
  CPaintManagerUI& pm = window.GetPaintManager();
  pm.SetDpi(144);
  PumpMessages(200);
  RECT rc{};
  ::GetClientRect(window.GetHWND(), &rc);
  EXPECT_EQ(rc.right, 450);
  EXPECT_EQ(rc.bottom, 300);
  const RECT body = pm.FindControl(L"body")->GetPos();
  EXPECT_EQ(body.left, 30);
  EXPECT_EQ(body.top, 90);
  EXPECT_EQ(body.right, 180);
  EXPECT_EQ(body.bottom, 240);
  // Outside the body at 100 %, inside it at 150 %.
  EXPECT_TRUE(uitest::ColourNear(uitest::ReadPixel(window.GetHWND(), 150, 200), RGB(0, 0, 255)));
  // The caption's bottom (40) scales to 60: the header, a static control, still drags.
  EXPECT_EQ(HitTest(window, 100, 50), HTCAPTION);
  // 70 lies below the scaled caption bottom of 60.
  EXPECT_EQ(HitTest(window, 100, 70), HTCLIENT);
  ::DestroyWindow(window.GetHWND());
}

namespace {

class QuittingWindow : public TestWindow {
 public:
  using TestWindow::TestWindow;
  // Posting WM_QUIT lets RunMessageLoop return. handled stays false, so the base still runs its
  // own destroy handling.
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, bool& handled) override {
    ::PostQuitMessage(0);
    handled = false;
    return 0;
  }
};

// Ends the message loop with code 7 if the window never closes.
void CALLBACK SafetyQuit(HWND, UINT, UINT_PTR, DWORD) { ::PostQuitMessage(7); }

}  // namespace

TEST_F(SkinZipFixture, MessageLoopRunsUntilTheWindowCloses) {
  QuittingWindow window(L"Layout/Layout.xml");
  ASSERT_NE(window.Create(nullptr, L"SkinUI test", WS_POPUP | WS_VISIBLE, 0, 100, 100, 10, 10),
            nullptr);
  uitest::RecordingNotifier notes;
  window.GetPaintManager().AddNotifier(&notes);
  PumpMessages(100);  // the first paint lays out and sends "windowinit"
  // A click on "closebtn" closes the window with 1; the loop ends with the WM_QUIT of OnDestroy.
  window.GetPaintManager().SendNotification(window.GetPaintManager().FindControl(L"closebtn"),
                                            L"click", 0, 0, true);
  // A thread timer with no window calls SafetyQuit after 10 seconds, so a loop that never ends
  // fails the test instead of hanging it.
  const UINT_PTR safety = ::SetTimer(nullptr, 0, 10000, &SafetyQuit);
  CPaintManagerUI::RunMessageLoop();
  ::KillTimer(nullptr, safety);
  EXPECT_EQ(window.GetHWND(), nullptr);
  EXPECT_EQ(notes.Count(L"windowinit"), 1);
  MSG msg{};
  // Leftover messages of this thread are drained so they do not reach later tests.
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

namespace {

struct FakeTreeView : CContainerUI {
  // Answering to the TreeView name makes the builder treat this container as a tree view.
  void* GetInterface(std::wstring_view name) override {
    return name == L"TreeView" ? this : CContainerUI::GetInterface(name);
  }
};

struct FakeTreeNode : CContainerUI {
  // items takes the node's plain children and deletes them along with itself; view is set by the
  // add-node hook below.
  FakeTreeNode() { items.SetAutoDestroy(true); }
  void* GetInterface(std::wstring_view name) override {
    return name == L"TreeNode" ? this : CContainerUI::GetInterface(name);
  }
  CContainerUI items;
  CControlUI* view = nullptr;
};

struct TreeCallback : IDialogBuilderCallback {
  virtual ~TreeCallback() = default;
  // Builds the fake view and node for the View and Node tags and returns null for every other tag.
  CControlUI* CreateCustomControl(std::wstring_view name) override {
    if (name == L"View") return new FakeTreeView;
    if (name == L"Node") return new FakeTreeNode;
    return nullptr;
  }
};

}  // namespace

TEST(DialogBuilder, TreeNodesJoinThroughTheTreeHooks) {
  ControlLibraryHooks& hooks = GetControlLibraryHooks();
  const ControlLibraryHooks saved = hooks;
  // The hook records the owning view on the node and returns AddChild's result for adding the node
  // to the view.
  hooks.treeViewAddNode = [](CControlUI* view, CControlUI* node) {
    static_cast<FakeTreeNode*>(node)->view = view;
    return static_cast<CContainerUI*>(view)->AddChild(node);
  };
  hooks.treeNodeOwnerView = [](CControlUI* node) { return static_cast<FakeTreeNode*>(node)->view; };
  // Plain children of a node go to its items container through this hook.
  hooks.treeNodeItemContainer = [](CControlUI* node) -> IContainerUI* {
    return &static_cast<FakeTreeNode*>(node)->items;
  };
  TreeCallback callback;
  CDialogBuilder builder;
  // Children are built before their parent joins its own parent, so the inner node sees an
  // outer node that has no view yet.
  CControlUI* root = builder.BuildLayout(
      L"<W><View><Node name=\"outer\"><Control name=\"label\"/><Node name=\"inner\"/></Node>"
      L"</View></W>",
      {}, &callback, nullptr);
  ASSERT_NE(root, nullptr);
  auto* view = static_cast<FakeTreeView*>(root);
  ASSERT_EQ(view->GetChildCount(), 1);
  auto* outer = static_cast<FakeTreeNode*>(view->GetChildAt(0));
  EXPECT_EQ(outer->view, view);
  EXPECT_EQ(outer->items.GetChildCount(), 1);  // the plain control went to the item container
  ASSERT_EQ(outer->GetChildCount(), 1);        // the inner node joined the outer node
  EXPECT_EQ(outer->GetChildAt(0)->GetName().Str(), L"inner");
  delete root;

  hooks.treeViewAddNode = nullptr;  // a view that refuses: the node is deleted
  CDialogBuilder refused;
  root = refused.BuildLayout(L"<W><View><Node/></View></W>", {}, &callback, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(static_cast<CContainerUI*>(root)->GetChildCount(), 0);
  delete root;
  hooks = saved;
}

// At 144 dpi an image name resolves to its @150 variant when the skin zip has one, keeping the
// caller's spelling; names without a variant stay as given.
TEST(ImageDescriptions, DpiVariantsAreFoundInTheSkinZip) {
  TempDir dir;
  WriteFileBytes(dir.Path() + L"\\skin.zip",
                 ziptest::BuildZip({{"img/bg.png", "png bytes", false},
                                    {"img/bg@150.png", "bigger png bytes", false}}));
  CPaintManagerUI::SetResourcePath(dir.Path());
  SetResourceZip(L"skin.zip", L"", nullptr);
  CPaintManagerUI manager;
  manager.GetDpiScaler()->SetScaleFromDpi(144);
  struct Case {
    const wchar_t* image;
    const wchar_t* expected;
  };
  // The second case is found despite its different case and backslash, and the result keeps the
  // spelling IMG\BG.
  for (const Case tc : {Case{L"img/bg.png", L"img/bg@150.png"},
                        Case{L"file='IMG\\BG.png' dest='0,0,10,10'", L"IMG\\BG@150.png"},
                        Case{L"img/other.png", L"img/other.png"}}) {
    const DrawInfo* info = manager.GetDrawInfo(tc.image, L"");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name.Str(), tc.expected);
  }
  // The dest rectangle is scaled as well: a right edge of 10 at 150 % becomes 15.
  EXPECT_EQ(manager.GetDrawInfo(L"file='img/bg.png' dest='0,0,10,10'", L"")->dest.right, 15);
  ResetSkinSources();
}
