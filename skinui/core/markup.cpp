/*
 * Parses an XML-like document in place inside the UTF-16 text a CMarkup owns, and answers element
 * and attribute queries straight from that text. Loading runs LoadFromFile or LoadFromMem, then
 * text conversion, then LoadText, then Parse. Parse walks the tags with a stack of levels,
 * overwrites delimiters with NULs, and records each element's name and text offsets, parent, first
 * child and next sibling in a growable table whose record 0 is reserved. CMarkupElement holds only
 * its owner and an index. It finds attributes by rescanning the NUL-separated stretch between an
 * element's name and its text, and caches up to 64 of their offsets. A failed parse frees both
 * table and text and keeps a message and the text at the failure point.
 */
#include "markup.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <new>
#include <vector>

#include "skinsources.h"
#include "uniquehandle.h"

namespace SkinUI {
namespace {

// Larger files fail with "File too large", both from disk and, through the same limit passed to
// the zip reader, from the skin zip.
constexpr DWORD kMaxFileSize = 0x400000;  // 4 MiB

// Every code from 1 to 32 counts as whitespace, control characters included; NUL does not, so each
// skip stops at the end of the text.
inline bool IsSpace(wchar_t c) { return c >= 1 && c <= 32; }

inline wchar_t* SkipWhitespace(wchar_t* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

// Marks that belong to the character before them: a step over a name moves over them with it,
// as the system's next-character step does.
inline bool IsCombining(wchar_t c) {
  // The last range holds the low surrogates, so the second half of a surrogate pair is stepped
  // over together with the first.
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xDC00 && c <= 0xDFFF);
}

inline bool IsNameChar(wchar_t c) {
  // In ASCII only letters, digits, '_' and ':' make up a name, so '-' or '.' ends it; other
  // characters are decided by iswalnum.
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == ':';
  }
  return iswalnum(c) != 0;
}

// Returns the first position after the name; when `p` does not start a name it is returned
// unchanged, giving an empty name.
inline wchar_t* SkipName(wchar_t* p) {
  while (IsNameChar(*p)) {
    ++p;
    while (*p >= 0x300 && IsCombining(*p)) ++p;
  }
  return p;
}

// `text` includes the leading '&' and trailing ';', and `length` counts both.
struct Entity {
  const wchar_t* text;
  size_t length;
  wchar_t ch;
};
// Only these five are translated; any other '&' sequence, such as a numeric reference, is copied
// unchanged.
const Entity kEntities[] = {
    {L"&amp;", 5, L'&'}, {L"&lt;", 4, L'<'}, {L"&gt;", 4, L'>'},
    {L"&quot;", 6, L'"'}, {L"&apos;", 6, L'\''},
};

// Copies the text at `p` onto itself up to `terminator` or the end, translating the five
// entities; the translated text ends at *destEnd and the gap behind it (up to the returned
// position, which holds the terminator or the end) is filled with spaces so the attribute scan
// can walk over it. Text without entities is not copied at all.
wchar_t* ParseData(wchar_t* p, wchar_t** destEnd, wchar_t terminator) {
  while (*p && *p != terminator && *p != L'&') ++p;
  // Writing starts at the first '&', so the text before it stays where it is.
  wchar_t* dest = p;
  while (*p && *p != terminator) {
    if (*p == L'&') {
      const Entity* hit = nullptr;
      for (const Entity& e : kEntities) {
        // An '&' that matches none of the five is copied as a plain character by the line below.
        if (wcsncmp(p, e.text, e.length) == 0) {
          hit = &e;
          break;
        }
      }
      if (hit) {
        *dest++ = hit->ch;
        p += hit->length;
        continue;
      }
    }
    *dest++ = *p++;
  }
  // Example: for 'a&amp;b"' the copy leaves "a&b" in positions 0–2, keeps position 3 for the
  // caller's NUL, turns 4–6 into spaces and returns position 7, the quote.
  for (wchar_t* q = dest + 1; q < p; ++q) *q = L' ';
  *destEnd = dest;
  return p;
}

// Converts bytes in `codePage` to a text that ends at its first NUL; empty when conversion fails.
CUIString MultiByteToWideString(const char* bytes, int length, UINT codePage) {
  CUIString out;
  if (length <= 0) return out;
  // The first call only sizes the result. The explicit length means no terminator is added, so a
  // NUL inside the bytes survives conversion and is cut below: "ab\0cd" gives "ab".
  const int n = ::MultiByteToWideChar(codePage, 0, bytes, length, nullptr, 0);
  if (n <= 0) return out;
  std::wstring& s = out.Str();
  s.resize(static_cast<size_t>(n));
  if (::MultiByteToWideChar(codePage, 0, bytes, length, &s[0], n) != n) {
    s.clear();
    return out;
  }
  const size_t nul = s.find(L'\0');
  if (nul != std::wstring::npos) s.resize(nul);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CMarkupElement

const wchar_t* CMarkupElement::TextAt(int offset) const {
  // Does no range check; each caller validates `index_` first.
  return owner_->text_.GetData() + offset;
}

CMarkupElement CMarkupElement::GetSibling() const {
  // Index 0 is the reserved record, so it and any out-of-range index give a default element whose
  // owner is null.
  if (!owner_ || index_ <= 0 || index_ >= owner_->count_) return {};
  const int next = owner_->elements_[index_].nextSibling;
  // A link of 0 means none, because record 0 is never a real element.
  return next ? CMarkupElement(owner_, next) : CMarkupElement();
}

CMarkupElement CMarkupElement::GetChild() const {
  if (!owner_ || index_ <= 0 || index_ >= owner_->count_) return {};
  const int child = owner_->elements_[index_].firstChild;
  return child ? CMarkupElement(owner_, child) : CMarkupElement();
}

bool CMarkupElement::HasChildren() const {
  if (!owner_ || index_ <= 0 || index_ >= owner_->count_) return false;
  return owner_->elements_[index_].firstChild != 0;
}

std::wstring_view CMarkupElement::GetName() const {
  if (!owner_ || index_ <= 0 || index_ >= owner_->count_) return {};
  // The view runs to the first NUL, which Parse writes just after the name.
  return TextAt(owner_->elements_[index_].nameStart);
}

std::wstring_view CMarkupElement::GetValue() const {
  if (!owner_ || index_ <= 0 || index_ >= owner_->count_) return {};
  // For a self-closing element dataStart points at the NUL written over its '/', so the value is
  // empty.
  return TextAt(owner_->elements_[index_].dataStart);
}

// After Parse, the stretch from the name to dataStart holds the name and its NUL, then per
// attribute: spaces, its name, a NUL (where '=' or whitespace stood), spaces, an opening '"', the
// value and a NUL. Each record is found by walking those NUL-ended pieces.
void CMarkupElement::CacheAttributes() {
  attributeCount_ = 0;
  if (!owner_ || index_ <= 0 || index_ >= owner_->count_) return;
  const CMarkup::ElementRecord& rec = owner_->elements_[index_];
  const wchar_t* base = owner_->text_.GetData();
  const wchar_t* p = base + rec.nameStart;
  // Skips the element name and its NUL; attributes, if any, begin after it.
  p += wcslen(p) + 1;
  const wchar_t* end = base + rec.dataStart;
  while (p < end) {
    while (IsSpace(*p)) ++p;
    const int nameOffset = static_cast<int>(p - base);
    p += wcslen(p) + 1;
    if (p >= end) break;  // what follows is the element's text, not an attribute
    while (IsSpace(*p)) ++p;
    // Anything but the kept opening quote ends the scan, so the slots hold only well-formed pairs.
    if (*p != L'"') break;
    ++p;
    attributes_[attributeCount_].nameOffset = nameOffset;
    attributes_[attributeCount_].valueOffset = static_cast<int>(p - base);
    // Once kMaxAttributes slots are filled, later attributes stay unseen.
    if (++attributeCount_ >= kMaxAttributes) break;
    p += wcslen(p) + 1;
  }
}

bool CMarkupElement::HasAttributes() { return GetAttributeCount() > 0; }

int CMarkupElement::GetAttributeCount() {
  if (attributeCount_ == 0) CacheAttributes();
  return attributeCount_;
}

std::wstring_view CMarkupElement::GetAttributeName(int i) {
  if (i < 0 || i >= GetAttributeCount()) return {};
  return TextAt(attributes_[i].nameOffset);
}

std::wstring_view CMarkupElement::GetAttributeValue(int i) {
  if (i < 0 || i >= GetAttributeCount()) return {};
  return TextAt(attributes_[i].valueOffset);
}

std::wstring_view CMarkupElement::FindAttributeValue(std::wstring_view name) {
  const int count = GetAttributeCount();
  for (int i = 0; i < count; ++i) {
    if (std::wstring_view(TextAt(attributes_[i].nameOffset)) == name)
      return TextAt(attributes_[i].valueOffset);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// CMarkup

CMarkup::CMarkup(std::wstring_view text) {
  // An empty text loads nothing, and the markup stays invalid until a later load.
  if (!text.empty()) Load(text);
}

CMarkup::~CMarkup() {
  FreeTable();
  text_.Empty();
}

// The table is released with free because AllocElement grows it with realloc.
void CMarkup::FreeTable() {
  free(elements_);
  elements_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}

void CMarkup::Clear() {
  FreeTable();
  text_.Empty();
}

// Element 1 is the first element parsed; a count of 1 or less means only the reserved record
// exists.
CMarkupElement CMarkup::GetRoot() {
  if (!elements_ || count_ <= 1) return {};
  return CMarkupElement(this, 1);
}

bool CMarkup::SetParseError(std::wstring_view message, std::wstring_view location) {
  errorMessage_ = message;
  errorLocation_ = location;
  return false;
}

// A null position is stored as an empty location.
bool CMarkup::Fail(const wchar_t* message, const wchar_t* at) {
  return SetParseError(message, at ? std::wstring_view(at) : std::wstring_view());
}

bool CMarkup::Load(std::wstring_view text) { return LoadText(CUIString(text)); }

// The text is moved in before Parse because parsing edits it in place. On failure both table and
// text are dropped, but the error message and location stay readable.
bool CMarkup::LoadText(CUIString&& text) {
  FreeTable();
  text_ = std::move(text);
  // An empty text still succeeds here: Parse sees only the end and returns true, leaving just
  // record 0, so GetRoot is invalid.
  if (Parse()) return true;
  FreeTable();
  text_.Empty();
  return false;
}

bool CMarkup::LoadFromMem(BYTE* bytes, DWORD length, XmlEncoding encoding) {
  CUIString text;
  if (bytes && length) {
    if (encoding == Utf8) {
      const char* p = reinterpret_cast<const char*>(bytes);
      DWORD n = length;
      // A UTF-8 byte order mark is skipped before conversion; the Ansi path converts every byte
      // with the system code page.
      if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        p += 3;
        n -= 3;
      }
      text = MultiByteToWideString(p, static_cast<int>(std::min<DWORD>(n, INT_MAX)), CP_UTF8);
    } else if (encoding == Ansi) {
      text = MultiByteToWideString(reinterpret_cast<const char*>(bytes),
                                   static_cast<int>(std::min<DWORD>(length, INT_MAX)), CP_ACP);
    } else if (length >= 2) {
      // UTF-16 needs a byte order mark; without one, or with fewer than 2 bytes, the text stays
      // empty.
      const bool little = bytes[0] == 0xFF && bytes[1] == 0xFE;
      const bool big = bytes[0] == 0xFE && bytes[1] == 0xFF;
      if (little || big) {
        // The count leaves out the mark and any odd last byte: a length of 9 gives 3 units from
        // bytes 2–7.
        const DWORD units = length / 2 - 1;
        if (big) {
          // Big-endian pairs are swapped in the caller's buffer, so the copy below always sees
          // little-endian units.
          for (DWORD i = 0; i < units; ++i) std::swap(bytes[2 + 2 * i], bytes[3 + 2 * i]);
        }
        std::wstring& s = text.Str();
        s.resize(units);
        if (units) memcpy(&s[0], bytes + 2, units * sizeof(wchar_t));
        // Like the converted encodings, the text ends at its first NUL.
        const size_t nul = s.find(L'\0');
        if (nul != std::wstring::npos) s.resize(nul);
      }
    }
  }
  return LoadText(std::move(text));
}

bool CMarkup::LoadFromFile(std::wstring_view fileName, XmlEncoding encoding) {
  // Cleared first, so any failure below leaves nothing of an earlier document.
  Clear();
  if (!GetResourceZipName().IsEmpty()) {
    std::vector<BYTE> bytes;
    switch (ReadSkinZipItem(fileName, kMaxFileSize, &bytes)) {
      case SkinZipRead::NoArchive: return SetParseError(L"Error opening zip file", {});
      case SkinZipRead::NotFound: return SetParseError(L"Could not find ziped file", {});
      case SkinZipRead::Empty: return SetParseError(L"File is empty", {});
      case SkinZipRead::TooLarge: return SetParseError(L"File too large", {});
      case SkinZipRead::UnzipFailed: return SetParseError(L"Could not unzip file", {});
      case SkinZipRead::Ok: break;
    }
    return LoadFromMem(bytes.data(), static_cast<DWORD>(bytes.size()), encoding);
  }

  // The resource path and name are joined as they are; no separator is added.
  const CUIString path = GetSkinResourcePath() + fileName;
  UniqueFileHandle file(::CreateFileW(path.GetData(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return SetParseError(L"Error opening file", {});
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.get(), &size)) return SetParseError(L"Error opening file", {});
  // A zero-length file is rejected here, before any allocation.
  if (size.QuadPart == 0) return SetParseError(L"File is empty", {});
  if (size.QuadPart > kMaxFileSize) return SetParseError(L"File too large", {});
  std::vector<BYTE> bytes;
  try {
    bytes.resize(static_cast<size_t>(size.QuadPart));
  } catch (const std::bad_alloc&) {
    return SetParseError(L"Could not read file", {});
  }
  DWORD read = 0;
  if (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
      read != bytes.size())
    return SetParseError(L"Could not read file", {});
  // The handle is closed before parsing, not after it.
  file.reset();
  return LoadFromMem(bytes.data(), read, encoding);
}

int CMarkup::AllocElement() {
  if (count_ >= capacity_) {
    // Grows by half plus 500 records: 0 becomes 500, then 1250, then 2375. The check keeps the
    // table's byte size under INT_MAX.
    const long long wanted = static_cast<long long>(capacity_) + capacity_ / 2 + 500;
    if (wanted > INT_MAX / static_cast<long long>(sizeof(ElementRecord))) return -1;
    void* grown = realloc(elements_, static_cast<size_t>(wanted) * sizeof(ElementRecord));
    if (!grown) return -1;  // the old table stays valid and is freed by the failing load
    elements_ = static_cast<ElementRecord*>(grown);
    capacity_ = static_cast<int>(wanted);
  }
  ElementRecord& r = elements_[count_];
  // Zeroed fields read as no child, no sibling, top level.
  r = ElementRecord{0, 0, 0, 0, 0};
  return count_++;
}

// Entered with `p` just after the element name; returns with `p` on the '>' or "/>" that ends the
// start tag, or on the end of the text.
bool CMarkup::ParseAttributes(wchar_t*& p) {
  // No attributes: the NUL after the name is written later by Parse, since the '>' or '/' must
  // still be read.
  if (*p == L'>' || (p[0] == L'/' && p[1] == L'>')) return true;
  *p++ = L'\0';
  p = SkipWhitespace(p);
  for (;;) {
    if (*p == L'\0' || *p == L'/' || *p == L'>') return true;
    // When `p` is not a name character the name is empty, and the '=' check below fails unless '='
    // follows directly.
    wchar_t* nameEnd = SkipName(p);
    p = SkipWhitespace(nameEnd);
    // Every attribute needs a value, so `<a b>` fails here.
    if (*p != L'=') return Fail(L"Error while parsing attributes", p);
    *p++ = L' ';
    *nameEnd = L'\0';
    p = SkipWhitespace(p);
    if (*p != L'"') return Fail(L"Expected attribute value", *p ? p + 1 : p);
    ++p;
    wchar_t* valueEnd = nullptr;
    // The value runs to the next double quote, with entities translated in place.
    p = ParseData(p, &valueEnd, L'"');
    // The text ended before the closing quote.
    if (*p == L'\0') return Fail(L"Error while parsing attribute string", nullptr);
    *valueEnd = L'\0';
    // Without entities `valueEnd` is the closing quote itself, now the NUL. Otherwise the quote
    // becomes a space so CacheAttributes can skip it.
    if (valueEnd != p) *p = L' ';
    ++p;
    p = SkipWhitespace(p);
  }
}

// The element grammar is walked with an explicit stack of open levels instead of recursion, so
// a deeply nested document cannot exhaust the thread's stack.
bool CMarkup::Parse() {
  // After FreeTable the first AllocElement call reserves record 0.
  if (count_ == 0) capacity_ = 0;
  if (AllocElement() < 0) return SetParseError(L"Out of memory", {});
  errorMessage_.Empty();
  errorLocation_.Empty();

  // One level per element whose children are being read. `pending*` describe that element while
  // the level above it is suspended.
  struct Level {
    int parent;
    int prev;
    int pending;
    int pendingNameLength;
    wchar_t* pendingDataEnd;
  };
  std::vector<Level> levels;
  // All record offsets count characters from this base.
  wchar_t* const base = &text_.Str()[0];  // the string's own zero terminator ends the text
  wchar_t* p = base;
  try {
    // The bottom level, with parent 0, holds the top-level elements.
    levels.push_back(Level{0, 0, 0, 0, nullptr});
    for (;;) {
      // Reads the next sibling at the current level, or closes the level.
      Level& level = levels.back();
      int element = 0;
      int nameLength = 0;
      wchar_t* dataEnd = nullptr;
      bool closeLevel = false;

      p = SkipWhitespace(p);
      if (*p == L'\0') {
        // The text may end while the top level or the children of element 1 are open; deeper open
        // elements make it fail.
        if (level.parent > 1) return Fail(L"Expected start tag", p);
        closeLevel = true;
      } else if (*p != L'<') {
        return Fail(L"Expected start tag", p);
      } else if (p[1] == L'/') {
        closeLevel = true;  // the closing tag belongs to the level above
      } else {
        *p++ = L'\0';
        p = SkipWhitespace(p);
        // '<!' and '<?' create no element and are skipped.
        if (*p == L'!' || *p == L'?') {
          // Skips to just past the first "->" or "?>", or to the end of the text when none
          // follows.
          const wchar_t* end = (*p == L'!') ? wcsstr(p, L"->") : wcsstr(p, L"?>");
          p = end ? const_cast<wchar_t*>(end) + 2 : p + wcslen(p);
          continue;
        }
        element = AllocElement();
        if (element < 0) return SetParseError(L"Out of memory", {});
        ElementRecord& rec = elements_[element];
        // The name is NUL-ended only once the characters after it have been read.
        rec.nameStart = static_cast<int>(p - base);
        rec.parent = level.parent;
        // The new element goes after the level's last sibling, or becomes its parent's first
        // child.
        if (level.prev) {
          elements_[level.prev].nextSibling = element;
        } else if (level.parent) {
          elements_[level.parent].firstChild = element;
        }
        level.prev = element;

        wchar_t* name = p;
        p = SkipName(p);
        nameLength = static_cast<int>(p - name);
        // The text ended inside the start tag.
        if (*p == L'\0') return Fail(L"Error parsing element name", p);
        if (!ParseAttributes(p)) return false;
        p = SkipWhitespace(p);
        // The '/' becomes NUL, so the text is empty and no closing tag is looked for.
        if (p[0] == L'/' && p[1] == L'>') {
          elements_[element].dataStart = static_cast<int>(p - base);
          *p = L'\0';
          p += 2;
          name[nameLength] = L'\0';
          p = SkipWhitespace(p);
          continue;
        }
        if (*p != L'>') return Fail(L"Expected start-tag closing", p);
        ++p;
        // The element's text starts right after the '>'.
        elements_[element].dataStart = static_cast<int>(p - base);
        p = ParseData(p, &dataEnd, L'<');
        // When the text fills the whole gap, `p` sits on the '<', which becomes NUL later.
        if (dataEnd != p) *dataEnd = L'\0';
        // The text ended after this element's text.
        if (*p == L'\0') {
          if (level.parent > 1) return Fail(L"Expected end-tag start", p);
          name[nameLength] = L'\0';
          closeLevel = true;
        } else if (p[1] != L'/') {
          // Children follow: suspend this level and read them one level down.
          level.pending = element;
          level.pendingNameLength = nameLength;
          level.pendingDataEnd = dataEnd;
          // push_back may move the vector, so `level` is not used after this; the next pass reads
          // levels.back() again.
          levels.push_back(Level{element, 0, 0, 0, nullptr});
          continue;
        }
      }

      // The element whose children just ended is the one the level above left pending.
      if (closeLevel) {
        levels.pop_back();
        if (levels.empty()) return true;
        Level& up = levels.back();
        element = up.pending;
        nameLength = up.pendingNameLength;
        dataEnd = up.pendingDataEnd;
      }

      // The end of `element`: its closing tag when one follows, then the next sibling.
      wchar_t* name = base + elements_[element].nameStart;
      // Matches the closing tag on the first nameLength characters, then needs optional spaces and
      // '>'. For `<ab>` the tag `</ab >` passes, but `</abc>` fails at the 'c'.
      if (p[0] == L'<' && p[1] == L'/') {
        *dataEnd = L'\0';
        *p = L'\0';
        p = SkipWhitespace(p + 2);
        if (wcsncmp(p, name, static_cast<size_t>(nameLength)) != 0)
          return Fail(L"Unmatched closing tag", p);
        p = SkipWhitespace(p + nameLength);
        if (*p != L'>') return Fail(L"Unmatched closing tag", *p ? p + 1 : p);
        ++p;
      }
      // Written only now because, for `<a>` or `<a/>`, this position held the '>' or '/' still to
      // be read.
      name[nameLength] = L'\0';
      p = SkipWhitespace(p);
    }
  } catch (const std::bad_alloc&) {
    return SetParseError(L"Out of memory", {});
  }
}

}  // namespace SkinUI
