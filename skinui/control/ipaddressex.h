// The extended IP address edit: a windowless IPv4 entry drawn by the control itself. Four parts
// of 0 to 255 between three dots; a click picks the part under the mouse (by quarters of the
// width), digits type into it (moving on after three), the arrows, the period and the wheel move
// between parts or change them, Delete and Backspace clear one. The text is always the address
// as "%d.%d.%d.%d". It keeps the edit's fields and attributes but never opens the edit's native
// window. UI thread only.
#pragma once

#include <string>

#include "edit.h"

namespace SkinUI {

class CIPAddressExUI : public CEditUI {
 public:
  CIPAddressExUI();
  ~CIPAddressExUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  UINT GetControlFlags() const override;
  void HandleEvent(UiEvent& event) override;
  void PaintText(HDC dc) override;

  // The address's number at `index` 1 to 4 (left to right).
  int GetPart(int index) const { return index >= 1 && index <= 4 ? parts_[index - 1] : 0; }
  // 0: none, else 1 to 4.
  int GetCurrentPart() const { return currentPart_; }

 private:
  void RefreshText();
  // The digits typed so far become the current part's value (clamped to 0..255).
  void CommitBuffer();
  void TypeDigit(wchar_t digit);
  // Adds `delta` to the current part's value within 0..255.
  void StepCurrentPart(int delta);

  int parts_[4] = {0, 0, 0, 0};
  int currentPart_ = 0;
  wchar_t lastDigit_ = 0;
  std::wstring buffer_;
};

}  // namespace SkinUI
