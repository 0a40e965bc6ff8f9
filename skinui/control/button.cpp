/*
 * Implements a clickable label. Mouse and key events drive the hot, pushed and captured bits of
 * state_. A release inside the button, or Space or Return with keyboard activation on, sends
 * "click" or "rclick" and may select a page of a named tab layout. Painting picks the image,
 * background colour, text colour and font by state: disabled first, then pushed, hot and focused.
 * A strip image with a frame count is cut into normal, hot, pushed and disabled images on the
 * first paint unless a normal image is already set, and switch-resource lists read from attributes
 * replace images and text colours by index.
 */
#include "button.h"

#include "attributeparsers.h"
#include "drawinfo.h"
#include "paintmanager.h"
#include "resourcemanager.h"
#include "tablayout.h"

namespace SkinUI {

namespace {

// The order matches kButtonSwitchListNames, so the attribute at position i fills switchLists_[i].
enum ButtonSwitchList {
  kButtonNormalList,
  kButtonHotList,
  kButtonPushedList,
  kButtonDisabledList,
  kButtonHotForeList,
  kButtonPushedForeList,
  kButtonHotTextList,
  kButtonPushedTextList
};

constexpr const wchar_t* kButtonSwitchListNames[8] = {
    L"NormalImageSwitchRes",   L"HotImageSwitchRes",       L"PushedImageSwitchRes",
    L"DisabledImageSwitchRes", L"HotForeImageSwitchRes",   L"PushedForeImageSwitchRes",
    L"HotTextColorSwitchRes",  L"PushedTextColorSwitchRes"};

// True for every event code from MouseMove to DragMoveEnd; this relies on those codes lying next
// to each other in UiEventType.
bool IsMouseEvent(UiEventType type) {
  const int code = static_cast<int>(type);
  return code >= static_cast<int>(UiEventType::MouseMove) &&
         code <= static_cast<int>(UiEventType::DragMoveEnd);
}

}  // namespace

// Buttons default to one line of text centred both ways.
CButtonUI::CButtonUI() { textStyle_ = DT_CENTER | DT_VCENTER | DT_SINGLELINE; }
CButtonUI::~CButtonUI() = default;

CControlUI* CButtonUI::FactoryCreate() { return new CButtonUI(); }

std::wstring_view CButtonUI::GetClass() const { return L"ButtonUI"; }

void* CButtonUI::GetInterface(std::wstring_view name) {
  if (name == L"Button") return this;
  return CLabelUI::GetInterface(name);
}

// The low bit follows keyboard enablement; the set-cursor flag is added only while the button is
// enabled.
UINT CButtonUI::GetControlFlags() const {
  UINT flags = IsKeyboardEnabled() ? 1u : 0u;
  if (IsEnabled()) flags |= static_cast<UINT>(kControlFlagSetCursor);
  return flags;
}

bool CButtonUI::Activate() { return ActivateButton(false); }

// Nothing is sent if the base activation refuses, and without a manager the call succeeds without
// notifying. Otherwise the click notice goes out first. Then a bound tab layout, found by name and
// asked for its TabLayout interface, switches to bindTabIndex_; a missing or non-tab control is
// skipped.
bool CButtonUI::ActivateButton(bool right) {
  if (!CControlUI::Activate()) return false;
  if (manager_ == nullptr) return true;
  Notify(right ? L"rclick" : L"click");
  if (!bindTabLayoutName_.View().empty() && bindTabIndex_ >= 0) {
    CControlUI* found = manager_->FindControl(bindTabLayoutName_.View());
    auto* tab = found != nullptr ? static_cast<CTabLayoutUI*>(found->GetInterface(L"TabLayout"))
                                 : nullptr;
    if (tab != nullptr) tab->SelectItem(bindTabIndex_, true);
  }
  return true;
}

// The base switch runs first. An entry is taken from a list only when the list is long enough:
// with index 2 and a hot list of two keys, the hot image stays as it was. A negative index changes
// nothing here.
void CButtonUI::ApplySwitchRes(int index) {
  CLabelUI::ApplySwitchRes(index);
  if (index < 0) return;
  CResourceManager& resources = CResourceManager::GetInstance();
  auto key = [&](int list) -> const CUIString* {
    const std::vector<CUIString>& keys = switchLists_[list];
    return static_cast<size_t>(index) < keys.size() ? &keys[index] : nullptr;
  };
  if (const CUIString* k = key(kButtonNormalList))
    SetNormalImage(resources.GetImageResource(k->View()));
  if (const CUIString* k = key(kButtonHotList)) SetHotImage(resources.GetImageResource(k->View()));
  if (const CUIString* k = key(kButtonPushedList))
    SetPushedImage(resources.GetImageResource(k->View()));
  if (const CUIString* k = key(kButtonDisabledList))
    SetDisabledImage(resources.GetImageResource(k->View()));
  if (const CUIString* k = key(kButtonHotTextList))
    hotTextColor_ = resources.GetColorResource(k->View());
  if (const CUIString* k = key(kButtonPushedTextList))
    pushedTextColor_ = resources.GetColorResource(k->View());
}

// Replaces the whole state. Enabling clears hot, pushed and captured; disabling leaves only
// kDisabled.
void CButtonUI::SetEnabled(bool value) {
  CLabelUI::SetEnabled(value);
  state_ = value ? 0u : static_cast<UINT>(kDisabled);
}

void CButtonUI::HandleEvent(UiEvent& event) {
  // With the mouse disabled, mouse events are handed to the parent, so the control underneath
  // reacts instead.
  if (!IsMouseEnabled() && IsMouseEvent(event.type)) {
    if (parent_ != nullptr) parent_->HandleEvent(event);
    else CLabelUI::HandleEvent(event);
    return;
  }
  const bool inside = ::PtInRect(&pos_, event.point) != FALSE;
  switch (event.type) {
    case UiEventType::KeyDown:
      // Activation comes before the keydown notice; keys are never passed on to the label.
      if (IsKeyboardEnabled() && keyboardActive_ && (event.key == VK_SPACE || event.key == VK_RETURN)) {
        Activate();
        Notify(L"keydown", event.wParam, event.lParam);
      }
      return;
    case UiEventType::ButtonDown:
    case UiEventType::DblClick:
    case UiEventType::RButtonDown:
      // A press inside sets pushed and captured, so later moves and the release are still tracked
      // when the pointer is outside.
      if (inside && IsEnabled()) {
        state_ |= kPushed | kCaptured;
        Invalidate();
        Notify(event.type == UiEventType::ButtonDown  ? L"buttondown"
               : event.type == UiEventType::DblClick ? L"dbclick"
                                                     : L"rbuttondown");
      }
      return;
    case UiEventType::MouseMove:
      // While captured, the pushed bit follows whether the pointer is inside, so dragging out
      // draws the button raised again.
      if (state_ & kCaptured) {
        if (inside) state_ |= kPushed;
        else state_ &= ~kPushed;
        Invalidate();
        Notify(L"mousemove");
      }
      return;
    case UiEventType::ButtonUp:
    case UiEventType::RButtonUp:
      // The release notice is always sent, but the click only when the release is inside. For
      // example, pressing, dragging out and releasing gives buttonup without a click.
      if (state_ & kCaptured) {
        const bool right = event.type == UiEventType::RButtonUp;
        state_ &= ~(kPushed | kCaptured);
        Invalidate();
        Notify(right ? L"rbuttonup" : L"buttonup");
        if (inside) ActivateButton(right);
      }
      return;
    case UiEventType::MouseEnter:
      if (IsEnabled()) {
        state_ |= kHot;
        Invalidate();
        Notify(L"mouseenter", event.wParam, event.lParam);
      }
      CLabelUI::HandleEvent(event);
      return;
    case UiEventType::MouseLeave:
      if (IsEnabled()) {
        state_ &= ~kHot;
        Invalidate();
        Notify(L"mouseleave", event.wParam, event.lParam);
      }
      CLabelUI::HandleEvent(event);
      return;
    case UiEventType::ContextMenu:
      if (IsContextMenuUsed()) Notify(L"menu", event.wParam, event.lParam);
      return;
    case UiEventType::FocusGained:
    case UiEventType::FocusLost:
      Invalidate();
      CLabelUI::HandleEvent(event);
      return;
    default:
      CLabelUI::HandleEvent(event);
  }
}

void CButtonUI::SetNormalImage(std::wstring_view image) { normalImage_ = image; Invalidate(); }
void CButtonUI::SetHotImage(std::wstring_view image) { hotImage_ = image; Invalidate(); }
void CButtonUI::SetPushedImage(std::wstring_view image) { pushedImage_ = image; Invalidate(); }
void CButtonUI::SetFocusedImage(std::wstring_view image) { focusedImage_ = image; Invalidate(); }
void CButtonUI::SetDisabledImage(std::wstring_view image) { disabledImage_ = image; Invalidate(); }
void CButtonUI::SetHotForeImage(std::wstring_view image) { hotForeImage_ = image; Invalidate(); }
void CButtonUI::SetPushedForeImage(std::wstring_view image) { pushedForeImage_ = image; Invalidate(); }
// Clearing the normal image lets CutStrip cut the new strip on the next paint, since CutStrip does
// nothing while a normal image exists.
void CButtonUI::SetStateImage(std::wstring_view image) {
  stateImage_ = image;
  normalImage_ = std::wstring_view();
  Invalidate();
}

void CButtonUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // Switch-list names are matched before any other attribute.
  for (int i = 0; i < 8; ++i) {
    if (name == kButtonSwitchListNames[i]) {
      ParseSwitchResList(value, switchLists_[i]);
      return;
    }
  }
  if (name == L"normalimage") SetNormalImage(value);
  else if (name == L"hotimage") SetHotImage(value);
  else if (name == L"pushedimage") SetPushedImage(value);
  else if (name == L"focusedimage") SetFocusedImage(value);
  else if (name == L"disabledimage") SetDisabledImage(value);
  else if (name == L"hotforeimage") SetHotForeImage(value);
  else if (name == L"pushedforeimage") SetPushedForeImage(value);
  else if (name == L"stateimage") SetStateImage(value);
  else if (name == L"statecount") stateCount_ = ParseSignedDecimal(value);
  else if (name == L"bindtabindex") {
    // A negative index or an empty name keeps the previous value, so a binding cannot be cleared
    // through these attributes.
    const int index = ParseSignedDecimal(value);
    if (index >= 0) bindTabIndex_ = index;
  } else if (name == L"bindtablayoutname") {
    if (!value.empty()) bindTabLayoutName_ = value;
  } else if (name == L"hotbkcolor") { hotBkColor_ = ParseHexColor(value); Invalidate(); }
  else if (name == L"pushedbkcolor") { pushedBkColor_ = ParseHexColor(value); Invalidate(); }
  else if (name == L"disabledbkcolor") { disabledBkColor_ = ParseHexColor(value); Invalidate(); }
  else if (name == L"hottextcolor") hotTextColor_ = ParseHexColor(value);
  else if (name == L"pushedtextcolor") pushedTextColor_ = ParseHexColor(value);
  else if (name == L"focusedtextcolor") focusedTextColor_ = ParseHexColor(value);
  else if (name == L"hotfont") { hotFont_ = ParseSignedDecimal(value); Invalidate(); }
  else if (name == L"pushedfont") { pushedFont_ = ParseSignedDecimal(value); Invalidate(); }
  else if (name == L"focuedfont") { focusedFont_ = ParseSignedDecimal(value); Invalidate(); }
  else if (name == L"KeyboardActive") keyboardActive_ = ParseBoolWord(value);
  else CLabelUI::SetAttribute(name, value);
}

