// The label: a control that draws one text inside its rectangle minus a text padding, in a
// colour and font that follow its enabled and hot state, through one of four renderers (plain,
// tagged, blurred shadow, styled runs), and that can size itself to its text. Base of the text,
// progress bar and button controls. The label owns its settings and runs; the manager is
// borrowed. UI thread only.
#pragma once

#include <vector>

#include "renderkit.h"
#include "textshadow.h"
#include "uicontrol.h"

namespace SkinUI {

class CLabelUI : public CControlUI {
 public:
  // State bits shared by the controls built on the label (button, hot key, edit): focused 1,
  // disabled 4, hot 8.
  static constexpr UINT kStateFocused = 1;
  static constexpr UINT kStateDisabled = 4;
  static constexpr UINT kStateHot = 8;
  static constexpr UINT kMidEllipsis = 0x80000000u;

  CLabelUI();
  ~CLabelUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  UINT GetControlFlags() const override;

  void SetText(std::wstring_view text) override;
  void SetTextColor(DWORD colour) override;
  void ApplySwitchRes(int index) override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  SIZE EstimateSize(SIZE available) override;
  void PaintText(HDC dc) override;

  virtual bool GetAutoCalcWidth() const { return autoCalcWidth_; }
  virtual void SetAutoCalcWidth(bool value);
  virtual bool GetAutoCalcHeight() const { return autoCalcHeight_; }
  virtual void SetAutoCalcHeight(bool value);

  DWORD GetTextColor() const { return textColor_; }
  DWORD GetDisabledTextColor() const { return disabledTextColor_; }
  int GetFont() const { return font_; }
  UINT GetTextStyle() const { return textStyle_; }
  void SetFont(int id);
  void SetTextPadding(RECT padding);
  RECT GetTextPadding() const;
  bool IsHot() const { return (labelState_ & kStateHot) != 0; }
  const TextShadowParams& GetTextShadow() const { return shadow_; }
  bool IsShowHtml() const { return showHtml_; }
  bool IsShowDeleteLine() const { return showDeleteLine_; }
  bool IsRichText() const { return richText_; }
  int GetRichTextLineLimit() const { return richTextLineLimit_; }
  DWORD GetHotTextColor() const { return hotTextColor_; }
  int GetHotFont() const { return hotFont_; }
  std::vector<TextRun>& TextRuns() { return runs_; }

 protected:
  // Replaces colours of 0 by the window's defaults (and keeps them).
  void ResolveDefaultColours();
  // Sets the focused and disabled bits of `state` from the control as it is now.
  void RefreshFocusAndEnabledBits(UINT& state) const;
  // Draws `chosen` (the image of the present state; may be null or empty) when it draws, else
  // `fallback` when set: how each state-image control falls back to its normal image.
  void DrawStateImage(HDC dc, const CUIString* chosen, const CUIString& fallback);
  // The control's rectangle less `padding`: where the text goes.
  RECT TextRect(const RECT& padding) const;
  // `text` in `rc` by the renderer the settings choose: tagged text ("showhtml"), else the
  // blurred shadow ("shdowtext") in `shadowColour` and `shadowFont` (the label shadows in its
  // normal colour, the button in its normal font), else styled runs when `allowRuns` and
  // "RichText" are on, else plain text.
  void DrawLabelText(HDC dc, RECT rc, std::wstring_view text, DWORD colour, int font,
                     DWORD shadowColour, int shadowFont, bool allowRuns);

  DWORD textColor_ = 0;
  DWORD hotTextColor_ = 0;
  DWORD disabledTextColor_ = 0;
  int font_ = -1;
  int hotFont_ = -1;
  UINT textStyle_ = DT_VCENTER | DT_SINGLELINE;
  RECT textPadding_{};
  bool showHtml_ = false;
  bool richText_ = false;
  bool autoCalcWidth_ = false;
  bool autoCalcHeight_ = false;
  int richTextLineLimit_ = -1;
  std::vector<CUIString> disabledColourSwitchRes_;
  std::vector<TextRun> runs_;
  SIZE lastAvailable_{};
  SIZE estimated_{};
  bool needsEstimate_ = false;
  TextShadowParams shadow_;
  bool showDeleteLine_ = false;
  UINT labelState_ = 0;
};

}  // namespace SkinUI
