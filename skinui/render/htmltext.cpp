// Tagged text: a small markup laid out line by line with mixed fonts, colours, links and inline
// images. Each line is walked twice, once to find its height and once to draw it on the line's
// bottom, from a copy of the state at the line's start.
#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "renderkit.h"
#include "renderkit_internal.h"
#include "rendertext.h"
#include "uniquehandle.h"

namespace SkinUI {
namespace {

// Markup fonts get ids of their own: a shared id would make AddFont delete the previous markup
// font while it may still be on a font stack.
int NextMarkupFontId() {
  static int next = 0x40000000;
  return next++;
}

using renderinternal::ToColorRef;

bool IsTagEnd(wchar_t c) { return c == L'>' || c == L'}'; }

// Skips leading blanks, reads an optional minus and then the digits, and consumes what it read
// from `s`, so a second call carries on after it. It stops at the first non-digit and gives 0 when
// there are no digits: " -12px" yields -12 and leaves "px".
int ReadDecimal(std::wstring_view& s) {
  while (!s.empty() && s.front() == L' ') s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && s.front() == L'-') {
    negative = true;
    s.remove_prefix(1);
  }
  int value = 0;
  while (!s.empty() && s.front() >= L'0' && s.front() <= L'9') {
    value = value * 10 + (s.front() - L'0');
    s.remove_prefix(1);
  }
  return negative ? -value : value;
}

// The quoted value of key='...' in a tag text, empty when absent.
std::wstring QuotedValue(std::wstring_view tag, std::wstring_view key) {
  const std::wstring pattern = std::wstring(key) + L"='";
  const size_t at = tag.find(pattern);
  if (at == std::wstring_view::npos) return {};
  // Without a closing quote the value runs to the end of the tag text.
  const size_t start = at + pattern.size();
  const size_t end = tag.find(L'\'', start);
  return std::wstring(tag.substr(start, end == std::wstring_view::npos ? end : end - start));
}

// One font stack entry. Its metrics are measured once, in MakeFont, so the line height and
// bottom-edge calculations read the cached TEXTMETRICW instead of asking the DC again.
struct Font {
  FontInfo* info = nullptr;  // not owned; the window's font table
  HFONT handle = nullptr;
  TEXTMETRICW tm{};
};

// Everything one walk of a line changes: the font, colour and spacing stacks, the pen, the raw,
// selection and link flags, and the link counter. Copying it is what lets the layout pass run
// ahead of the drawing pass. The bottom font and colour entries are never popped, because the pops
// keep at least one of each.
struct State {
  std::vector<Font> fonts;
  std::vector<DWORD> colours;
  std::vector<int> spacing;
  // The pen: x advances with each run, and y is the top of the current line.
  POINT pt{};
  bool raw = false;
  bool selected = false;
  bool inLink = false;
  POINT linkStart{};
  // Counts every link rectangle produced, including those beyond capacity; Run returns it clamped
  // to capacity.
  int linkIndex = 0;
};

class HtmlLayout {
 public:
  // capacity_ is 0 unless both arrays are given, so StoreLink and the 'a' tag then write nothing.
  // draw_ is false when only measuring (DT_CALCRECT).
  HtmlLayout(HDC dc, CPaintManagerUI* manager, const RECT& rc, std::wstring_view text,
             DWORD colour, RECT* links, CUIString* linkTexts, int linkCapacity, UINT style)
      : dc_(dc), manager_(manager), rc_(rc), text_(text), colour_(colour), links_(links),
        linkTexts_(linkTexts), capacity_(links && linkTexts ? linkCapacity : 0), style_(style),
        draw_(!(style & DT_CALCRECT)) {}

