#include "drawinfo.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace SkinUI;

namespace {

void ExpectRect(const RECT& rc, LONG l, LONG t, LONG r, LONG b) {
  EXPECT_EQ(rc.left, l);
  EXPECT_EQ(rc.top, t);
  EXPECT_EQ(rc.right, r);
  EXPECT_EQ(rc.bottom, b);
}

// A window at a given DPI whose skin holds the listed files; records every existence query.
struct FakeWindow {
  explicit FakeWindow(int dpi, std::set<std::wstring> files = {}) : files(std::move(files)) {
    scaler.SetScaleFromDpi(dpi);
    context.scaler = &scaler;
    context.imageExists = [this](std::wstring_view name) {
      queries.emplace_back(name);
      return this->files.count(std::wstring(name)) != 0;
    };
  }
  CDpiScaler scaler;
  DrawInfoContext context;
  std::set<std::wstring> files;
  std::vector<std::wstring> queries;
};

DrawInfo Parse(std::wstring_view image, std::wstring_view modify, const DrawInfoContext* context) {
  DrawInfo info;
  ParseDrawInfo(info, image, modify, context);
  return info;
}

}  // namespace

TEST(DrawInfo, DpiCandidateNames) {
  struct Case {
    const wchar_t* name;
    int scale;
    const wchar_t* candidate;
  };
  const Case cases[] = {
      {L"img/bg.png", 150, L"img/bg@150.png"},
      {L"bg.png", 125, L"bg@125.png"},
      {L"Image/BkPath.svg", 200, L"Image/BkPath@200.svg"},
      {L"a.b.png", 175, L"a@175.b.png"},  // the first '.' only
      {L"Image.dir/bg.png", 150, L"Image@150.dir/bg.png"},
      {L"noextension", 150, L"noextension"},
      {L".png", 125, L"@125.png"},
      {L"", 150, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MakeDpiImageName(c.name, c.scale), c.candidate);
  }
}

TEST(DrawInfo, BareNameTakesTheDefaults) {
  FakeWindow window(96);
  for (const DrawInfoContext* context : {static_cast<const DrawInfoContext*>(nullptr),
                                         static_cast<const DrawInfoContext*>(&window.context)}) {
    const DrawInfo info = Parse(L"bg.png", L"", context);
    EXPECT_EQ(info.name, L"bg.png");
    EXPECT_EQ(info.sourceText, L"bg.png");
    EXPECT_TRUE(info.modifyText.IsEmpty());
    EXPECT_TRUE(info.resType.IsEmpty());
    ExpectRect(info.dest, 0, 0, 0, 0);
    ExpectRect(info.source, 0, 0, 0, 0);
    ExpectRect(info.corner, 0, 0, 0, 0);
    EXPECT_EQ(info.fade, 255);
    EXPECT_EQ(info.mask, 0u);
    EXPECT_FALSE(info.hole || info.xTiled || info.yTiled || info.hsl || info.dpiImage);
  }
  // At 100 % no variant is looked for.
  EXPECT_TRUE(window.queries.empty());
}

