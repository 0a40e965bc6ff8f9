// The one owner of places: a folder the installer acts in with rights others lack, and how what
// lies in it is reached.
//
// A place is found from what the system says of the person (a known folder, the registry's
// record, the temporary folder), judged where it leads (a folder, no link or junction at its name
// or on its way: its final path is its own path made full), then held: a handle on the folder
// that shares no deletion, so that on Windows nobody can rename it, or any folder above it, while
// it is held. Its final path is read once, when it is held.
//
// What lies in a held folder is reached only through its handle, one name at a time
// (NtCreateFile with the handle as its root directory, the reparse point at the name opened as
// itself): never by a full path resolved again, so that a folder above swapped for a link cannot
// lead the lookup elsewhere. A file made new that way lies in the folder by construction and is
// not asked where it landed. A folder made that way is held as it is made.
//
// Wine 8 does not stop a rename made from the host while the folder is held, and measured so
// (the host renames the held folder D to D2 and puts a link to T at D):
// - a file made relative to the handle lands in D2, the held folder itself;
// - an entry opened relative to the handle is D2's, but its final path is read through the name
//   D, now the link (T\...): an entry whose final path is not the held folder's place and its name
//   is refused, and the held folder is then looked at by its name to tell which cause it was;
// - a rename with the handle as its root directory fails with ERROR_INVALID_PARAMETER, with or
//   without a swap: a move names its target by the target folder's final path;
// - a rename through such an entry's handle moves what its name leads to by then, T's file, not
//   D2's: an entry is refused unless its final path reads as this place and its name, and both
//   folders are looked at again after a move, which is taken back through the same handle (back
//   to the name it came from) when either no longer stands at its place;
// - a delete through such an entry's handle answers success while neither D2's entry nor T's
//   goes: the folder is looked at again once the handle closed, and the delete refused if moved.
//
// An answer that something is not the object itself keeps its error code (kNotTheFileItself,
// fileitself.h) and names its cause for the thread that got it (LastNotItself).
//
// A HeldFolder is used by one thread at a time; separate objects on any threads. Failures come
// back as an empty handle, an empty HeldFolder or false with the last error set.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "uniquehandle.h"

namespace kzbase {

// Two paths or names as one text, as Windows compares names: ordinal, without case (folded as
// the file system folds it, beyond ASCII), nothing else made of them: "C:\A\" and "C:\a" differ
// (a separator that ends one of them is a character like any other; make both canonical first
// where that matters).
bool SamePlaceText(const std::wstring& a, const std::wstring& b);

// The folder of what `path` names as an open by it names it, and the name that folder lists it by:
// without "\\?\" the dots and spaces that end it are dropped (as every open by such a path drops
// them); with it, it names exactly what it spells. A short name given is the entry's long one. For
// holding the folder (HeldFolder::AtItsPlace) and reaching the entry through it by that name.
std::pair<std::wstring, std::wstring> FolderAndEntryName(const std::wstring& path);

// Why the last answer of kNotTheFileItself on this thread was not the object itself.
enum class NotItself {
  kNone,
  kLinkAtName,   // a link or junction stands at the name (or Wine opened a host link as its target)
  kLinkOnWay,    // a link or junction stands on the folder's way, or at the folder's own name
  kSecondName,   // a file of more than one name (a hard link), where one of its own was asked
  kNotAFile,     // a folder where a file was asked, or another object than the one asked
  kFolderMoved,  // the held folder no longer stands at its place (renamed from outside, swapped)
};

// Sets the last error to kNotTheFileItself and the thread's cause to `cause`.
void SetNotItself(NotItself cause);
// The cause of the last kNotTheFileItself set on this thread (kNone before any).
NotItself LastNotItself();
// A short text of `cause` for a log line ("a link at its name", ...).
const char* NotItselfText(NotItself cause);
// `error` for a log line: its number, and for kNotTheFileItself the cause this thread recorded
// with it ("1920: a link or junction stands at its name"). Read it right after the answer.
std::string ErrorText(DWORD error);

struct FolderEntry {
  std::wstring name;
  DWORD attributes;
  FILETIME created;  // when the entry was made, as its folder lists it
};

constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kListingAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;

class HeldFolder {
 public:
  HeldFolder() = default;
  HeldFolder(HeldFolder&&) = default;
  HeldFolder& operator=(HeldFolder&&) = default;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // Holds the folder `path` at its place (sharing reading and writing only) with `access`
  // (FILE_READ_ATTRIBUTES added): a folder, no link or junction at its name or on its way, whose
  // final path is `path` made full, short names expanded. Empty with kNotTheFileItself
  // (kLinkOnWay, kNotAFile) or the error of the open.
  static HeldFolder AtItsPlace(const std::wstring& path, DWORD access = kListingAccess);
  // Holds the folder `path` itself with DELETE, listing and attribute reading: no link or junction
  // at its name; a link on its way is followed (its place is its parent's final path and its name).
  static HeldFolder Itself(const std::wstring& path);
  // The folder `path` with every link on its way and at its name followed, sharing everything:
  // for a name in it that is judged by itself alone (what stands at the name, not the way there).
  static HeldFolder Followed(const std::wstring& path);
  // Takes `folder` (a folder handle the caller opened and judged, or made new) whose place is its
  // final path, read now. Empty when that cannot be read.
  static HeldFolder Adopt(UniqueFileHandle folder);
  // `folder`, not owned (the caller keeps it open while this lives), its place read now.
  static HeldFolder Borrow(HANDLE folder);

