/*
 * Turns the ring's background image. The first paint loads the image through GDI+ and starts the
 * turn timer; each timer tick advances the angle and invalidates, and each paint draws the image
 * rotated about the control's centre. A new "bkimage" value drops the loaded image, so the next
 * paint loads it again.
 */
#include "ring.h"

#include <objidl.h>
#include <gdiplus.h>

#include "paintmanager.h"
#include "renderkit.h"

namespace SkinUI {

void CRingUI::ImageDeleter::operator()(Gdiplus::Image* image) const { delete image; }

CRingUI::CRingUI() = default;

CRingUI::~CRingUI() { KillTimer(kTurnTimer); }

CControlUI* CRingUI::FactoryCreate() { return new CRingUI(); }

std::wstring_view CRingUI::GetClass() const { return L"RingUI"; }

void* CRingUI::GetInterface(std::wstring_view name) {
  if (name == L"Ring") return this;
  return CLabelUI::GetInterface(name);
}

void CRingUI::HandleEvent(UiEvent& event) {
  if (event.type == UiEventType::Timer && event.wParam == kTurnTimer) {
    // Starting from 0 the angle runs 36, 72, ... 324, 360; at 360 (above 359) it wraps to 0 before
    // adding 36, so the next value is 36 again.
    angle_ = (angle_ > 359.0f ? 0.0f : angle_) + 36.0f;
    Invalidate();
    return;
  }
  CLabelUI::HandleEvent(event);
}

void CRingUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"bkimage") {
    if (bkImage_.View() == value) return;
    bkImage_ = value;
    // With no image, the next PaintBkImage reloads it and sets the turn timer again.
    image_.reset();
    Invalidate();
    return;
  }
  CLabelUI::SetAttribute(name, value);
}

void CRingUI::PaintBkImage(HDC dc) {
  if (!image_) {
    image_.reset(CRenderKit::LoadImageStream(bkImage_.View(), false));
    if (!image_) return;
    if (manager_ != nullptr) manager_->SetControlTimer(this, kTurnTimer, kTurnPeriodMs);
  }
  const float cx = static_cast<float>(pos_.left + pos_.GetWidth() / 2);
  const float cy = static_cast<float>(pos_.top + pos_.GetHeight() / 2);
  Gdiplus::Graphics graphics(dc);
  // Translating to the centre, rotating, then translating back makes the rotation pivot on the
  // control's centre rather than the device context's origin.
  graphics.TranslateTransform(cx, cy);
  graphics.RotateTransform(angle_);
  graphics.TranslateTransform(-cx, -cy);
  graphics.DrawImage(image_.get(), static_cast<INT>(pos_.left), static_cast<INT>(pos_.top),
                     static_cast<INT>(pos_.GetWidth()), static_cast<INT>(pos_.GetHeight()));
}

}  // namespace SkinUI
