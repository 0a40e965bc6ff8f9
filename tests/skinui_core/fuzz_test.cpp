// Mutation runs over the zip reader and the XML reader: deterministic seeds, a few thousand
// damaged inputs, and the only promise checked is "no crash, and a documented result".
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "markup.h"
#include "unzip.h"
#include "zipwriter.h"

using namespace SkinUI;

namespace {

// A xorshift32 generator, so every run sees the same input sequence for a given seed; a zero seed
// would stay zero forever.
class Rng {
 public:
  explicit Rng(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Below(0) returns 0 instead of dividing by zero.
  size_t Below(size_t n) { return n ? Next() % n : 0; }

 private:
  uint32_t state_;
};

// Makes one to four random edits: overwrite a character with a random or listed value, truncate,
// erase up to 16, insert a copy of up to 32 characters from elsewhere, or set up to four
// characters to 0x00 or 0xFF, where the fourth may also have 0x80 flipped. It stops early once the
// string is empty.
template <typename String>
void Mutate(String& s, Rng& rng, const std::vector<typename String::value_type>& interesting) {
  using Ch = typename String::value_type;
  const int steps = 1 + static_cast<int>(rng.Below(4));
  for (int k = 0; k < steps && !s.empty(); ++k) {
    const size_t at = rng.Below(s.size());
    switch (rng.Below(6)) {
      case 0: s[at] = static_cast<Ch>(rng.Next()); break;
      case 1: s[at] = interesting[rng.Below(interesting.size())]; break;
      case 2: s.resize(at); break;
      case 3: s.erase(at, 1 + rng.Below(16)); break;
      // substr stops at the string's end, so the copied run can be shorter than asked.
      case 4: s.insert(at, s.substr(rng.Below(s.size()), 1 + rng.Below(32))); break;
      case 5:  // a 32-bit field set to an extreme value
        for (size_t i = 0; i < 4 && at + i < s.size(); ++i)
          s[at + i] = static_cast<Ch>((rng.Below(2) ? 0xFF : 0x00) ^ (i == 3 ? rng.Below(2) * 0x80 : 0));
        break;
    }
  }
}

}  // namespace

TEST(Fuzz, DamagedZipArchivesGiveDocumentedResults) {
  // Repetitive text that compresses, so the compressed seed entries go through the inflater.
  std::string text(6000, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7 % 26));
  // Three seeds: a two-entry archive; two entries marked with "pw" (also the password given to
  // ZipOpenMemory) plus an archive comment; and a dot-dot path with a directory entry.
  const std::vector<std::string> seeds = {
      ziptest::BuildZip({{"a.xml", text, true}, {"b/c.png", "PNG", false}}),
      ziptest::BuildZip({{"s.xml", text, true, "pw"}, {"t.xml", text, false, "pw", true}}, "note"),
      ziptest::BuildZip({{"/x/../y.txt", "yy", false}, {"d/", "", false}}, "", "MZ-stub"),
  };
  // A failed open may report only ZR_NOFILE; empty input is exempt from this check.
  const std::set<ZRESULT> openResults = {ZR_NOFILE};
  const std::set<ZRESULT> itemResults = {ZR_OK, ZR_CORRUPT, ZR_READ};
  const std::set<ZRESULT> unzipResults = {ZR_OK, ZR_MORE, ZR_PASSWORD, ZR_FLATE, ZR_CORRUPT,
                                          ZR_READ};
  const std::set<ZRESULT> findResults = {ZR_OK, ZR_NOTFOUND, ZR_CORRUPT, ZR_READ};
  const std::vector<char> interesting = {'P', 'K', 0, 1, 2, 3, 4, 5, 6, 7, 8, '\xff', '\x7f'};
  Rng rng(20240611);
  int opened = 0, extracted = 0;
  for (int iteration = 0; iteration < 3000; ++iteration) {
    std::string bytes = seeds[rng.Below(seeds.size())];
    Mutate(bytes, rng, interesting);
    SCOPED_TRACE(iteration);
    HZIP zip = ZipOpenMemory(bytes.data(), static_cast<unsigned>(bytes.size()), "pw");
    if (!zip) {
      if (!bytes.empty()) {
        EXPECT_EQ(openResults.count(ZipGetLastResult()), 1u);
      }
      continue;
    }
    ++opened;
    ZIPENTRY ze;
    // Index -1 gives archive-wide information, where ze.index holds the item count; it is capped
    // at 8 to keep each iteration short.
    ASSERT_EQ(ZipGetItem(zip, -1, &ze), ZR_OK);
    const int count = std::min(ze.index, 8);
    for (int i = 0; i < count; ++i) {
      const ZRESULT r = ZipGetItem(zip, i, &ze);
      ASSERT_EQ(itemResults.count(r), 1u) << std::hex << r;
      if (r != ZR_OK) continue;
      // Never trust the declared size for the allocation.
      const size_t size = std::min<unsigned long>(static_cast<unsigned long>(ze.unc_size), 1u << 16);
      std::vector<char> buffer(size + 1);
      const ZRESULT u = ZipUnzipItem(zip, i, buffer.data(), static_cast<unsigned>(size));
      ASSERT_EQ(unzipResults.count(u), 1u) << std::hex << u;
      if (u == ZR_OK) ++extracted;
      // ZR_MORE means the buffer held only part of the item; that item is abandoned before the
      // archive is used again.
      if (u == ZR_MORE) ZipAbandonItem(zip);
      int index = 0;
      // Looking the same name up again must also end in a listed result, even when the directory
      // is damaged.
      const ZRESULT f = ZipFindItem(zip, ze.name, true, &index, &ze);
      ASSERT_EQ(findResults.count(f), 1u) << std::hex << f;
    }
    EXPECT_EQ(ZipClose(zip), ZR_OK);
  }
  RecordProperty("opened", opened);
  RecordProperty("extracted", extracted);
  // The run must have reached the item readers, not only the open checks.
  EXPECT_GT(opened, 300);
  EXPECT_GT(extracted, 100);
}