  explicit operator bool() const { return handle_ != nullptr; }
  HANDLE Handle() const { return handle_; }
  // The final path read when it was held ("X:\..." or "\\server\share\...").
  const std::wstring& Place() const { return place_; }
  // Hands the owned handle over; empty when borrowed.
  UniqueFileHandle Release();

  // The entry `name` (one name, no separator) as it stands, with `access` (FILE_READ_ATTRIBUTES
  // added), a link at the name as the link: only what lies in this folder. Empty with
  // kNotTheFileItself (kLinkAtName, kFolderMoved), or the error of the open
  // (ERROR_FILE_NOT_FOUND when nothing stands there).
  UniqueFileHandle Open(const std::wstring& name, DWORD access, DWORD share = kShareEverything) const;
  // A file made new at `name` (only where nothing stands, a link that leads nowhere included:
  // ERROR_FILE_EXISTS else), with `security` (null: inherited) and `attributes`.
  UniqueFileHandle CreateNew(const std::wstring& name, DWORD access, DWORD share = kShareEverything,
                             PSECURITY_DESCRIPTOR security = nullptr,
                             DWORD attributes = FILE_ATTRIBUTE_NORMAL) const;
  // The plain file of one name at `name`, or one made new where nothing stands: a link, a folder
  // or a file of more names fails with kNotTheFileItself (kLinkAtName, kNotAFile, kSecondName).
  UniqueFileHandle OpenOrCreateFileItself(const std::wstring& name, DWORD access,
                                          DWORD share = kShareEverything,
                                          PSECURITY_DESCRIPTOR security = nullptr) const;
  // The folder `name` made new here and held as made (sharing `share`: reading and writing only by
  // default), with `access` and `security` (null: inherited); its place is this one's and its name.
  // Empty with ERROR_ALREADY_EXISTS where anything stands, a link that leads nowhere included.
  HeldFolder MakeFolder(const std::wstring& name, PSECURITY_DESCRIPTOR security = nullptr,
                        DWORD access = DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                        DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) const;
  // The folder `name` here opened as itself (as Open opens it) and held as opened, with `access`
  // and sharing `share` (reading and writing only by default); its place is this one's and its
  // name, no query. Empty with kNotTheFileItself (kLinkAtName, kNotAFile, kFolderMoved) or the
  // error of the open.
  HeldFolder OpenFolder(const std::wstring& name, DWORD access = kListingAccess,
                        DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) const;
  // Deletes the entry `name` through a handle on itself (DeleteThroughHandle): a file (one name of
  // it), or a link as the link; a folder stays (kNotAFile), and so does a name this folder's
  // handle cannot reach as itself. True when it went or nothing stood there.
  bool Delete(const std::wstring& name) const;
  // Moves the entry `name` to `newName` in `into` (this folder too), never over anything that
  // stands there: the object opened is what moves. False, with the last error, when it stays.
  bool Move(const std::wstring& name, const HeldFolder& into, const std::wstring& newName) const;
  // Move of the entry `name` already open as `entry` (opened through Open here, with DELETE): the
  // same move, without opening it again.
  bool MoveOpened(HANDLE entry, const std::wstring& name, const HeldFolder& into,
                  const std::wstring& newName) const;
  // Whether the folder still stands at Place(): on Windows always (the hold keeps it there); under
  // Wine its place is opened again and compared with the held folder by file id (a rename from the
  // host moves it). The owner looks so after each move and delete; a caller about to reach the
  // folder by its path looks once per such reach.
  bool StandsWhereHeld() const;
  // The entries, "." and ".." left out, read through the handle. False, with the last error, when
  // they cannot be read.
  bool Entries(std::vector<FolderEntry>* entries) const { return EntriesOf(handle_, entries); }
  // The same of any folder handle opened with FILE_LIST_DIRECTORY.
  static bool EntriesOf(HANDLE folder, std::vector<FolderEntry>* entries);

 private:
  HeldFolder(UniqueFileHandle owned, HANDLE handle, std::wstring place);
  // Sets the cause of an entry whose final path is not this folder's and its name.
  void SetEntryNotHere() const;

  UniqueFileHandle owned_;    // empty when borrowed
  HANDLE handle_ = nullptr;   // owned_'s, or not owned
  std::wstring place_;
};

}  // namespace kzbase