TEST(DrawInfo, ReadsEveryKey) {
  const DrawInfo info = Parse(
      L"file='Image/btn.png' restype='PNG' source='0,0,20,10' corner='2,3,4,5' "
      L"mask='#FFFF00FF' fade='128' hole='true' xtiled='yes' ytiled='1' hsl='on' "
      L"iconsize='16,12' iconalign='left' unknown='x'",
      L"", nullptr);
  EXPECT_EQ(info.name, L"Image/btn.png");
  EXPECT_EQ(info.resType, L"PNG");
  ExpectRect(info.source, 0, 0, 20, 10);
  ExpectRect(info.corner, 2, 3, 4, 5);
  EXPECT_EQ(info.mask, 0xFFFF00FFu);
  EXPECT_EQ(info.fade, 128);
  EXPECT_TRUE(info.hole);
  EXPECT_TRUE(info.xTiled);
  EXPECT_TRUE(info.yTiled);
  EXPECT_TRUE(info.hsl);
  EXPECT_EQ(info.iconSize.cx, 16);
  EXPECT_EQ(info.iconSize.cy, 12);
  EXPECT_EQ(info.iconAlign, L"left");

  // Boolean words: only the false words (and empty) are false.
  const DrawInfo off =
      Parse(L"file='a.png' hole='false' xtiled='no' ytiled='0' hsl='cancel'", L"", nullptr);
  EXPECT_FALSE(off.hole || off.xTiled || off.yTiled || off.hsl);

  // Fade is an integer kept in 8 bits.
  EXPECT_EQ(Parse(L"file='a.png' fade='300'", L"", nullptr).fade, 300 & 0xFF);
  EXPECT_EQ(Parse(L"file='a.png' fade='-1'", L"", nullptr).fade, 255);
  EXPECT_EQ(Parse(L"file='a.png' fade='abc'", L"", nullptr).fade, 0);
}

TEST(DrawInfo, ModifyTextWinsAndNameKeysFollowNameOrder) {
  FakeWindow window(144);
  const DrawInfo plain = Parse(L"file='a.png' dest='0,0,10,10'", L"dest='5,5,15,15'", nullptr);
  ExpectRect(plain.dest, 5, 5, 15, 15);
  // With a window the destination is scaled: S(5) = 8 (7.5), size S(10) = 15.
  const DrawInfo scaled =
      Parse(L"file='a.png' dest='0,0,10,10'", L"dest='5,5,15,15'", &window.context);
  ExpectRect(scaled.dest, 8, 8, 23, 23);
  EXPECT_EQ(scaled.modifyText, L"dest='5,5,15,15'");

  // "file" and "res" both set the name; within one text "res" sorts after "file" and wins, and
  // the modify text comes last.
  EXPECT_EQ(Parse(L"res='b.png' file='a.png'", L"", nullptr).name, L"b.png");
  EXPECT_EQ(Parse(L"file='a.png'", L"file='c.png'", nullptr).name, L"c.png");
  // Keys are exact: "File" is not a name key, so the whole text stays the name.
  EXPECT_EQ(Parse(L"File='a.png'", L"", nullptr).name, L"File='a.png'");
}

TEST(DrawInfo, PicksTheDpiVariantWhenItExists) {
  FakeWindow with(144, {L"a@150.png"});
  const DrawInfo info =
      Parse(L"file='a.png' source='0,0,10,10' corner='1,1,2,2'", L"", &with.context);
  EXPECT_EQ(info.name, L"a@150.png");
  EXPECT_TRUE(info.dpiImage);
  ExpectRect(info.source, 0, 0, 15, 15);  // scaled only because the image is the variant
  ExpectRect(info.corner, 2, 2, 4, 4);    // as a rectangle: S(1) = 2, then + S(2 - 1) = 2
  EXPECT_EQ(with.queries, (std::vector<std::wstring>{L"a@150.png"}));

  FakeWindow without(144);
  const DrawInfo plain =
      Parse(L"file='a.png' source='0,0,10,10' corner='1,1,2,2'", L"", &without.context);
  EXPECT_EQ(plain.name, L"a.png");
  EXPECT_FALSE(plain.dpiImage);
  ExpectRect(plain.source, 0, 0, 10, 10);
  ExpectRect(plain.corner, 1, 1, 2, 2);

  // A context without an existence test finds no variant.
  FakeWindow blind(144);
  blind.context.imageExists = nullptr;
  EXPECT_EQ(Parse(L"a.png", L"", &blind.context).name, L"a.png");
}

TEST(DrawInfo, SvgAlwaysTakesItsVariantWithoutACheck) {
  FakeWindow window(120);
  const DrawInfo info = Parse(L"file='Image/BkPath.svg' source='0,0,500,34'", L"", &window.context);
  EXPECT_EQ(info.name, L"Image/BkPath@125.svg");
  EXPECT_TRUE(info.dpiImage);
  ExpectRect(info.source, 0, 0, 625, 43);  // 42.5 -> 43
  EXPECT_TRUE(window.queries.empty());
}

