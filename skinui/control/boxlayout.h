// CBoxLayoutUI: what the horizontal and vertical layouts share, written once along a main axis
// (x for the horizontal layout, y for the vertical one): the position pass that gives children
// with a known size that size and shares the rest among the "stretch" children, the separator
// grip on one edge with its drag, the auto-calculated estimate and the drag feedback. Each
// layout keeps its own class name, attribute names and the rules in which the two differ; the
// core asks for those through the axis and a few flags:
// - the horizontal layout always leaves room for visible scroll bars, the vertical one not with
//   "scrollbardynamicshow" (the bars then overlay the content);
// - the horizontal layout counts only the cross axis's scroll range as room, the vertical one
//   both ranges;
// - the horizontal child padding is read once through the virtual getter, the vertical one from
//   the container's own field at each use (a list answers the virtual getter for its body);
// - only the horizontal layout may spread the division remainder ("ExpandBalance");
// - the horizontal layout aligns all children by its "childvalign", the vertical one each child
//   by its "floatalign" or else the container's "childalign";
// - the vertical grip is clamped to the layout, the horizontal one is not; the sizing cursors
//   differ.
//
// Ownership: children as CContainerUI. UI thread only.
#pragma once

#include "uicontainer.h"

namespace SkinUI {

class CBoxLayoutUI : public CContainerUI {
 public:
  UINT GetControlFlags() const override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  bool IsDynamic(POINT pt) const override;
  void HandleEvent(UiEvent& event) override;
  SIZE EstimateSize(SIZE available) override;
  void PostPaint(HDC dc, const RECT& paint) override;

  // The separator grip; with useNewPosition the rectangle of a running drag.
  RECT GetThumbRect(bool useNewPosition) const;
  bool IsSepImmMode() const { return immediate_; }

 protected:
  enum class Axis { Horizontal, Vertical };

  explicit CBoxLayoutUI(Axis axis) : axis_(axis) {}

  // The separator attributes both layouts read ("sepimm", and the grip size and auto-calc flag
  // under the names given); false for any other name.
  bool SetBoxAttribute(std::wstring_view name, std::wstring_view value, std::wstring_view sepName,
                       std::wstring_view autoCalcName);
  // The children's arrangement inside `rc` (the inner rectangle less the bars' room).
  void ArrangeChildren(CUIRect rc);
  // Takes the room of the visible scroll bars off the right and bottom of `rc`.
  void TakeScrollBarRoom(CUIRect& rc) const;

  int SeparatorSize() const { return separator_; }
  bool IsAutoCalcSize() const { return autoCalcSize_; }
  // The horizontal layout's "ExpandBalance": the first remainder-many stretch children get one
  // pixel more instead of the last getting the whole remainder.
  bool IsRemainderSpread() const { return expandBalance_; }
  void SetRemainderSpread(bool value) { expandBalance_ = value; }

 private:
  static constexpr UINT kDragging = 0x40;

  template <bool kVertical>
  void Arrange(CUIRect rc);
  // One separator drag step; false when the event is not the drag's.
  bool HandleSeparatorEvent(const UiEvent& event);
  void DragTo(POINT point);

  const Axis axis_;
  int separator_ = 0;  // >= 0 grip on the far edge, < 0 on the near one; pixels, not DPI-scaled
  UINT buttonState_ = 0;
  POINT lastMouse_{};
  RECT newPos_{};
  bool immediate_ = false;
  bool autoCalcSize_ = false;
  bool expandBalance_ = false;
};

}  // namespace SkinUI
