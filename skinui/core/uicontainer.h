// CContainerUI: a control that owns an ordered list of children (IContainerUI). It hands its
// manager, visibility, enabled state and moves down to the children, searches and paints them
// clipped to its client area, lays them out in the simplest way (each child fills the client area,
// within its size limits; the layouts of the controls library replace this) and places floating
// children by their alignment or percentages.
//
// Scroll bars come from the controls library through the creator of uiscrollbar.h; without one
// the bars stay null and scrolling moves nothing. Range selection selects list items through the
// list-item hooks of controlhooks.h; its rectangle image needs the render engine to show.
//
// Ownership: children are owned while autoDestroy is set (the default); removal destroys them at
// once or, with delayedDestroy (the default) and a manager, on the manager's deferred-work
// message. The container's own destruction deletes them at once. UI thread only.
#pragma once

#include <vector>

#include "stdptrarray.h"
#include "uicontrol.h"
#include "uiscrollbar.h"

namespace SkinUI {

class IContainerUI {
 public:
  virtual CControlUI* GetChildAt(int index) const = 0;
  virtual int GetChildIndex(CControlUI* control) const = 0;
  virtual bool SetChildIndex(CControlUI* control, int index) = 0;
  virtual int GetChildCount() const = 0;
  virtual bool AddChild(CControlUI* control) = 0;
  virtual bool AddChildAt(CControlUI* control, int index) = 0;
  virtual bool RemoveChild(CControlUI* control) = 0;
  virtual bool RemoveChildAt(int index) = 0;
  virtual void RemoveAllChildren() = 0;

 protected:
  ~IContainerUI() = default;
};

class CContainerUI : public CControlUI, public IContainerUI {
 public:
  CContainerUI();
  ~CContainerUI() override;

  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;

  // IContainerUI
  CControlUI* GetChildAt(int index) const override;
  int GetChildIndex(CControlUI* control) const override;
  bool SetChildIndex(CControlUI* control, int index) override;
  int GetChildCount() const override;
  bool AddChild(CControlUI* control) override;
  bool AddChildAt(CControlUI* control, int index) override;
  bool RemoveChild(CControlUI* control) override;
  bool RemoveChildAt(int index) override;
  void RemoveAllChildren() override;

  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  CUIRect GetClientPos() const override;
  CUIRect GetInnerPos() const override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void Move(SIZE offset, bool needInvalidate = true) override;
  void ApplySwitchRes(int index) override;
  void SetVisible(bool value = true) override;
  void SetParentVisible(bool value) override;
  void SetEnabled(bool value = true) override;
  void SetMouseEnabled(bool value = true) override;
  CControlUI* FindControl(FindControlProc proc, void* data, UINT flags) override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  bool PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) override;

  virtual void SwapChildren(int indexA, int indexB, bool needUpdate);
  virtual RECT GetInset() const;
  virtual void SetInset(RECT inset);
  virtual bool IsDpiInset() const { return dpiInset_; }
  virtual void SetDpiInset(bool value);
  virtual bool IsDpiChildPadding() const { return dpiChildPadding_; }
  virtual void SetDpiChildPadding(bool value);
  virtual int GetChildPadding() const;
  virtual int GetChildVPadding() const;
  // v = -1 means v = h.
  virtual void SetChildPadding(int h, int v = -1);
  virtual UINT GetChildAlign(CControlUI* control = nullptr) const;
  virtual void SetChildAlign(UINT align);
  virtual UINT GetChildVAlign() const { return childVAlign_; }
  virtual void SetChildVAlign(UINT align);
  virtual bool IsAutoDestroy() const { return autoDestroy_; }
  virtual void SetAutoDestroy(bool value) { autoDestroy_ = value; }
  virtual bool IsDelayedDestroy() const { return delayedDestroy_; }
  virtual void SetDelayedDestroy(bool value) { delayedDestroy_ = value; }
  virtual bool IsMouseChildEnabled() const { return mouseChildEnabled_; }
  virtual void SetMouseChildEnabled(bool value = true) { mouseChildEnabled_ = value; }
  // The index of a visible, enabled list item near `index`; -1 when none.
  virtual int FindSelectableItem(int index, bool forward = true) const;
  // (-1, -1) selects every list item; others are selected inside from..to and unselected outside.
  virtual void SelectItemRange(int from, int to);
  virtual int GetSelectedItemCount() const;
  virtual void UpdateRangeSelection();
  virtual void PaintSelRangeImage(HDC dc);
  bool IsRangeSelecting() const { return (state_ & kRangeSelecting) != 0; }
  const RECT& GetSelectionRect() const { return selectionRect_; }

