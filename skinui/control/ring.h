// The ring: a label whose background image turns about the control's centre in steps of 36
// degrees every 80 ms, as a busy indicator. The image is loaded through GDI+ at the first paint
// (which starts the turning timer) and again after "bkimage" changes. UI thread only.
#pragma once

#include <memory>

#include "label.h"

namespace Gdiplus {
class Image;
}  // namespace Gdiplus

namespace SkinUI {

class CRingUI : public CLabelUI {
 public:
  static constexpr UINT kTurnTimer = 100;
  static constexpr UINT kTurnPeriodMs = 80;

  CRingUI();
  ~CRingUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void PaintBkImage(HDC dc) override;

  float GetAngle() const { return angle_; }
  bool IsImageLoaded() const { return image_ != nullptr; }

 private:
  struct ImageDeleter {
    void operator()(Gdiplus::Image* image) const;
  };

  float angle_ = 0.0f;
  std::unique_ptr<Gdiplus::Image, ImageDeleter> image_;  // owned
};

}  // namespace SkinUI
