// The in-place XML reader: grammar, error texts, entities, attributes, encodings and sources.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "markup.h"
#include "skinsources.h"
#include "testutil.h"
#include "zipwriter.h"

using namespace SkinUI;
using namespace std::string_view_literals;

namespace {

// Copies the view into an owned std::wstring so EXPECT_EQ compares the text itself against a wide
// literal or wstring, and can print both sides when they differ.
std::wstring W(std::wstring_view v) { return std::wstring(v); }

// Resets the skin sources around a test that configures them.
class SkinSourceScope {
 public:
  // Resetting on entry as well as on exit lets each test start from the default sources whatever
  // ran before it, and the destructor still runs when an ASSERT returns early from the test body.
  SkinSourceScope() { ResetSkinSources(); }
  ~SkinSourceScope() { ResetSkinSources(); }
};

}  // namespace

TEST(Markup, GrammarAndErrorTexts) {
  // One row per input. When error is null, Load must succeed and hasRoot is then checked.
  // Otherwise the exact message must match, location is compared only when non-null, and no root
  // may remain.
  struct Case {
    const wchar_t* xml;
    const wchar_t* error;     // null: parses
    const wchar_t* location;  // expected error location (null: not checked)
    bool hasRoot;
  };
  // An empty input, or one holding only comments and declarations, parses with no root, and so
  // does an unterminated "<?". Text before the root or beside child elements is rejected.
  // Truncated documents are accepted while the unclosed nesting stays within two levels, but fail
  // at three. An empty location means the error was found at the end of input. Attribute values
  // need double quotes. Spaces are allowed around "=" and inside a closing tag, and "<>" still
  // yields a root.
  const Case cases[] = {
      {L"", nullptr, nullptr, false},
      {L"  <!-- note --> <?xml version=\"1.0\"?>\r\n", nullptr, nullptr, false},
      {L"<?xml version=\"1.0\"?><a/>", nullptr, nullptr, true},
      {L"<a/> <!-- trailing -->", nullptr, nullptr, true},
      {L"<?unterminated", nullptr, nullptr, false},
      {L"text<a/>", L"Expected start tag", L"text<a/>", false},
      {L"<a><b/>mixed</a>", L"Expected start tag", L"mixed</a>", false},
      // Documents that end before their closing tags.
      {L"<root>text", nullptr, nullptr, true},
      {L"<root><child>text", nullptr, nullptr, true},
      {L"<root><child/>", nullptr, nullptr, true},
      {L"<r><c><g>text", L"Expected end-tag start", L"", false},
      {L"<r><c><g/>", L"Expected start tag", L"", false},
      // Attributes.
      {L"<a x='1'/>", L"Expected attribute value", L"1'/>", false},
      {L"<a x/>", L"Error while parsing attributes", L"/>", false},
      {L"<a x=\"1/>", L"Error while parsing attribute string", L"", false},
      {L"<a x=\"1\"/ >", L"Expected start-tag closing", L"/ >", false},
      {L"<a x = \"1\" y=\"2\" />", nullptr, nullptr, true},
      // Names and closing tags.
      {L"<abc", L"Error parsing element name", L"", false},
      {L"<>", nullptr, nullptr, true},
      {L"<a></ab>", L"Unmatched closing tag", L">", false},
      {L"<a></b>", L"Unmatched closing tag", L"b>", false},
      {L"<a></a x>", L"Unmatched closing tag", L">", false},
      {L"<a></ a >", nullptr, nullptr, true},
      {L"<\u63A7\u4EF6 \u540D=\"v\"></\u63A7\u4EF6>", nullptr, nullptr, true},
      {L"<e\u0301 a=\"1\"/>", nullptr, nullptr, true},  // a combining mark stays in the name
  };
  for (const Case& c : cases) {
    // Each wchar_t is narrowed to a char for the trace text only, so the message names the failing
    // row.
    SCOPED_TRACE(testing::Message() << "xml: " << std::string(c.xml, c.xml + wcslen(c.xml)));
    CMarkup xml;
    const bool ok = xml.Load(c.xml);
    if (c.error) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(W(xml.GetLastErrorMessage().View()), c.error);
      if (c.location) {
        EXPECT_EQ(W(xml.GetLastErrorLocation().View()), c.location);
      }
      // A failed parse must not leave a partial tree reachable through GetRoot.
      EXPECT_FALSE(xml.GetRoot().IsValid());
    } else {
      EXPECT_TRUE(ok) << std::string(xml.GetLastErrorMessage().Str().begin(),
                                     xml.GetLastErrorMessage().Str().end());
      EXPECT_EQ(xml.GetRoot().IsValid(), c.hasRoot);
    }
  }
}

