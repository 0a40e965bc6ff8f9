// Where skin files come from: the resource folder, and optionally a skin zip (by name below that
// folder, with its password, kept open when cached). The values are process-wide; the paint
// manager sets them at start-up and its static accessors read them from here. Readers of skin
// files (the XML reader, image loading) share ReadSkinZipItem so every one of them treats the
// archive the same way.
//
// Ownership: a cached zip handle handed to SetResourceZip is owned here from then on and closed
// by ResetSkinSources or by the next SetResourceZip. UI thread only.
#pragma once

#include <windows.h>

#include <string_view>
#include <vector>

#include "uistring.h"
#include "unzip.h"

namespace SkinUI {

// The folder skin files are read from: empty, or ending with a backslash (one is added).
const CUIString& GetSkinResourcePath();
void SetSkinResourcePath(std::wstring_view path);

// Empty name: the skin is read from disk. `cachedZip` (owned from here on) makes every read use
// that open archive; without it each read opens resource path + name with the password.
void SetResourceZip(std::wstring_view zipName, std::wstring_view password, HZIP cachedZip);
const CUIString& GetResourceZipName();
const CUIString& GetResourceZipPassword();
HZIP GetResourceZipHandle();
bool IsResourceZipCached();
// Back to "read from disk, no folder", closing a cached archive.
void ResetSkinSources();

enum class SkinZipRead { Ok, NoArchive, NotFound, Empty, TooLarge, UnzipFailed };

// Reads one item of the configured skin zip into `bytes`. The name's "\" become "/" and it is
// looked up ignoring ASCII case. Items above `maxSize` bytes (0: no limit) give TooLarge. Only a
// complete read with a good CRC is Ok; an item that turns out longer than its declared size, a
// CRC error or a bad password give UnzipFailed, and the shared archive is left at no open item.
// Whether a skin file exists: an item of the skin zip when one is in use (found as
// ReadSkinZipItem finds it), else a file under the resource folder.
bool SkinFileExists(std::wstring_view name);

SkinZipRead ReadSkinZipItem(std::wstring_view name, DWORD maxSize, std::vector<BYTE>* bytes);

}  // namespace SkinUI
