// The folder an installation run writes into, held as itself from the run's start to its end, and
// every folder the run writes into below it. An elevated run judged the folder by the place it
// lies at on disk; a program of the person's may then swap it, or a folder above it, for a link or
// a junction to a place the person could not fill. So the run opens the folder (or, for a folder
// still to be made, the nearest existing folder above it) once, without following a link at its
// name and sharing no deletion, reads its place from that handle and compares it with the judged
// one. While the handle is open Windows lets nobody rename, remove or replace it or any folder
// above it.
//
// Each folder is held as a kzbase::HeldFolder (place.h), and what lies inside is reached through
// it, one name at a time, never by the full path again: a folder the run makes is made relative
// to its held parent and held as made; a folder of an earlier installation the run writes into is
// opened relative to its held parent, as itself (a folder, no link or junction), checked once to
// lie at its place, and held; a file the run makes is created relative to its folder's handle,
// and so lies at its place by construction; a file that stands is opened and deleted there too.
// Under Wine a link made on the host ignores the hold, but a name made relative to a held handle
// still lands in the held folder; the folder's own path is compared with the held place once,
// before the first thing is made inside it, so that a run whose folder was swapped since it began
// stops rather than filling a folder no longer at its path.
//
// Owned by the run's journal (runjournal.h), released when the run ends (Commit, RollBack) and
// before the run removes the folders it made. Any thread: the folders held are guarded.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "place.h"
#include "uniquehandle.h"

namespace rollback_internal {

class HeldRunFolder {
 public:
  // Holds `folder` (a full path) or the nearest existing folder above it. `judged`, when not empty,
  // is where the folder was judged to lie (a final path, as FinalFolderPath gives it, a folder
  // still to be made as it will be): where the held place differs, nothing is held and `why` says
  // so. Null, with `why`, when the folder cannot be held or its place cannot be read.
  static std::unique_ptr<HeldRunFolder> Hold(const std::wstring& folder, const std::wstring& judged,
                                             std::string& why);

  // The folder's place on disk, as held.
  const std::wstring& Place() const { return place_; }

  // Where `path` lies on disk by the held folder, when it is the folder or lies inside it as the
  // run spells the folder (as given or canonical): the held place and the rest of `path`. Empty
  // for any other path.
  std::wstring PlaceOf(const std::wstring& path) const;

  // Makes `path`, inside the folder, a new folder and holds it till the run ends: relative to the
  // held handle of its parent where one reaches it (see CreateFileIn), else by name and then
  // checked to lie at PlaceOf(path). False, with the last error, when it cannot be made
  // (ERROR_ALREADY_EXISTS when anything stands at its name); false with `why` set when a folder on
  // its way is not at its place, or it was made elsewhere by name (through a link on its way): it
  // is then removed again, once a handle on it shows it is still the folder made.
  bool MakeFolder(const std::wstring& path, std::string* why);

  enum class Reach {
    kOutside,  // no held handle reaches `path`'s folder (or its name is one Win32 would trim):
               // nothing was done, the caller makes it by name and checks where it lies
    kMade,     // done relative to the held handle of its folder (made, opened, deleted)
    kFailed,   // nothing was made: the last error says why; `why` is set (and the last error is
               // kzbase::kNotTheFileItself) when a folder on its way is not at its place
  };
  // Creates the file `path` new (FILE_CREATE: nothing may stand at its name, a link that leads
  // nowhere included) with `access` and `share`, relative to the held handle of the folder it lies
  // in (kzbase::HeldFolder::CreateNew): the run's folder, one the run made, or one of an earlier
  // installation, which is opened relative to its own held parent as itself and held till the run
  // ends.
  Reach CreateFileIn(const std::wstring& path, DWORD access, DWORD share, UniqueFileHandle* made,
                     std::string* why);
  // Opens the file `path` that stands, relative to the held handle of the folder it lies in (as
  // CreateFileIn reaches it), as itself: kMade when `opened` is the entry of that folder (a link at
  // its name, opened as its target under Wine, is refused with kzbase::kNotTheFileItself and
  // kLinkAtName, a folder with ERROR_ACCESS_DENIED), kFailed with the error of the open.
  Reach OpenFileIn(const std::wstring& path, DWORD access, DWORD share, UniqueFileHandle* opened,
                   std::string* why);
  // Deletes the file `path` (one name of it, or a link as the link) relative to the held handle of
  // the folder it lies in (kzbase::HeldFolder::Delete): kMade when it went or nothing stood there,
  // kFailed with the last error when it stays.
  Reach DeleteIn(const std::wstring& path);

