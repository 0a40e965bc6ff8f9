// Plain text drawing and measuring with a window's fonts (by id), through GDI (DrawTextW) or GDI+
// (anti-aliased; layered windows and "gdiplustext"). Style words are DrawText flags plus
// kMiddleEllipsis. The helpers below are the text rules that do not need a DC. UI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

namespace SkinUI {

// Bit 31 of a text style: text that does not fit is shortened around its middle with "...".
constexpr UINT kMiddleEllipsis = 0x80000000u;

namespace rendertext {

// Shortens `text` around its middle: with h = length / 2, the candidates are the first h - j
// characters, "..." and the characters from h + j + 1 on, for j = 1, 2, ... until `fits` accepts
// one or the text runs out. The full text when no candidate fits.
std::wstring ShortenMiddle(std::wstring_view text, const std::function<bool(std::wstring_view)>& fits);

// A text holding "&#x" stands for one icon-font character: the up to 4 characters after "&#x",
// without a trailing space and then a trailing ";", read as hexadecimal. 0 when the text has no
// "&#x" or no digit follows.
wchar_t CharacterReference(std::wstring_view text);

}  // namespace rendertext
}  // namespace SkinUI
