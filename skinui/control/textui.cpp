/*
 * Paints the text control's text and turns the link rectangles found while painting into cursor,
 * hover and click behaviour. Each PaintText call resets the link table: the tagged-text renderer
 * fills it when showHtml_ is set, and plain or empty text sets linkCount_ to zero. HandleEvent
 * then hit-tests mouse points against those rectangles through LinkAt, so link handling always
 * reflects the most recent paint.
 */
#include "textui.h"

#include "paintmanager.h"

namespace SkinUI {

// Text wraps at word breaks by default, with two pixels of horizontal text padding on each side.
CTextUI::CTextUI() {
  textStyle_ = DT_WORDBREAK;
  textPadding_ = RECT{2, 0, 2, 0};
}

CTextUI::~CTextUI() = default;

CControlUI* CTextUI::FactoryCreate() { return new CTextUI(); }

std::wstring_view CTextUI::GetClass() const { return L"TextUI"; }

void* CTextUI::GetInterface(std::wstring_view name) {
  if (name == L"Text") return this;
  return CLabelUI::GetInterface(name);
}

UINT CTextUI::GetControlFlags() const {
  // The control asks for cursor requests only while it is enabled and the last paint found at
  // least one link, which is what lets HandleEvent set the hand cursor.
  return (IsEnabled() && linkCount_ > 0) ? static_cast<UINT>(kControlFlagSetCursor) : 0u;
}

int CTextUI::LinkAt(POINT point) const {
  for (int i = 0; i < linkCount_; ++i) {
    if (::PtInRect(&linkRects_[i], point)) return i;
  }
  return -1;
}

void CTextUI::HandleEvent(UiEvent& event) {
  // With mouse input off, every event from MouseMove through DragMoveEnd in the enum goes to the
  // parent, or to the label when there is none; this relies on those mouse and drag types being
  // contiguous in UiEventType.
  const int code = static_cast<int>(event.type);
  if (!IsMouseEnabled() && code >= static_cast<int>(UiEventType::MouseMove) &&
      code <= static_cast<int>(UiEventType::DragMoveEnd)) {
    if (parent_ != nullptr) parent_->HandleEvent(event);
    else CLabelUI::HandleEvent(event);
    return;
  }
  switch (event.type) {
    case UiEventType::CursorRequest:
      if (LinkAt(event.point) >= 0) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        return;
      }
      break;
    // Pressing on a link only repaints and consumes the event. The "link" notification waits for
    // the button-up, and is sent only if the pointer is still over a link then.
    case UiEventType::ButtonDown:
    case UiEventType::DblClick:
      if (IsEnabled() && LinkAt(event.point) >= 0) {
        Invalidate();
        return;
      }
      break;
    case UiEventType::ButtonUp:
      if (IsEnabled()) {
        const int link = LinkAt(event.point);
        if (link >= 0) {
          // wParam is the index into linkRects_ and linkTargets_ as the last paint filled them.
          Notify(L"link", static_cast<WPARAM>(link), 0);
          return;
        }
      }
      break;
    // Context-menu events are consumed here and never reach the label.
    case UiEventType::ContextMenu:
      return;
    case UiEventType::MouseMove:
    case UiEventType::MouseLeave:
      if (IsEnabled() && linkCount_ > 0) {
        // MouseLeave always clears the hover to -1. A repaint happens only when the index changes:
        // moving from link 2 to link 3 repaints, moving inside link 2 does not.
        const int hovered = event.type == UiEventType::MouseMove ? LinkAt(event.point) : -1;
        if (hovered != hoveredLink_) {
          hoveredLink_ = hovered;
          Invalidate();
        }
        return;
      }
      break;
    default:
      break;
  }
  CLabelUI::HandleEvent(event);
}

void CTextUI::PaintText(HDC dc) {
  // Rich text is drawn by the label and leaves the link table as the previous paint left it.
  if (richText_) {
    CLabelUI::PaintText(dc);
    return;
  }
  const CUIString text = GetText();
  if (text.View().empty()) {
    // Empty text clears the links, so no stale rectangle keeps reacting to the mouse.
    linkCount_ = 0;
    return;
  }
  ResolveDefaultColours();
  RECT rc{pos_.left + textPadding_.left, pos_.top + textPadding_.top,
          pos_.right - textPadding_.right, pos_.bottom - textPadding_.bottom};
  const DWORD colour = IsEnabled() ? textColor_ : disabledTextColor_;
  if (showHtml_) {
    // linkCount_ goes in as the capacity of the two link arrays, and its address is passed so the
    // renderer can report how many entries it filled.
    linkCount_ = kMaxLinks;
    CRenderKit::DrawHtmlText(dc, manager_, rc, text.View(), colour, linkRects_, linkTargets_,
                             &linkCount_, font_, textStyle_);
  } else {
    linkCount_ = 0;
    CRenderKit::DrawPlainText(dc, manager_, rc, text.View(), colour, font_, textStyle_, this);
  }
}

}  // namespace SkinUI
