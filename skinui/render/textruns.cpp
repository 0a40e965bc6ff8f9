// Styled text runs: runs placed one after another on a line, split at a character at the right
// edge, lines aligned as a whole, the last line ended in "..." when text is left over.
#include <algorithm>
#include <map>

#include "renderkit.h"
#include "renderkit_internal.h"
#include "rendertext.h"

namespace SkinUI {
namespace {

// Runs are grouped by line index; std::map keeps the lines in top-to-bottom order for the ellipsis
// pass and for alignment.
struct RunLayout {
  std::map<int, std::vector<TextRun>> lines;
  RECT extent{};
  bool leftOver = false;  // text that found no place
};

using renderinternal::Width;

// Measures the text as one line inside a 9999×9999 rectangle using DT_CALCRECT. The exact flag is
// passed through to DrawPlainText unchanged.
SIZE MeasureRun(HDC dc, CPaintManagerUI* manager, std::wstring_view text, int fontId,
                bool exact) {
  RECT rc{0, 0, 9999, 9999};
  CRenderKit::DrawPlainText(dc, manager, rc, text, 0, fontId, DT_CALCRECT | DT_SINGLELINE,
                            nullptr, exact);
  return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

// Places runs left to right from rc's top-left corner. When a run crosses rc.right, characters
// come off its end until it fits, and the removed tail is carried to the start of the next line
// before the next input run is taken.
RunLayout LayoutRuns(HDC dc, CPaintManagerUI* manager, const RECT& rc, UINT style,
                     const std::vector<TextRun>& runs, int maxLines) {
  RunLayout out;
  RECT cur{rc.left, rc.top, rc.left, rc.top};
  out.extent = cur;
  const bool singleLine = (style & DT_SINGLELINE) != 0;
  int line = 0;
  size_t next = 0;
  TextRun carry;
  while (true) {
    TextRun working;
    // Carried text takes priority, so a split run continues on the next line ahead of the runs
    // that follow it.
    if (!carry.text.IsEmpty()) {
      working = carry;
      carry.text = CUIString();
    } else if (next < runs.size()) {
      working = runs[next++];
    } else {
      break;
    }
    std::wstring text = working.text.Str();
    const SIZE size = MeasureRun(dc, manager, text, working.fontId, false);
    RECT placed{cur.right, cur.top, cur.right + size.cx, cur.top + size.cy};
    cur.bottom = std::max(cur.bottom, placed.bottom);
    cur.right += size.cx;
    const bool overflow = cur.right > rc.right;
    if (overflow) {
      // A line must take at least one character, or a glyph wider than the rectangle would be
      // carried to the next line forever.
      const size_t keep = placed.left <= rc.left ? 1 : 0;
      std::wstring tail;
      while (cur.right > rc.right && text.size() > keep) {
        const wchar_t ch = text.back();
        // Each removed character is measured alone with exact set, and its width is subtracted
        // from both the line end and the run's rectangle.
        const int cw = MeasureRun(dc, manager, std::wstring(1, ch), working.fontId, true).cx;
        text.pop_back();
        tail.insert(tail.begin(), ch);
        cur.right -= cw;
        placed.right -= cw;
      }
      // One pixel is added back after trimming, to both the line end and the run's right edge.
      cur.right += 1;
      placed.right += 1;
      carry = working;
      carry.text = CUIString(tail);
    }
    if (!text.empty()) {
      TextRun run = working;
      run.text = CUIString(text);
      run.rect = placed;
      run.line = line;
      out.lines[line].push_back(run);
    }
    if (overflow) {
      out.extent.right = std::max(out.extent.right, cur.right);
      out.extent.bottom = std::max(out.extent.bottom, cur.bottom);
      if (singleLine) break;
      // Each new line starts at rc.left directly below the tallest run of the line just finished.
      ++line;
      cur.right = rc.left;
      cur.top = cur.bottom;
      // With maxLines negative, layout stops once a line would start at or below rc.bottom, unless
      // DT_BOTTOM is set.
      if (maxLines >= 0 && line >= maxLines) break;
      if (maxLines < 0 && !(style & DT_BOTTOM) && cur.top >= rc.bottom) break;
    }
  }
  out.extent.right = std::max(out.extent.right, cur.right);
  out.extent.bottom = std::max(out.extent.bottom, cur.bottom);

  std::wstring rest = carry.text.Str();
  for (size_t i = next; i < runs.size(); ++i) rest += runs[i].text.Str();
  out.leftOver = !rest.empty();
  if (out.leftOver && !out.lines.empty()) {
    // The last line ends in "..." within the rectangle: characters come off its end (over as
    // many runs as needed) until the dots fit after them.
    std::vector<TextRun>& last = out.lines.rbegin()->second;
    // When the layout has more than one line, the last line's runs shift one pixel to the right
    // before the dots are fitted.
    if (out.lines.size() > 1)
      for (TextRun& run : last) ::OffsetRect(&run.rect, 1, 0);
    while (!last.empty()) {
      TextRun& tail = last.back();
      std::wstring text = tail.text.Str() + L"...";
      int width = MeasureRun(dc, manager, text, tail.fontId, false).cx;
      while (tail.rect.left + width > rc.right && text.size() > 3) {
        // Removes the character just before "...". For example, "abc..." becomes "ab...", and the
        // loop stops when only "..." remains.
        text.erase(text.size() - 4, 1);
        width = MeasureRun(dc, manager, text, tail.fontId, false).cx;
      }
      // The dots are accepted if they fit, or if this is the line's only run, in which case "..."
      // may overrun.
      if (tail.rect.left + width <= rc.right || last.size() == 1) {
        tail.text = CUIString(text);
        tail.rect.right = tail.rect.left + width;
        break;
      }
      last.pop_back();  // not even "..." fits behind this run's start: end the previous run
    }
  }
  return out;
}

std::vector<TextRun> AlignLines(RunLayout& layout, const RECT& rc, UINT style) {
  std::vector<TextRun> placed;
  for (auto& [index, line] : layout.lines) {
    (void)index;
    if (line.empty()) continue;
    int shift = 0;
    if (style & DT_CENTER) {
      int sum = 0;
      for (const TextRun& run : line) sum += Width(run.rect);
      // The centre shift assumes the line starts at rc.left. For example, with a 200-pixel-wide rc
      // and runs totalling 120 pixels, every run moves 40 pixels right.
      shift = (Width(rc) - sum) / 2;
    } else if (style & DT_RIGHT) {
      // Moves the whole line so that its last run ends exactly at rc.right.
      shift = rc.right - line.back().rect.right;
    }
    for (TextRun& run : line) {
      ::OffsetRect(&run.rect, shift, 0);
      placed.push_back(run);
    }
  }
  return placed;
}

// Takes characters out around the middle of the whole run sequence, "..." in their place.
std::vector<TextRun> ShortenRunsAtMiddle(const std::vector<TextRun>& runs, int step) {
  size_t total = 0;
  for (const TextRun& run : runs) total += run.text.Str().size();
  const long half = static_cast<long>(total / 2);
  const long cutFrom = half - step;       // keep [0, cutFrom)
  const long cutTo = half + step + 1;     // keep [cutTo, total)
  std::vector<TextRun> out;
  long at = 0;
  bool dotsPlaced = false;
  for (const TextRun& run : runs) {
    const std::wstring& text = run.text.Str();
    std::wstring kept;
    for (size_t i = 0; i < text.size(); ++i, ++at) {
      if (at < cutFrom || at >= cutTo) kept += text[i];
      if (at == cutFrom && !dotsPlaced) {
        kept += L"...";
        dotsPlaced = true;
      }
    }
    TextRun copy = run;
    copy.text = CUIString(kept);
    out.push_back(copy);
  }
  return out;
}

}  // namespace

void CRenderKit::DrawTextRuns(HDC dc, CPaintManagerUI* manager, RECT& rc, UINT style,
                              const std::vector<TextRun>& runs, int maxLines,
                              std::vector<TextRun>* placed) {
  if (runs.empty() || manager == nullptr || dc == nullptr) return;
  // With DT_CALCRECT nothing is drawn: rc becomes the laid-out extent, and the aligned runs are
  // returned if requested.
  if (style & DT_CALCRECT) {
    RunLayout layout = LayoutRuns(dc, manager, rc, style, runs, maxLines);
    std::vector<TextRun> aligned = AlignLines(layout, rc, style);
    if (placed != nullptr) *placed = std::move(aligned);
    rc = layout.extent;
    return;
  }

  std::vector<TextRun> source = runs;
  RunLayout layout = LayoutRuns(dc, manager, rc, style, source, maxLines);
  if (style & kMiddleEllipsis) {
    size_t total = 0;
    for (const TextRun& run : runs) total += run.text.Str().size();
    // Each round shortens the original runs one step further and lays them out again. It stops
    // once everything fits on one line or 2·step+1 is no longer below the total length.
    for (int step = 1; (layout.leftOver || layout.lines.size() > 1) &&
                       static_cast<size_t>(2 * step + 1) < total;
         ++step) {
      source = ShortenRunsAtMiddle(runs, step);
      layout = LayoutRuns(dc, manager, rc, style, source, maxLines);
    }
  }
  std::vector<TextRun> aligned = AlignLines(layout, rc, style);

  // Every run is drawn as a single line in its own rectangle, because the wrapping and ellipsis
  // were already done by the layout.
  UINT drawStyle = (style & ~(DT_END_ELLIPSIS | DT_WORDBREAK | DT_CALCRECT | kMiddleEllipsis)) |
                   DT_SINGLELINE;
  // DT_CENTER is kept only alongside DT_RIGHT, and DT_VCENTER only alongside DT_BOTTOM, because
  // horizontal placement already came from AlignLines.
  if (!(style & DT_RIGHT)) drawStyle &= ~DT_CENTER;
  if (!(style & DT_BOTTOM)) drawStyle &= ~DT_VCENTER;
  for (size_t i = 0; i < aligned.size(); ++i) {
    const TextRun& run = aligned[i];
    RECT rect = run.rect;
    // Only the final run receives DT_END_ELLIPSIS.
    const UINT runStyle =
        (i + 1 == aligned.size() && (style & DT_END_ELLIPSIS)) ? drawStyle | DT_END_ELLIPSIS
                                                               : drawStyle;
    DrawPlainText(dc, manager, rect, run.text.View(), run.color, run.fontId, runStyle, nullptr,
                  false);
  }
}

}  // namespace SkinUI