void CButtonUI::PaintBkColor(HDC dc) {
  // A colour of 0 means none is set for the state, and the label's own background is painted.
  // Disabled wins over pushed, and pushed over hot.
  DWORD colour = 0;
  if (!IsEnabled()) colour = disabledBkColor_;
  else if (state_ & kPushed) colour = pushedBkColor_;
  else if (state_ & kHot) colour = hotBkColor_;
  if (colour == 0) {
    CLabelUI::PaintBkColor(dc);
    return;
  }
  const SIZE round = GetBkColorRound();
  CRenderKit::FillColor(dc, pos_, AdjustColorByHsl(colour), round.cx, round.cy);
}

void CButtonUI::CutStateStrip() {
  CutStrip(stateImage_, stateCount_, normalImage_, hotImage_, pushedImage_, disabledImage_);
}

void CButtonUI::CutStrip(const CUIString& strip, int count, CUIString& normal, CUIString& hot,
                         CUIString& pushed, CUIString& disabled) {
  // Runs only while no normal image is set, so once the strip has been cut, later paints skip it.
  if (strip.IsEmpty() || count <= 0 || !normal.IsEmpty() || manager_ == nullptr) return;
  const DrawInfo* info = manager_->GetDrawInfo(strip.View(), {});
  if (info == nullptr) return;
  const ImageInfo* image = manager_->GetImageEx(info->name.View(), info->resType.View(), info->mask);
  if (image == nullptr) return;
  // Frames sit side by side. A 400 by 50 strip with count 4 gives 100-pixel frames, and frame 2
  // takes source 200,0,300,50. A strip narrower than the count gives width 0, and nothing is cut.
  const int width = image->width / count;
  const int height = image->height;
  if (width <= 0 || height <= 0) return;
  const RECT& dest = info->dest;
  auto frame = [&](int n) {
    return FormatWideString(L"res='%s' restype='%s' dest='%d,%d,%d,%d' source='%d,%d,%d,%d'",
                            info->name.Str().c_str(), info->resType.Str().c_str(), dest.left,
                            dest.top, dest.right, dest.bottom, n * width, 0, (n + 1) * width,
                            height);
  };
  normal = frame(0);
  // With two frames, hot and pushed share frame 1. A third frame gives pushed its own, and a
  // fourth supplies the disabled image.
  if (count >= 2) {
    hot = frame(1);
    pushed = frame(1);
  }
  if (count >= 3) pushed = frame(2);
  if (count >= 4) disabled = frame(3);
}

