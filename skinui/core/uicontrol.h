// CControlUI: the base of every element of a skinned window. It holds the element's geometry,
// layout limits, flags, texts, colours, image descriptions and event lists; answers its parent's
// layout questions; tells its paint manager what to redraw or lay out again; and turns the common
// events into named notifications. Sizes are stored as authored (96 DPI) and scaled when read
// through the manager's CDpiScaler; without a manager they read unscaled.
//
// Ownership: a control's paint manager and parent are not owned (the parent container owns its
// children). UI thread only.
#pragma once

#include <windows.h>

#include <map>
#include <string_view>
#include <vector>

#include "uidelegate.h"
#include "uievent.h"
#include "uirect.h"
#include "uistring.h"

namespace SkinUI {

class CPaintManagerUI;

class CControlUI {
 public:
  CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;
  virtual ~CControlUI();

  // The control factory's creator for "CControlUI".
  static CControlUI* FactoryCreate();

  virtual CUIString GetName() const { return name_; }
  virtual void SetName(std::wstring_view name) { name_ = name; }
  virtual std::wstring_view GetClass() const;
  // This control for "Control", else null; derived classes answer their own names first.
  virtual void* GetInterface(std::wstring_view name);
  virtual UINT GetControlFlags() const { return 0; }
  virtual bool Activate();

  virtual CPaintManagerUI* GetManager() const { return manager_; }
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);
  virtual CControlUI* GetParent() const { return parent_; }

  virtual CUIString GetText() const;
  virtual void SetText(std::wstring_view text);
  virtual void SetTextColor(DWORD) {}
  virtual bool IsResourceText() const { return resourceText_; }
  virtual void SetResourceText(bool value);

  virtual bool IsDragEnabled() const { return dragEnabled_; }
  virtual void SetDragEnabled(bool value) { dragEnabled_ = value; }
  virtual bool IsDropEnabled() const { return dropEnabled_; }
  virtual void SetDropEnabled(bool value) { dropEnabled_ = value; }
  virtual bool OnDragEnter(WPARAM a, LPARAM b);
  virtual bool OnDragOver(WPARAM a, LPARAM b);
  virtual void OnDragLeave(WPARAM a);
  virtual void OnDragEnd();
  virtual bool OnDrop(WPARAM a, LPARAM b);

  virtual CUIRect GetRelativePos() const;
  virtual CUIRect GetClientPos() const { return pos_; }
  virtual const CUIRect& GetPos() const { return pos_; }
  virtual CUIRect GetInnerPos() const { return pos_; }
  virtual void SetPos(RECT rc, bool needInvalidate = true);
  virtual void Move(SIZE offset, bool needInvalidate = true);

  virtual int GetWidth() const { return pos_.GetWidth(); }
  virtual int GetHeight() const { return pos_.GetHeight(); }
  virtual int GetX() const { return pos_.left; }
  virtual int GetY() const { return pos_.top; }

  virtual RECT GetPadding() const;
  virtual void SetPadding(RECT padding);
  virtual SIZE GetFixedXY() const;
  virtual void SetFixedXY(SIZE xy);
  virtual int GetFixedWidth() const;
  virtual void SetFixedWidth(int cx);
  virtual int GetFixedHeight() const;
  virtual void SetFixedHeight(int cy);
  virtual int GetMinWidth() const;
  virtual void SetMinWidth(int cx);
  virtual int GetMaxWidth() const;
  virtual void SetMaxWidth(int cx);
  virtual int GetMinHeight() const;
  virtual void SetMinHeight(int cy);
  virtual int GetMaxHeight() const;
  virtual void SetMaxHeight(int cy);

  struct FloatPercent {
    double left = 0, top = 0, right = 0, bottom = 0;
  };
  virtual FloatPercent GetFloatPercent() const { return floatPercent_; }
  virtual void SetFloatPercent(FloatPercent percent);
  virtual void SetFloatAlign(UINT align);
  virtual UINT GetFloatAlign() const { return floatAlign_; }

  virtual bool IsDpiPadding() const { return dpiPadding_; }
  virtual void SetDpiPadding(bool value);
  virtual void SetDpiTextPadding(bool value);
  virtual bool IsDpiTextPadding() const { return dpiTextPadding_; }
  virtual bool IsRespondMouseEnterLeave() const { return respondMouseEnterLeave_; }
  virtual void SetRespondMouseEnterLeave(bool value) { respondMouseEnterLeave_ = value; }

  virtual void ApplySwitchRes(int index);
  virtual void SetDragMove(bool value) { dragMove_ = value; }
  virtual bool IsDragMove() const { return dragMove_; }
  bool IsDragMoving() const { return dragMoving_; }

