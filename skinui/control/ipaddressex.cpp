/*
 * Implements the windowless IPv4 entry. Keys, clicks and the wheel move a current-part index (1 to
 * 4, 0 for none) and change parts_. Typed digits gather in buffer_ and CommitBuffer turns them
 * into the current part's value. Every change rebuilds the text through RefreshText. PaintText
 * does not draw that text string: it draws three dots and four numbers at fixed quarter offsets
 * and highlights the current part.
 */
#include "ipaddressex.h"

#include <algorithm>

#include "paintmanager.h"
#include "renderkit_internal.h"
#include "uniquehandle.h"

namespace SkinUI {

namespace {

using renderinternal::ToColorRef;

// The digit a key types ('0' to '9', the number pad's too), or 0.
wchar_t DigitOfKey(WORD key) {
  // Top-row digit keys have virtual-key codes equal to their characters, so the code is returned
  // as it is.
  if (key >= '0' && key <= '9') return static_cast<wchar_t>(key);
  // Number-pad keys map by offset: VK_NUMPAD7 minus VK_NUMPAD0 is 7, which gives L'7'.
  if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9) return static_cast<wchar_t>(L'0' + (key - VK_NUMPAD0));
  return 0;
}

}  // namespace

CIPAddressExUI::CIPAddressExUI() {
  SetReadOnly(true);
  RefreshText();
}

CIPAddressExUI::~CIPAddressExUI() = default;

CControlUI* CIPAddressExUI::FactoryCreate() { return new CIPAddressExUI(); }

std::wstring_view CIPAddressExUI::GetClass() const { return L"IPAddressExUI"; }

void* CIPAddressExUI::GetInterface(std::wstring_view name) {
  if (name == L"IPAddress") return static_cast<CIPAddressExUI*>(this);
  return CEditUI::GetInterface(name);
}

UINT CIPAddressExUI::GetControlFlags() const { return IsEnabled() ? 3u : 0u; }

void CIPAddressExUI::RefreshText() {
  SetText(FormatWideString(L"%d.%d.%d.%d", parts_[0], parts_[1], parts_[2], parts_[3]).View());
}

void CIPAddressExUI::CommitBuffer() {
  int value = 0;
  // Only leading digits are read, up to the first non-digit. The cap at 1000 keeps a long buffer
  // from overflowing, e.g. "999" gives 999 and the clamp then makes it 255.
  for (const wchar_t ch : buffer_) {
    if (ch < L'0' || ch > L'9') break;
    value = std::min(value * 10 + (ch - L'0'), 1000);  // anything above 255 ends at 255
  }
  // With no current part (0) the value is dropped, but the text is still rebuilt.
  if (currentPart_ >= 1 && currentPart_ <= 4) parts_[currentPart_ - 1] = std::clamp(value, 0, 255);
  RefreshText();
}

void CIPAddressExUI::TypeDigit(wchar_t digit) {
  lastDigit_ = digit;
  buffer_ += digit;
  // Commits after every digit so the shown part follows the typing: "1", then "19", then "192".
  CommitBuffer();
  // Three digits fill a part, so typing moves to the next part with a fresh buffer. In part 4 the
  // buffer keeps growing and CommitBuffer keeps clamping it, e.g. "1234" gives 255.
  if (buffer_.size() == 3 && currentPart_ <= 3) {
    ++currentPart_;
    buffer_.clear();
  }
}

void CIPAddressExUI::StepCurrentPart(int delta) {
  // Does nothing while no part is selected.
  if (currentPart_ < 1 || currentPart_ > 4) return;
  int& part = parts_[currentPart_ - 1];
  // Clamps rather than wraps: stepping up from 255 stays at 255.
  part = std::clamp(part + delta, 0, 255);
  RefreshText();
}