  // Runs the layout; returns the number of link rectangles filled and, when measuring, the size.
  int Run(int fontId, const std::wstring& hoverText, RECT* measured) {
    hover_ = hoverText;
    State s;
    FontInfo* start = manager_->GetFontInfo(fontId);
    if (start == nullptr) start = manager_->GetDefaultFontInfo();
    s.fonts.push_back(MakeFont(start));
    s.colours.push_back(colour_);
    s.pt = POINT{rc_.left, rc_.top};
    // The start font must be in the DC before any measuring, because Extent measures with whatever
    // font is selected.
    SelectFont(s);
    ::SetBkMode(dc_, TRANSPARENT);
    ::SetTextColor(dc_, ToColorRef(colour_));
    ::SetBkColor(dc_, ToColorRef(manager_->GetDefaultSelectedColor()));

    size_t pos = 0;
    int lineHeight = 0;
    while (pos < text_.size()) {
      // Layout pass on a copy, to learn the line's height and where it ends.
      State layout = s;
      SelectFont(layout);
      lineHeight = 0;
      const size_t end = Line(layout, pos, false, &lineHeight);
      if (draw_) {
        // The layout walk left the copy's last font in the DC, so the font at the line's start is
        // selected again.
        SelectFont(s);
        // The drawing pass only reads the height, so each run sits on the bottom edge the layout
        // pass found.
        int finalHeight = lineHeight;
        Line(s, pos, true, &finalHeight);
      } else {
        // Links are recorded by the measuring walk when nothing is drawn.
        s = layout;
      }
      if (end >= text_.size()) break;
      pos = end;
      s.pt.x = rc_.left;
      s.pt.y += lineHeight;
      // A link still open across the break restarts its rectangle at the new line's left edge;
      // endLine already stored its piece on the previous line.
      if (s.inLink) s.linkStart = s.pt;
    }
    if (measured != nullptr) {
      // The bottom is the last line's bottom or the lowest inline image, whichever is lower. The
      // right edge is the widest pen position reached, but no further than rc_.right.
      measured->bottom = std::max<LONG>(s.pt.y + lineHeight, imageBottom_);
      measured->right = std::min<LONG>(rc_.right, maxX_);
    }
    return std::min(s.linkIndex, capacity_);
  }

 private:
  Font MakeFont(FontInfo* info) {
    Font f;
    f.info = info;
    // A missing FontInfo, or one without a handle, falls back to the stock GUI font. The guard
    // selects the font only for GetTextMetricsW.
    f.handle = info && info->font ? info->font : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    SelectObjectGuard select(dc_, f.handle);
    ::GetTextMetricsW(dc_, &f.tm);
    return f;
  }

  Font Variant(const Font& base, bool bold, bool underline, bool italic) {
    const std::wstring_view face = base.info ? base.info->face.View() : std::wstring_view{};
    const int size = base.info ? base.info->size : 10;
    return VariantOf(face, size, bold, underline, italic);
  }

  Font VariantOf(std::wstring_view face, int size, bool bold, bool underline, bool italic) {
    // A font the manager already has with these attributes is reused; otherwise one is added under
    // a fresh markup id.
    HFONT font = manager_->FindFont(face, size, bold, underline, italic);
    if (font == nullptr)
      font = manager_->AddFont(NextMarkupFontId(), face, size, bold, underline, italic);
    FontInfo* info = font ? manager_->GetFontInfoByHandle(font) : nullptr;
    if (info == nullptr) info = manager_->GetDefaultFontInfo();
    return MakeFont(info);
  }

  void SelectFont(const State& s) { ::SelectObject(dc_, s.fonts.back().handle); }

  // The current font's height plus its external leading, plus the innermost <p> spacing. For
  // example, tmHeight 16, leading 2 and <p 4> give 22.
  int FontLineHeight(const State& s) const {
    const TEXTMETRICW& tm = s.fonts.back().tm;
    return tm.tmHeight + tm.tmExternalLeading + (s.spacing.empty() ? 0 : s.spacing.back());
  }

  void PushFont(State& s, Font f) {
    s.fonts.push_back(f);
    SelectFont(s);
  }

