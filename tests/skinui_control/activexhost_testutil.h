// The fixture of the COM hosting tests: OLE on the test thread, the probe control's DLL loaded
// from beside the test program and registered, and a shown host window with a paint manager
// whose tree is built from layout XML.
//
// Registration is written the way a per-user install does it (HKCU\Software\Classes) and, since
// Wine 8 builds HKEY_CLASSES_ROOT from the machine's classes only, also under
// HKLM\Software\Classes of the throwaway test prefix. Every test writes the same values and none
// removes them, so test programs running side by side never see the class vanish; tests of an
// unregistered class use the probe's second, never registered class id.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "paintmanager.h"
#include "probecontrol.h"
#include "uitesthelpers.h"

namespace activextest {

// The folder of the test program, with a trailing backslash.
std::wstring ProgramFolder();

class HostFixture : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds `xml` into a fresh manager and host window (300 x 200, shown); the previous tree,
  // if any, is destroyed first. Notifications are recorded from before the first layout.
  SkinUI::CControlUI* Build(const std::wstring& xml);
  // Lays the tree out and paints it through the real window messages.
  void LayOut();
  // Destroys the tree and its window; every object must be released then.
  void DestroyTree();
  void RegisterProbe();

  probe::State& state() { return *state_; }
  SkinUI::CPaintManagerUI& manager() { return *manager_; }
  HWND hwnd() const { return host_ ? host_->hwnd() : nullptr; }

  uitest::RecordingNotifier notifier_;
  std::unique_ptr<SkinUI::CPaintManagerUI> manager_;
  std::unique_ptr<uitest::HostWindow> host_;
  SkinUI::CControlUI* root_ = nullptr;

 private:
  probe::State* state_ = nullptr;
  HRESULT oleInit_ = E_FAIL;
};

}  // namespace activextest
