// Date-time and IP address controls: the texts they show, and editing through their native
// common-control windows in a real window (keys typed into the native windows, focus moves); and,
// with the hot key, a native editor window that could not be made being tried again.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "advancedtestutil.h"
#include "datetime.h"
#include "hotkey.h"

using namespace SkinUI;

namespace {

std::wstring DateText(const SYSTEMTIME& t) {
  wchar_t text[32];
  swprintf(text, 32, L"%04d-%02d-%02d", t.wYear, t.wMonth, t.wDay);
  return text;
}

TEST(DateTime, ShowsTodayAtConstruction) {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  CDateTimeUI control;
  EXPECT_EQ(control.GetText().Str(), DateText(now));
  EXPECT_EQ(control.GetInterface(L"DateTime"), &control);
  EXPECT_EQ(control.GetInterface(L"Label"), &control);
}

// The dotted form of an address whose first octet is in the top byte.
std::wstring Dotted(DWORD address) {
  wchar_t text[32];
  swprintf(text, 32, L"%u.%u.%u.%u", static_cast<unsigned>(address >> 24),
           static_cast<unsigned>((address >> 16) & 0xFF), static_cast<unsigned>((address >> 8) & 0xFF),
           static_cast<unsigned>(address & 0xFF));
  return text;
}

// This computer's IPv4 addresses, found without the code under test: those of its network
// adapters (what Windows resolves its own host name to) and those the resolver lists for the
// host name (a hosts file may name others). Empty when there are none.
std::vector<DWORD> HostAddresses() {
  std::vector<DWORD> addresses;
  ULONG size = 16 * 1024;
  std::vector<BYTE> buffer(size);
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  auto* adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  ULONG result = ::GetAdaptersAddresses(AF_INET, flags, nullptr, adapters, &size);
  if (result == ERROR_BUFFER_OVERFLOW) {
    buffer.resize(size);
    adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    result = ::GetAdaptersAddresses(AF_INET, flags, nullptr, adapters, &size);
  }
  if (result == ERROR_SUCCESS) {
    for (const IP_ADAPTER_ADDRESSES* adapter = adapters; adapter != nullptr; adapter = adapter->Next) {
      for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
           unicast = unicast->Next) {
        const auto* ip = reinterpret_cast<const sockaddr_in*>(unicast->Address.lpSockaddr);
        if (ip->sin_family == AF_INET) addresses.push_back(::ntohl(ip->sin_addr.s_addr));
      }
    }
  }
  WSADATA data{};
  if (::WSAStartup(0x0202, &data) != 0) return addresses;
  char name[256] = {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::gethostname(name, sizeof(name) - 1) == 0 && ::getaddrinfo(name, nullptr, &hints, &found) == 0) {
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
      const auto* ip = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
      addresses.push_back(::ntohl(ip->sin_addr.s_addr));
    }
    ::freeaddrinfo(found);
  }
  ::WSACleanup();
  return addresses;
}

// The local address shown is one of the host's (0.0.0.0 when its name does not resolve).
void ExpectLocalAddress(DWORD shown) {
  const std::vector<DWORD> addresses = HostAddresses();
  if (addresses.empty()) {
    EXPECT_EQ(shown, 0u);
    return;
  }
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), shown), addresses.end())
      << Dotted(shown) << " is none of the host's " << addresses.size() << " addresses, the first "
      << Dotted(addresses.front());
}

TEST(IPAddress, ShowsTheLocalAddressAtConstruction) {
  CIPAddressUI control;
  DWORD shown = 0;
  for (const DWORD candidate : HostAddresses()) {
    if (control.GetText().Str() == Dotted(candidate)) shown = candidate;
  }
  EXPECT_EQ(control.GetText().Str(), Dotted(shown));
  ExpectLocalAddress(shown);
  control.SetAddress(0xC0A80114);
  EXPECT_EQ(control.GetText().Str(), L"192.168.1.20");
}

const wchar_t kLayout[] =
    L"<Window size=\"240,90\"><VerticalLayout><DateTime name=\"d\" height=\"30\"/>"
    L"<IPAddress name=\"ip\" height=\"30\"/><Control name=\"other\"/></VerticalLayout></Window>";

SYSTEMTIME Date(WORD year, WORD month, WORD day) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  return t;
}

