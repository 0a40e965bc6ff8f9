#include "skinsources.h"

#include <algorithm>
#include <new>

namespace SkinUI {
namespace {

struct SkinSourceState {
  CUIString resourcePath;
  CUIString zipName;
  CUIString zipPassword;
  HZIP cachedZip = nullptr;  // owned
};

SkinSourceState& State() {
  static SkinSourceState state;
  return state;
}

}  // namespace

const CUIString& GetSkinResourcePath() { return State().resourcePath; }

void SetSkinResourcePath(std::wstring_view path) {
  CUIString& p = State().resourcePath;
  p = path;
  if (!p.IsEmpty() && p.GetAt(p.GetLength() - 1) != L'\\' && p.GetAt(p.GetLength() - 1) != L'/')
    p += L'\\';
}

void SetResourceZip(std::wstring_view zipName, std::wstring_view password, HZIP cachedZip) {
  SkinSourceState& s = State();
  if (s.cachedZip && s.cachedZip != cachedZip) ZipClose(s.cachedZip);
  s.zipName = zipName;
  s.zipPassword = password;
  s.cachedZip = cachedZip;
}

const CUIString& GetResourceZipName() { return State().zipName; }
const CUIString& GetResourceZipPassword() { return State().zipPassword; }
HZIP GetResourceZipHandle() { return State().cachedZip; }
bool IsResourceZipCached() { return State().cachedZip != nullptr; }

void ResetSkinSources() {
  SetResourceZip({}, {}, nullptr);
  State().resourcePath.Empty();
}

SkinZipRead ReadSkinZipItem(std::wstring_view name, DWORD maxSize, std::vector<BYTE>* bytes) {
  bytes->clear();
  SkinSourceState& s = State();
  HZIP zip = s.cachedZip;
  HZIP opened = nullptr;  // owned: an archive opened for this read only
  if (!zip) {
    const CUIString path = s.resourcePath + s.zipName;
    opened = ZipOpenFile(path.GetData(), CUIString::WideToAnsi(s.zipPassword.GetData()).c_str());
    zip = opened;
  }
  if (!zip) return SkinZipRead::NoArchive;

  std::wstring entryName(name);
  std::replace(entryName.begin(), entryName.end(), L'\\', L'/');
  SkinZipRead result = SkinZipRead::Ok;
  int index = -1;
  ZIPENTRY entry;
  if (ZipFindItem(zip, entryName.c_str(), true, &index, &entry) != ZR_OK) {
    result = SkinZipRead::NotFound;
  } else if (entry.unc_size == 0) {
    result = SkinZipRead::Empty;
  } else if (maxSize && static_cast<unsigned long>(entry.unc_size) > maxSize) {
    result = SkinZipRead::TooLarge;
  } else {
    // Another reader may have stopped part-way through this very item on the shared archive;
    // start from its beginning.
    ZipAbandonItem(zip);
    // The buffer grows with the data that really arrives, in slices, so a hostile declared size
    // costs no more memory than the archive's own bytes can produce.
    const size_t declared = static_cast<unsigned long>(entry.unc_size);
    constexpr size_t kSlice = 256 * 1024;
    try {
      for (;;) {
        const size_t done = bytes->size();
        const size_t slice = std::min(declared - done, kSlice);
        bytes->resize(done + slice);
        const ZRESULT r =
            ZipUnzipItem(zip, index, bytes->data() + done, static_cast<unsigned>(slice));
        if (r == ZR_OK) break;
        // ZR_MORE with the declared size already filled would mean data past it: never whole.
        if (r != ZR_MORE || bytes->size() == declared) {
          result = SkinZipRead::UnzipFailed;
          break;
        }
      }
    } catch (const std::bad_alloc&) {
      result = SkinZipRead::UnzipFailed;
    }
    if (result != SkinZipRead::Ok) ZipAbandonItem(zip);
  }
  if (result != SkinZipRead::Ok) bytes->clear();
  if (opened) ZipClose(opened);
  return result;
}

bool SkinFileExists(std::wstring_view name) {
  SkinSourceState& s = State();
  if (s.zipName.IsEmpty()) {
    const CUIString path = s.resourcePath + name;
    const DWORD attributes = ::GetFileAttributesW(path.GetData());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  HZIP zip = s.cachedZip;
  HZIP opened = nullptr;  // owned: an archive opened for this lookup only
  if (!zip) {
    const CUIString path = s.resourcePath + s.zipName;
    opened = ZipOpenFile(path.GetData(), CUIString::WideToAnsi(s.zipPassword.GetData()).c_str());
    zip = opened;
  }
  if (!zip) return false;
  std::wstring entryName(name);
  std::replace(entryName.begin(), entryName.end(), L'\\', L'/');
  int index = -1;
  ZIPENTRY entry;
  const bool found = ZipFindItem(zip, entryName.c_str(), true, &index, &entry) == ZR_OK;
  if (opened) ZipClose(opened);
  return found;
}

}  // namespace SkinUI