  // Scrolling (see the header comment: without scroll bars nothing moves).
  virtual SIZE GetScrollPos() const;
  virtual SIZE GetScrollRange() const;
  virtual void SetScrollPos(SIZE pos, bool notify = true);
  virtual void SetScrollStepSize(int size);
  virtual int GetScrollStepSize() const;
  virtual void SetScrollBarDynamicShow(bool value);
  virtual bool IsScrollBarDynamicShow() const { return scrollBarDynamicShow_; }
  virtual bool IsCtrlWheelScroll() const { return ctrlWheelScroll_; }
  virtual void SetCtrlWheelScroll(bool value) { ctrlWheelScroll_ = value; }
  virtual void LineUp();
  virtual void LineDown();
  virtual void PageUp();
  virtual void PageDown();
  virtual void ScrollToTop();
  virtual void ScrollToBottom();
  virtual void LineLeft();
  virtual void LineRight();
  virtual void PageLeft();
  virtual void PageRight();
  virtual void ScrollToLeftEnd();
  virtual void ScrollToRightEnd();
  virtual void EnableScrollBars(bool vertical, bool horizontal);
  virtual void CreateVerticalScrollBar(std::wstring_view style);
  virtual IScrollBarUI* GetVerticalScrollBar() const { return verticalScrollBar_; }
  virtual IScrollBarUI* GetHorizontalScrollBar() const { return horizontalScrollBar_; }
  virtual void PlaceFloatChild(int index);
  virtual void UpdateScrollBars(RECT rc, int cxRequired, int cyRequired);

  bool HasDescendant(CControlUI* control) const;
  const std::wstring_view GetVScrollBarStyle() const { return vScrollBarStyle_; }
  const std::wstring_view GetHScrollBarStyle() const { return hScrollBarStyle_; }
  const CUIString& GetSelRangeImage() const { return selRangeImage_; }
  void SetSelRangeImage(std::wstring_view image);
  // pos minus the inset, minus the visible bars' widths (not shifted by the scroll positions).
  CUIRect ChildArea() const;

 protected:
  // PaintContent with the child at `lastIndex` painted after all the others, so that it lies on
  // top (-1: the list order).
  bool PaintContentWithLast(HDC dc, const RECT& paint, CControlUI* stopControl, int lastIndex);
  // The visible scroll bars over `paint`; false when the stop control was reached.
  bool PaintScrollBars(HDC dc, const RECT& paint, CControlUI* stopControl);
  // This container's own child at `index` (null when out of range). The container's own
  // walks use it rather than the virtual GetChildAt: a derived class may answer its IContainerUI
  // face with other children (the list answers with the rows of its body).
  CControlUI* ChildAt(int index) const { return static_cast<CControlUI*>(items_.GetAt(index)); }
  // The first step of every flow pass: a hidden child takes no room and a floating one is put
  // where its own position says. True when the child at `index` was one of those, so the pass
  // goes on to the next child without counting it.
  bool PlaceOutOfFlow(int index);
  static constexpr UINT kRangeSelecting = 0x40;
  static constexpr UINT kRangeTimer = 10;
  IScrollBarUI* CreateBar(bool horizontal);
  static bool BarVisible(IScrollBarUI* bar);
  // Keyboard and wheel scrolling; true when the event was taken.
  bool ScrollByInput(UiEvent& event);
  // Moves the visible bars to `pos` and returns how far they really moved (the bars clamp). When
  // they moved, an edit open inside this container is ended first: its native window would float
  // over content that scrolled away.
  SIZE MoveScrollBars(SIZE pos);
  // The value a "scroll" notification carries: the vertical position in lines, counted from one.
  int ScrollNotificationValue() const;
  // Step 3 and 4 of removal: unhook from the manager and destroy (now or later).
  void ReleaseChild(CControlUI* child);

  CStdPtrArray items_;  // CControlUI*, owned while autoDestroy_
  RECT inset_{};
  bool dpiInset_ = true;
  bool dpiChildPadding_ = false;
  RECT selectionRect_{};
  int childPadding_ = 0;
  int childVPadding_ = 0;
  UINT childAlign_ = 0;
  UINT childVAlign_ = 0;
  bool autoDestroy_ = true;
  bool delayedDestroy_ = true;
  bool mouseChildEnabled_ = true;
  bool scrollBarDynamicShow_ = false;
  bool ctrlWheelScroll_ = true;
  int scrollStepSize_ = 60;
  POINT rangeStart_{};
  UINT state_ = 0;
  IScrollBarUI* verticalScrollBar_ = nullptr;    // owned (deleted as its control)
  IScrollBarUI* horizontalScrollBar_ = nullptr;  // owned (deleted as its control)
  CUIString vScrollBarStyle_;
  CUIString hScrollBarStyle_;
  CUIString selRangeImage_;
  std::vector<CUIString> selRangeImageSwitchRes_;
  std::vector<int> pressSelection_;
};

}  // namespace SkinUI