  virtual CUIString GetToolTip() const;
  virtual void SetToolTip(std::wstring_view text);
  virtual void SetToolTipWidth(int width) { tooltipWidth_ = width; }
  virtual int GetToolTipWidth() const;
  virtual WORD GetCursor() const { return cursor_; }
  virtual void SetCursor(WORD cursor);
  virtual wchar_t GetShortcut() const { return shortcut_; }
  virtual void SetShortcut(wchar_t ch) { shortcut_ = ch; }
  virtual bool IsContextMenuUsed() const { return contextMenuUsed_; }
  virtual void SetContextMenuUsed(bool value) { contextMenuUsed_ = value; }
  virtual const CUIString& GetUserData() const { return userData_; }
  virtual void SetUserData(std::wstring_view text) { userData_ = text; }
  virtual int GetTag() const { return tag_; }
  virtual void SetTag(int tag) { tag_ = tag; }

  // Own visibility and the parent's, combined.
  virtual bool IsVisible() const { return visible_ && parentVisible_; }
  virtual void SetVisible(bool value = true);
  virtual void SetParentVisible(bool value);
  virtual bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool value = true);
  virtual bool IsMouseEnabled() const { return mouseEnabled_; }
  virtual void SetMouseEnabled(bool value = true) { mouseEnabled_ = value; }
  virtual bool IsKeyboardEnabled() const { return keyboardEnabled_; }
  virtual void SetKeyboardEnabled(bool value = true) { keyboardEnabled_ = value; }
  virtual bool IsFocused() const { return focused_; }
  virtual void SetFocus();
  virtual bool IsFloat() const { return isFloat_; }
  virtual void SetFloat(bool value = true);
  // Whether the window's caption hit test must leave the mouse to the client here.
  virtual bool IsDynamic(POINT) const { return isDynamic_; }
  virtual void SetDynamic(bool value) { isDynamic_ = value; }
  virtual bool IsOwnVisible() const { return visible_; }

  // flags: kFind* bits.
  virtual CControlUI* FindControl(FindControlProc proc, void* data, UINT flags);

  virtual void Initialize();
  virtual void OnInitialize();

  // The only entry point for events: the event delegates, then HandleEvent when all agree.
  virtual void DispatchEvent(UiEvent& event);
  virtual void HandleEvent(UiEvent& event);

  virtual void SetAttribute(std::wstring_view name, std::wstring_view value);

  virtual SIZE EstimateSize(SIZE available);
  virtual SIZE GetFixedSize() const;

  // False stops the painting (stopControl reached or content painting said so).
  virtual bool Paint(HDC dc, const RECT& invalid, CControlUI* stopControl);
  virtual bool PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl);
  virtual void PaintBkColor(HDC dc);
  virtual void PaintBkImage(HDC dc);
  virtual void PaintStatusImage(HDC) {}
  virtual void PaintForeColor(HDC dc);
  virtual void PaintForeImage(HDC dc);
  virtual void PaintText(HDC) {}
  virtual void PaintBorder(HDC dc);
  virtual void PostPaint(HDC, const RECT&) {}

  // Repaints the part of the control its ancestors show; rows narrow it to their list's view.
  virtual void Invalidate();

  // Non-virtual services.
  void NeedUpdate();
  void NeedParentUpdate();
  bool NeedsLayout() const { return needUpdate_; }
  bool SetTimer(UINT id, UINT elapse);
  void KillTimer(UINT id);
  void SetVirtualWnd(std::wstring_view name);
  CUIString GetVirtualWnd() const;
  void SetCustomAttribute(std::wstring_view name, std::wstring_view value);
  // Empty when the name was never set.
  CUIString GetCustomAttribute(std::wstring_view name) const;
  void ApplyAttributeList(std::wstring_view list);
  static void ParseSwitchResList(std::wstring_view text, std::vector<CUIString>& list);
  bool DrawImage(HDC dc, std::wstring_view image, std::wstring_view modify = {});
  CControlUI* FindSubControl(std::wstring_view name);
  DWORD AdjustColorByHsl(DWORD colour) const;

  DWORD GetBkColor() const { return bkColor_; }
  void SetBkColor(DWORD colour);
  DWORD GetBkColor2() const { return bkColor2_; }
  DWORD GetBkColor3() const { return bkColor3_; }
  DWORD GetForeColor() const { return foreColor_; }
  SIZE GetBkColorRound() const;
  const CUIString& GetBkImage() const { return bkImage_; }
  void SetBkImage(std::wstring_view image);
  const CUIString& GetForeImage() const { return foreImage_; }
  DWORD GetBorderColor() const { return borderColor_; }
  void SetBorderColor(DWORD colour);
  DWORD GetFocusBorderColor() const { return focusBorderColor_; }
  int GetBorderSize() const;
  void SetBorderSize(int size);
  SIZE GetBorderRound() const;
  void SetBorderRound(SIZE round);
  RECT GetSideBorderSizes() const;
  void SetSideBorderSizes(RECT sides);
  int GetBorderStyle() const { return borderStyle_; }
  const CUIString& GetGradient() const { return gradient_; }
  bool IsHorzPaddingCenter() const { return horzPaddingCenter_; }
  bool IsVertPaddingCenter() const { return vertPaddingCenter_; }
  bool IsTabSupport() const { return tabSupport_; }
  bool IsColorHsl() const { return colorHsl_; }
  const RECT& GetPaintRect() const { return paintRect_; }
  const std::map<CUIString, CUIString>& GetCustomAttributes() const { return customAttributes_; }

  CDelegateList OnInit;
  CDelegateList OnDestroy;
  CDelegateList OnSize;
  CDelegateList OnEvent;
  CDelegateList OnNotify;

 protected:
  // Scales through the manager's DPI scaler; unchanged without a manager.
  int ScaleValue(int n) const;
  // Sends a notification with this control as sender; nothing without a manager.
  void Notify(std::wstring_view type, WPARAM wParam = 0, LPARAM lParam = 0);
  // Passes an event the control does not take to its parent's HandleEvent.
  void PassToParent(UiEvent& event);
  // HandleEvent's own part, without the pass to the parent: the event's notification, the focus
  // and drag-move flags, the cursor. True when the event ends here; false when HandleEvent would
  // pass it on. For a control that hands its unused events to someone other than its parent.
  bool HandleOwnEvent(UiEvent& event);
  // pos clipped by every ancestor; false when an ancestor hides it or does not overlap.
  bool ClipByAncestors(RECT& rc) const;
  // Invalidates `rc` clipped by every ancestor; nothing when this control or an ancestor is
  // hidden or nothing of `rc` is left.
  void InvalidatePart(RECT rc);

  CPaintManagerUI* manager_ = nullptr;  // not owned
  CControlUI* parent_ = nullptr;        // not owned
  CUIString virtualWnd_;
  CUIString name_;
  bool needUpdate_ = true;
  bool contextMenuUsed_ = false;
  CUIRect pos_;
  RECT padding_{};
  SIZE fixedXY_{};
  int fixedWidth_ = 0;
  int fixedHeight_ = 0;
  int minWidth_ = 0;
  int minHeight_ = 0;
  int maxWidth_ = 9999;
  int maxHeight_ = 9999;
  bool visible_ = true;
  bool parentVisible_ = true;
  bool enabled_ = true;
  bool mouseEnabled_ = true;
  bool keyboardEnabled_ = true;
  bool focused_ = false;
  bool isFloat_ = false;
  FloatPercent floatPercent_;
  UINT floatAlign_ = 0;
  bool inSizeEvent_ = false;
  bool horzPaddingCenter_ = false;
  bool vertPaddingCenter_ = false;
  bool dpiPadding_ = true;
  bool dpiTextPadding_ = true;
  SIZE bkColorRound_{};
  bool dragEnabled_ = false;
  bool dropEnabled_ = false;
  bool tabSupport_ = false;
  bool respondMouseEnterLeave_ = false;
  bool dragMove_ = false;
  bool dragMoving_ = false;
  bool resourceText_ = false;
  CUIString text_;
  CUIString tooltip_;
  wchar_t shortcut_ = 0;
  CUIString userData_;
  int tag_ = 0;
  CUIString gradient_;
  DWORD bkColor_ = 0;
  DWORD bkColor2_ = 0;
  DWORD bkColor3_ = 0;
  DWORD foreColor_ = 0;
  CUIString bkImage_;
  CUIString foreImage_;
  std::vector<CUIString> bkImageSwitchRes_;
  std::vector<CUIString> foreImageSwitchRes_;
  std::vector<CUIString> textColorSwitchRes_;
  std::vector<CUIString> bkColorSwitchRes_;
  DWORD borderColor_ = 0;
  DWORD focusBorderColor_ = 0;
  bool colorHsl_ = false;
  int borderSize_ = 0;
  int borderStyle_ = 0;
  int tooltipWidth_ = 300;
  WORD cursor_ = 0;
  SIZE borderRound_{};
  RECT paintRect_{};
  RECT sideBorderSizes_{};
  bool isDynamic_ = false;
  std::map<CUIString, CUIString> customAttributes_;
};

}  // namespace SkinUI