void CIPAddressExUI::HandleEvent(UiEvent& event) {
  switch (event.type) {
    case UiEventType::FocusLost:
      if (IsEnabled()) {
        // The current part goes back to none, so PaintText draws no highlight. buffer_ is kept
        // until the next click clears it.
        currentPart_ = 0;
        Invalidate();
      }
      break;
    case UiEventType::KeyDown: {
      if (!IsEnabled()) return;
      const WORD key = event.key;
      const wchar_t digit = DigitOfKey(key);
      // Delete and Backspace zero the whole current part, not one digit, and restart the
      // three-digit count.
      if (key == VK_DELETE || key == VK_BACK) {
        if (currentPart_ >= 1 && currentPart_ <= 4) parts_[currentPart_ - 1] = 0;
        buffer_.clear();
        RefreshText();
      } else if (currentPart_ != 0 && digit != 0) {
        // Digits are ignored until a part is chosen by a click, the right arrow or the period.
        TypeDigit(digit);
      } else if (key == VK_LEFT) {
        // Left stops at part 1. Pending digits are committed to the part being left before the
        // index moves.
        if (currentPart_ >= 2) {
          if (!buffer_.empty()) {
            CommitBuffer();
            buffer_.clear();
          }
          --currentPart_;
          Invalidate();
        }
      } else if (key == VK_UP) {
        StepCurrentPart(1);
      } else if (key == VK_RIGHT || key == VK_DECIMAL || key == VK_OEM_PERIOD) {
        // From none (0) this selects part 1. It stops at part 4.
        if (currentPart_ <= 3) {
          if (!buffer_.empty()) {
            CommitBuffer();
            buffer_.clear();
          }
          ++currentPart_;
          Invalidate();
        }
      } else if (key == VK_DOWN) {
        StepCurrentPart(-1);
      }
      break;
    }
    case UiEventType::ButtonDown:
    case UiEventType::RButtonDown:
    case UiEventType::DblClick: {
      if (!IsEnabled()) return;
      // Earlier digits were already committed, so clearing only restarts the three-digit count in
      // the new part.
      buffer_.clear();
      // x is measured from the control's left edge. With a width of 200 each quarter is 50, so x
      // up to 50 picks part 1, up to 100 part 2, up to 150 part 3, and beyond that part 4.
      const int x = event.point.x - pos_.left;
      const int quarter = pos_.GetWidth() / 4;
      if (x <= quarter) currentPart_ = 1;
      else if (x <= 2 * quarter) currentPart_ = 2;
      else if (x <= 3 * quarter) currentPart_ = 3;
      else currentPart_ = 4;
      RefreshText();
      break;
    }
    case UiEventType::ScrollWheel:
      if (!IsEnabled()) return;
      // A key value of 1 steps the part down; any other value steps it up.
      StepCurrentPart(event.key == 1 ? -1 : 1);
      break;
    default:
      break;
  }
  // The edit's own handling would open its native window: this control never does.
  CLabelUI::HandleEvent(event);
}

// Positions follow quarters of the padded width. With a width of 200 the dots start at 50, 100 and
// 150, and the numbers start half a quarter into each quarter: 25, 75, 125 and 175.
void CIPAddressExUI::PaintText(HDC dc) {
  DWORD colour = textColor_;
  DWORD disabledColour = disabledTextColor_;
  if (manager_ != nullptr) {
    // A colour of 0 counts as unset and falls back to the manager's default.
    if (colour == 0) colour = manager_->GetDefaultFontColor();
    if (disabledColour == 0) disabledColour = manager_->GetDefaultDisabledColor();
  }
  if (GetText().View().empty() || dc == nullptr) return;
  RECT rc = pos_;
  const RECT padding = GetTextPadding();
  rc.left += padding.left;
  rc.top += padding.top;
  rc.right -= padding.right;
  rc.bottom -= padding.bottom;
  const int quarter = (rc.right - rc.left) / 4;
  HFONT font = manager_ != nullptr ? manager_->GetFont(font_) : nullptr;
  // Falls back to the stock GUI font when the manager gives no font.
  SelectObjectGuard selectFont(dc, font != nullptr ? static_cast<HGDIOBJ>(font)
                                                   : ::GetStockObject(DEFAULT_GUI_FONT));
  const int oldMode = ::SetBkMode(dc, TRANSPARENT);
  const COLORREF textColour = ToColorRef(IsEnabled() ? colour : disabledColour);
  const COLORREF oldColour = ::SetTextColor(dc, textColour);
  // The background colour is saved because the highlight changes it. Mode, text colour and
  // background are all put back at the end.
  const COLORREF oldBk = ::GetBkColor(dc);
  const UINT style = textStyle_ | DT_SINGLELINE | DT_NOPREFIX;

  for (int i = 1; i <= 3; ++i) {
    RECT dot{rc.left + i * quarter, rc.top, rc.right, rc.bottom};
    ::DrawTextW(dc, L".", 1, &dot, style);
  }
  // When every part is 0 and no part is selected, only the dots are drawn, so an untouched address
  // shows no numbers.
  const bool anyPart = std::any_of(std::begin(parts_), std::end(parts_), [](int p) { return p != 0; });
  if (anyPart || currentPart_ != 0) {
    for (int i = 1; i <= 4; ++i) {
      const CUIString digits = FormatWideString(L"%d", parts_[i - 1]);
      RECT part{rc.left + (i - 1) * quarter + quarter / 2, rc.top, rc.right, rc.bottom};
      const bool highlighted = i == currentPart_ && IsEnabled();
      // The current part is drawn in white on an opaque blue box. Mode and colour are reset right
      // after it, so the other parts stay transparent.
      if (highlighted) {
        ::SetBkMode(dc, OPAQUE);
        ::SetBkColor(dc, RGB(0x33, 0x99, 0xFF));
        ::SetTextColor(dc, RGB(0xFF, 0xFF, 0xFF));
      }
      ::DrawTextW(dc, digits.GetData(), static_cast<int>(digits.View().size()), &part, style);
      if (highlighted) {
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, textColour);
      }
    }
  }
  ::SetBkColor(dc, oldBk);
  ::SetTextColor(dc, oldColour);
  ::SetBkMode(dc, oldMode);
}

}  // namespace SkinUI
