// Web browser and Flash hosts. Wine's browser object is created for real (it cannot render pages
// here: no HTML engine in the test prefix) and Flash is absent, so the event sinks, their
// argument handling and the release are driven through the probe control put in the browser's
// or the player's place with "clsid".
#include <gtest/gtest.h>

#include <exdispid.h>

#include <cwchar>
#include <string>
#include <vector>

#include "activexhost_testutil.h"
#include "activexsite.h"
#include "flash.h"
#include "webbrowser.h"

using namespace SkinUI;
using activextest::HostFixture;

namespace {

// {34A715A0-6587-11D0-924A-0020AFC7AC4D}
constexpr IID kBrowserEvents = {
    0x34A715A0, 0x6587, 0x11D0, {0x92, 0x4A, 0x00, 0x20, 0xAF, 0xC7, 0xAC, 0x4D}};
// {D27CDB6D-AE6D-11CF-96B8-444553540000}
constexpr IID kFlashEvents = {
    0xD27CDB6D, 0xAE6D, 0x11CF, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// {F38BC242-B950-11D1-8918-00C04FC2C836}
constexpr GUID kDocHostCommands = {
    0xF38BC242, 0xB950, 0x11D1, {0x89, 0x18, 0x00, 0xC0, 0x4F, 0xC2, 0xC8, 0x36}};
// {79EAC9EE-BAF9-11CE-8C82-00AA004BA90B}
constexpr IID kSecurityManager = {
    0x79EAC9EE, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
// {988934A4-064B-11D3-BB80-00104B35E7F9}
constexpr GUID kDownloadManager = {
    0x988934A4, 0x064B, 0x11D3, {0xBB, 0x80, 0x00, 0x10, 0x4B, 0x35, 0xE7, 0xF9}};
// {BD3F23C0-D43E-11CF-893B-00AA00BDCE1A}
constexpr IID kDocHostUIHandler = {
    0xBD3F23C0, 0xD43E, 0x11CF, {0x89, 0x3B, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x1A}};
// {6D5140C1-7436-11CE-8034-00AA006009FA}
constexpr IID kServiceProvider = {
    0x6D5140C1, 0x7436, 0x11CE, {0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA}};
// {B722BCCB-4E68-101B-A2BC-00AA00404770}
constexpr IID kCommandTarget = {
    0xB722BCCB, 0x4E68, 0x101B, {0xA2, 0xBC, 0x00, 0xAA, 0x00, 0x40, 0x47, 0x70}};

// {D30C1661-CDAF-11D0-8A3E-00C04FC9E26E}
constexpr IID kWebBrowser2 = {
    0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};
// {D27CDB6C-AE6D-11CF-96B8-444553540000}
constexpr IID kShockwaveFlash = {
    0xD27CDB6C, 0xAE6D, 0x11CF, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Wraps one element in the 300x200 window and vertical layout that every browser test builds.
std::wstring Layout(const std::wstring& element) {
  return L"<Window size=\"300,200\"><VerticalLayout>" + element + L"</VerticalLayout></Window>";
}

// Builds the clsid attribute that makes the host create the probe control in place of the browser
// or the player.
std::wstring ProbeClass() { return std::wstring(L"clsid=\"") + probe::kClsidText + L"\""; }

// Reads a string argument. It gives "?" when the variant is missing, of another type or holds a
// null BSTR, so a wrong argument shows up as a mismatch instead of a crash.
std::wstring TextOf(const VARIANT* v) {
  return v != nullptr && V_VT(v) == VT_BSTR && V_BSTR(v) != nullptr ? V_BSTR(v) : L"?";
}

// -1 marks a missing argument or one that is not VT_I4.
long LongOf(const VARIANT* v) { return v != nullptr && V_VT(v) == VT_I4 ? V_I4(v) : -1; }

// Records what reaches the application's handler, and cancels navigations.
class RecordingHandler : public IWebBrowserEventHandler {
 public:
  virtual ~RecordingHandler() = default;
  // Keeps the control, the browser object, the URL, the flags and the headers, then sets cancel.
  // The test can then see the handler's answer travel back through the by-reference argument.
  void BeforeNavigate2(CWebBrowserUI* control, IDispatch* browser, VARIANT* url, VARIANT* flags,
                       VARIANT*, VARIANT*, VARIANT* headers, VARIANT_BOOL* cancel) override {
    calls.push_back(L"BeforeNavigate2");
    this->control = control;
    this->browser = browser;
    text = TextOf(url);
    number = LongOf(flags);
    extra = TextOf(headers);
    if (cancel != nullptr) *cancel = VARIANT_TRUE;
  }
  // Stores the status code in number and cancels through the pointer.
  void NavigateError(CWebBrowserUI*, IDispatch*, VARIANT* url, VARIANT*, VARIANT* status,
                     VARIANT_BOOL* cancel) override {
    calls.push_back(L"NavigateError");
    text = TextOf(url);
    number = LongOf(status);
    if (cancel != nullptr) *cancel = VARIANT_TRUE;
  }
  void NavigateComplete2(CWebBrowserUI*, IDispatch*, VARIANT* url) override {
    calls.push_back(L"NavigateComplete2");
    text = TextOf(url);
  }
  void DocumentComplete(CWebBrowserUI*, IDispatch*, VARIANT* url) override {
    calls.push_back(L"DocumentComplete");
    text = TextOf(url);
  }
  // Clears the new-browser output and cancels, so the test can see both outputs written back
  // through their references.
  void NewWindow3(CWebBrowserUI*, IDispatch** newBrowser, VARIANT_BOOL* cancel, DWORD flags,
                  BSTR context, BSTR url) override {
    calls.push_back(L"NewWindow3");
    number = static_cast<long>(flags);
    text = url != nullptr ? url : L"?";
    extra = context != nullptr ? context : L"?";
    if (newBrowser != nullptr) *newBrowser = nullptr;
    if (cancel != nullptr) *cancel = VARIANT_TRUE;
  }
  void CommandStateChange(CWebBrowserUI*, long command, VARIANT_BOOL enable) override {
    calls.push_back(L"CommandStateChange");
    number = command;
    flag = enable;
  }
  void TitleChange(CWebBrowserUI*, BSTR title) override {
    calls.push_back(L"TitleChange");
    text = title != nullptr ? title : L"?";
  }
  // Receives the events the sink has no named method for. It returns S_FALSE so the test can see
  // that the handler's answer is passed on unchanged.
  HRESULT Invoke(CWebBrowserUI*, DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    calls.push_back(L"Invoke");
    number = id;
    return S_FALSE;
  }
  // Records the flags as the host hands them over, so the test can compare them with what the host
  // adds.
  HRESULT GetHostInfo(CWebBrowserUI*, DOCHOSTUIINFO* info) override {
    calls.push_back(L"GetHostInfo");
    seenFlags = info->dwFlags;
    return S_OK;
  }

  std::vector<std::wstring> calls;
  CWebBrowserUI* control = nullptr;
  IDispatch* browser = nullptr;
  std::wstring text, extra;
  long number = 0;
  VARIANT_BOOL flag = VARIANT_FALSE;
  DWORD seenFlags = 0;
};

// The BSTR belongs to the variant, and EventArgs frees it with VariantClear.
VARIANT Text(const wchar_t* text) {
  VARIANT v;
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = ::SysAllocString(text);
  return v;
}
VARIANT Long(long n) {
  VARIANT v;
  V_VT(&v) = VT_I4;
  V_I4(&v) = n;
  return v;
}
VARIANT Bool(bool b) {
  VARIANT v;
  V_VT(&v) = VT_BOOL;
  V_BOOL(&v) = b ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
// Takes its own reference, which is released when the variant is cleared, so the caller keeps its
// pointer.
VARIANT Dispatch(IDispatch* d) {
  VARIANT v;
  V_VT(&v) = VT_DISPATCH;
  V_DISPATCH(&v) = d;
  d->AddRef();
  return v;
}
// Points at the caller's storage. Clearing a by-reference variant does not touch its target, so
// the test reads the written value afterwards.
VARIANT BoolRef(VARIANT_BOOL* b) {
  VARIANT v;
  V_VT(&v) = VT_BOOL | VT_BYREF;
  V_BOOLREF(&v) = b;
  return v;
}
VARIANT DispatchRef(IDispatch** d) {
  VARIANT v;
  V_VT(&v) = VT_DISPATCH | VT_BYREF;
  V_DISPATCHREF(&v) = d;
  return v;
}
// VariantInit sets VT_EMPTY, the form of an optional argument the browser leaves empty.
VARIANT Empty() {
  VARIANT v;
  ::VariantInit(&v);
  return v;
}

// An event's arguments as the browser passes them: the marked ones by reference (VT_VARIANT |
// VT_BYREF), the array last argument first.
class EventArgs {
 public:
  // DISPPARAMS lists arguments from last to first, so argument i in call order lands in slot size
  // - 1 - i: with seven arguments, argument 0 goes to slot 6. A by-reference slot points at the
  // owned value in values_, whose storage no longer moves. A plain slot is a shallow copy sharing
  // the same BSTR or interface.
  EventArgs(std::vector<VARIANT> callOrder, const std::vector<bool>& byRef)
      : values_(std::move(callOrder)), slots_(values_.size()) {
    for (size_t i = 0; i < values_.size(); ++i) {
      VARIANT& slot = slots_[values_.size() - 1 - i];
      if (byRef[i]) {
        V_VT(&slot) = VT_VARIANT | VT_BYREF;
        V_VARIANTREF(&slot) = &values_[i];
      } else {
        slot = values_[i];
      }
    }
    params_.rgvarg = slots_.data();
    params_.cArgs = static_cast<UINT>(slots_.size());
  }
  // Only values_ is cleared. The slots are shallow copies or references, so clearing them too
  // would free each BSTR or release each interface twice.
  ~EventArgs() {
    for (VARIANT& v : values_) ::VariantClear(&v);
  }
  // A copy would duplicate the owned values and leave its slots pointing into the original's
  // vector.
  EventArgs(const EventArgs&) = delete;
  EventArgs& operator=(const EventArgs&) = delete;
  DISPPARAMS* params() { return &params_; }

 private:
  std::vector<VARIANT> values_;  // owned
  std::vector<VARIANT> slots_;   // copies or references of values_
  DISPPARAMS params_{};
};

class BrowserHost : public HostFixture {
 protected:
  CWebBrowserUI* BuildBrowser(const std::wstring& attributes) {
    Build(Layout(L"<WebBrowser name=\"web\" " + attributes + L"/>"));
    return static_cast<CWebBrowserUI*>(manager().FindControl(L"web"));
  }
  // Calls the sink the way the browser does: IID_NULL as the interface, and no result or exception
  // info.
  HRESULT Fire(IDispatch* sink, DISPID id, DISPPARAMS* params) {
    return sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, params, nullptr, nullptr, nullptr);
  }
};

TEST_F(BrowserHost, WineBrowserIsCreatedWithItsEventSinkAndReleased) {
  CWebBrowserUI* web = BuildBrowser(L"");
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->GetClass(), L"WebBrowserUI");
  EXPECT_EQ(web->GetInterface(L"WebBrowser"), web);
  EXPECT_NE(web->GetInterface(L"ActiveX"), nullptr);
  // Laying out creates the ActiveX control, and with it the browser object and its event
  // connection.
  LayOut();
  ASSERT_TRUE(web->IsCreated());
  ASSERT_NE(web->GetWebBrowser2(), nullptr) << "the system browser object was not created";
  EXPECT_TRUE(web->IsEventSinkConnected());
  web->ReleaseControl();
  EXPECT_FALSE(web->IsEventSinkConnected());
  EXPECT_EQ(web->GetWebBrowser2(), nullptr);
  // Every reference the browser took on the control's faces came back.
  EXPECT_EQ(web->AddRef(), 1u);
  EXPECT_EQ(web->Release(), 0u);
}

TEST_F(BrowserHost, WineBrowserGoesToTheHomePageOnlyWithAutoNavigation) {
  // Pages do not render here, but the browser takes the address it is sent to.
  struct Case {
    const wchar_t* attributes;
    const wchar_t* location;
  } cases[] = {
      {L"homepage=\"about:blank\" autonavi=\"true\"", L"about:blank"},
      {L"homepage=\"about:blank\"", L""},
      {L"homepage=\"\" autonavi=\"true\"", L""},
  };
  // A page is loaded only when autonavi is set and the home page is not empty. In the other two
  // cases the location stays empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attributes, c.attributes + wcslen(c.attributes)));
    CWebBrowserUI* web = BuildBrowser(c.attributes);
    ASSERT_NE(web, nullptr);
    LayOut();
    ASSERT_NE(web->GetWebBrowser2(), nullptr);
    BSTR location = nullptr;
    // S_FALSE (and an empty text) before the first navigation.
    ASSERT_TRUE(SUCCEEDED(web->GetWebBrowser2()->get_LocationURL(&location)));
    EXPECT_STREQ(location != nullptr ? location : L"", c.location);
    ::SysFreeString(location);
  }
}

TEST_F(BrowserHost, EventSinkGetsTheBrowserEventsWithTheirArguments) {
  // With the probe class the host creates the probe, which records the sink it is advised with and
  // that sink's interface id in state().
  CWebBrowserUI* web = BuildBrowser(ProbeClass());
  RecordingHandler handler;
  web->SetEventHandler(&handler);
  LayOut();
  ASSERT_TRUE(web->IsCreated());
  EXPECT_EQ(web->GetWebBrowser2(), nullptr);  // the probe is no browser
  ASSERT_TRUE(web->IsEventSinkConnected());
  EXPECT_EQ(state().sinkIid, kBrowserEvents);
  CSafeRelease<IDispatch> sink;
  // The recorded sink is asked for IDispatch, the interface the browser calls events through.
  ASSERT_EQ(state().sink->QueryInterface(IID_IDispatch, sink.PutVoid()), S_OK);
  CSafeRelease<IDispatch> browser;
  // GetControl hands out the probe's IDispatch. It is passed as the browser argument, so the test
  // can check that the handler receives the same object.
  ASSERT_EQ(web->GetControl(IID_IDispatch, browser.PutVoid()), S_OK);

  VARIANT_BOOL cancel = VARIANT_FALSE;
  {
    // Seven arguments in call order: browser, URL, flags, target frame, post data, headers and
    // cancel. The middle five come by reference, as the browser sends them.
    EventArgs args({Dispatch(browser.Get()), Text(L"http://example.test/"), Long(0x40),
                    Text(L"_self"), Empty(), Text(L"X-Test: 1"), BoolRef(&cancel)},
                   {false, true, true, true, true, true, false});
    EXPECT_EQ(Fire(sink.Get(), DISPID_BEFORENAVIGATE2, args.params()), S_OK);
  }
  ASSERT_EQ(handler.calls.size(), 1u);
  EXPECT_EQ(handler.control, web);
  EXPECT_EQ(handler.browser, browser.Get());
  EXPECT_EQ(handler.text, L"http://example.test/");
  EXPECT_EQ(handler.number, 0x40);
  EXPECT_EQ(handler.extra, L"X-Test: 1");
  EXPECT_EQ(cancel, VARIANT_TRUE) << "the handler's cancel did not reach the browser";

  VARIANT_BOOL cancel2 = VARIANT_FALSE;
  // A non-null dummy, so the test can see the handler's null written back through the reference.
  IDispatch* newBrowser = reinterpret_cast<IDispatch*>(1);
  struct Case {
    const char* name;
    DISPID id;
    std::vector<VARIANT> args;
    std::vector<bool> byRef;
    const wchar_t* call;
    std::wstring text;
    long number;
  };
  std::vector<Case> cases;
  // Each case lists its arguments in call order. An empty text skips the URL comparison, and
  // number is the value the handler must have stored.
  cases.push_back({"TitleChange", DISPID_TITLECHANGE, {Text(L"Title")}, {false}, L"TitleChange",
                   L"Title", 0});
  cases.push_back({"CommandStateChange", DISPID_COMMANDSTATECHANGE, {Long(2), Bool(true)},
                   {false, false}, L"CommandStateChange", L"", 2});
  cases.push_back({"NavigateError", DISPID_NAVIGATEERROR,
                   {Dispatch(browser.Get()), Text(L"http://bad.test/"), Text(L""), Long(404),
                    BoolRef(&cancel2)},
                   {false, true, true, true, false}, L"NavigateError", L"http://bad.test/", 404});
  // Every NewWindow3 argument comes by value, with the new-browser and cancel outputs passed as
  // typed references.
  cases.push_back({"NewWindow3", DISPID_NEWWINDOW3,
                   {DispatchRef(&newBrowser), BoolRef(&cancel2), Long(6), Text(L"http://ctx/"),
                    Text(L"http://new/")},
                   {false, false, false, false, false}, L"NewWindow3", L"http://new/", 6});
  cases.push_back({"DocumentComplete", DISPID_DOCUMENTCOMPLETE,
                   {Dispatch(browser.Get()), Text(L"http://done/")}, {false, true},
                   L"DocumentComplete", L"http://done/", 0});
  cases.push_back({"NavigateComplete2", DISPID_NAVIGATECOMPLETE2,
                   {Dispatch(browser.Get()), Text(L"http://nav/")}, {false, true},
                   L"NavigateComplete2", L"http://nav/", 0});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    handler.calls.clear();
    handler.text.clear();
    handler.number = 0;
    // c.args is moved into EventArgs, which from then on owns and clears those values.
    EventArgs args(std::move(c.args), c.byRef);
    EXPECT_EQ(Fire(sink.Get(), c.id, args.params()), S_OK);
    ASSERT_EQ(handler.calls.size(), 1u);
    EXPECT_EQ(handler.calls[0], c.call);
    if (!c.text.empty()) {
      EXPECT_EQ(handler.text, c.text);
    }
    EXPECT_EQ(handler.number, c.number);
  }
  // The flag comes from CommandStateChange. The new-browser pointer and cancel2 were written
  // through their references by NewWindow3 and NavigateError.
  EXPECT_EQ(handler.flag, VARIANT_TRUE);
  EXPECT_EQ(newBrowser, nullptr);
  EXPECT_EQ(cancel2, VARIANT_TRUE);

  // Other events go to the handler's general invoke, whose answer is returned.
  handler.calls.clear();
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // PROGRESSCHANGE goes to the handler's Invoke, and its S_FALSE comes back unchanged.
  EXPECT_EQ(Fire(sink.Get(), DISPID_PROGRESSCHANGE, &none), S_FALSE);
  EXPECT_EQ(handler.number, DISPID_PROGRESSCHANGE);
  // A status-text change is answered S_OK without reaching the handler: the call count stays at 1.
  EXPECT_EQ(Fire(sink.Get(), DISPID_STATUSTEXTCHANGE, &none), S_OK);
  EXPECT_EQ(handler.calls.size(), 1u);
  // A foreign interface, and events whose argument lists are short or missing, are refused
  // before any argument is read.
  EXPECT_EQ(sink->Invoke(DISPID_TITLECHANGE, IID_IDispatch, 0, DISPATCH_METHOD, &none, nullptr,
                         nullptr, nullptr),
            E_INVALIDARG);
  // BeforeNavigate2 with no arguments, and NewWindow3 with no DISPPARAMS at all, both fail the
  // count check. The handler still saw only one call.
  EXPECT_EQ(Fire(sink.Get(), DISPID_BEFORENAVIGATE2, &none), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Fire(sink.Get(), DISPID_NEWWINDOW3, nullptr), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(handler.calls.size(), 1u);

  // Without a handler the listed events are still answered.
  web->SetEventHandler(nullptr);
  {
    EventArgs args({Text(L"Title")}, {false});
    EXPECT_EQ(Fire(sink.Get(), DISPID_TITLECHANGE, args.params()), S_OK);
  }
  // Without a handler a title change is still answered S_OK, while an event that would go to the
  // handler's Invoke reports that there is no such member.
  EXPECT_EQ(Fire(sink.Get(), DISPID_PROGRESSCHANGE, &none), DISP_E_MEMBERNOTFOUND);

  // The test drops its references before the tree goes, so the probe's reference and object counts
  // can reach zero.
  sink.Reset();
  browser.Reset();
  DestroyTree();
  // Destroying the tree disconnects the sink exactly once and frees the probe.
  EXPECT_EQ(state().unadvises, 1);
  EXPECT_EQ(state().liveObjects, 0);
  EXPECT_EQ(state().references, 0);
}

TEST_F(BrowserHost, DocumentHostAnswersWithoutAHandler) {
  CWebBrowserUI* web = BuildBrowser(ProbeClass());
  LayOut();
  IDocHostUIHandler* ui = web;
  DOCHOSTUIINFO info{};
  info.cbSize = sizeof(info);
  info.dwFlags = 0x1;
  // The host ORs its own bits into the caller's flags: 0x1 in gives 0x200005 out, so 0x200004 is
  // added.
  EXPECT_EQ(ui->GetHostInfo(&info), S_OK);
  EXPECT_EQ(info.dwFlags, 0x200005u);
  EXPECT_EQ(ui->ShowContextMenu(0, nullptr, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(ui->ShowUI(0, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(ui->EnableModeless(TRUE), E_NOTIMPL);
  EXPECT_EQ(ui->TranslateAccelerator(nullptr, nullptr, 0), S_FALSE);
  EXPECT_EQ(ui->GetExternal(nullptr), S_FALSE);
  // Without a handler each document-host method gives a fixed answer. Outputs preset to dummies
  // are set to null even when the call is refused.
  LPWSTR translated = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(ui->TranslateUrl(0, const_cast<LPWSTR>(L"x"), &translated), E_NOTIMPL);
  EXPECT_EQ(translated, nullptr);
  IDataObject* filtered = reinterpret_cast<IDataObject*>(1);
  EXPECT_EQ(ui->FilterDataObject(nullptr, &filtered), E_NOTIMPL);
  EXPECT_EQ(filtered, nullptr);
  EXPECT_EQ(web->GetDocumentHost(), nullptr);

  // A handler is asked, and still sees the border flags added.
  RecordingHandler handler;
  web->SetEventHandler(&handler);
  info.dwFlags = 0;
  EXPECT_EQ(ui->GetHostInfo(&info), S_OK);
  // The handler is asked after the host's bits are added: 0 goes in, and the handler sees
  // 0x200004.
  EXPECT_EQ(handler.seenFlags, 0x200004u);
  web->SetEventHandler(nullptr);

  // Every face answers for every other one, and for nothing else.
  IUnknown* faces[] = {static_cast<IDocHostUIHandler*>(web), static_cast<IDispatch*>(web),
                       static_cast<IServiceProvider*>(web), static_cast<IOleCommandTarget*>(web),
                       static_cast<IInternetSecurityManager*>(web)};
  const IID* iids[] = {&kDocHostUIHandler, &IID_IDispatch, &kServiceProvider, &kCommandTarget,
                       &kSecurityManager};
  // Each face is reached by a static_cast to its interface. QueryInterface from any face must
  // return exactly the pointer of the requested one, and IUnknown must always come through the
  // IDispatch face.
  for (IUnknown* face : faces) {
    for (size_t i = 0; i < 5; ++i) {
      void* out = nullptr;
      EXPECT_EQ(face->QueryInterface(*iids[i], &out), S_OK);
      EXPECT_EQ(static_cast<IUnknown*>(out), faces[i]);
      // Each successful query took a reference, which is given back here so the count stays
      // balanced.
      if (out != nullptr) static_cast<IUnknown*>(out)->Release();
    }
    void* identity = nullptr;
    EXPECT_EQ(face->QueryInterface(IID_IUnknown, &identity), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(static_cast<IDispatch*>(web)));
    if (identity != nullptr) static_cast<IUnknown*>(identity)->Release();
    // A refused query must clear the dummy output.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(face->QueryInterface(IID_IOleObject, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  IDispatch* dispatch = web;
  UINT count = 7;
  // No type information is offered, and the count is set to 0 rather than left at 7.
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), E_NOTIMPL);
  EXPECT_EQ(count, 0u);
}

TEST_F(BrowserHost, SecurityIsLeftToTheZonePolicyAndScriptErrorsAreNotSwallowed) {
  CWebBrowserUI* web = BuildBrowser(ProbeClass());
  LayOut();
  IServiceProvider* services = web;
  CSafeRelease<IInternetSecurityManager> security;
  // The security manager is offered as a service, and the download manager is refused with its
  // output cleared.
  EXPECT_EQ(services->QueryService(kSecurityManager, kSecurityManager, security.PutVoid()), S_OK);
  ASSERT_TRUE(security);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(services->QueryService(kDownloadManager, IID_IUnknown, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  // The host decides nothing: the browser falls back to the system's zone policy, and an
  // output read anyway grants nothing.
  DWORD policy = URLPOLICY_ALLOW;
  EXPECT_EQ(security->ProcessUrlAction(L"http://example.test/", URLACTION_SCRIPT_RUN,
                                       reinterpret_cast<BYTE*>(&policy), sizeof(policy), nullptr,
                                       0, 0, 0),
            INET_E_DEFAULT_ACTION);
  // Each output is reset before the call defers: the policy to disallow, the zone to invalid, and
  // the custom policy to null with size 0.
  EXPECT_EQ(policy, static_cast<DWORD>(URLPOLICY_DISALLOW));
  DWORD zone = URLZONE_LOCAL_MACHINE;
  EXPECT_EQ(security->MapUrlToZone(L"http://example.test/", &zone, 0), INET_E_DEFAULT_ACTION);
  EXPECT_EQ(zone, static_cast<DWORD>(URLZONE_INVALID));
  BYTE* custom = reinterpret_cast<BYTE*>(1);
  DWORD customSize = 9;
  EXPECT_EQ(security->QueryCustomPolicy(L"http://example.test/", GUID_NULL, &custom, &customSize,
                                        nullptr, 0, 0),
            INET_E_DEFAULT_ACTION);
  EXPECT_EQ(custom, nullptr);
  EXPECT_EQ(customSize, 0u);
  EXPECT_EQ(security->SetZoneMapping(URLZONE_TRUSTED, L"*.test", 0), INET_E_DEFAULT_ACTION);

  IOleCommandTarget* commands = web;
  VARIANT result;
  ::VariantInit(&result);
  // Only the document-host command group is recognised. No group, or the null group, gives
  // unknown-group, and any command other than the script error is unsupported.
  EXPECT_EQ(commands->QueryStatus(&kDocHostCommands, 0, nullptr, nullptr),
            OLECMDERR_E_NOTSUPPORTED);
  EXPECT_EQ(commands->Exec(nullptr, OLECMDID_SHOWSCRIPTERROR, 0, nullptr, &result),
            OLECMDERR_E_UNKNOWNGROUP);
  EXPECT_EQ(commands->Exec(&GUID_NULL, OLECMDID_SHOWSCRIPTERROR, 0, nullptr, &result),
            OLECMDERR_E_UNKNOWNGROUP);
  EXPECT_EQ(commands->Exec(&kDocHostCommands, OLECMDID_PRINT, 0, nullptr, &result),
            OLECMDERR_E_NOTSUPPORTED);
  // A script error that cannot be read is not reported as handled.
  VARIANT notADocument = Long(5);
  // A VT_I4 argument cannot carry the error's document, so the call fails with invalid argument
  // and the result stays empty.
  EXPECT_EQ(commands->Exec(&kDocHostCommands, OLECMDID_SHOWSCRIPTERROR, 0, &notADocument, &result),
            E_INVALIDARG);
  EXPECT_EQ(V_VT(&result), VT_EMPTY);
  CSafeRelease<IUnknown> probeObject;
  ASSERT_EQ(web->GetControl(IID_IUnknown, probeObject.PutVoid()), S_OK);
  VARIANT noDocument;
  V_VT(&noDocument) = VT_UNKNOWN;
  V_UNKNOWN(&noDocument) = probeObject.Get();
  // The probe, passed as VT_UNKNOWN, does not answer what the host asks of it. The lookup ends in
  // E_NOINTERFACE, and the result stays empty.
  EXPECT_EQ(commands->Exec(&kDocHostCommands, OLECMDID_SHOWSCRIPTERROR, 0, &noDocument, &result),
            E_NOINTERFACE);
  EXPECT_EQ(V_VT(&result), VT_EMPTY);
}

// A script error's event object with the five properties, or without "errorUrl".
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class FakeErrorEvent : public IDispatch {
 public:
  // Answers name lookups for four or five properties with ids 1 to 5 in list order, and keeps the
  // locale it was asked with.
  explicit FakeErrorEvent(bool withUrl) : withUrl_(withUrl) {}
  virtual ~FakeErrorEvent() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // AddRef and Release return fixed counts, because the object lives on the test's stack and keeps
  // no count.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID lcid,
                                          DISPID* ids) override {
    lastLocale = lcid;
    static const wchar_t* known[] = {L"errorLine", L"errorCharacter", L"errorCode",
                                     L"errorMessage", L"errorUrl"};
    // Without the URL only the first four names are known, so a lookup of "errorUrl" gets
    // DISP_E_UNKNOWNNAME.
    for (int i = 0; i < (withUrl_ ? 5 : 4); ++i) {
      if (std::wstring(names[0]) == known[i]) {
        *ids = i + 1;
        return S_OK;
      }
    }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*,
                                   VARIANT* result, EXCEPINFO*, UINT*) override {
    // Only a property read that supplies a result pointer gets an answer.
    if (flags != DISPATCH_PROPERTYGET || result == nullptr) return E_INVALIDARG;
    switch (id) {
      case 1: *result = Long(12); break;
      case 2: *result = Text(L"7"); break;  // a page may give any type: converted
      case 3: *result = Long(-2146827850); break;
      case 4: *result = Text(L"'x' is undefined"); break;
      case 5: *result = Text(L"http://page.test/app.js"); break;
      default: return DISP_E_MEMBERNOTFOUND;
    }
    return S_OK;
  }
  LCID lastLocale = 0;

 private:
  bool withUrl_;
};
#pragma GCC diagnostic pop

TEST(ScriptError, ReadsTheFivePropertiesAndReportsAMissingOne) {
  FakeErrorEvent full(true);
  ScriptErrorInfo info;
  EXPECT_EQ(ReadScriptError(&full, info), S_OK);
  EXPECT_EQ(info.line, 12);
  EXPECT_EQ(info.character, 7);
  EXPECT_EQ(info.code, -2146827850);
  EXPECT_EQ(info.message, L"'x' is undefined");
  EXPECT_EQ(info.url, L"http://page.test/app.js");
  // Pins the locale ReadScriptError passes to the name lookup.
  EXPECT_EQ(full.lastLocale, 0x0800u);

  FakeErrorEvent partial(false);
  ScriptErrorInfo rest;
  // The missing URL property makes the read fail with the lookup's own error. The properties read
  // before it are kept in rest.
  EXPECT_EQ(ReadScriptError(&partial, rest), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(rest.message, L"'x' is undefined");
  EXPECT_TRUE(rest.url.empty());
  // A null event object is refused with E_POINTER.
  EXPECT_EQ(ReadScriptError(nullptr, rest), E_POINTER);
}

TEST_F(BrowserHost, AcceleratorsNeedKeysAndABrowserInterface) {
  CWebBrowserUI* web = BuildBrowser(ProbeClass());
  LayOut();
  MSG msg{};
  msg.hwnd = hwnd();
  msg.message = WM_MOUSEMOVE;
  // A mouse message is declined with S_FALSE before anything else. A key message needs a browser
  // interface, which the probe lacks, so it gets E_NOTIMPL and the probe sees no accelerator call.
  EXPECT_EQ(web->TranslateAccelerator(&msg), S_FALSE);
  msg.message = WM_KEYDOWN;
  EXPECT_EQ(web->TranslateAccelerator(&msg), E_NOTIMPL) << "the probe has no IWebBrowser2";
  EXPECT_EQ(state().accelerators, 0);
}

TEST_F(BrowserHost, KeysReachThePageOnlyWhileTheFocusIsInsideItsWindow) {
  // The probe stands in for the browser or the player: windowed, answering their interface.
  struct Case {
    const char* name;
    std::wstring element;
    IID iid;
  } cases[] = {
      {"browser", L"<WebBrowser name=\"host\" " + ProbeClass() + L"/>", kWebBrowser2},
      {"Flash", L"<Flash name=\"host\" " + ProbeClass() + L"/>", kShockwaveFlash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh probe state: a windowed probe that also answers the interface of
    // the host under test.
    state() = probe::State{};
    state().config.windowless = false;
    state().config.alsoAnswer = c.iid;
    Build(Layout(c.element));
    auto* control = static_cast<CActiveXUI*>(manager().FindControl(L"host"));
    ASSERT_NE(control, nullptr);
    LayOut();
    ASSERT_NE(control->GetHostWindow(), nullptr);
    ASSERT_NE(state().window, nullptr);

    // The focus in the skinned window: its keys are not the page's.
    ::SetFocus(hwnd());
    ::PostMessageW(hwnd(), WM_KEYDOWN, VK_TAB, 1);
    // With the focus in the skinned window, the posted key is never offered to the page.
    uitest::PumpMessages(30);
    EXPECT_EQ(state().accelerators, 0);

    // The focus in the page's own window: the message loop offers the key to the page first,
    // and, not taken, it still arrives.
    ::SetFocus(state().window);
    ::PostMessageW(state().window, WM_KEYDOWN, VK_TAB, 1);
    uitest::PumpMessages(30);
    EXPECT_GE(state().accelerators, 1);
    EXPECT_EQ(state().keyDowns, 1);

    auto* accelerator = dynamic_cast<ITranslateAccelerator*>(control);
    ASSERT_NE(accelerator, nullptr);
    MSG mouse{state().window, WM_MOUSEMOVE, 0, 0, 0, {}};
    // A message that is not a key is declined with S_FALSE.
    EXPECT_EQ(accelerator->TranslateAccelerator(&mouse), S_FALSE);
    // Destroying the tree inside the loop lets the probe counts be checked for each case
    // separately.
    DestroyTree();
    EXPECT_EQ(state().liveObjects, 0);
    EXPECT_EQ(state().references, 0);
  }
}

TEST_F(BrowserHost, FlashIsAbsentHereAndItsHostReportsThat) {
  Build(Layout(L"<Flash name=\"flash\"/>"));
  auto* flash = static_cast<CFlashUI*>(manager().FindControl(L"flash"));
  ASSERT_NE(flash, nullptr);
  EXPECT_EQ(flash->GetClass(), L"Flash");
  EXPECT_EQ(flash->GetInterface(L"Flash"), flash);
  LayOut();
  EXPECT_TRUE(flash->IsCreated());
  // IsCreated only shows that creation ran. DoCreateControl returns false because no player object
  // can be made.
  EXPECT_FALSE(flash->DoCreateControl()) << "a missing player was reported as created";
  EXPECT_EQ(flash->GetShockwaveFlash(), nullptr);
  EXPECT_FALSE(flash->IsEventSinkConnected());
}

TEST_F(BrowserHost, FlashSinkIsConnectedAcceptsEveryEventAndIsReleased) {
  Build(Layout(L"<Flash name=\"flash\" " + ProbeClass() + L"/>"));
  auto* flash = static_cast<CFlashUI*>(manager().FindControl(L"flash"));
  ASSERT_NE(flash, nullptr);
  LayOut();
  ASSERT_TRUE(flash->IsCreated());
  ASSERT_TRUE(flash->IsEventSinkConnected());
  EXPECT_EQ(state().sinkIid, kFlashEvents);
  {
    CSafeRelease<IDispatch> sink;
    ASSERT_EQ(state().sink->QueryInterface(IID_IDispatch, sink.PutVoid()), S_OK);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // A dispid with no arguments is answered S_OK.
    EXPECT_EQ(Fire(sink.Get(), 0x7A6, &none), S_OK);
    // Name lookup is not offered.
    EXPECT_EQ(sink->GetIDsOfNames(IID_NULL, nullptr, 0, 0, nullptr), E_NOTIMPL);
    CSafeRelease<IUnknown> events;
    EXPECT_EQ(sink->QueryInterface(kFlashEvents, events.PutVoid()), S_OK);
    // The sink answers the Flash events interface with the control's own IDispatch face.
    EXPECT_EQ(events.Get(), static_cast<IDispatch*>(flash));
  }

  // Creating again lets the previous player go first.
  EXPECT_TRUE(flash->DoCreateControl());
  // Two probes were created and one is still alive: the first was unadvised before the second took
  // its place.
  EXPECT_EQ(state().created, 2);
  EXPECT_EQ(state().liveObjects, 1);
  EXPECT_EQ(state().unadvises, 1);
  DestroyTree();
  // Destroying the tree unadvises the second sink, clears the recorded sink and frees the last
  // probe.
  EXPECT_EQ(state().unadvises, 2);
  EXPECT_EQ(state().sink, nullptr);
  EXPECT_EQ(state().liveObjects, 0);
  EXPECT_EQ(state().references, 0);
}

}  // namespace
