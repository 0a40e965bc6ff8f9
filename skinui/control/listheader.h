// The column header of a list: CListHeaderUI lays its column items side by side, by their own
// widths or, in scale mode, by percentages of its width; CListHeaderItemUI is one column that
// paints a state image, its caption and a separator image, reports a press as "headerclick" and
// lets the user drag its separator to change the column width (the list copies the new rectangles
// into its column table, so the cells of every row follow).
//
// Ownership: items are the header's children; the header is a child of its list. UI thread only.
#pragma once

#include <vector>

#include "horizontallayout.h"

namespace SkinUI {

class CListHeaderUI : public CHorizontalLayoutUI {
 public:
  CListHeaderUI() = default;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  SIZE EstimateSize(SIZE available) override;

  bool IsScaleHeader() const { return scaleHeader_; }
  void SetScaleHeader(bool value) { scaleHeader_ = value; }

 private:
  bool scaleHeader_ = false;
};

// Button-state bits of the header items.
enum : UINT {
  kHeaderFocused = 0x01,
  kHeaderHot = 0x08,
  kHeaderPushed = 0x10,
  kHeaderDragging = 0x40,
};

// The text-style words shared by the header items ("align", "endellipsis").
void ApplyAlignWords(UINT& style, std::wstring_view value);

// What both kinds of header item do alike once their own click and drag handling is done: a
// release ends the drag (the parent lays the columns out again) or the press, the resize cursor
// shows over the separator's hit zone when the item is dragable, and entering or leaving tracks
// the hot state. True when the event was consumed.
bool HandleHeaderItemCommonEvent(CControlUI& item, UINT& buttonState, bool dragable,
                                 const RECT& separatorHitZone, const UiEvent& event);

class CListHeaderItemUI : public CContainerUI {
 public:
  CListHeaderItemUI();
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  UINT GetControlFlags() const override;
  void SetTextColor(DWORD colour) override;
  void ApplySwitchRes(int index) override;
  void SetEnabled(bool value = true) override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  SIZE EstimateSize(SIZE available) override;
  void PaintStatusImage(HDC dc) override;
  void PaintText(HDC dc) override;

  // The separator strip (DPI-scaled width) and the strip widened 4 pixels inwards for hits.
  RECT GetSeparatorZone() const;
  RECT GetSeparatorHitZone() const;
  UINT GetButtonState() const { return buttonState_; }
  int GetSepWidth() const { return sepWidth_; }
  int GetScale() const { return scale_; }
  bool IsDragable() const { return dragable_; }
  DWORD GetTextColor() const { return textColor_; }
  UINT GetTextStyle() const { return textStyle_; }
  RECT GetTextPadding() const { return textPadding_; }

 private:
  POINT dragStart_{};
  bool dragable_ = true;
  UINT buttonState_ = 0;
  int sepWidth_ = 4;  // >= 0 at the right edge, < 0 at the left; pixels before DPI scaling
  DWORD textColor_ = 0;
  int font_ = -1;
  UINT textStyle_ = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
  bool showHtml_ = false;
  RECT textPadding_{2, 0, 2, 0};
  CUIString normalImage_, hotImage_, pushedImage_, focusedImage_;
  CUIString sepImage_;
  CUIString sepImageModifier_;
  std::vector<CUIString> sepImageSwitchRes_, hotImageSwitchRes_;
  int scale_ = 0;
};

}  // namespace SkinUI