  void PopFont(State& s) {
    // The start font stays, so unmatched closing tags do nothing.
    if (s.fonts.size() <= 1) return;
    const Font popped = s.fonts.back();
    s.fonts.pop_back();
    SelectFont(s);
    // Italic text leans into what follows: leave half a space of room.
    if (popped.tm.tmItalic && !s.fonts.back().tm.tmItalic) {
      ABC abc{};
      SelectObjectGuard select(dc_, popped.handle);
      if (::GetCharABCWidthsW(dc_, L' ', L' ', &abc)) s.pt.x += static_cast<LONG>(abc.abcC) / 2;
    }
  }

  void SetColour(State& s, bool drawing) {
    // In the layout pass only the stack changes; the DC colour is set while drawing.
    if (drawing) ::SetTextColor(dc_, ToColorRef(s.colours.back()));
  }

  void StoreLink(State& s, bool commit) {
    // The rectangle runs from linkStart to the pen and is as tall as the current font. A link
    // split over lines yields one rectangle per line, so its text is copied into the next slot for
    // the continuation piece. The index advances even beyond capacity.
    if (commit && s.linkIndex < capacity_) {
      const TEXTMETRICW& tm = s.fonts.back().tm;
      links_[s.linkIndex] = RECT{s.linkStart.x, s.linkStart.y, s.pt.x,
                                 s.pt.y + tm.tmHeight + tm.tmExternalLeading};
      if (s.linkIndex + 1 < capacity_) linkTexts_[s.linkIndex + 1] = linkTexts_[s.linkIndex];
    }
    ++s.linkIndex;
  }

  SIZE Extent(std::wstring_view run) const {
    SIZE size{0, 0};
    ::GetTextExtentPoint32W(dc_, run.data(), static_cast<int>(run.size()), &size);
    return size;
  }

  void DrawRun(const State& s, std::wstring_view run, int width, int lineTop, int lineHeight,
               bool drawing) {
    if (drawing && !run.empty()) {
      const TEXTMETRICW& tm = s.fonts.back().tm;
      int x = s.pt.x;
      // Alignment here uses the run's own width. For a 200-wide rect and a 60-wide run, DT_CENTER
      // adds 70. In single-line mode DrawHtmlText has already moved rc, so no shift is applied.
      if (!(style_ & DT_SINGLELINE)) {
        if (style_ & DT_CENTER) x += (rc_.right - rc_.left - width) / 2;
        else if (style_ & DT_RIGHT) x += rc_.right - rc_.left - width;
      }
      // Runs are bottom-aligned so that mixed sizes share the line's bottom: lineTop 0, lineHeight
      // 24 and tmHeight 16 with no leading give y 8.
      const int y = lineTop + lineHeight - tm.tmHeight - tm.tmExternalLeading;
      ::SetBkMode(dc_, s.selected ? OPAQUE : TRANSPARENT);
      ::TextOutW(dc_, x, y, run.data(), static_cast<int>(run.size()));
    }
  }