  // The held folder `path` lies in (reached as CreateFileIn reaches it, and held till the run ends
  // or LetGo) and `path`'s one name in it, for a caller that opens, moves or deletes through it:
  // kMade with `folder` and `name` set (`made`, when given: the run made that folder, as Made
  // says), else as CreateFileIn answers, nothing held.
  using Folder = std::shared_ptr<const kzbase::HeldFolder>;
  Reach FolderIn(const std::wstring& path, Folder* folder, std::wstring* name, bool* made,
                 std::string* why);

  // Whether `path` names a folder that MakeFolder made and holds.
  bool Made(const std::wstring& path) const;

  // Lets go of the folder `path` and of every folder held in it (made or of an earlier
  // installation), before the script deletes or moves it: a held folder, or one holding a held
  // folder, cannot move. A later write there opens it again, relative to its parent.
  void LetGo(const std::wstring& path);
  // Lets go of every folder held below the run's folder, as the run is taken back: the undo
  // removes what the run made at a name an object it kept aside goes back to before that object
  // goes back, and moves folders back into place.
  void LetGoOfAllMade();

  // Whether `handle`, made or opened at `path`, lies at PlaceOf(path): its name on its volume (one
  // query, FileNameInfo) against the held place. True for a path outside the folder.
  bool LiesAtItsPlace(HANDLE handle, const std::wstring& path) const;

  // The name on its volume (FileNameInfo's form: no drive) that PlaceOf(path) gives; empty when
  // `path` lies outside the folder or the held place names no drive or share.
  std::wstring NameOnVolumeOf(const std::wstring& path) const;

  // The run's folder itself as held: the folder Hold found there, or the one MakeFolder made at its
  // name; null when neither holds it (another program made it meanwhile). What the run makes there
  // as it begins (its marker) goes through it without spending the one-time check of the folder's
  // path that CreateFileIn makes before the run's first write inside.
  std::shared_ptr<const kzbase::HeldFolder> RunFolder() const {
    const std::wstring key = Key(given_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (key == rootKey_) return root_;
    const auto found = folders_.find(key);
    return found == folders_.end() ? nullptr : found->second.handle;
  }

 private:
  HeldRunFolder() = default;
  // MakeFolder's folder that lies elsewhere: removed when it still is the folder made; `why` says
  // where it lay.
  void RemoveMisplaced(UniqueFileHandle made, const std::wstring& path, std::string* why) const;

  using HeldHandle = std::shared_ptr<const kzbase::HeldFolder>;
  struct Held {
    HeldHandle handle;
    bool made = false;  // made by the run, not an earlier installation's
  };

  // Whether `path` is the folder (an empty `rest`) or lies inside it, as the run spells the folder;
  // `rest` is what follows, separated by "\\", without a trailing separator.
  bool Inside(const std::wstring& path, std::wstring* rest) const;
  // How a folder held is known again: inside the folder in its canonical spelling, upper case.
  std::wstring Key(const std::wstring& path) const;
  // The held handle that reaches the folder `folder` (see CreateFileIn); null when none does, with
  // `why` set when a folder on its way is not at its place. mutex_ held.
  // `made`, when given, is whether the run made it.
  HeldHandle FolderHandleLocked(const std::wstring& folder, std::string* why, bool* made = nullptr);
  // The held handle of the folder `path` lies in, and `path`'s name in it: kMade when one reaches
  // it (`folder` set), else as CreateFileIn answers.
  Reach FolderOf(const std::wstring& path, HeldHandle* folder, std::wstring* name, std::string* why,
                 bool* made = nullptr);
  // The split of `path` into its folder and one plain name (what a relative create takes); false
  // for a name Win32 would trim or refuse.
  static bool SplitName(const std::wstring& path, std::wstring* folder, std::wstring* name);

  std::wstring given_;      // the folder as the run names it
  std::wstring canonical_;  // and in its canonical spelling
  std::wstring place_;      // its place on disk, as read from the held handle
  size_t volumeLength_ = 0; // the length of place_'s drive ("C:") or share ("\\server\share")
  mutable std::mutex mutex_;
  UniqueFileHandle link_;               // a link at the held level's name, held as itself
  HeldHandle root_;                     // the folder (or the first one above it) that is there
  std::wstring rootKey_;                // and its Key
  bool placeChecked_ = false;  // the folder's path was found to lead to place_ after Hold; mutex_
  std::unordered_map<std::wstring, Held> folders_;  // each folder held below root_, by Key; mutex_
};

}  // namespace rollback_internal