TEST(DateTimeWindow, ChangingTheDateUpdatesTheTextAndEscapeRestoresIt) {
  advtest::Window window(240, 90, kLayout);
  auto* control = window.Find<CDateTimeUI>(L"d");
  ASSERT_NE(control, nullptr);
  control->SetTime(Date(2024, 3, 15));
  EXPECT_EQ(control->GetText().Str(), L"2024-03-15");
  const int updates = window.notifier.Count(L"datatimeupdate");
  EXPECT_GE(updates, 1);

  control->SetFocus();
  HWND native = control->GetNativeWindow();
  ASSERT_NE(native, nullptr);
  EXPECT_TRUE(::IsWindowVisible(native));
  SYSTEMTIME shown{};
  ASSERT_EQ(::SendMessageW(native, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&shown)), GDT_VALID);
  EXPECT_EQ(DateText(shown), L"2024-03-15");

  // A key on the picker's field changes the date: the picker tells its parent, the manager passes
  // that back to the window, and the control takes the value.
  ::SendMessageW(native, WM_KEYDOWN, VK_RIGHT, 0);
  ::SendMessageW(native, WM_KEYDOWN, VK_UP, 0);
  uitest::PumpMessages(30);
  EXPECT_NE(control->GetText().Str(), L"2024-03-15");
  EXPECT_EQ(control->GetText().Str(), DateText(control->GetTime()));
  EXPECT_GT(window.notifier.Count(L"datatimeupdate"), updates);

  const int beforeEscape = window.notifier.Count(L"datatimeupdate");
  ::SendMessageW(native, WM_KEYDOWN, VK_ESCAPE, 0);
  uitest::PumpMessages(50);
  EXPECT_EQ(control->GetText().Str(), L"2024-03-15");
  EXPECT_GT(window.notifier.Count(L"datatimeupdate"), beforeEscape);
  EXPECT_FALSE(::IsWindow(native));
  EXPECT_EQ(control->GetNativeWindow(), nullptr);
}

