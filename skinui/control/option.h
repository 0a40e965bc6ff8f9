// The option and the check box: buttons with a selected state. Clicking an option selects it;
// options that share a group name are mutually exclusive through the paint manager's option
// groups, and an ungrouped option toggles. While selected the control paints with its own
// images, colours, font and tooltip. The check box reports its new state in "selectchanged" and
// can toggle on button-down ("EnableAutoCheck").
//
// Group membership lives in the paint manager (not owned); the option joins when it gets a
// manager with init, or when its group changes while it has one, and leaves in its destructor.
// UI thread only.
#pragma once

#include <vector>

#include "button.h"

namespace SkinUI {

class COptionUI : public CButtonUI {
 public:
  // Bit of the button state word mirroring the selected flag.
  static constexpr UINT kSelected = 2;

  COptionUI();
  ~COptionUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  bool ActivateButton(bool right) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  void SetEnabled(bool value = true) override;
  CUIString GetToolTip() const override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  SIZE EstimateSize(SIZE available) override;
  void PaintBkColor(HDC dc) override;
  void PaintStatusImage(HDC dc) override;
  void PaintForeImage(HDC dc) override;
  void PaintText(HDC dc) override;
  void ApplySwitchRes(int index) override;

  virtual CUIString GetSelectedToolTip() const;
  // Every "<n>" becomes a line break.
  virtual void SetSelectedToolTip(std::wstring_view text);
  virtual std::wstring_view GetSelectedStateImage() const { return selectedStateImage_.View(); }
  virtual void SetSelectedStateImage(std::wstring_view image);
  // Sets the state; with `triggerEvent` sends "selectchanged". Selecting a grouped option
  // deselects the other members of its group.
  virtual void Selected(bool selected, bool triggerEvent = true);

  bool IsSelected() const { return selected_; }
  std::wstring_view GetGroup() const { return group_.View(); }
  void SetGroup(std::wstring_view name);
  std::wstring_view GetSelectedImage() const { return selectedImage_.View(); }
  std::wstring_view GetSelectedHotImage() const { return selectedHotImage_.View(); }
  std::wstring_view GetSelectedPushedImage() const { return selectedPushedImage_.View(); }
  std::wstring_view GetSelectedDisabledImage() const { return selectedDisabledImage_.View(); }
  std::wstring_view GetSelectedForeImage() const { return selectedForeImage_.View(); }
  DWORD GetSelectedBkColor() const { return selectedBkColor_; }
  DWORD GetSelectedTextColor() const { return selectedTextColor_; }
  int GetSelectedFont() const { return selectedFont_; }

 protected:
  // Stores the state and its bit; true when it changed.
  bool StoreSelected(bool selected);
  // Deselects the other members of the group (a copy of the list: receivers may change it).
  void DeselectOthers(bool triggerEvent);

  bool selected_ = false;
  CUIString group_;
  int selectedFont_ = -1;
  DWORD selectedBkColor_ = 0;
  DWORD selectedTextColor_ = 0;
  CUIString selectedImage_;
  CUIString selectedHotImage_;
  CUIString selectedPushedImage_;
  CUIString selectedDisabledImage_;
  CUIString selectedForeImage_;
  std::vector<CUIString> selectedSwitchLists_[6];
  int selectedStateCount_ = 0;
  CUIString selectedStateImage_;
  CUIString selectedToolTip_;

 private:
  // Cuts the selected state strip into the selected images while the selected image is empty.
  void CutSelectedStateStrip();
};

class CCheckBoxUI : public COptionUI {
 public:
  CCheckBoxUI();
  ~CCheckBoxUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void Selected(bool selected, bool triggerEvent = true) override;

  bool IsAutoCheck() const { return autoCheck_; }

 private:
  bool autoCheck_ = false;
};

}  // namespace SkinUI
