// Language texts: loading rules and lookups.
#include <gtest/gtest.h>

#include <string>

#include "resourcemanager.h"
#include "skinsources.h"
#include "testutil.h"
#include "zipwriter.h"

using namespace SkinUI;
using namespace std::string_view_literals;

namespace {

// Returns the text stored for an id as a std::wstring. The cases below show that an id with no
// stored text comes back as the id itself, so T(rm, L"x") == L"x" means the table has no entry for
// x.
std::wstring T(CResourceManager& rm, std::wstring_view id) { return rm.GetText(id).Str(); }

}  // namespace

// Only elements named exactly Text directly under the root are read, and only when they carry both
// an id and a non-empty value, in any attribute order. A repeated id keeps its last value.
TEST(LanguageTexts, LoadingRules) {
  CResourceManager rm;
  ASSERT_TRUE(rm.LoadLanguageXml(LR"(<?xml version="1.0" encoding="utf-8"?>
<Language>
  <Text id="Install" value="Installieren"/>
  <Text id="Cancel" value="first"/>
  <Text id="Cancel" value="Abbrechen"/>
  <text id="Lower" value="ignored"/>
  <Group><Text id="Nested" value="ignored"/></Group>
  <Text/>
  <Text extra="1" value="VALUE WITHOUT ID"/>
  <Text id="IdWithoutValue"/>
  <Text id="Empty" value=""/>
  <Text value="Wert" note="x" id="Reordered"/>
</Language>)"));
  struct Case {
    const wchar_t* id;
    const wchar_t* text;
  };
  // Each case is an id and the text GetText must return for it. The last case shows that the empty
  // id yields the empty string.
  const Case cases[] = {
      {L"Install", L"Installieren"},
      {L"Cancel", L"Abbrechen"},  // the later entry wins
      {L"Lower", L"Lower"},
      {L"Nested", L"Nested"},
      {L"IdWithoutValue", L"IdWithoutValue"},
      {L"Empty", L"Empty"},
      {L"Reordered", L"Wert"},
      {L"install", L"install"},  // ids are case-sensitive
      {L"", L""},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE takes a narrow string, so each wchar_t is narrowed to char. This is enough for
    // these ASCII ids.
    SCOPED_TRACE(testing::Message() << std::string(c.id, c.id + wcslen(c.id)));
    EXPECT_EQ(T(rm, c.id), c.text);
  }
}

// An element that lacks its id or its value must not rewrite the entry of the element before it
// with a stale id or text.
TEST(LanguageTexts, IncompleteEntryNeverRewritesThePreviousId) {
  CResourceManager rm;
  ASSERT_TRUE(rm.LoadLanguageXml(
      L"<L><Text id=\"A\" value=\"alpha\"/><Text value=\"stray\"/><Text id=\"B\"/></L>"));
  EXPECT_EQ(T(rm, L"A"), L"alpha");
  // B has no value, so it falls back to its own id rather than picking up "stray" from the element
  // before.
  EXPECT_EQ(T(rm, L"B"), L"B");
}

// A second load merges into the same table: a keeps its value and b is overwritten. The root's
// name (L, then X) is not checked.
TEST(LanguageTexts, LoadingAgainAddsAndOverwrites) {
  CResourceManager rm;
  ASSERT_TRUE(rm.LoadLanguageXml(L"<L><Text id=\"a\" value=\"1\"/><Text id=\"b\" value=\"2\"/></L>"));
  ASSERT_TRUE(rm.LoadLanguageXml(L"<X><Text id=\"b\" value=\"3\"/></X>"));
  EXPECT_EQ(T(rm, L"a"), L"1");
  EXPECT_EQ(T(rm, L"b"), L"3");
  // A root left open after an empty child still loads.
  EXPECT_TRUE(rm.LoadLanguageXml(L"<L><Text id=\"c\" value=\"4\"/>"));
  EXPECT_EQ(T(rm, L"c"), L"4");
}

TEST(LanguageTexts, FailuresAndEmptyTables) {
  ResetSkinSources();
  CResourceManager rm;
  // These expectations show that single-quoted attributes, a document with no element, and a path
  // with no file behind it all make loading fail.
  EXPECT_FALSE(rm.LoadLanguageXml(L"<L><Text id='a' value='b'/></L>"));
  EXPECT_FALSE(rm.LoadLanguageXml(L"<!-- nothing -->"));
  EXPECT_FALSE(rm.LoadLanguageXml(L"Language\\missing.xml"));
  // With nothing loaded, the color lookup gives 0, the image and string lookups give empty text,
  // and the switch index is 0.
  EXPECT_EQ(rm.GetColorResource(L"any"), 0u);
  EXPECT_EQ(rm.GetImageResource(L"any"), L""sv);
  EXPECT_EQ(rm.GetStringResource(L"any"), L""sv);
  EXPECT_EQ(rm.GetCurrentSwitchIndex(), 0);
}

// The entry starts with a UTF-8 byte order mark and a CRLF before the root. Its id is written as
// UTF-8 bytes and is looked up again as UTF-16.
TEST(LanguageTexts, LoadsTheLanguageFileFromTheSkinZip) {
  const std::string bytes = ziptest::BuildZip(
      {{"Language/en.xml",
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Language>"
        "<Text id=\"\xE5\xAE\x89\xE8\xA3\x85\" value=\"Install\"/></Language>",
        true}});
  HZIP zip = ZipOpenMemory(bytes.data(), static_cast<unsigned>(bytes.size()), "");
  ASSERT_NE(zip, nullptr);
  SetResourceZip(L"skin.zip", L"", zip);
  CResourceManager rm;
  // The path uses a backslash and an uppercase EN, while the zip entry is "Language/en.xml". It
  // still loads.
  EXPECT_TRUE(rm.LoadLanguageXml(L"Language\\EN.xml"));
  // The skin sources are cleared before the lookup, so the texts must already be held in rm.
  ResetSkinSources();
  EXPECT_EQ(T(rm, L"\u5B89\u88C5"), L"Install");
}

// For an unknown id, GetText asks the query interface once and stores the answer. The second call,
// with another type, returns the stored "label:x" without calling again.
TEST(LanguageTexts, QueryCallbackAnswersAreStored) {
  struct Query : IQueryControlText {
    int calls = 0;
    CUIString QueryControlText(std::wstring_view id, std::wstring_view type) override {
      ++calls;
      return CUIString(std::wstring(type) + L":" + std::wstring(id));
    }
  } query;
  CResourceManager rm;
  rm.SetTextQueryInterface(&query);
  EXPECT_EQ(rm.GetText(L"x", L"label").Str(), L"label:x");
  EXPECT_EQ(rm.GetText(L"x", L"other").Str(), L"label:x");
  EXPECT_EQ(query.calls, 1);
}
