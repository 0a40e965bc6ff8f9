/*
 * Keeps one process-wide store of texts keyed by id, plus image, colour and layout-name tables
 * read by key, all owning their values. LoadLanguageXml fills the text table from the Text
 * children of an XML root. GetText serves an entry, else asks the optional query interface and
 * caches its answer, else returns the id. FreeAll deletes every value as the type its table holds,
 * and the destructor calls it.
 */
#include "resourcemanager.h"

#include <new>

#include "markup.h"

namespace SkinUI {
using namespace std::string_view_literals;
namespace {

// Deletes every value as T, so a table must hold only T values; the loop stops at the first index
// where GetAt yields null.
template <typename T>
void DeleteValues(CStdStringPtrMap& map) {
  for (int i = 0; CStdStringPtrMap::Item* item = map.GetAt(i); ++i)
    delete static_cast<T*>(item->data);
  map.RemoveAll();
}

}  // namespace

CResourceManager& CResourceManager::GetInstance() {
  static CResourceManager instance;
  return instance;
}

CResourceManager::CResourceManager() = default;

CResourceManager::~CResourceManager() { FreeAll(); }

void CResourceManager::FreeAll() {
  DeleteValues<CUIString>(images_);
  DeleteValues<DWORD>(colors_);
  DeleteValues<CUIString>(layouts_);
  DeleteValues<CUIString>(texts_);
}

bool CResourceManager::LoadLanguageXml(std::wstring_view source) {
  CMarkup xml;
  // Text starting with '<' is parsed in place; anything else, an empty view included, is read as a
  // UTF-8 file name.
  const bool loaded = (!source.empty() && source[0] == L'<') ? xml.Load(source)
                                                             : xml.LoadFromFile(source, Utf8);
  if (!loaded) return false;
  CMarkupElement root = xml.GetRoot();
  if (!root.IsValid()) return false;

  for (CMarkupElement node = root.GetChild(); node.IsValid(); node = node.GetSibling()) {
    // Only direct children of the root named Text are read; other elements are skipped, not
    // searched.
    if (node.GetName() != L"Text"sv || !node.HasAttributes()) continue;
    // Each entry stands alone: an element lacking its id or value adds nothing and never
    // rewrites the entry of an earlier element.
    std::wstring_view id, text;
    const int count = node.GetAttributeCount();
    for (int i = 0; i < count; ++i) {
      const std::wstring_view name = node.GetAttributeName(i);
      if (name == L"id"sv) {
        id = node.GetAttributeValue(i);
      } else if (name == L"value"sv) {
        text = node.GetAttributeValue(i);
      }
    }
    if (id.empty() || text.empty()) continue;
    // A repeated id overwrites the stored string in place, so the last element in the file wins.
    if (auto* stored = static_cast<CUIString*>(texts_.Find(id))) {
      *stored = text;
    } else {
      auto* fresh = new (std::nothrow) CUIString(text);
      // An entry whose allocation fails is dropped; when Insert refuses it, the copy is freed
      // rather than leaked.
      if (fresh && !texts_.Insert(id, fresh)) delete fresh;
    }
  }
  return true;
}

CUIString CResourceManager::GetText(std::wstring_view id, std::wstring_view type) {
  if (id.empty()) return {};
  if (auto* stored = static_cast<CUIString*>(texts_.Find(id, true))) return *stored;
  // Without a query interface nothing is cached, so every later miss on this id lands here again.
  if (!textQuery_) return CUIString(id);
  CUIString answer = textQuery_->QueryControlText(id, type);
  auto* fresh = new (std::nothrow) CUIString(answer);
  if (!fresh) return CUIString(id);
  // The answer is cached even when empty, so later calls return it without asking the interface
  // again.
  if (!texts_.Insert(id, fresh)) delete fresh;
  return answer;
}

std::wstring_view CResourceManager::GetImageResource(std::wstring_view key) {
  auto* value = static_cast<CUIString*>(images_.Find(key));
  // The view points into the stored string and is only valid until that value is deleted by
  // FreeAll.
  return value ? value->View() : std::wstring_view();
}

DWORD CResourceManager::GetColorResource(std::wstring_view key) {
  auto* value = static_cast<DWORD*>(colors_.Find(key));
  // A missing key and a stored 0 both give 0.
  return value ? *value : 0;
}

std::wstring_view CResourceManager::GetStringResource(std::wstring_view key) {
  auto* value = static_cast<CUIString*>(layouts_.Find(key));
  return value ? value->View() : std::wstring_view();
}

}  // namespace SkinUI
