// Helpers shared by the control, paint manager and window tests: a receiver that records
// notifications, a plain host window whose messages go to a paint manager, a message pump that
// runs the framework's pre-translation, and pixel sampling.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "paintmanager.h"
#include "uicontrol.h"

namespace uitest {

struct Recorded {
  std::wstring type;
  SkinUI::CControlUI* sender;
  WPARAM wParam;
  LPARAM lParam;
};

class RecordingNotifier : public SkinUI::INotifyUI {
 public:
  virtual ~RecordingNotifier() = default;
  void Notify(SkinUI::NotifyMsg& msg) override {
    log.push_back({msg.type.Str(), msg.sender, msg.wParam, msg.lParam});
  }
  // The types in order, for the notifications whose type is not in `ignore`.
  std::vector<std::wstring> Types(const std::vector<std::wstring>& ignore = {}) const;
  int Count(const std::wstring& type) const;
  std::vector<Recorded> log;
};

// A control that records the events reaching its HandleEvent.
class EventProbe : public SkinUI::CControlUI {
 public:
  void HandleEvent(SkinUI::UiEvent& event) override {
    events.push_back(event);
    SkinUI::CControlUI::HandleEvent(event);
  }
  int Count(SkinUI::UiEventType type) const;
  std::vector<SkinUI::UiEvent> events;
};

// A top-level popup window (no frame) whose messages go to `manager` first.
class HostWindow {
 public:
  HostWindow(SkinUI::CPaintManagerUI& manager, int width, int height, bool show = true);
  ~HostWindow();
  HWND hwnd() const { return hwnd_; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  HWND hwnd_ = nullptr;
};

// Runs the messages of this thread (through the framework's pre-translation) for about `ms`.
void PumpMessages(int ms = 50);
// The colour at a client point of the window as it shows on the screen.
COLORREF ReadPixel(HWND hwnd, int x, int y);
bool ColourNear(COLORREF a, COLORREF b, int tolerance = 8);

}  // namespace uitest
