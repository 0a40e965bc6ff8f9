// CMarkup: the framework's small in-place XML reader for layout and language files. It keeps one
// document as UTF-16 text and parses it in place: delimiters become NULs, the five entities are
// translated where they stand, and every name, value and text handed out is a view into that
// text. Elements live in one flat table (index 0 reserved, the root is 1, pre-order); attributes
// are not stored but found again by scanning the stretch between an element's name and its text.
// It knows elements, double-quoted attributes, element text, "&amp; &lt; &gt; &quot; &apos;", and
// skips comments and processing instructions.
//
// Ownership: a CMarkup owns its text and its table; a CMarkupElement is a light value that
// borrows its CMarkup and is valid until that markup is loaded again, cleared or destroyed.
// Threads: one thread at a time (the UI thread).
#pragma once

#include <windows.h>

#include <string_view>

#include "uistring.h"

namespace SkinUI {

enum XmlEncoding { Utf8 = 0, Utf16 = 1, Ansi = 2 };

class CMarkup;

class CMarkupElement {
 public:
  static constexpr int kMaxAttributes = 64;

  CMarkupElement() = default;
  CMarkupElement(CMarkup* owner, int index) : index_(index), owner_(owner) {}

  bool IsValid() const { return owner_ != nullptr; }
  CMarkupElement GetSibling() const;
  CMarkupElement GetChild() const;
  bool HasChildren() const;
  std::wstring_view GetName() const;
  std::wstring_view GetValue() const;  // the element's text
  // The attribute scan runs on first use; only the first 64 attributes are seen.
  bool HasAttributes();
  int GetAttributeCount();
  std::wstring_view GetAttributeName(int i);
  std::wstring_view GetAttributeValue(int i);
  // The first attribute with exactly this name (case-sensitive); empty when none.
  std::wstring_view FindAttributeValue(std::wstring_view name);

 private:
  struct AttributeSlot {
    int nameOffset;
    int valueOffset;
  };
  void CacheAttributes();
  const wchar_t* TextAt(int offset) const;

  int index_ = 0;
  int attributeCount_ = 0;  // 0 also means "not scanned yet"
  AttributeSlot attributes_[kMaxAttributes] = {};
  CMarkup* owner_ = nullptr;  // not owned; null = invalid element
};

class CMarkup {
 public:
  struct ElementRecord {
    int nameStart;    // character offset of the name in the text
    int firstChild;   // 0 = none
    int nextSibling;  // 0 = none
    int parent;       // 0 = top level
    int dataStart;    // character offset of the element's text
  };

  explicit CMarkup(std::wstring_view text = {});
  CMarkup(const CMarkup&) = delete;
  CMarkup& operator=(const CMarkup&) = delete;
  virtual ~CMarkup();

  bool Load(std::wstring_view text);
  // Big-endian UTF-16 is byte-swapped in the caller's buffer; otherwise `bytes` is only read.
  bool LoadFromMem(BYTE* bytes, DWORD length, XmlEncoding encoding = Utf8);
  // From the skin zip when one is configured (never from disk then), else resource path + name.
  bool LoadFromFile(std::wstring_view fileName, XmlEncoding encoding = Utf8);
  void Clear();
  bool IsValid() const { return elements_ != nullptr && count_ > 1; }
  CMarkupElement GetRoot();

  // Stores both texts and returns false, so a failing step can `return SetParseError(...)`.
  bool SetParseError(std::wstring_view message, std::wstring_view location);
  const CUIString& GetLastErrorMessage() const { return errorMessage_; }
  const CUIString& GetLastErrorLocation() const { return errorLocation_; }

 private:
  friend class CMarkupElement;

  bool LoadText(CUIString&& text);
  bool Parse();
  int AllocElement();
  void FreeTable();
  bool ParseAttributes(wchar_t*& p);
  bool Fail(const wchar_t* message, const wchar_t* at);

  CUIString text_;
  ElementRecord* elements_ = nullptr;  // owned (runtime heap)
  int count_ = 0;
  int capacity_ = 0;
  CUIString errorMessage_;
  CUIString errorLocation_;
};

}  // namespace SkinUI
