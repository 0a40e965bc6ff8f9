/*
 * Checks that SetLogFontFace keeps at most 31 characters of a face in the 32-slot lfFaceName and
 * always writes a terminator, even into a buffer that held none.
 */
#include "fontface.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

using SkinUI::SetLogFontFace;

TEST(FontFace, LongFacesAreCutTo31CharactersAndTerminated) {
  struct Case {
    std::wstring face;
    std::wstring kept;
  };
  const std::wstring exact(31, L'a');
  const Case cases[] = {
      {L"Microsoft YaHei", L"Microsoft YaHei"},
      {exact, exact},
      {exact + L"b", exact},  // 32 characters would leave no terminator
      {std::wstring(200, L'c'), std::wstring(31, L'c')},
      {L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "face length " << c.face.size());
    LOGFONTW font;
    wmemset(font.lfFaceName, L'X', LF_FACESIZE);  // no terminator anywhere beforehand
    SetLogFontFace(font, c.face);
    // The last slot must be NUL even for short faces.
    EXPECT_EQ(font.lfFaceName[LF_FACESIZE - 1], L'\0');
    EXPECT_EQ(std::wstring(font.lfFaceName), c.kept);
  }
}
