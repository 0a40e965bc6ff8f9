// The folder an installation run writes into, held as itself from the run's start to its end, and
// the folders the run makes inside it. An elevated run judged the folder by the place it lies at
// on disk; a program of the person's may then swap it, or a folder above it, for a link or a
// junction to a place the person could not fill. So the run opens the folder (or, for a folder
// still to be made, the nearest existing folder above it) once, without following a link at its
// name and sharing no deletion, reads its place from that handle and compares it with the judged
// one. While the handle is open Windows lets nobody rename, remove or replace it or any folder
// above it; the folders the run makes are made new and held the same way. Every later write
// compares where its file lies with the place held here, never with the folder's path resolved by
// name again. Under Wine a link made on the host ignores the hold: the comparison still tells.
//
// Owned by the run's journal (runjournal.h), released when the run ends (Commit, RollBack) and
// before the run removes the folders it made. Any thread: the folders made are guarded.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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

  // Makes `path`, inside the folder, a new folder, checks that it lies at PlaceOf(path) and holds
  // it till the run ends. False, with the last error, when it cannot be made
  // (ERROR_ALREADY_EXISTS when anything stands at its name); false with `why` set when it was made
  // elsewhere (through a link on its way): it is then removed again, once a handle on it shows it
  // is still the folder made.
  bool MakeFolder(const std::wstring& path, std::string* why);

  // Whether `path` names, as MakeFolder was given it, a folder that MakeFolder made and holds.
  bool Made(const std::wstring& path) const;

  // Lets go of the folder `path` (named as MakeFolder was given it) and of every folder made in
  // it, before the script deletes or moves it: the run writes there no more unless it makes it
  // again, and a held folder, or one holding a held folder, cannot move.
  void LetGo(const std::wstring& path);
  // Lets go of every folder made, as the run is taken back: the undo removes what the run made at
  // a name an object it kept aside goes back to before that object goes back.
  void LetGoOfAllMade();

  // Whether `handle`, made or opened at `path`, lies at PlaceOf(path): its name on its volume (one
  // query, FileNameInfo) against the held place. True for a path outside the folder.
  bool LiesAtItsPlace(HANDLE handle, const std::wstring& path) const;

  // The name on its volume (FileNameInfo's form: no drive) that PlaceOf(path) gives; empty when
  // `path` lies outside the folder or the held place names no drive or share.
  std::wstring NameOnVolumeOf(const std::wstring& path) const;

 private:
  HeldRunFolder() = default;
  // MakeFolder's folder that lies elsewhere: removed when it still is the folder made; `why` says
  // where it lay.
  void RemoveMisplaced(UniqueFileHandle made, const std::wstring& path, std::string* why) const;

  std::wstring given_;      // the folder as the run names it
  std::wstring canonical_;  // and in its canonical spelling
  std::wstring place_;      // its place on disk, as read from the held handle
  size_t volumeLength_ = 0; // the length of place_'s drive ("C:") or share ("\\server\share")
  mutable std::mutex mutex_;
  std::vector<UniqueFileHandle> held_;  // the folder (or the one above it); mutex_
  std::unordered_map<std::wstring, UniqueFileHandle> made_;  // each folder made, by MadeKey; mutex_
};

}  // namespace rollback_internal
