/*
 * Gives each COM hosting test a fresh setup. SetUp registers the render engine and control sets
 * once per process, starts OLE, loads the probe DLL from the program's folder, resets the probe's
 * state and writes its class registration. Build then makes a new paint manager, host window and
 * tree from XML, and LayOut paints it through real window messages. DestroyTree and TearDown
 * release these in order before OLE is uninitialised. The probe::State reached through the DLL's
 * exported ProbeState function is shared by the test and the control, which is why SetUp resets
 * it.
 */
#include "activexhost_testutil.h"

#include "activexcontrols.h"
#include "layouttestutil.h"
#include "renderkit.h"

namespace activextest {

namespace {

// RegisterProbe writes these keys under both HKCU and HKLM. The CLSID key holds the in-process
// server path, and the ProgId key maps the prog id back to the class id text.
const std::wstring kClassKey = std::wstring(L"Software\\Classes\\CLSID\\") + probe::kClsidText;
const std::wstring kProgIdKey = std::wstring(L"Software\\Classes\\") + probe::kProgId;

// Creates or opens the key and writes one REG_SZ value; an empty name writes the key's default
// value. The size includes the terminating null, so "Apartment" (9 characters) is written as 10
// wide characters, 20 bytes. A failed ASSERT returns only from this helper, not from the calling
// test.
void SetValue(HKEY root, const std::wstring& key, const std::wstring& name,
              const std::wstring& value) {
  HKEY raw = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &raw, nullptr),
            ERROR_SUCCESS)
      << "cannot create " << std::string(key.begin(), key.end());
  ::RegSetValueExW(raw, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(raw);
}

}  // namespace

// Keeps the executable's path up to and including its last backslash. With no backslash,
// find_last_of gives npos, npos + 1 wraps to 0, and the result is empty.
std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path, n);
  return text.substr(0, text.find_last_of(L'\\') + 1);
}

void HostFixture::SetUp() {
  // The static local runs this lambda once per process, however many tests call SetUp.
  static const bool registered = [] {
    SkinUI::RegisterRenderEngine();
    SkinUI::RegisterActiveXControls();
    layouttest::EnsureRegistered();
    return true;
  }();
  (void)registered;
  // The result is kept so that TearDown calls OleUninitialize only when this call succeeded.
  oleInit_ = ::OleInitialize(nullptr);
  ASSERT_TRUE(SUCCEEDED(oleInit_));
  HMODULE module = ::LoadLibraryW((ProgramFolder() + probe::kDllName).c_str());
  ASSERT_NE(module, nullptr) << "probecontrol.dll is missing beside the test program";
  auto stateFn = reinterpret_cast<ProbeStateFn>(::GetProcAddress(module, "ProbeState"));
  ASSERT_NE(stateFn, nullptr);
  // ProbeState returns a pointer into the DLL's memory. Resetting it keeps counts left by an
  // earlier test out of this one.
  state_ = stateFn();
  *state_ = probe::State{};
  RegisterProbe();
}

void HostFixture::TearDown() {
  // The tree and its hosted objects are released while OLE is still initialised.
  DestroyTree();
  if (SUCCEEDED(oleInit_)) ::OleUninitialize();
}

void HostFixture::RegisterProbe() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    SetValue(root, kClassKey + L"\\InprocServer32", L"", ProgramFolder() + probe::kDllName);
    SetValue(root, kClassKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    SetValue(root, kProgIdKey + L"\\CLSID", L"", probe::kClsidText);
  }
}

SkinUI::CControlUI* HostFixture::Build(const std::wstring& xml) {
  // Any previous tree goes first, so its window and manager never outlive the replacements.
  DestroyTree();
  manager_ = std::make_unique<SkinUI::CPaintManagerUI>();
  host_ = std::make_unique<uitest::HostWindow>(*manager_, 300, 200, true);
  manager_->AddNotifier(&notifier_);
  root_ = layouttest::BuildAndAttach(*manager_, xml);
  return root_;
}

void HostFixture::LayOut() {
  ::InvalidateRect(hwnd(), nullptr, TRUE);
  ::UpdateWindow(hwnd());
  uitest::PumpMessages(60);
}

void HostFixture::DestroyTree() {
  // As in the other window tests: the window goes first, then the manager and its tree (and
  // with it every hosted object).
  host_.reset();
  manager_.reset();
  root_ = nullptr;
  // Lets messages posted during destruction run before the next Build or OleUninitialize.
  uitest::PumpMessages(10);
}

}  // namespace activextest
