/*
 * Path-taking and raw-handle calls are forwarded to HeldFolder: a folder handle, or the folder a
 * path lies in, is wrapped in a HeldFolder for one call, and one entry is opened, listed or
 * deleted through it. A borrowed handle stays the caller's. A folder opened here is either handed
 * back through Release or closed on return. Failures keep the last error of the step that failed.
 */
#include "heldfolder.h"

#include <utility>

#include "fileitself.h"

namespace kzbase {
namespace {

// These two errors mean nothing stood at the name or its folder, which the delete calls count as
// success.
bool NothingThere(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// `folder` as a HeldFolder for one call; empty with kNotTheFileItself (kFolderMoved) when its
// place cannot be read.
HeldFolder Borrowed(HANDLE folder) {
  HeldFolder held = HeldFolder::Borrow(folder);
  if (!held) SetNotItself(NotItself::kFolderMoved);
  return held;
}

}  // namespace

UniqueFileHandle OpenHeldFolder(const std::wstring& path) { return HeldFolder::Itself(path).Release(); }

bool EntriesOfHeldFolder(HANDLE folder, std::vector<FolderEntry>* entries) {
  return HeldFolder::EntriesOf(folder, entries);
}

UniqueFileHandle OpenFolderAtItsPlace(const std::wstring& path, DWORD access) {
  return HeldFolder::AtItsPlace(path, access).Release();
}

UniqueFileHandle OpenEntryOfHeldFolder(HANDLE folder, const std::wstring& name, DWORD access,
                                       EntryOpen how, DWORD share, PSECURITY_DESCRIPTOR security) {
  const HeldFolder held = Borrowed(folder);
  if (!held) return UniqueFileHandle();
  switch (how) {
    case EntryOpen::kExisting: return held.Open(name, access, share);
    case EntryOpen::kNewFile: return held.CreateNew(name, access, share, security);
    case EntryOpen::kNewFolder: return held.MakeFolder(name, security, access, share).Release();
    case EntryOpen::kFileItself: return held.OpenOrCreateFileItself(name, access, share, security);
  }
  // An EntryOpen value outside its four cases falls out of the switch and ends here.
  SetLastError(ERROR_INVALID_PARAMETER);
  return UniqueFileHandle();
}

bool DeleteEntryOfHeldFolder(HANDLE folder, const std::wstring& name) {
  const HeldFolder held = Borrowed(folder);
  return held && held.Delete(name);
}

UniqueFileHandle OpenAtItsPlace(const std::wstring& path, DWORD access, UniqueFileHandle* folder) {
  const auto [folderPath, name] = FolderAndEntryName(path);
  HeldFolder held = HeldFolder::AtItsPlace(folderPath);
  UniqueFileHandle entry = held ? held.Open(name, access) : UniqueFileHandle();
  // The error of the entry's open is saved before Release and set again after it. The folder is
  // handed out even when the entry failed.
  const DWORD error = GetLastError();
  *folder = held.Release();
  SetLastError(error);
  return entry;
}

bool DeleteAtItsPlace(const std::wstring& path) {
  const auto [folderPath, name] = FolderAndEntryName(path);
  const HeldFolder held = HeldFolder::AtItsPlace(folderPath);
  // A folder that is missing means its entry is gone too. Any other failure, such as a link on the
  // folder's way, returns false.
  if (!held) return NothingThere(GetLastError());
  return held.Delete(name);
}

bool DeleteFileItself(const std::wstring& path) {
  const auto [folderPath, name] = FolderAndEntryName(path);
  // Unlike DeleteAtItsPlace, Followed accepts links on the folder's way; only what stands at the
  // name is judged.
  const HeldFolder held = HeldFolder::Followed(folderPath);
  if (!held) return NothingThere(GetLastError());
  return held.Delete(name);
}

bool RemoveEmptyFolderAtItsPlace(const std::wstring& path) {
  UniqueFileHandle folder = HeldFolder::AtItsPlace(path, DELETE | FILE_LIST_DIRECTORY).Release();
  if (!folder) return NothingThere(GetLastError());
  // Only an empty folder goes: the file system refuses to delete one that holds anything (Wine
  // only once the handle closes, so the name is looked at then).
  if (!DeleteThroughHandle(folder.get())) return false;
  // Attributes are read only after the handle closes. Any path still present is reported as
  // ERROR_DIR_NOT_EMPTY, whatever kept it.
  folder.reset();
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  SetLastError(ERROR_DIR_NOT_EMPTY);
  return false;
}

}  // namespace kzbase