TEST(Markup, WalksTheTreeAndReadsTexts) {
  CMarkup xml(LR"(<?xml version="1.0" encoding="utf-8"?>
<Window size="800,600" caption="0,0,0,30">
  <!-- a comment between children -->
  <Font id="0" name="Tahoma"/>
  <VerticalLayout>
    <Label name="title" text="Hello"/>
    <Button name="ok">Press</Button>
  </VerticalLayout>
</Window>)");
  CMarkupElement root = xml.GetRoot();
  ASSERT_TRUE(root.IsValid());
  EXPECT_EQ(root.GetName(), L"Window"sv);
  EXPECT_EQ(root.FindAttributeValue(L"size"), L"800,600"sv);
  // The root's sibling is invalid even though whitespace follows its closing tag.
  EXPECT_FALSE(root.GetSibling().IsValid());
  // The comment between children produces no node, so the root's first child is the Font element.
  CMarkupElement font = root.GetChild();
  EXPECT_EQ(font.GetName(), L"Font"sv);
  EXPECT_FALSE(font.HasChildren());
  // Attribute indices start at zero, so index 1 is the second attribute, "name". Index 2 equals
  // the count and yields an empty value rather than failing.
  EXPECT_EQ(font.GetAttributeCount(), 2);
  EXPECT_EQ(font.GetAttributeName(1), L"name"sv);
  EXPECT_EQ(font.GetAttributeValue(1), L"Tahoma"sv);
  EXPECT_EQ(font.GetAttributeValue(2), L""sv);
  CMarkupElement layout = font.GetSibling();
  EXPECT_EQ(layout.GetName(), L"VerticalLayout"sv);
  EXPECT_FALSE(layout.HasAttributes());
  CMarkupElement label = layout.GetChild();
  CMarkupElement button = label.GetSibling();
  EXPECT_EQ(label.FindAttributeValue(L"text"), L"Hello"sv);
  EXPECT_EQ(button.GetName(), L"Button"sv);
  // GetValue returns the element's text content, the word between the Button tags.
  EXPECT_EQ(button.GetValue(), L"Press"sv);
  // Non-ASCII element and attribute names are kept and looked up by their exact characters.
  CMarkup named(L"<\u63A7\u4EF6 \u540D=\"v\"/>");
  EXPECT_EQ(named.GetRoot().GetName(), L"\u63A7\u4EF6"sv);
  EXPECT_EQ(named.GetRoot().FindAttributeValue(L"\u540D"), L"v"sv);
  EXPECT_FALSE(button.GetSibling().IsValid());
  // A default-constructed element is invalid. Navigating from it gives another invalid element and
  // its name reads as empty, so calls can be chained without checking each step.
  EXPECT_FALSE(CMarkupElement().GetChild().IsValid());
  EXPECT_EQ(CMarkupElement().GetName(), L""sv);
}

TEST(Markup, EntitiesAreTranslatedOnceAndOthersStay) {
  CMarkup xml(LR"(<a v="&amp;lt; &lt;&gt;&quot;&apos; &unknown; &amp" w="plain">x &amp;amp; y&lt;</a>)");
  CMarkupElement a = xml.GetRoot();
  ASSERT_TRUE(a.IsValid());
  // Entities are decoded in one pass. "&amp;lt;" becomes "&lt;" and is not decoded again. An
  // unknown entity, and a trailing "&amp" with no semicolon, are kept verbatim.
  EXPECT_EQ(a.FindAttributeValue(L"v"), L"&lt; <>\"' &unknown; &amp"sv);
  // The shrunken value leaves spaces behind; the next attribute is still found.
  EXPECT_EQ(a.FindAttributeValue(L"w"), L"plain"sv);
  // Element text follows the same single-pass rule as attribute values.
  EXPECT_EQ(a.GetValue(), L"x &amp; y<"sv);
}

