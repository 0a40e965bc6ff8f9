// CResourceManager: the process-wide store of translated UI texts. The start-up code loads one
// language XML file into it before any window is built; controls ask it for the translation of
// each text they show. The ids of a language file are the untranslated texts themselves, so a
// text without an entry is shown as written. The image, colour and layout-name tables exist for
// the controls' lookups but no loader fills them.
//
// Ownership: the manager owns every stored value. Threads: UI thread only, apart from the first
// GetInstance, which the runtime's static initialisation guards.
#pragma once

#include <windows.h>

#include <string_view>

#include "stdstringptrmap.h"
#include "uistring.h"

namespace SkinUI {

// Supplies texts the language file lacks; the answer is stored under the id.
class IQueryControlText {
 public:
  virtual ~IQueryControlText() = default;
  virtual CUIString QueryControlText(std::wstring_view id, std::wstring_view type) = 0;
};

class CResourceManager {
 public:
  static CResourceManager& GetInstance();

  CResourceManager();
  CResourceManager(const CResourceManager&) = delete;
  CResourceManager& operator=(const CResourceManager&) = delete;
  virtual ~CResourceManager();

  // `source` is the XML text itself when it starts with "<", else a skin file name (the skin zip
  // is searched first when one is configured). Adds to and overwrites the texts already held.
  bool LoadLanguageXml(std::wstring_view source);

  // The translation of `id`; `id` itself when there is none; empty for an empty id.
  CUIString GetText(std::wstring_view id, std::wstring_view type = {});
  std::wstring_view GetImageResource(std::wstring_view key);
  DWORD GetColorResource(std::wstring_view key);
  std::wstring_view GetStringResource(std::wstring_view key);
  int GetCurrentSwitchIndex() const { return switchIndex_; }

  // Not owned. The installer never sets one.
  void SetTextQueryInterface(IQueryControlText* query) { textQuery_ = query; }

  void FreeAll();

 private:
  int switchIndex_ = 0;
  CStdStringPtrMap texts_{83};   // id -> owned CUIString
  IQueryControlText* textQuery_ = nullptr;  // not owned
  CStdStringPtrMap images_{83};  // key -> owned CUIString
  CStdStringPtrMap colors_{83};  // key -> owned DWORD
  CStdStringPtrMap layouts_{83}; // key -> owned CUIString
};

}  // namespace SkinUI
