/*
 * Parses skin image descriptions into DrawInfo records and caches one parsed record per (image,
 * modify) pair. ParseDrawInfo first settles the image name, then may swap in the DPI-specific
 * file, and only then applies the other attributes, because whether source and corner get scaled
 * depends on that swap. The cache parses only on the first Get for a pair; later calls get the
 * stored record back even with another context, so a DPI change needs RemoveAll.
 */
#include "drawinfo.h"

#include <cstdlib>
#include <new>

#include "attributeparsers.h"

namespace SkinUI {

namespace {

constexpr int kDrawInfoBuckets = 83;

bool IsNameKey(const CUIString& key) { return key == L"file" || key == L"res"; }

// The attribute pass over one text. Keys come in name order (the parsed list is ordered).
void ApplyAttributes(DrawInfo& info, const AttributeMap& pairs, const DrawInfoContext* context,
                     const CUIString& destScaleKey, const CUIString& sourceScaleKey) {
  // dest is always scaled when there is a scaler, but source and corner only when the DPI-specific
  // file was chosen.
  const CDpiScaler* scaler = context != nullptr ? context->scaler : nullptr;
  // Because keys come in name order, "dest" comes before "dest150", so within one text the
  // scale-specific rectangle replaces the generic one.
  for (const auto& [key, value] : pairs) {
    if (key == L"restype") {
      info.resType = value;
    } else if (key == L"dest") {
      info.dest = ParseRectValue(value.View());
      if (scaler != nullptr) scaler->ScaleRectInPlace(info.dest);
    } else if (!destScaleKey.IsEmpty() && key == destScaleKey) {
      // Already in device pixels for that scale.
      info.dest = ParseRectValue(value.View());
    } else if (key == L"source") {
      info.source = ParseRectValue(value.View());
      if (info.dpiImage && scaler != nullptr) scaler->ScaleRectInPlace(info.source);
    } else if (!sourceScaleKey.IsEmpty() && key == sourceScaleKey) {
      info.source = ParseRectValue(value.View());
    } else if (key == L"corner") {
      info.corner = ParseRectValue(value.View());
      if (info.dpiImage && scaler != nullptr) scaler->ScaleRectInPlace(info.corner);
    } else if (key == L"mask") {
      info.mask = ParseHexColor(value.View());
    } else if (key == L"fade") {
      info.fade = static_cast<BYTE>(_wtoi(value.GetData()));
    } else if (key == L"hole") {
      info.hole = ParseBoolWord(value);
    } else if (key == L"xtiled") {
      info.xTiled = ParseBoolWord(value);
    } else if (key == L"ytiled") {
      info.yTiled = ParseBoolWord(value);
    } else if (key == L"hsl") {
      info.hsl = ParseBoolWord(value);
    } else if (key == L"iconsize") {
      info.iconSize = ParseSizeValue(value.View());
    } else if (key == L"iconalign") {
      info.iconAlign = value;
    }
  }
}

}  // namespace

CUIString MakeDpiImageName(std::wstring_view name, int scale) {
  const size_t dot = name.find(L'.');
  if (dot == std::wstring_view::npos) return CUIString(name);
  CUIString marker;
  marker.Format(L"@%d.", scale);
  CUIString candidate(name.substr(0, dot));
  candidate += marker;
  candidate += name.substr(dot + 1);
  return candidate;
}

void ParseDrawInfo(DrawInfo& info, std::wstring_view image, std::wstring_view modify,
                   const DrawInfoContext* context) {
  // The record is reset first, so no value from an earlier parse survives.
  info = DrawInfo();
  info.sourceText = image;
  info.modifyText = modify;
  // A bare file name has no key='value' pairs, so the whole text stays as the name.
  info.name = image;

  const AttributeMap imagePairs = ParseKeyValueList(image);
  const AttributeMap modifyPairs = ParseKeyValueList(modify);
  // The image text is read before the modify text, so a "file" or "res" in modify wins.
  for (const AttributeMap* pairs : {&imagePairs, &modifyPairs}) {
    for (const auto& [key, value] : *pairs) {
      if (IsNameKey(key)) info.name = value;
    }
  }

  const CDpiScaler* scaler = context != nullptr ? context->scaler : nullptr;
  CUIString destScaleKey;
  CUIString sourceScaleKey;
  if (scaler != nullptr) {
    const int scale = scaler->GetScale();
    // At 100 the plain name is kept, but the keys "dest100" and "source100" are still built below.
    if (scale != 100) {
      CUIString candidate = MakeDpiImageName(info.name.View(), scale);
      const bool svg = candidate.Find(L".svg") >= 0;
      // An .svg variant is taken without an existence check. A null imageExists means no other
      // variant is taken.
      if (svg || (context->imageExists && context->imageExists(candidate.View()))) {
        info.name = std::move(candidate);
        info.dpiImage = true;
      }
    }
    destScaleKey.Format(L"dest%d", scale);
    sourceScaleKey.Format(L"source%d", scale);
  }

  // The modify pass runs second, so its values override those of the image text.
  ApplyAttributes(info, imagePairs, context, destScaleKey, sourceScaleKey);
  ApplyAttributes(info, modifyPairs, context, destScaleKey, sourceScaleKey);
}

CUIString MakeDrawInfoKey(std::wstring_view image, std::wstring_view modify) {
  CUIString key;
  // The reserve fits both texts, so the two appends do not reallocate.
  key.Str().reserve(image.size() + modify.size());
  key += image;
  key += modify;
  return key;
}

// The bucket count is passed to the map's constructor.
CDrawInfoCache::CDrawInfoCache() : records_(kDrawInfoBuckets) {}

// The map holds raw owned pointers, so the records must be deleted here.
CDrawInfoCache::~CDrawInfoCache() { RemoveAll(); }

DrawInfo* CDrawInfoCache::Get(std::wstring_view image, std::wstring_view modify,
                              const DrawInfoContext* context) {
  const CUIString key = MakeDrawInfoKey(image, modify);
  // A cache hit returns the stored record, and the context is ignored.
  if (void* found = records_.Find(key.View())) return static_cast<DrawInfo*>(found);
  DrawInfo* info = new (std::nothrow) DrawInfo;
  if (info == nullptr) return nullptr;
  ParseDrawInfo(*info, image, modify, context);
  // If the map cannot store the record, the new record is freed so nothing leaks.
  if (!records_.Insert(key.View(), info)) {
    delete info;
    return nullptr;
  }
  return info;
}

bool CDrawInfoCache::Remove(std::wstring_view image, std::wstring_view modify) {
  const CUIString key = MakeDrawInfoKey(image, modify);
  auto* info = static_cast<DrawInfo*>(records_.Find(key.View(), false));
  if (info == nullptr) return false;
  // The entry is removed from the map before its record is deleted.
  records_.Remove(key.View());
  delete info;
  return true;
}

void CDrawInfoCache::RemoveAll() {
  // Each record is deleted before the map is cleared; clearing the map first would lose the
  // pointers.
  records_.ForEach([](CStdStringPtrMap::Item& item) { delete static_cast<DrawInfo*>(item.data); });
  records_.RemoveAll();
}

}  // namespace SkinUI
