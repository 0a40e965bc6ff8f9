// Pasting clipboard text that another program did not end inside its memory block, through the
// paths a person uses: WM_PASTE on the edit's filtering native window and Ctrl+V in the rich edit.
// The block is placed so that its last character ends a page of memory that no readable page
// follows: a paste that reads past the block's end faults there instead of quietly picking up
// whatever lies beyond. Needs an X display; the clipboard belongs to the whole display and these
// cases run under the test program's display lock.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <string>

#include "allcontrols.h"
#include "edit.h"
#include "richedittestutil.h"

using namespace SkinUI;
using namespace richedittest;

namespace {

constexpr uintptr_t kPage = 4096;

bool Readable(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  if (::VirtualQuery(address, &info, sizeof info) == 0) return false;
  return info.State == MEM_COMMIT && (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) == 0;
}

// Clipboard text in a moveable block without a NUL whose last character ends a page, with no
// readable page after it while this object lives. A block this large gets memory of its own,
// rounded up beyond its end, and always starts at the same place within a page: a probe tells
// where, the real block is cut to end one page before its memory does, and that spare page is
// made unreadable (given back on destruction). The clipboard keeps the block; a reader in this
// process is handed that very block. SetClipboardData ends Unicode text with a NUL in the block's
// last character, as Windows does; text from another program that slipped past that (or a block
// changed after it was handed over) is what the paste must survive, so the character is put back.
class GuardedClipboardText {
 public:
  GuardedClipboardText(HWND owner, const std::wstring& pattern) {
    constexpr SIZE_T kProbeBytes = 4 << 20;
    HGLOBAL probe = ::GlobalAlloc(GMEM_MOVEABLE, kProbeBytes);
    if (probe == nullptr) {
      problem_ = "no memory for the probe";
      return;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(::GlobalLock(probe));
    ::GlobalUnlock(probe);
    ::GlobalFree(probe);
    HGLOBAL block =
        ::GlobalAlloc(GMEM_MOVEABLE, kProbeBytes - static_cast<SIZE_T>(start % kPage) - kPage);
    if (block == nullptr) {
      problem_ = "no memory for the block";
      return;
    }
    auto* chars = static_cast<wchar_t*>(::GlobalLock(block));
    const SIZE_T units = ::GlobalSize(block) / sizeof(wchar_t);
    for (SIZE_T i = 0; i < units; ++i) chars[i] = pattern[i % pattern.size()];
    BYTE* end = reinterpret_cast<BYTE*>(chars + units);
    MEMORY_BASIC_INFORMATION mine{}, next{};
    ::VirtualQuery(chars, &mine, sizeof mine);
    ::VirtualQuery(end, &next, sizeof next);
    ::GlobalUnlock(block);
    // The page after the block must be the block's own, or nothing readable at all.
    if (reinterpret_cast<uintptr_t>(end) % kPage != 0) {
      problem_ = "the block does not end a page";
    } else if (Readable(end) && next.AllocationBase != mine.AllocationBase) {
      problem_ = "another allocation follows the block";
    } else if (Readable(end) && !::VirtualProtect(end, kPage, PAGE_NOACCESS, &oldProtect_)) {
      problem_ = "the page after the block cannot be made unreadable";
    } else if (oldProtect_ != 0) {
      guard_ = end;
    }
    if (problem_ != nullptr || !OpenClipboardSoon(owner)) {
      if (problem_ == nullptr) problem_ = "the clipboard stays busy";
      Unguard();
      ::GlobalFree(block);
      return;
    }
    ::EmptyClipboard();
    const bool given = ::SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    if (!given) ::GlobalFree(block);
    HANDLE read = given ? ::GetClipboardData(CF_UNICODETEXT) : nullptr;
    ::CloseClipboard();
    if (!given) {
      problem_ = "the clipboard refused the block";
    } else if (read != block) {
      problem_ = "the clipboard hands out a copy of the block";
    } else if (Readable(end)) {
      problem_ = "the page after the block is readable";
    } else {
      // Taking the block, the system wrote a NUL into its last character; the block it hands to
      // readers is this one, so that character is given back.
      auto* text = static_cast<wchar_t*>(::GlobalLock(block));
      text[units - 1] = pattern[(units - 1) % pattern.size()];
      if (::wcsnlen(text, units) != units) problem_ = "the block holds a NUL";
      ::GlobalUnlock(block);
    }
  }
  ~GuardedClipboardText() { Unguard(); }
  GuardedClipboardText(const GuardedClipboardText&) = delete;
  GuardedClipboardText& operator=(const GuardedClipboardText&) = delete;

  // Why the guard could not be set up; null when it is in place.
  const char* problem() const { return problem_; }

 private:
  void Unguard() {
    if (guard_ == nullptr) return;
    DWORD ignored = 0;
    ::VirtualProtect(guard_, kPage, oldProtect_, &ignored);
    guard_ = nullptr;
  }
  void* guard_ = nullptr;
  DWORD oldProtect_ = 0;
  const char* problem_ = nullptr;  // why the guard is not in place; null when it is
};

TEST(PasteUnterminatedClipboardText, TakesTheBlocksCharactersAndNothingBeyond) {
  RegisterAllControls();
  RichEditWindow w(
      L"<VerticalLayout><Edit name=\"digits\" height=\"40\" numberonly=\"true\" maxchar=\"6\"/>"
      L"<RichEdit name=\"edit\" height=\"40\" multiline=\"false\" rich=\"false\" maxchar=\"8\"/>"
      L"</VerticalLayout>");
  ASSERT_NE(w.edit, nullptr);
  auto* digits = static_cast<CEditUI*>(w.manager().FindControl(L"digits"));
  ASSERT_NE(digits, nullptr);

  // The edit's number filter reads the clipboard itself on a paste.
  w.Click(digits);
  HWND native = digits->GetNativeWindow();
  ASSERT_NE(native, nullptr);
  {
    GuardedClipboardText text(w.hwnd(), L"0123456789");
    ASSERT_EQ(text.problem(), nullptr) << text.problem();
    ::SendMessageW(native, WM_PASTE, 0, 0);
  }
  uitest::PumpMessages(20);
  EXPECT_EQ(digits->GetText().Str(), L"012345");

  // The rich edit pastes plain text by its own reading on Ctrl+V.
  w.Click(w.edit);
  ASSERT_TRUE(w.edit->IsFocused());
  {
    GuardedClipboardText text(w.hwnd(), L"abcdefghij");
    ASSERT_EQ(text.problem(), nullptr) << text.problem();
    w.PressWith({VK_CONTROL}, 'V');
  }
  EXPECT_EQ(Text(w.edit), L"abcdefgh");
}

}  // namespace