TEST(Markup, AttributeLookupRules) {
  std::wstring many = L"<a";
  // Seventy numbered attributes, n0 to n69, come before "dup", so the element holds more
  // attributes than the reader keeps.
  for (int i = 0; i < 70; ++i) many += L" n" + std::to_wstring(i) + L"=\"" + std::to_wstring(i) + L"\"";
  many += L" dup=\"first\"/>";
  CMarkup big(many);
  CMarkupElement a = big.GetRoot();
  // Attributes past the 64th are dropped. n63 is the last one stored, and n64, the 65th, is not
  // found.
  EXPECT_EQ(a.GetAttributeCount(), 64);
  EXPECT_EQ(a.FindAttributeValue(L"n63"), L"63"sv);
  EXPECT_EQ(a.FindAttributeValue(L"n64"), L""sv);

  CMarkup xml(L"<a Name=\"upper\" name=\"first\" name=\"second\" />");
  CMarkupElement e = xml.GetRoot();
  // Lookup is case-sensitive and needs the whole name. "Name" does not match "name", the first of
  // two "name" attributes wins, and the prefix "nam" matches nothing.
  EXPECT_EQ(e.FindAttributeValue(L"name"), L"first"sv);
  EXPECT_EQ(e.FindAttributeValue(L"NAME"), L""sv);
  EXPECT_EQ(e.FindAttributeValue(L"nam"), L""sv);
}

