/*
 * Cross-fades a button between its normal and hot images as the mouse enters or leaves.
 * HandleEvent starts the fade-in or fade-out animation and sets a one-shot flag. OnAnimationStep
 * turns each frame into fadeAlpha_, and PaintStatusImage draws the two images with complementary
 * fade values. lastImage_ remembers which image to show once no animation runs, and SetNormalImage
 * resets it.
 */
#include "fadebutton.h"

#include <utility>

#include "paintmanager.h"

namespace SkinUI {

CFadeButtonUI::CFadeButtonUI() : CUIAnimation(this) {}

CFadeButtonUI::~CFadeButtonUI() { StopAnimation(0); }

CControlUI* CFadeButtonUI::FactoryCreate() { return new CFadeButtonUI(); }

std::wstring_view CFadeButtonUI::GetClass() const { return L"FadeButtonUI"; }

void* CFadeButtonUI::GetInterface(std::wstring_view name) {
  if (name == L"FadeButton") return static_cast<CFadeButtonUI*>(this);
  return CButtonUI::GetInterface(name);
}

void CFadeButtonUI::SetNormalImage(std::wstring_view image) {
  CButtonUI::SetNormalImage(image);
  lastImage_ = normalImage_;
}

// An enter or leave that starts a fade is consumed here. One that arrives while the same fade is
// already running goes on to the button's own handling, and so does a timer event once the
// animation has stepped.
void CFadeButtonUI::HandleEvent(UiEvent& event) {
  switch (event.type) {
    case UiEventType::MouseEnter:
      if (!IsAnimationRunning(kFadeIn)) {
        fadeAlpha_ = 0;
        mouseHover_ = true;
        StopAnimation(kFadeOut);
        StartAnimation(kFadePeriodMs, kFadeFrames, kFadeIn, false);
        Invalidate();
        return;
      }
      break;
    case UiEventType::MouseLeave:
      if (!IsAnimationRunning(kFadeOut)) {
        fadeAlpha_ = 0;
        mouseLeave_ = true;
        StopAnimation(kFadeIn);
        StartAnimation(kFadePeriodMs, kFadeFrames, kFadeOut, false);
        Invalidate();
        return;
      }
      break;
    case UiEventType::Timer:
      OnAnimationTimer(static_cast<int>(event.wParam));
      break;
    default:
      break;
  }
  CButtonUI::HandleEvent(event);
}

// Alpha grows with the frame: frame 15 of 30 gives 0.5 * 255 = 127, and frame 30 gives 255. A step
// that comes out at 0, such as frame 0, is raised to 10.
void CFadeButtonUI::OnAnimationStep(int totalFrames, int frame, int) {
  const double ratio = totalFrames > 0 ? static_cast<double>(frame) / totalFrames : 1.0;
  fadeAlpha_ = static_cast<BYTE>(static_cast<int>(ratio * 255.0) & 0xFF);
  if (fadeAlpha_ == 0) fadeAlpha_ = 10;
  Invalidate();
}

void CFadeButtonUI::PaintStatusImage(HDC dc) {
  RefreshStateBits();
  CutStateStrip();
  const CUIString* chosen = nullptr;
  // Disabled, pushed and focused images win over the fade when they are set and draw; otherwise
  // painting falls back to the normal and hot images.
  if (state_ & kDisabled) chosen = &disabledImage_;
  else if (state_ & kPushed) chosen = &pushedImage_;
  else if (state_ & kFocused) chosen = &focusedImage_;
  if (chosen != nullptr && !chosen->View().empty() && DrawImage(dc, chosen->View())) return;
  if (normalImage_.View().empty()) return;

  if (IsAnimationRunning(kFadeIn) || IsAnimationRunning(kFadeOut)) {
    if (mouseHover_) {
      // The first paint of a fade-in still shows the plain normal image.
      mouseHover_ = false;
      lastImage_ = hotImage_;
      DrawImage(dc, normalImage_.View());
      return;
    }
    if (mouseLeave_) {
      mouseLeave_ = false;
      lastImage_ = normalImage_;
      DrawImage(dc, hotImage_.View());
      return;
    }
    // With fadeAlpha_ at 127 in a fade-in, the normal image is drawn at 128 and the hot image over
    // it at 127; a fade-out swaps the two so the hot image fades away.
    oldImage_ = normalImage_;
    newImage_ = hotImage_;
    if (IsAnimationRunning(kFadeOut)) std::swap(oldImage_, newImage_);
    const CUIString oldFade = FormatWideString(L"fade='%d'", 255 - fadeAlpha_);
    const CUIString newFade = FormatWideString(L"fade='%d'", static_cast<int>(fadeAlpha_));
    DrawImage(dc, oldImage_.View(), oldFade.View());
    DrawImage(dc, newImage_.View(), newFade.View());
    return;
  }

  if (mouseHover_) {
    mouseHover_ = false;
    lastImage_ = hotImage_;
    DrawImage(dc, normalImage_.View());
  } else if (mouseLeave_) {
    mouseLeave_ = false;
    lastImage_ = normalImage_;
    DrawImage(dc, hotImage_.View());
  } else {
    if (lastImage_.View().empty()) lastImage_ = normalImage_;
    DrawImage(dc, lastImage_.View());
  }
}

}  // namespace SkinUI