TEST(Fuzz, DamagedXmlGivesDocumentedResults) {
  const std::vector<std::wstring> seeds = {
      LR"(<?xml version="1.0" encoding="utf-8"?>
<Window size="800,600" caption="0,0,0,30" roundcorner="5,5">
  <!-- fonts -->
  <Font id="0" name="Tahoma" size="12" bold="true"/>
  <VerticalLayout bkcolor="#FF1D2129" inset="1,1,1,1">
    <Label name="title" text="Install &amp; run &lt;now&gt;" textpadding="15,8,0,8"/>
    <Button name="BtnInstall" text="&quot;Go&quot;">inner text</Button>
    <Option group="g" selected="true"/>
  </VerticalLayout>
</Window>)",
      LR"(<Language><Text id="a" value="b"/><Text id="&apos;q&apos;" value="x"/></Language>)",
  };
  // Every failed load must give one of these messages, so any other failure path shows up as an
  // unknown message.
  const std::set<std::wstring> errors = {
      L"Expected start tag",          L"Error parsing element name",
      L"Expected start-tag closing",  L"Expected end-tag start",
      L"Unmatched closing tag",       L"Error while parsing attributes",
      L"Expected attribute value",    L"Error while parsing attribute string",
  };
  // Markup characters, NUL, a lone high surrogate and a combining mark.
  const std::vector<wchar_t> interesting = {L'<', L'>', L'/', L'"', L'=', L'&', L'!', L'?',
                                            L'-', L' ', L'\0', L';', L'\xD800', L'\x0301'};
  Rng rng(77);
  int parsed = 0;
  for (int iteration = 0; iteration < 3000; ++iteration) {
    std::wstring text = seeds[rng.Below(seeds.size())];
    Mutate(text, rng, interesting);
    SCOPED_TRACE(iteration);
    CMarkup xml;
    if (!xml.Load(text)) {
      ASSERT_EQ(errors.count(xml.GetLastErrorMessage().Str()), 1u);
      // A failed load must leave no root.
      EXPECT_FALSE(xml.GetRoot().IsValid());
      continue;
    }
    ++parsed;
    // Walk everything the parse produced, reading every attribute.
    std::vector<CMarkupElement> stack;
    if (xml.GetRoot().IsValid()) stack.push_back(xml.GetRoot());
    int visited = 0;
    // A depth-first walk with an explicit stack, capped at 10000 visits so that links looping back
    // cannot hang the test.
    while (!stack.empty() && ++visited < 10000) {
      CMarkupElement e = stack.back();
      stack.pop_back();
      (void)e.GetName();
      for (int i = 0; i < e.GetAttributeCount(); ++i) {
        (void)e.GetAttributeName(i);
        (void)e.GetAttributeValue(i);
      }
      if (e.GetSibling().IsValid()) stack.push_back(e.GetSibling());
      if (e.GetChild().IsValid()) stack.push_back(e.GetChild());
    }
  }
  RecordProperty("parsed", parsed);
  EXPECT_GT(parsed, 100);

  // Raw bytes in every encoding.
  for (int iteration = 0; iteration < 1000; ++iteration) {
    // Up to 299 bytes; about three in four are markup characters and the rest are random.
    std::string bytes(rng.Below(300), '\0');
    for (char& c : bytes) c = static_cast<char>(rng.Below(4) ? "<>/=\" a&"[rng.Below(8)] : rng.Next());
    CMarkup xml;
    // Empty input passes a null pointer, and iteration % 3 cycles through encoding values 0, 1 and
    // 2.
    if (!xml.LoadFromMem(reinterpret_cast<BYTE*>(bytes.empty() ? nullptr : &bytes[0]),
                         static_cast<DWORD>(bytes.size()), static_cast<XmlEncoding>(iteration % 3))) {
      ASSERT_EQ(errors.count(xml.GetLastErrorMessage().Str()), 1u);
    }
  }
}