TEST(Markup, EncodingsFromMemory) {
  const std::string utf8 = "<a t=\"\xC3\xA9\xE4\xB8\xAD\"/>";  // é and a CJK character
  const std::wstring expected = L"\u00E9\u4E2D";
  struct Case {
    const char* label;
    std::string bytes;
    XmlEncoding encoding;
    bool hasRoot;
  };
  // The same markup is written three ways as UTF-16: with the FF FE mark and low byte first, with
  // the FE FF mark and high byte first, and low byte first with no mark.
  std::string le = "\xFF\xFE", be = "\xFE\xFF", bare;
  // Every character here fits in one UTF-16 unit, so splitting each wchar_t into its low and high
  // byte gives the whole encoding.
  for (wchar_t ch : std::wstring(L"<a t=\"") + expected + L"\"/>") {
    le += static_cast<char>(ch & 0xff);
    le += static_cast<char>(ch >> 8);
    be += static_cast<char>(ch >> 8);
    be += static_cast<char>(ch & 0xff);
    bare += static_cast<char>(ch & 0xff);
    bare += static_cast<char>(ch >> 8);
  }
  // LoadFromMem returns true for every row, including the unmarked UTF-16 and the single byte.
  // Those two differ only in that no root element comes out.
  const Case cases[] = {
      {"utf-8", utf8, Utf8, true},
      {"utf-8 with mark", "\xEF\xBB\xBF" + utf8, Utf8, true},
      {"utf-16 little-endian", le, Utf16, true},
      {"utf-16 big-endian", be, Utf16, true},
      {"utf-16 without mark", bare, Utf16, false},
      {"one byte of utf-16", "\xFF", Utf16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // LoadFromMem takes a non-const BYTE pointer, so each row gets its own mutable copy of its
    // bytes.
    std::string buffer = c.bytes;
    CMarkup xml;
    EXPECT_TRUE(xml.LoadFromMem(reinterpret_cast<BYTE*>(&buffer[0]),
                                static_cast<DWORD>(buffer.size()), c.encoding));
    ASSERT_EQ(xml.GetRoot().IsValid(), c.hasRoot);
    if (c.hasRoot) {
      EXPECT_EQ(W(xml.GetRoot().FindAttributeValue(L"t")), expected);
    }
  }
  // ANSI: whatever the code page, the reader gives the system's conversion.
  std::string ansi = "<a t=\"caf\xE9\"/>";
  // Four source bytes are converted without a terminator, so the zero-filled array supplies the
  // end of the string.
  wchar_t converted[8] = {};
  MultiByteToWideChar(CP_ACP, 0, "caf\xE9", 4, converted, 8);
  CMarkup xml;
  ASSERT_TRUE(xml.LoadFromMem(reinterpret_cast<BYTE*>(&ansi[0]), static_cast<DWORD>(ansi.size()),
                              Ansi));
  EXPECT_EQ(W(xml.GetRoot().FindAttributeValue(L"t")), std::wstring(converted));
}

TEST(Markup, FailedLoadLeavesAnEmptyMarkupAndKeepsTheError) {
  CMarkup xml(L"<ok/>");
  ASSERT_TRUE(xml.GetRoot().IsValid());
  // Loading over an existing document: the failure must also drop the tree from the first load.
  EXPECT_FALSE(xml.Load(L"<broken"));
  EXPECT_FALSE(xml.IsValid());
  EXPECT_FALSE(xml.GetRoot().IsValid());
  EXPECT_EQ(W(xml.GetLastErrorMessage().View()), L"Error parsing element name");
  // A later successful load clears the previous error message.
  EXPECT_TRUE(xml.Load(L"<again/>"));
  EXPECT_TRUE(xml.GetLastErrorMessage().IsEmpty());
}

TEST(Markup, HostileShapesParseWithoutExhaustingTheStack) {
  const int depth = 10000;
  std::wstring deep;
  for (int i = 0; i < depth; ++i) deep += L"<d>";
  for (int i = 0; i < depth; ++i) deep += L"</d>";
  CMarkup xml;
  ASSERT_TRUE(xml.Load(deep));
  int levels = 0;
  // Following first children from the root counts one level per nested element, showing the whole
  // chain was kept.
  for (CMarkupElement e = xml.GetRoot(); e.IsValid(); e = e.GetChild()) ++levels;
  EXPECT_EQ(levels, depth);

  // Unclosed at depth: the error of the Part, not a crash.
  EXPECT_FALSE(xml.Load(deep.substr(0, depth * 3)));
  EXPECT_EQ(W(xml.GetLastErrorMessage().View()), L"Expected end-tag start");

  std::wstring wide = L"<a";
  // One hundred thousand attributes on one element, and the count still stops at 64.
  for (int i = 0; i < 100000; ++i) wide += L" a" + std::to_wstring(i) + L"=\"v\"";
  wide += L"/>";
  ASSERT_TRUE(xml.Load(wide));
  EXPECT_EQ(xml.GetRoot().GetAttributeCount(), 64);

  std::string junk(4096, '\0');
  uint32_t x = 7;
  // A linear congruential generator seeded with 7 fills the buffer with bytes that are the same on
  // every run, taking the top eight bits of each state.
  for (char& c : junk) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  // Starting with "<" sends the parser into a tag before it meets the noise. The load must then
  // report failure.
  junk[0] = '<';
  EXPECT_FALSE(xml.LoadFromMem(reinterpret_cast<BYTE*>(&junk[0]), static_cast<DWORD>(junk.size()),
                               Ansi));
}

TEST(Markup, LoadsFromDiskWithSizeLimits) {
  SkinSourceScope scope;
  TempDir dir;
  SetSkinResourcePath(dir.Path());
  std::string exact = "<a/>";
  // The markup padded with spaces to exactly 0x400000 bytes loads, while the copy one byte longer
  // is refused as too large. The size limit therefore includes its boundary.
  exact.resize(0x400000, ' ');
  WriteFileBytes(dir.Path() + L"\\exact.xml", exact);
  WriteFileBytes(dir.Path() + L"\\over.xml", exact + " ");
  WriteFileBytes(dir.Path() + L"\\empty.xml", "");
  // An unclosed root at one level of nesting is accepted from disk, as it is from memory.
  WriteFileBytes(dir.Path() + L"\\bad.xml", "<a>");
  WriteFileBytes(dir.Path() + L"\\bad2.xml", "<a x/>");

  struct Case {
    const wchar_t* name;
    const wchar_t* error;
  };
  const Case cases[] = {
      {L"exact.xml", nullptr},
      {L"over.xml", L"File too large"},
      {L"empty.xml", L"File is empty"},
      {L"missing.xml", L"Error opening file"},
      {L"bad.xml", nullptr},
      {L"bad2.xml", L"Error while parsing attributes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
    CMarkup xml;
    EXPECT_EQ(xml.LoadFromFile(c.name), c.error == nullptr);
    if (c.error) {
      EXPECT_EQ(W(xml.GetLastErrorMessage().View()), c.error);
    }
  }
}

TEST(Markup, LoadsFromTheSkinZip) {
  SkinSourceScope scope;
  TempDir dir;
  ziptest::ZipLayout layout;
  // BuildZip records in layout the offsets of each item's local and central headers, in the order
  // listed here. Items 2, 5 and 6 below are therefore longer.xml, claims.xml and claims2g.xml.
  const std::string good = ziptest::BuildZip(
      {{"Layout/Layout.XML", "<Window name=\"w\"/>", true, "pw"},
       {"empty.xml", "", false},
       {"longer.xml", "<long>" + std::string(5000, ' ') + "</long>", true},
       {"big.xml", std::string(0x400001, ' '), true},
       {"sliced.xml", "<Window name=\"w\">" + std::string(700000, ' ') + "</Window>", true},
       {"claims.xml", "<a/>", true},
       {"claims2g.xml", "<a/>", true}},
      "", "", &layout);
  // The third item claims fewer bytes than its data holds.
  std::string lying = good;
  // In the ZIP format, offset 22 of a local header and offset 24 of a central header hold the
  // uncompressed size. Both are overwritten so the two records agree.
  ziptest::Put32(lying, layout.localHeaders[2] + 22, 100);
  ziptest::Put32(lying, layout.centralHeaders[2] + 24, 100);
  // The last claims 3 MiB and holds four bytes.
  ziptest::Put32(lying, layout.localHeaders[5] + 22, 3 << 20);
  ziptest::Put32(lying, layout.centralHeaders[5] + 24, 3 << 20);
  ziptest::Put32(lying, layout.localHeaders[6] + 22, 0x80000000u);
  ziptest::Put32(lying, layout.centralHeaders[6] + 24, 0x80000000u);
  WriteFileBytes(dir.Path() + L"\\skin.zip", lying);
  SetSkinResourcePath(dir.Path());

  struct Case {
    const wchar_t* name;
    const wchar_t* error;
  };
  // Names match the archive without regard to case, and a backslash stands for a slash. The full
  // path is needed, though: "Layout.xml" alone is not found. big.xml is one byte over the limit.
  // sliced.xml is under it but long enough to be read in more than one piece.
  const Case cases[] = {
      {L"layout\\layout.xml", nullptr},
      {L"Layout/Layout.XML", nullptr},
      {L"Layout.xml", L"Could not find ziped file"},
      {L"empty.xml", L"File is empty"},
      {L"big.xml", L"File too large"},
      {L"longer.xml", L"Could not unzip file"},
      {L"sliced.xml", nullptr},  // read in several slices
      {L"claims.xml", L"Could not unzip file"},
      {L"claims2g.xml", L"File too large"},
  };
  // The first pass gives SetResourceZip no handle, so the archive is opened by name from the
  // resource path. The second pass hands over an archive already opened from memory with the same
  // password.
  for (int cached = 0; cached < 2; ++cached) {
    HZIP zip = cached ? ZipOpenMemory(lying.data(), static_cast<unsigned>(lying.size()), "pw")
                      : nullptr;
    SetResourceZip(L"skin.zip", L"pw", zip);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name))
                                      << (cached ? " cached" : " by name"));
      CMarkup xml;
      EXPECT_EQ(xml.LoadFromFile(c.name), c.error == nullptr);
      if (c.error) {
        EXPECT_EQ(W(xml.GetLastErrorMessage().View()), c.error);
      } else {
        EXPECT_EQ(xml.GetRoot().FindAttributeValue(L"name"), L"w"sv);
      }
    }
    if (zip) {
      // Another reader stopped half-way through the layout item on the shared archive; the
      // next load must read the item from its beginning, not carry on from there.
      char buf[5];
      // A five-byte buffer is too small for the first item, so ZR_MORE leaves the shared archive
      // part-way through it.
      ASSERT_EQ(ZipUnzipItem(zip, 0, buf, sizeof(buf)), ZR_MORE);
      CMarkup xml;
      EXPECT_TRUE(xml.LoadFromFile(L"Layout/Layout.XML"));
      EXPECT_EQ(xml.GetRoot().FindAttributeValue(L"name"), L"w"sv);
    }
  }
  // A zip is configured but cannot be opened: the disk is not tried.
  WriteFileBytes(dir.Path() + L"\\loose.xml", "<a/>");
  SetResourceZip(L"nothere.zip", L"", nullptr);
  CMarkup xml;
  EXPECT_FALSE(xml.LoadFromFile(L"loose.xml"));
  EXPECT_EQ(W(xml.GetLastErrorMessage().View()), L"Error opening zip file");
}