void CButtonUI::RefreshStateBits() { RefreshFocusAndEnabledBits(state_); }

// The strip is cut and the focus and enabled bits are refreshed before the state is read.
void CButtonUI::PaintStatusImage(HDC dc) {
  CutStateStrip();
  RefreshStateBits();
  if (manager_ != nullptr && manager_->GetHwnd() != nullptr && !::IsWindowEnabled(manager_->GetHwnd())) {
    state_ &= kDisabled;
  }
  const CUIString* chosen = nullptr;
  // Disabled beats pushed, pushed beats hot, and hot beats focused. When no bit is set, chosen
  // stays null and only normalImage_ is offered.
  if (state_ & kDisabled) chosen = &disabledImage_;
  else if (state_ & kPushed) chosen = &pushedImage_;
  else if (state_ & kHot) chosen = &hotImage_;
  else if (state_ & kFocused) chosen = &focusedImage_;
  DrawStateImage(dc, chosen, normalImage_);
}

void CButtonUI::PaintForeImage(HDC dc) {
  // Pushed beats hot; in other states chosen stays null and only foreImage_ is offered.
  const CUIString* chosen = nullptr;
  if (state_ & kPushed) chosen = &pushedForeImage_;
  else if (state_ & kHot) chosen = &hotForeImage_;
  DrawStateImage(dc, chosen, foreImage_);
}

