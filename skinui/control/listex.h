// The extended list: a list whose cells can be edited in place and whose rows and columns carry
// check boxes. CListContainerHeaderItemUI is a column header that says whether its column is
// editable, comboable or checkable and can show a check box; CListTextExtElementUI is a text row
// with one text per column and a check box. A release on a cell of an editable column opens one
// in-place rich edit ("ListEx_Edit") over the cell, a comboable column one in-place combo box
// ("ListEx_Combo"); what the user typed or chose is written back into the row when the edit loses
// the focus or the combo reports a choice. Checking a header box checks every row; checking rows
// updates the header box.
//
// The list does not register itself for its window's notifications: the window's code registers
// it (CPaintManagerUI::AddNotifier) where it wants cell edits committed and the check boxes of
// header and rows kept in step; without that, Notify never runs. A list that leaves its manager
// (removed, moved to another window, destroyed) leaves that manager's receivers. The editors
// live as children of the list: the rich edit made directly, the combo box through the control
// factory. The combo filler is borrowed. UI thread only.
#pragma once

#include "horizontallayout.h"
#include "list.h"
#include "listelements.h"
#include "listheader.h"

namespace SkinUI {

class CRichEditUI;

// Fills the in-place combo's items before it shows over a cell.
class IListComboFiller {
 public:
  virtual void FillCombo(CControlUI* combo, int row, int column) = 0;

 protected:
  ~IListComboFiller() = default;
};

// Check-box state bits shared by the header items and rows of the extended list.
enum : UINT {
  kCheckFocused = 0x01,
  kCheckChecked = 0x02,
  kCheckDisabled = 0x04,
  kCheckHot = 0x08,
  kCheckPushed = 0x10,
  kCheckPressedInside = 0x40,
};

// A small check box painted inside a header item or row: its images, size and mouse state.
struct InlineCheckBox {
  UINT state = 0;
  bool checked = false;
  CUIString normalImage, hotImage, pushedImage, focusedImage, disabledImage, selectedImage,
      foreImage;
  int width = 0;
  int height = 0;

  // The nine "checkbox..." attributes; false for any other name.
  bool SetAttribute(std::wstring_view name, std::wstring_view value);
  // {left + 6, vertically centred, width x height} inside `owner`.
  RECT Box(const RECT& owner) const;
  // The mouse rules; true when a press and release inside the box completed (a toggle).
  bool HandleMouse(const UiEvent& event, const RECT& box, bool& invalidate);
  void Paint(HDC dc, CControlUI* control, const RECT& box);
};

class CListExUI : public CListUI, public INotifyUI {
 public:
  CListExUI() = default;
  ~CListExUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  void HandleEvent(UiEvent& event) override;

  bool IsColumnEditable(int column) override;
  CControlUI* GetInPlaceEdit() override;
  bool IsColumnComboable(int column) override;
  CControlUI* GetInPlaceCombo() override;
  virtual bool IsColumnCheckable(int column);
  IListComboFiller* GetComboFiller() const { return comboFiller_; }
  void SetComboFiller(IListComboFiller* filler) { comboFiller_ = filler; }

  void Notify(NotifyMsg& msg) override;

  // Opens the editor of the cell (row, column); `cell` is relative to the list's top-left.
  void ShowCellEditor(int row, int column, RECT cell, std::wstring_view text);
  int GetEditRow() const { return editRow_; }
  int GetEditColumn() const { return editColumn_; }

 private:
  void CollapseEdit(bool hide);
  void CollapseCombo();
  // The row at `index` when it is an extended text row.
  class CListTextExtElementUI* ExtRowAt(int index) const;

  CRichEditUI* inPlaceEdit_ = nullptr;  // owned as a child, made on first use
  CControlUI* inPlaceCombo_ = nullptr;  // owned as a child, made on first use
  int editRow_ = -1;
  int editColumn_ = -1;
  IListComboFiller* comboFiller_ = nullptr;  // not owned
};

class CListContainerHeaderItemUI : public CHorizontalLayoutUI {
 public:
  CListContainerHeaderItemUI();
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  UINT GetControlFlags() const override;
  void SetTextColor(DWORD colour) override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  SIZE EstimateSize(SIZE available) override;
  void PaintStatusImage(HDC dc) override;
  void PaintText(HDC dc) override;

  void SetChecked(bool checked);
  bool IsChecked() const { return check_.checked; }
  bool IsEditable() const { return editable_; }
  bool IsComboable() const { return comboable_; }
  bool IsCheckable() const { return checkable_; }
  UINT GetButtonState() const { return look_.buttonState; }
  const InlineCheckBox& GetCheckBox() const { return check_; }
  // The separator strip (not DPI-scaled) and the strip widened 4 pixels inwards for hits.
  RECT GetSeparatorZone() const;
  RECT GetSeparatorHitZone() const;

 private:
  HeaderItemLook look_;  // sepWidth in pixels, not DPI-scaled
  bool editable_ = false;
  bool comboable_ = false;
  bool checkable_ = false;
  InlineCheckBox check_;
};

class CListTextExtElementUI : public CListTextElementUI {
 public:
  struct CellColour {
    bool enabled = false;
    DWORD colour = 0;
  };

  CListTextExtElementUI() = default;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  bool PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) override;
  void PaintStatusImage(HDC dc) override;
  void SetOwner(CControlUI* owner) override;
  void PaintItemText(HDC dc, const RECT& item) override;

  // Stores a column text: only for a row of a list and a column the list counts.
  void SetText(int column, std::wstring_view text);
  using CListTextElementUI::GetText;
  using CListTextElementUI::SetText;
  void SetChecked(bool checked);
  bool IsChecked() const { return check_.checked; }
  const InlineCheckBox& GetCheckBox() const { return check_; }

 private:
  CListExUI* ListEx() const;
  // True when any column of the owner list carries check boxes (the row has one box).
  bool HasCheckableColumn() const;

  CListUI* ownerList_ = nullptr;  // not owned; the owner's "List" answer
  InlineCheckBox check_;
  CellColour cellColours_[kMaxListColumns];
};

}  // namespace SkinUI
