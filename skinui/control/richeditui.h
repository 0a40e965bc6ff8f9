// CRichEditUI: the skin's text entry over the platform's windowless rich edit text services. It
// owns no native window: the text services draw into the window's device context and receive the
// window's messages through this control's message filter while it has focus (keys) or the mouse
// is over its text area. As a container it owns the framework's scroll bars, which the text
// services drive through the text host (txtwinhost.h). Sends "keydown", "return", "textchanged"
// and "timer".
//
// Ownership: the control holds one reference on its text host (created by OnInitialize, released
// by the destructor) and registers itself as a message filter with the manager it was initialised
// with (removed by the destructor or when it moves to another manager). UI thread only.
#pragma once

#include <windows.h>

#include <string_view>
#include <vector>

#include "uicontainer.h"
#include "uievent.h"

namespace SkinUI {

class CTxtWinHost;

class CRichEditUI : public CContainerUI, public IMessageFilterUI {
 public:
  // Button-state bits.
  enum : UINT { kFocused = 1, kDisabled = 4, kHot = 8 };
  // The caret timer of layered windows, where the system caret is not visible.
  static constexpr UINT kCaretTimer = 20;

  CRichEditUI();
  ~CRichEditUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  UINT GetControlFlags() const override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  CUIString GetText() const override;
  void SetText(std::wstring_view text) override;
  void SetTextColor(DWORD argb) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void Move(SIZE offset, bool needInvalidate = true) override;
  void ApplySwitchRes(int index) override;
  void OnInitialize() override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  bool PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) override;
  void PaintBkColor(HDC dc) override;
  void PaintStatusImage(HDC dc) override;
  void SetDpiTextPadding(bool value) override;

  void SetScrollPos(SIZE pos, bool notify = true) override;
  void LineUp() override;
  void LineDown() override;
  void PageUp() override;
  void PageDown() override;
  void ScrollToTop() override;
  void ScrollToBottom() override;
  void LineLeft() override;
  void LineRight() override;
  void PageLeft() override;
  void PageRight() override;
  void ScrollToLeftEnd() override;
  void ScrollToRightEnd() override;

  // To the text services, after the key rules of "wantreturn" and "wantctrlreturn"; answers the
  // text services' HRESULT (1 without a host) and their result in `result`.
  virtual HRESULT TxSendMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual bool OnTxViewChangeQuery() { return true; }
  virtual void OnTxNotify(DWORD code, void* data);

  // IMessageFilterUI
  LRESULT FilterMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

  int GetFont() const { return font_; }
  void SetFont(int id);
  DWORD GetTextColor() const { return textColor_; }
  bool IsWantTab() const { return wantTab_; }
  void SetWantTab(bool value) { wantTab_ = value; }
  bool IsWantReturn() const { return wantReturn_; }
  void SetWantReturn(bool value) { wantReturn_ = value; }
  bool IsWantCtrlReturn() const { return wantCtrlReturn_; }
  void SetWantCtrlReturn(bool value) { wantCtrlReturn_ = value; }
  bool IsRich() const { return rich_; }
  void SetRichText(bool value);
  bool IsReadOnly() const { return readOnly_; }
  void SetMultiLine(bool value);
  // "maxchar": below 1 means the text services' default of 32767 characters.
  int GetLimitText() const { return maxChar_; }
  void SetLimitText(int value);
  DWORD GetStyleWord() const { return style_; }
  RECT GetTextPadding() const;
  void SetTextPadding(RECT padding);
  void SelectAll();
  void SetNormalImage(std::wstring_view image);
  void SetHotImage(std::wstring_view image);
  void SetFocusedImage(std::wstring_view image);
  void SetDisabledImage(std::wstring_view image);
  const CUIString& GetTipValue() const { return tipValue_; }
  DWORD GetTipValueColor() const { return tipValueColor_; }
  UINT GetTipValueAlign() const { return tipValueAlign_; }
  UINT GetButtonState() const { return buttonState_; }
  // The text host, or null before initialisation or when the text services are missing.
  CTxtWinHost* GetTxtHost() const { return host_; }
  // The hot text colour (fourth switch-resource list); code only, no attribute sets it.
  void SetHotTextColor(DWORD argb) { hotTextColor_ = argb; }

  // Context-menu command ids.
  enum : UINT {
    kMenuUndo = 101,
    kMenuCut = 102,
    kMenuCopy = 103,
    kMenuPaste = 104,
    kMenuClear = 105,
    kMenuSelectAll = 106,
    kMenuRedo = 107,
  };
  // Runs a context-menu command as the menu would.
  void RunMenuCommand(UINT id);

 private:
  // The inner rectangle less the visible bars.
  RECT TextArea() const;
  // The natural text height for `width`, or -1 when the text services cannot tell.
  LONG NaturalHeight(LONG width) const;
  void ActivateInPlace();
  // Sends a message straight to the text services (no key rules); S_FALSE without a host.
  HRESULT SendToServices(UINT message, WPARAM wParam, LPARAM lParam,
                         LRESULT* result = nullptr) const;
  void ShowContextMenu(POINT screen);
  bool SelectionEmpty() const;
  void SetHostColour(DWORD argb);
  // Gives the host's character limit to the text services by message.
  void PushLimit();
  // WM_PASTE, Ctrl+V or Shift+Insert.
  static bool IsPasteRequest(UINT message, WPARAM wParam);
  // WM_COPY, WM_CUT, Ctrl+C, Ctrl+X, Ctrl+Insert or Shift+Delete.
  static bool IsCopyRequest(UINT message, WPARAM wParam);
  void PastePlainText();

  CTxtWinHost* host_ = nullptr;               // one reference owned
  CPaintManagerUI* filterManager_ = nullptr;  // not owned: where the message filter is registered
  bool barShownForOverflow_ = false;
  bool wantTab_ = true;
  bool wantReturn_ = true;
  bool wantCtrlReturn_ = true;
  bool transparent_ = true;
  bool rich_ = true;
  bool readOnly_ = false;
  DWORD textColor_ = 0;
  DWORD hotTextColor_ = 0;
  DWORD focusedBkColor_ = 0;
  DWORD focusedTextColor_ = 0;
  int font_ = -1;
  int maxChar_ = 32767;
  DWORD style_ = ES_MULTILINE;
  bool caretPhase_ = true;
  bool initialised_ = false;
  RECT textPadding_{};
  UINT buttonState_ = 0;
  CUIString normalImage_;
  CUIString hotImage_;
  CUIString focusedImage_;
  CUIString disabledImage_;
  CUIString tipValue_;
  DWORD tipValueColor_ = 0xFFBAC0C5;
  UINT tipValueAlign_ = DT_SINGLELINE;
  bool enabledAlpha_ = false;
  bool wantMenu_ = true;
  bool caretFollowTextColor_ = false;
  bool focusShowTipValue_ = false;
  RECT tipValuePadding_{};
  bool tipValueEndEllipsis_ = false;
  bool autoSelAll_ = false;
  bool selectAllGuard_ = false;
  bool richEditDpiTextPadding_ = false;
  // Normal image, hot image, focused image, hot text colour, focused background colour,
  // focused text colour, tip value colour.
  std::vector<CUIString> switchLists_[7];
};

}  // namespace SkinUI
