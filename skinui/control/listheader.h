// The column header of a list: CListHeaderUI lays its column items side by side, by their own
// widths or, in scale mode, by percentages of its width; CListHeaderItemUI is one column that
// paints a state image, its caption and a separator image, reports a press as "headerclick" and
// lets the user drag its separator to change the column width (the list copies the new rectangles
// into its column table, so the cells of every row follow). HeaderItemLook is the look this item
// shares with the extended list's column header: one owner for their attributes and painting.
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

// The look both kinds of header item share: the drag and separator settings, the button state,
// the caption's colour, font, style and padding, and the state and separator images. Each item
// holds one and forwards to it; what differs between them (whether the separator width is
// DPI-scaled, the separator image's destination key, room left for a check box) comes in as
// arguments.
struct HeaderItemLook {
  POINT dragStart{};
  bool dragable = true;
  UINT buttonState = 0;
  int sepWidth = 4;  // >= 0 at the right edge, < 0 at the left
  DWORD textColor = 0;
  int font = -1;
  UINT textStyle = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
  bool showHtml = false;
  RECT textPadding{2, 0, 2, 0};
  CUIString normalImage, hotImage, pushedImage, focusedImage, sepImage;
  CUIString sepImageModifier;  // the separator destination built at the last paint

  // Applies one of the look's attributes to `item`, invalidating where it shows; false for any
  // other name. "showhtml" invalidates only when it changes.
  bool SetAttribute(CControlUI& item, std::wstring_view name, std::wstring_view value);
  // The set-cursor flag while enabled with a separator, else 0.
  UINT ControlFlags(bool enabled) const;
  // A press at `point`: inside `hitZone` it starts a drag when dragable and returns false;
  // elsewhere it sets the pushed bit and returns true, the caller then reports the click.
  bool Press(POINT point, const RECT& hitZone);
  // The focused bit follows the item's focus; then the image of the first state that applies,
  // falling back to the normal image.
  void PaintStateImage(HDC dc, CControlUI& item);
  // The separator image drawn with the destination `modifier`, when a separator image is set.
  void PaintSeparator(HDC dc, CControlUI& item, CUIString modifier);
  // The caption inside the item inset by textPadding and `leftIndent` more on the left.
  void PaintText(HDC dc, CControlUI& item, int leftIndent);
};

// The strip `width` pixels wide at the item's right edge (width >= 0) or left edge (< 0), and
// that strip widened 4 pixels towards the item's inside for hit testing.
RECT HeaderSeparatorZone(const RECT& item, int width);
RECT HeaderSeparatorHitZone(const RECT& item, int width);

// A header item's estimate: the base control's with a fixed height, else its fixed width and the
// default font's height + 14.
SIZE EstimateHeaderItemSize(CControlUI& item, SIZE available);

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
  UINT GetButtonState() const { return look_.buttonState; }
  int GetSepWidth() const { return look_.sepWidth; }
  int GetScale() const { return scale_; }
  bool IsDragable() const { return look_.dragable; }
  DWORD GetTextColor() const { return look_.textColor; }
  UINT GetTextStyle() const { return look_.textStyle; }
  RECT GetTextPadding() const { return look_.textPadding; }

 private:
  HeaderItemLook look_;  // sepWidth in pixels before DPI scaling
  std::vector<CUIString> sepImageSwitchRes_, hotImageSwitchRes_;
  int scale_ = 0;
};

}  // namespace SkinUI