  // Walks one line from `pos`; returns where the next line starts. In the layout pass
  // (`drawing` false) *lineHeight grows to the line's height; in the drawing pass it is read.
  size_t Line(State& s, size_t pos, bool drawing, int* lineHeight) {
    // Only one pass writes link data: the drawing pass when drawing, the layout pass when
    // measuring. Links are therefore never recorded twice.
    const bool commit = drawing || !draw_;  // the pass whose links count
    const int lineTop = s.pt.y;
    if (!drawing) *lineHeight = std::max(*lineHeight, FontLineHeight(s));
    auto grow = [&](int h) {
      if (!drawing) *lineHeight = std::max(*lineHeight, h);
    };
    // Records this line's width and, while a link is open, stores the link's piece on this line.
    auto endLine = [&](size_t next) {
      maxX_ = std::max<LONG>(maxX_, s.pt.x);
      if (s.inLink) StoreLink(s, commit);
      return next;
    };
    while (pos < text_.size()) {
      const wchar_t c = text_[pos];
      // Inside raw text no tags are parsed until the next </r> or {/r}; a missing closer makes the
      // rest of the text raw.
      if (s.raw) {
        size_t close = text_.size();
        for (size_t i = pos; i + 4 <= text_.size(); ++i) {
          if (text_.compare(i, 4, L"</r>") == 0 || text_.compare(i, 4, L"{/r}") == 0) {
            close = i;
            break;
          }
        }
        if (close == pos) {
          s.raw = false;
          pos += 4;
          continue;
        }
        // Without a line feed, find gives npos and the run ends at the closer.
        const size_t stop = std::min(close, text_.find(L'\n', pos));
        if (stop == pos) return endLine(pos + 1);  // a line feed inside raw text
        const size_t next = Run(s, pos, stop, drawing, lineTop, lineHeight, grow);
        // Run stopped early, so the remainder wraps onto the next line.
        if (next < stop) return endLine(next);
        pos = stop;
        continue;
      }
      if ((c == L'<' || c == L'{') && pos + 1 < text_.size()) {
        // Escaped brackets: <{> <}> {<} {>}.
        if (pos + 2 < text_.size() && text_[pos + 2] == (c == L'<' ? L'>' : L'}')) {
          const wchar_t lit = text_[pos + 1];
          if ((c == L'<' && (lit == L'{' || lit == L'}')) ||
              (c == L'{' && (lit == L'<' || lit == L'>'))) {
            const std::wstring one(1, lit);
            const SIZE size = Extent(one);
            if (s.pt.x + size.cx > rc_.right && s.pt.x > rc_.left) return endLine(pos);
            DrawRun(s, one, size.cx, lineTop, *lineHeight, drawing);
            s.pt.x += size.cx;
            pos += 3;
            continue;
          }
        }
        const wchar_t next = text_[pos + 1];
        // Only two shapes count as tags: '/' followed by a letter, or a lowercase letter followed
        // by a blank, a closer or the end of text. So "<ab>" or "< b>" are drawn as plain text.
        const bool closing = next == L'/' && pos + 2 < text_.size() && std::iswalpha(text_[pos + 2]);
        const bool opening = next >= L'a' && next <= L'z' &&
                             (pos + 2 >= text_.size() || text_[pos + 2] == L' ' ||
                              IsTagEnd(text_[pos + 2]));
        if (closing || opening) {
          const size_t nameAt = pos + (closing ? 2 : 1);
          size_t end = nameAt;
          while (end < text_.size() && !IsTagEnd(text_[end])) ++end;
          const wchar_t tag = text_[nameAt];
          // Only the name's first letter selects the tag, and the rest after blanks is the
          // parameter: "<f Arial 12 bold>" gives 'f' and "Arial 12 bold".
          std::wstring_view param = text_.substr(nameAt + 1, end - nameAt - 1);
          while (!param.empty() && param.front() == L' ') param.remove_prefix(1);
          // Past the closer, clamped to the end when the tag is unterminated.
          const size_t after = std::min(end + 1, text_.size());
          if (closing) {
            CloseTag(s, tag, drawing, commit);
            // </p> drops its spacing and ends the line when something is on it.
            if (tag == L'p' && s.pt.x > rc_.left) {
              if (!s.spacing.empty()) s.spacing.pop_back();
              return endLine(after);
            }
            if (tag == L'p' && !s.spacing.empty()) s.spacing.pop_back();
            pos = after;
            continue;
          }
          // Opening tags that end the line.
          if (tag == L'n' && !(style_ & DT_SINGLELINE)) return endLine(after);
          if (tag == L'p') {
            std::wstring_view p = param;
            // <p N> adds N to every line height until </p>, and starts a new line unless the
            // current one is empty.
            s.spacing.push_back(ReadDecimal(p));
            grow(FontLineHeight(s));
            if (s.pt.x > rc_.left) return endLine(after);
            pos = after;
            continue;
          }
          // <i> with a parameter is an image; a bare <i> is italic.
          if (tag == L'i' && !param.empty()) {
            // Returning `pos` makes the next line start by reading the image tag again.
            if (!InlineImage(s, param, drawing, lineTop, lineHeight, grow)) return endLine(pos);
            pos = after;
            continue;
          }
          OpenTag(s, tag, param, drawing, commit);
          grow(FontLineHeight(s));
          pos = after;
          continue;
        }
      }
      // A blank forms a run of its own, so wrapping can happen after it; other runs reach to the
      // next bracket or line feed.
      if (c == L'\n') return endLine(pos + 1);
      size_t stop = pos + 1;
      if (c != L' ') {
        while (stop < text_.size() && text_[stop] != L'<' && text_[stop] != L'{' &&
               text_[stop] != L'\n')
          ++stop;
      }
      const size_t next = Run(s, pos, stop, drawing, lineTop, lineHeight, grow);
      if (next < stop) return endLine(next);
      pos = stop;
    }
    return endLine(text_.size());
  }

