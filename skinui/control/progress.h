// The progress bar: a label that shows an integer value between a minimum and a maximum as the
// filled part of its rectangle (from the left, or from the bottom when vertical), with the fore
// colour or with the fore image stretched or cropped to the filled part. The install window
// drives it; the slider derives from it. UI thread only.
#pragma once

#include "label.h"

namespace SkinUI {

class CProgressUI : public CLabelUI {
 public:
  CProgressUI();
  ~CProgressUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void PaintForeColor(HDC dc) override;
  void PaintForeImage(HDC dc) override;
  virtual void UpdateText();

  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  int GetValue() const { return value_; }
  // Ignored when equal to the current value or outside [minimum, maximum].
  void SetValue(int value);
  bool IsHorizontal() const { return horizontal_; }
  bool IsStretchForeImage() const { return stretchFore_; }
  void SetShowText(bool value) { showText_ = value; }
  // The dest/source text used for the last fore image painting.
  const CUIString& GetForeImageModifier() const { return foreModifier_; }

 protected:
  // Keeps maximum above minimum and the value inside them before painting.
  void NormaliseRange();

  bool showText_ = false;
  bool horizontal_ = true;
  bool stretchFore_ = true;
  int max_ = 100;
  int min_ = 0;
  int value_ = 0;
  CUIString foreModifier_;
  int minForeWidth_ = 0;
};

}  // namespace SkinUI