TEST(DateTimeWindow, LosingTheFocusClosesTheWindowUnlessTheCalendarIsOpen) {
  advtest::Window window(240, 90, kLayout);
  auto* control = window.Find<CDateTimeUI>(L"d");
  ASSERT_NE(control, nullptr);
  control->SetFocus();
  HWND native = control->GetNativeWindow();
  ASSERT_NE(native, nullptr);

  // The drop-down opened (as the picker reports it): moving the focus away keeps the window.
  NMHDR header{native, 0, static_cast<UINT>(DTN_DROPDOWN)};
  ::SendMessageW(window.hwnd(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
  ::SetFocus(window.hwnd());
  uitest::PumpMessages(50);
  ASSERT_TRUE(::IsWindow(native));

  // Closing up takes the value and closes the window.
  const SYSTEMTIME christmasEve = Date(2023, 12, 24);
  ::SendMessageW(native, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&christmasEve));
  header.code = static_cast<UINT>(DTN_CLOSEUP);
  ::SendMessageW(window.hwnd(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
  uitest::PumpMessages(50);
  EXPECT_EQ(control->GetText().Str(), L"2023-12-24");
  EXPECT_FALSE(::IsWindow(native));

  // Without the calendar a focus loss closes it.
  window.manager().SetFocusControl(window.Find<CControlUI>(L"other"));
  control->SetFocus();
  native = control->GetNativeWindow();
  ASSERT_NE(native, nullptr);
  ::SetFocus(window.hwnd());
  uitest::PumpMessages(50);
  EXPECT_FALSE(::IsWindow(native));
}

TEST(IPAddressWindow, TypingAnAddressAndLeavingTakesIt) {
  advtest::Window window(240, 90, kLayout);
  auto* control = window.Find<CIPAddressUI>(L"ip");
  ASSERT_NE(control, nullptr);
  control->SetAddress(0);
  control->SetFocus();
  HWND native = control->GetNativeWindow();
  ASSERT_NE(native, nullptr);
  EXPECT_TRUE(::IsWindowVisible(native));

  // Type "10.20.30.40" into the focused field; the control moves on after each dot.
  HWND field = ::GetFocus();
  ASSERT_TRUE(field == native || ::IsChild(native, field));
  for (const wchar_t ch : std::wstring(L"10.20.30.40")) {
    ::SendMessageW(::GetFocus(), WM_CHAR, ch, 1);
  }
  DWORD typed = 0;
  ::SendMessageW(native, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&typed));
  EXPECT_EQ(typed, 0x0A141E28u);

  ::SetFocus(window.hwnd());
  uitest::PumpMessages(50);
  EXPECT_EQ(control->GetText().Str(), L"10.20.30.40");
  EXPECT_EQ(control->GetAddress(), 0x0A141E28u);
  // Only hidden: focusing the control again leaves it hidden, the next click shows it.
  ASSERT_TRUE(::IsWindow(native));
  EXPECT_FALSE(::IsWindowVisible(native));
  window.manager().SetFocusControl(window.Find<CControlUI>(L"other"));
  control->SetFocus();
  EXPECT_EQ(control->GetNativeWindow(), native);
  EXPECT_FALSE(::IsWindowVisible(native));
  window.Mouse(WM_LBUTTONDOWN, 50, 45, MK_LBUTTON);
  window.Mouse(WM_LBUTTONUP, 50, 45);
  EXPECT_EQ(control->GetNativeWindow(), native);
  EXPECT_TRUE(::IsWindowVisible(native));
}

TEST(IPAddressWindow, BackspaceClearsAndEscapeKeepsTheText) {
  struct Case {
    WORD key;
    const wchar_t* text;
  } cases[] = {{VK_BACK, L""}, {VK_DELETE, L""}, {VK_ESCAPE, L"192.168.1.20"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    advtest::Window window(240, 90, kLayout);
    auto* control = window.Find<CIPAddressUI>(L"ip");
    ASSERT_NE(control, nullptr);
    control->SetAddress(0xC0A80114);
    control->SetFocus();
    HWND native = control->GetNativeWindow();
    ASSERT_NE(native, nullptr);
    ::SendMessageW(native, WM_KEYUP, c.key, 0xC0000001);
    uitest::PumpMessages(50);
    EXPECT_EQ(control->GetText().Str(), c.text);
    EXPECT_FALSE(::IsWindow(native));
    EXPECT_EQ(control->GetNativeWindow(), nullptr);
  }
}

// Refuses the creation of every window of one class, as a system out of window resources would.
const wchar_t* g_refusedClass = nullptr;
LRESULT CALLBACK RefuseCreation(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND && g_refusedClass != nullptr) {
    wchar_t className[64] = {};
    ::GetClassNameW(reinterpret_cast<HWND>(wParam), className, 63);
    if (std::wstring(className) == g_refusedClass) return 1;
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// A native editor whose window could not be made is not left attached: the next focus tries
// again and opens it.
TEST(EditorWindows, AFailedCreationIsTriedAgainAtTheNextFocus) {
  advtest::Window window(240, 120,
                         L"<Window size=\"240,120\"><VerticalLayout>"
                         L"<DateTime name=\"d\" height=\"30\"/><IPAddress name=\"ip\" height=\"30\"/>"
                         L"<HotKey name=\"h\" height=\"30\"/><Control name=\"other\"/>"
                         L"</VerticalLayout></Window>");
  struct Case {
    const wchar_t* control;
    const wchar_t* windowClass;
    std::function<HWND(CControlUI*)> native;
  } cases[] = {
      {L"d", L"DateTimeWnd", [](CControlUI* c) { return static_cast<CDateTimeUI*>(c)->GetNativeWindow(); }},
      {L"ip", L"IPAddressWnd", [](CControlUI* c) { return static_cast<CIPAddressUI*>(c)->GetNativeWindow(); }},
      {L"h", L"HotKeyClass", [](CControlUI* c) { return static_cast<CHotKeyUI*>(c)->GetNativeWindow(); }},
  };
  CControlUI* other = window.Find<CControlUI>(L"other");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.windowClass)));
    CControlUI* control = window.Find<CControlUI>(c.control);
    ASSERT_NE(control, nullptr);
    g_refusedClass = c.windowClass;
    HHOOK hook = ::SetWindowsHookExW(WH_CBT, &RefuseCreation, nullptr, ::GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    control->SetFocus();
    ::UnhookWindowsHookEx(hook);
    g_refusedClass = nullptr;
    EXPECT_EQ(c.native(control), nullptr);
    window.manager().SetFocusControl(other);
    control->SetFocus();
    HWND native = c.native(control);
    EXPECT_NE(native, nullptr);
    EXPECT_TRUE(::IsWindow(native));
    window.manager().SetFocusControl(other);
    uitest::PumpMessages(30);
  }
}

TEST(IPAddressWindow, EmptyTextGetsTheLocalAddressWhenTheWindowOpens) {
  advtest::Window window(240, 90, kLayout);
  auto* control = window.Find<CIPAddressUI>(L"ip");
  ASSERT_NE(control, nullptr);
  control->SetAddress(0x01020304);  // not an address of this computer
  control->SetText(L"");
  control->SetFocus();
  HWND native = control->GetNativeWindow();
  ASSERT_NE(native, nullptr);
  DWORD shown = 0x01020304;
  ::SendMessageW(native, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&shown));
  ExpectLocalAddress(shown);
}

}  // namespace
