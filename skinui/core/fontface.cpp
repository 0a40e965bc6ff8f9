/*
 * Copies at most 31 face characters into a LOGFONTW and zero-fills the rest, so the face is always
 * terminated.
 */
#include "fontface.h"

#include <cwchar>

namespace SkinUI {

void SetLogFontFace(LOGFONTW& font, std::wstring_view face) {
  const size_t length = face.size() < kMaxFaceLength ? face.size() : kMaxFaceLength;
  wmemcpy(font.lfFaceName, face.data(), length);
  wmemset(font.lfFaceName + length, 0, LF_FACESIZE - length);
}

}  // namespace SkinUI
