// Font face names going into a LOGFONTW. The face field holds LF_FACESIZE (32) characters
// including the terminator, so a face is cut to 31 characters; a longer skin face must not leave
// the field unterminated for CreateFontIndirectW to read past. Stateless; any thread.
#pragma once

#include <windows.h>

#include <string_view>

namespace SkinUI {

// The longest face a LOGFONTW keeps.
constexpr size_t kMaxFaceLength = LF_FACESIZE - 1;

// Replaces the face of `font` by `face` cut to kMaxFaceLength characters, always terminated.
void SetLogFontFace(LOGFONTW& font, std::wstring_view face);

}  // namespace SkinUI