void CButtonUI::PaintText(HDC dc) {
  RefreshStateBits();
  ResolveDefaultColours();
  const CUIString text = GetText();
  // An empty text skips drawing; the default colours have already been resolved by this point.
  if (text.View().empty()) return;
  // The button scales its text padding whatever "DPITextPadding" says.
  RECT padding = textPadding_;
  if (manager_ != nullptr) manager_->GetDpiScaler()->ScaleRectInPlace(padding);
  const RECT rc = TextRect(padding);
  // Colour and font each fall back to the plain value when the state's own is unset, which is 0
  // for colours and -1 for fonts. Pushed beats hot, and hot beats focused.
  DWORD colour = IsEnabled() ? textColor_ : disabledTextColor_;
  if ((state_ & kPushed) && pushedTextColor_ != 0) colour = pushedTextColor_;
  else if ((state_ & kHot) && hotTextColor_ != 0) colour = hotTextColor_;
  else if ((state_ & kFocused) && focusedTextColor_ != 0) colour = focusedTextColor_;
  int font = font_;
  if ((state_ & kPushed) && pushedFont_ != -1) font = pushedFont_;
  else if ((state_ & kHot) && hotFont_ != -1) font = hotFont_;
  else if ((state_ & kFocused) && focusedFont_ != -1) font = focusedFont_;

  // The shadow is drawn in the normal font whatever the state.
  DrawLabelText(dc, rc, text.View(), colour, font, colour, font_, false);
}

}  // namespace SkinUI