  // Places text_[from, to) at the current point; returns where it stopped (to: all placed).
  template <typename Grow>
  size_t Run(State& s, size_t from, size_t to, bool drawing, int lineTop, int* lineHeight,
             Grow grow) {
    // Growing first means even a run that wraps away contributes its font to this line's height.
    grow(FontLineHeight(s));
    std::wstring_view run = text_.substr(from, to - from);
    const TEXTMETRICW& tm = s.fonts.back().tm;
    SIZE size{0, 0};
    // The cheap test treats every character as tmMaxCharWidth wide. With x 10, width 12 and 5
    // characters it needs 10 + 72 < right; otherwise the measured extent decides.
    const bool estimateFits =
        s.pt.x + tm.tmMaxCharWidth * static_cast<LONG>(run.size() + 1) < rc_.right;
    size = Extent(run);
    if (estimateFits || s.pt.x + size.cx <= rc_.right) {
      DrawRun(s, run, size.cx, lineTop, *lineHeight, drawing);
      s.pt.x += size.cx;
      maxX_ = std::max<LONG>(maxX_, s.pt.x);
      return to;
    }
    // A middle ellipsis shortens the run to the room left and returns `to`, so such a run never
    // wraps.
    if (style_ & kMiddleEllipsis) {
      const LONG room = rc_.right - s.pt.x;
      const std::wstring shortened = rendertext::ShortenMiddle(
          run, [&](std::wstring_view candidate) { return Extent(candidate).cx <= room; });
      const SIZE shortSize = Extent(shortened);
      DrawRun(s, shortened, shortSize.cx, lineTop, *lineHeight, drawing);
      s.pt.x += shortSize.cx;
      maxX_ = std::max<LONG>(maxX_, s.pt.x);
      return to;
    }
    // How many characters fit in the room left.
    int fit = 0;
    const int room = std::max<int>(0, rc_.right - s.pt.x);
    ::GetTextExtentExPointW(dc_, run.data(), static_cast<int>(run.size()), room, &fit, nullptr,
                            &size);
    const bool lineStart = s.pt.x <= rc_.left;
    // At a line's start one character more than fits is taken, so every line advances: fit 0 still
    // places one character, and a too-narrow rect cannot loop forever.
    int count = lineStart ? std::min<int>(fit + 1, static_cast<int>(run.size())) : fit;
    // Backs up to the last character that is not an ASCII letter and cuts after it. Digits and
    // punctuation are break points, and a run made only of letters keeps its count.
    if (style_ & DT_WORDBREAK) {
      for (int i = count - 1; i >= 0; --i) {
        const wchar_t ch = run[i];
        const bool letter = (ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z');
        if (!letter) {
          count = i + 1;
          break;
        }
      }
    }
    if (style_ & DT_END_ELLIPSIS) {
      // Drops one or two characters for the "...", so count 7 keeps 5. The pen then goes to the
      // right edge, marking the line full.
      count = std::max(0, count - (count >= 2 ? 2 : 1));
      const std::wstring_view kept = run.substr(0, count);
      const SIZE keptSize = Extent(kept);
      DrawRun(s, kept, keptSize.cx, lineTop, *lineHeight, drawing);
      s.pt.x += keptSize.cx;
      const SIZE dots = Extent(L"...");
      DrawRun(s, L"...", dots.cx, lineTop, *lineHeight, drawing);
      s.pt.x = rc_.right;
      maxX_ = std::max<LONG>(maxX_, s.pt.x);
      // The rest of an ellipsised single line is never shown.
      if (style_ & DT_SINGLELINE) return text_.size();
      // At least one character is consumed, so the walk always progresses.
      return from + std::max(count, 1);
    }
    // Only off the line's start can count be 0; the caller ends the line and retries this run on
    // the next one.
    if (count <= 0) return from;  // nothing of it fits behind what is on the line
    const std::wstring_view kept = run.substr(0, count);
    const SIZE keptSize = Extent(kept);
    DrawRun(s, kept, keptSize.cx, lineTop, *lineHeight, drawing);
    s.pt.x += keptSize.cx;
    maxX_ = std::max<LONG>(maxX_, s.pt.x);
    return from + count;
  }

  void OpenTag(State& s, wchar_t tag, std::wstring_view param, bool drawing, bool commit) {
    // Variants inherit the current attributes, so nested tags combine: <b><i> gives bold italic.
    const Font& top = s.fonts.back();
    const bool bold = top.info && top.info->bold;
    const bool underline = top.info && top.info->underline;
    const bool italic = top.info && top.info->italic;
    switch (tag) {
      // The parameter is the link text, stored in this link's slot. A non-zero base colour
      // overrides the default link colour. The hover colour applies when the mouse was over a link
      // with the same text in the previous paint.
      case L'a': {
        const std::wstring linkText(param);
        if (commit && s.linkIndex < capacity_) linkTexts_[s.linkIndex] = CUIString(linkText);
        DWORD colour = colour_ != 0 ? colour_ : manager_->GetDefaultLinkFontColor();
        if (!hover_.empty() && hover_ == linkText) colour = manager_->GetDefaultLinkHoverFontColor();
        s.colours.push_back(colour);
        SetColour(s, drawing);
        // An already underlined font is pushed again, so that </a> pops exactly one entry; the
        // same holds for <b> on bold text.
        PushFont(s, underline ? top : Variant(top, bold, true, italic));
        s.inLink = true;
        s.linkStart = s.pt;
        break;
      }
      case L'b':
        PushFont(s, bold ? top : Variant(top, true, underline, italic));
        break;
      case L'i':
        PushFont(s, Variant(top, bold, underline, true));
        break;
      case L'u':
        PushFont(s, Variant(top, bold, true, italic));
        break;
      // Reads digits and letters after an optional '#' until any other character, so "#FF0000"
      // gives 0xFF0000. The value is pushed unconverted and passes through ToColorRef when set on
      // the DC.
      case L'c': {
        std::wstring_view p = param;
        if (!p.empty() && p.front() == L'#') p.remove_prefix(1);
        DWORD colour = 0;
        for (wchar_t ch : p) {
          int d;
          if (ch >= L'0' && ch <= L'9') d = ch - L'0';
          else if (ch >= L'a' && ch <= L'z') d = ch - L'a' + 10;
          else if (ch >= L'A' && ch <= L'Z') d = ch - L'A' + 10;
          else break;
          colour = colour * 16 + d;
        }
        s.colours.push_back(colour);
        SetColour(s, drawing);
        break;
      }
      // A leading number picks a font from the manager's table by id. Otherwise the form is "face
      // size words": "Arial 14 Bold" gives Arial, size 14, bold, with the words matched
      // case-insensitively. A missing or zero size becomes 10.
      case L'f': {
        std::wstring_view p = param;
        if (!p.empty() && p.front() >= L'0' && p.front() <= L'9') {
          FontInfo* info = manager_->GetFontInfo(ReadDecimal(p));
          PushFont(s, MakeFont(info ? info : manager_->GetDefaultFontInfo()));
          break;
        }
        const size_t blank = p.find(L' ');
        const std::wstring face(p.substr(0, blank));
        p.remove_prefix(blank == std::wstring_view::npos ? p.size() : blank);
        int size = ReadDecimal(p);
        if (size == 0) size = 10;
        std::wstring words(p);
        std::transform(words.begin(), words.end(), words.begin(), ::towlower);
        PushFont(s, VariantOf(face, size, words.find(L"bold") != std::wstring::npos,
                              words.find(L"underline") != std::wstring::npos,
                              words.find(L"italic") != std::wstring::npos));
        break;
      }
      case L'r':
        s.raw = true;
        break;
      // <s> and </s> both toggle, and selected runs are drawn opaque over the background colour
      // Run set up.
      case L's':
        s.selected = !s.selected;
        break;
      // Moves the pen by N pixels, leftwards when N is negative, without drawing.
      case L'x': {
        std::wstring_view p = param;
        s.pt.x += ReadDecimal(p);
        break;
      }
      case L'y': {
        std::wstring_view p = param;
        (void)ReadDecimal(p);  // read and, as agreed, without effect on the layout
        break;
      }
      default:
        break;
    }
  }

  // Each closing tag undoes what its opening tag pushed; </a> first stores the link's last
  // rectangle. Unknown letters are ignored.
  void CloseTag(State& s, wchar_t tag, bool drawing, bool commit) {
    switch (tag) {
      case L'a':
        if (s.inLink) StoreLink(s, commit);
        s.inLink = false;
        if (s.colours.size() > 1) s.colours.pop_back();
        SetColour(s, drawing);
        PopFont(s);
        break;
      case L'b':
      case L'f':
      case L'i':
      case L'u':
        PopFont(s);
        break;
      case L'c':
        if (s.colours.size() > 1) s.colours.pop_back();
        SetColour(s, drawing);
        break;
      case L's':
        s.selected = !s.selected;
        break;
      default:
        break;
    }
  }

  // An inline image; false when it does not fit the line (the line then ends before it).
  template <typename Grow>
  bool InlineImage(State& s, std::wstring_view param, bool drawing, int lineTop, int* lineHeight,
                   Grow grow) {
    // Two parameter forms: "file='name' restype='type'" (res= instead of file= also works), or
    // "name count index", where the image is a strip of `count` equal frames. Width 90, count 3
    // and index 1 draw source x 30 to 60.
    std::wstring name, type;
    int count = 1, index = 0;
    if (param.find(L"file='") != std::wstring_view::npos ||
        param.find(L"res='") != std::wstring_view::npos) {
      name = QuotedValue(param, L"file");
      if (name.empty()) name = QuotedValue(param, L"res");
      type = QuotedValue(param, L"restype");
    } else {
      const size_t blank = param.find(L' ');
      name = std::wstring(param.substr(0, blank));
      if (blank != std::wstring_view::npos) {
        std::wstring_view rest = param.substr(blank);
        count = ReadDecimal(rest);
        index = ReadDecimal(rest);
      }
    }
    if (count < 1) count = 1;
    if (index < 0 || index >= count) index = 0;
    const ImageInfo* image = manager_->GetImageEx(name, type);
    // A missing or zero-width image consumes the tag and draws nothing.
    if (image == nullptr || image->width <= 0) return true;  // skipped
    const int width = image->width / count;
    const int height = image->height;
    // An image too wide for the room left still goes on an empty line or in single-line mode,
    // where clipping cuts it.
    const bool fits = s.pt.x + width <= rc_.right || s.pt.x <= rc_.left ||
                      (style_ & DT_SINGLELINE);
    if (!fits) return false;
    grow(height);
    if (drawing) {
      // Centred vertically in the line: a line of 30 and an image of 20 give a bottom at lineTop +
      // 25, so the image spans +5 to +25.
      const int bottom = lineTop + *lineHeight - (*lineHeight - height) / 2;
      const RECT dest{s.pt.x, bottom - height, s.pt.x + width, bottom};
      CRenderKit::DrawImageCore(dc_, image->bitmap, dest, rc_,
                                RECT{index * width, 0, (index + 1) * width, height}, RECT{},
                                image->alpha, 255, false, false, false);
    }
    // Lets the measured bottom include images taller than their line.
    imageBottom_ = std::max<LONG>(imageBottom_, lineTop + std::max(*lineHeight, height));
    s.pt.x += width;
    maxX_ = std::max<LONG>(maxX_, s.pt.x);
    return true;
  }

  HDC dc_;
  CPaintManagerUI* manager_;
  RECT rc_;
  std::wstring_view text_;
  DWORD colour_;
  RECT* links_;
  CUIString* linkTexts_;
  int capacity_;
  UINT style_;
  bool draw_;
  std::wstring hover_;
  LONG maxX_ = 0;
  LONG imageBottom_ = 0;
};

}  // namespace

void CRenderKit::DrawHtmlText(HDC dc, CPaintManagerUI* manager, RECT& rc, std::wstring_view text,
                              DWORD argb, RECT* links, CUIString* linkTexts, int* linkCount,
                              int fontId, UINT style) {
  // On entry *linkCount is the capacity and on return the number filled. It is zeroed first so
  // that every early return reports none.
  const int capacity = linkCount != nullptr ? *linkCount : 0;
  if (linkCount != nullptr) *linkCount = 0;
  if (dc == nullptr || manager == nullptr || text.empty() || ::IsRectEmpty(&rc)) return;
  const bool draw = !(style & DT_CALCRECT);

  // Aligning needs the text's size, so it is measured first with the alignment flags removed and
  // DT_CALCRECT set. The measuring rect starts at 0, so its bottom is the height.
  if (draw && (style & (DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM))) {
    RECT measure{0, 0, 9999, 100};
    int none = 0;
    DrawHtmlText(dc, manager, measure, text, argb, nullptr, nullptr, &none, fontId,
                 (style & ~(DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM)) | DT_CALCRECT);
    const int width = measure.right - measure.left;
    const int height = measure.bottom - measure.top;
    // Horizontal alignment moves rc only in single-line mode, because multi-line runs are aligned
    // in DrawRun. With a rect 100 high and text 40 high, DT_VCENTER moves the top down by 30.
    if (style & DT_SINGLELINE) {
      if (style & DT_CENTER) {
        rc.left += (rc.right - rc.left - width) / 2;
        rc.right = rc.left + width;
      }
      if (style & DT_RIGHT) rc.left = rc.right - width;
    }
    if (style & DT_VCENTER) {
      rc.top += (rc.bottom - rc.top - height) / 2;
      rc.bottom = rc.top + height;
    }
    if (style & DT_BOTTOM) rc.top = rc.bottom - height;
  }

  // The link under the mouse, from the rectangles of the previous paint.
  std::wstring hover;
  const POINT mouse = manager->GetMousePos();
  // The previous paint's rectangles must be read before this layout overwrites them.
  for (int i = 0; links != nullptr && linkTexts != nullptr && i < capacity; ++i) {
    if (::PtInRect(&links[i], mouse)) {
      hover = linkTexts[i].GetData();
      break;
    }
  }

  SaveDCGuard saved(dc);  // clip, font, colours and background mode come back with it
  if (draw) ::IntersectClipRect(dc, rc.left, rc.top, rc.right, rc.bottom);
  HtmlLayout layout(dc, manager, rc, text, argb, links, linkTexts, capacity, style);
  RECT measured = rc;
  // `measured` starts as a copy of rc; Run sets only its right and bottom.
  const int filled = layout.Run(fontId, hover, draw ? nullptr : &measured);
  if (!draw) {
    rc.right = measured.right;
    rc.bottom = measured.bottom;
  }
  if (linkCount != nullptr) *linkCount = filled;
}

}  // namespace SkinUI