TEST(DrawInfo, ScaleKeysApplyOnlyAtTheirScaleAndUnscaled) {
  FakeWindow at150(144);
  const DrawInfo info =
      Parse(L"file='a.png' dest150='1,2,3,4' source150='5,6,7,8'", L"", &at150.context);
  ExpectRect(info.dest, 1, 2, 3, 4);
  ExpectRect(info.source, 5, 6, 7, 8);

  // The plain key sorts before its scale key, so the scale key wins in the same text.
  const DrawInfo both =
      Parse(L"dest150='1,2,3,4' dest='0,0,10,10' file='a.png'", L"", &at150.context);
  ExpectRect(both.dest, 1, 2, 3, 4);

  FakeWindow at125(120);
  const DrawInfo other = Parse(L"file='a.png' dest150='1,2,3,4'", L"", &at125.context);
  ExpectRect(other.dest, 0, 0, 0, 0);
  // Without a window the scale keys match nothing, not even at their own scale.
  ExpectRect(Parse(L"file='a.png' dest100='1,2,3,4'", L"", nullptr).dest, 0, 0, 0, 0);
  FakeWindow at100(96);
  ExpectRect(Parse(L"file='a.png' dest100='1,2,3,4'", L"", &at100.context).dest, 1, 2, 3, 4);
}

TEST(DrawInfo, BadValuesParseAsDefaults) {
  FakeWindow window(192);
  const DrawInfo info =
      Parse(L"file='a.png' dest='x,,' source='99999999999999999999,-' mask='#' fade='' corner='1'",
            L"dest=", &window.context);
  ExpectRect(info.dest, 0, 0, 0, 0);  // the modify text's cut-off dest is an empty value
  EXPECT_EQ(info.source.right, 0);
  EXPECT_EQ(info.mask, 0u);
  EXPECT_EQ(info.fade, 0);
  ExpectRect(info.corner, 1, 0, 0, 0);  // not scaled: a.png has no variant
  const DrawInfo empty = Parse(L"", L"", &window.context);
  EXPECT_TRUE(empty.name.IsEmpty());
}

TEST(DrawInfo, CacheKeysOnImageFollowedByModify) {
  EXPECT_EQ(MakeDrawInfoKey(L"file='a.png'", L"dest='1,1,2,2'"), L"file='a.png'dest='1,1,2,2'");
  EXPECT_EQ(MakeDrawInfoKey(L"a.png", L""), L"a.png");

  FakeWindow window(144, {L"a@150.png"});
  CDrawInfoCache cache;
  DrawInfo* first = cache.Get(L"file='a.png'", L"dest='1,1,2,2'", &window.context);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name, L"a@150.png");
  // Parsed once: the second request returns the same record without asking for files again.
  EXPECT_EQ(cache.Get(L"file='a.png'", L"dest='1,1,2,2'", &window.context), first);
  EXPECT_EQ(window.queries.size(), 1u);
  DrawInfo* other = cache.Get(L"file='a.png'", L"dest='1,1,2,3'", &window.context);
  EXPECT_NE(other, first);
  EXPECT_EQ(cache.GetCount(), 2);

  EXPECT_TRUE(cache.Remove(L"file='a.png'", L"dest='1,1,2,2'"));
  EXPECT_FALSE(cache.Remove(L"file='a.png'", L"dest='1,1,2,2'"));
  EXPECT_EQ(cache.GetCount(), 1);

  // After a DPI change the records are dropped and parse again at the new scale.
  cache.RemoveAll();
  EXPECT_EQ(cache.GetCount(), 0);
  window.scaler.SetScaleFromDpi(96);
  DrawInfo* again = cache.Get(L"file='a.png'", L"dest='1,1,2,2'", &window.context);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->name, L"a.png");
}
