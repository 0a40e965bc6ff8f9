// The format of an installation run's journal: how a note is written as a line, how the lines are
// read back and what a note may say. The journal's life (where it lies, when it is written, how it
// is undone) is rollback's (rollback.h); this file owns only the bytes. The reader takes nothing on
// trust: it runs on the bytes alone, in time and memory proportional to them, but for the places
// outside the product folder that a note names, which it judges against where the system's and
// the person's folders lie on disk (CheckNotePlaces, pathrules' WhyNoPlaceOfRun), by the rule the
// writer keeps.
// Stateless; any thread.
//
// On the disk a journal is a header line naming its folder, then one line per note:
//   D folder            made by the run: removed, when empty, once the journal is gone
//   F file              made by the run: deleted
//   N file              planned as new but there already: not the run's (an earlier F is void)
//   T temporary         written beside its target: deleted
//   K kept file attrs   `file` moved to `kept`: `kept` goes back (with its attributes, when given).
//                       `kept` lies beside `file`, or in a holding folder beside it (a "D" of the
//                       run with a temporary's name, see HoldingFolderOf), which goes with it
//   M file earlier      `earlier` moved (or renamed) to `file`: moved back, when `earlier` is free
//   V root key name type data   the value's earlier state ("-" type: it was not there; else the
//                       registry's type, a 32-bit number in decimal, and the data in hexadecimal)
//   E root key [security]  deleted by the run, with all below it: made again (its values are V
//                       notes); `security`, its owner, group and DACL as SDDL, is put back on the
//                       key made again (journals of earlier runs note none)
//   R root key          made by the run, with all below it: deleted
//   C                   the run succeeded: only kept files and temporaries remain to delete
// A path inside the product folder is written relative to it (the folder itself as an empty field,
// a folder made above it as parent steps ".." and "..\.."); a path elsewhere is written whole, on a
// drive. A root is HKCU, HKLM, HKCR, HKU or HKCC. No field holds a control character.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pathrules.h"
#include "uniquehandle.h"

namespace rollback_internal {

// One note of the journal: a kind letter and its fields. As read back by ReadJournal, every path is
// full: a file or folder of the product folder joined to the folder the journal names.
struct Note {
  char kind = 0;
  std::vector<std::wstring> fields;
};

// The notes of a journal read back, held as the journal holds them: each note's checked line in
// one block of UTF-8, its paths relative to the folder. A note is made whole (fields unescaped,
// paths full) only when it is used, so that the notes take about the journal's own size whatever
// the length of the folder's path (a note of a folder is a dozen bytes on the disk; as a full path
// in memory it was hundreds). Read-only once filled: any thread may read it.
class NoteList {
 public:
  NoteList() = default;
  explicit NoteList(std::wstring folder) : folder_(std::move(folder)) {}

  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  char Kind(size_t index) const { return payloads_[Begin(index)]; }
  // The note at `index`, its fields unescaped and its paths full.
  Note operator[](size_t index) const;
  const std::wstring& Folder() const { return folder_; }
  size_t Bytes() const { return payloads_.capacity() + ends_.capacity() * sizeof(ends_[0]); }

  // Room for the notes of a journal of `journalBytes`, so that no copy is made while it grows.
  void Reserve(unsigned long long journalBytes);
  // A note's payload, one its reader has checked against the folder (CheckNote).
  void Add(const std::string& payload);
  // The notes at `indices` (ascending), as this list holds them.
  NoteList Selected(const std::vector<size_t>& indices) const;
  void Clear();

 private:
  size_t Begin(size_t index) const { return index == 0 ? 0 : ends_[index - 1]; }

  std::wstring folder_;
  std::string payloads_;           // every note's payload, one after the other
  std::vector<unsigned> ends_;     // where each note's payload ends; a journal is below 4 GB
};

// Larger than any journal a run writes: the writer stops a run before its journal grows past it,
// and the reader refuses a bigger one whole.
constexpr unsigned long long kMaxJournalBytes = 64ull << 20;
// The longest line a run writes (a registry value's earlier data, hexadecimal, is the longest).
constexpr size_t kMaxLineBytes = 4u << 20;

// One line of the journal: `payload` (UTF-8), a tab, the CRC-32 of the payload in eight lower-case
// hexadecimal digits, a line feed.
std::string JournalLine(const std::string& payload);

// The journal's first line, naming `folder` (its final path on disk).
std::string JournalHeader(const std::wstring& folder);

// The payload of `note` (fields as they are to be written), escaped.
std::string NotePayload(const Note& note);

// The size of JournalLine(NotePayload(note)), counted without making the line: a run's notes are
// measured against the journal's limits before megabytes of registry data are copied into lines.
size_t JournalLineBytes(const Note& note);

// Empty when `note`, its fields as written, is one a run writes about `folder` (the final path of
// the run's folder); its paths are then made full, unless `makeFull` is false. Else why not. A key
// deleted ('E') is one a run may delete whole (IsSystemKey), its security as KeySecurityOf takes it.
// Judged on the bytes alone.
std::string CheckNote(Note& note, const std::wstring& folder, bool makeFull = true);

// Empty when the places `note` (its paths full) names are ones a run may change, else why not:
// every path of a file, a folder, a temporary, a kept file or a move (D, F, N, T, K, M) lies inside
// `folder` or is a place a script's own files may be made, kept or moved at (WhyNoPlaceOfRun: not
// `folder` itself nor a folder above it, but for a folder the run made, nor a place of the system
// or the person). Each place is judged as it is on disk, whatever its spelling (a short name,
// another case, another drive letter for the host's whole file system). The rule the writer keeps
// before it notes a change, and the reader before anything of a journal is done.
// With `memo`, the disk is asked once per folder for the whole reading (see PlaceMemo).
std::string CheckNotePlaces(const Note& note, const std::wstring& folder, PlaceMemo* memo = nullptr);

// How many of the first fields of a note of `kind` name places (CheckNotePlaces): 1 for D, F, N and
// T, 2 for K and M, 0 for the registry's notes and the finished mark.
size_t PlaceFields(char kind);

// Reads a journal piece by piece, as it lies on the disk, holding at most one line besides its
// notes, which it keeps as the journal holds them (NoteList). The notes are checked whole before
// anything may be done with them: the header names `folderOnDisk` (compared without case), every
// line carries its own intact CRC, and every note is one a run writes (CheckNote, and
// CheckNotePlaces for one naming a place outside the folder). The run's notes end at a torn last note (no line intact after it):
// one that was never flushed, whose change was never made. A journal of zeros or none at all holds
// no note. Made, used and ended on one thread (the folders a place is judged against are asked for
// once, for the reader's life, where nothing of the process holds them, and so is each folder a
// note names: its notes cost what their folders cost).
class JournalReader {
 public:
  explicit JournalReader(std::wstring folderOnDisk);
  ~JournalReader();
  JournalReader(const JournalReader&) = delete;
  JournalReader& operator=(const JournalReader&) = delete;
  // The journal's size when known: its notes then grow without a copy.
  void Expect(unsigned long long journalBytes) { notes_.Reserve(journalBytes); }
  // The next bytes of the journal. False once the journal is refused (Why says why).
  bool Add(const char* bytes, size_t size);
  // The end of the journal: true, with its notes, when it was taken whole.
  bool End(NoteList& notes);
  // The same, every note made whole (for a journal known to be small).
  bool End(std::vector<Note>& notes);
  const std::string& Why() const { return why_; }

 private:
  bool Line(const std::string& line);
  bool Refuse(std::string why);
  // CheckNotePlaces of `note` (as read, its paths made full here).
  std::string CheckPlaces(Note note);

  const std::wstring folder_;
  std::string partial_;        // the bytes of the line under way
  bool partialTooLong_ = false;
  unsigned long long total_ = 0;
  size_t number_ = 0;          // lines seen
  bool headerRead_ = false;
  bool anyByte_ = false;       // a byte other than zero seen
  size_t torn_ = 0;            // the number of the first line that was not intact, or 0
  NoteList notes_;
  std::string why_;
  std::unique_ptr<GuardedFoldersOfRun> guarded_;  // owned; made for the first place outside the folder, when none lives
  PlaceMemo places_;           // what the disk answered for the notes read so far
};

// The notes of a journal's `bytes` (JournalReader on them at once). False, with the reason, when it
// is refused: then nothing of it may be done.
bool ReadJournal(const std::string& bytes, const std::wstring& folderOnDisk,
                 std::vector<Note>& notes, std::string& why);

// The security descriptor (self-relative) that the security field of an 'E' note stands for: the
// owner, group and DACL of a key as ConvertSecurityDescriptorToStringSecurityDescriptorW writes
// them. Empty when `text` is anything else: not in the form the system writes those parts in
// (parts out of order, a conditional ACE's expression), no DACL or a null one
// ("NO_ACCESS_CONTROL"), a SACL (a run never reads one), text the system does not parse to a
// valid descriptor, or text that the system, writing back what it parsed, does not write byte for
// byte (a number past its width, a mask or SID spelled otherwise). Read from a journal, it is
// outside input like any field: only text of that form reaches the system's parser. The writer
// takes a key's security by the same test before it deletes the key.
UniqueLocalMemory KeySecurityOf(const std::wstring& text);

// True when `key` below `root` (a note's root) is one a run never deletes whole ('R'): a key
// outside Software, Software itself, a key of the system (listed in the README), everything below
// Software\Policies, the shared parts of Software\Classes, and
// Software\Microsoft\Windows\CurrentVersion\Run and RunOnce (their values are each program's own).
// "Software\Wow6432Node\X" is judged as "Software\X", a key of HKCR as one of Software\Classes and
// a key of HKU as the same key of the user it names. A value ('V') may be noted for any key.
bool IsSystemKey(const std::wstring& root, const std::wstring& key);

// Shared helpers of the format and the journal's life. The comparison of paths as text is the
// path rules' (SamePathText, PathStartsWithFolder), and so is the judgement of a place.
bool SameText(const std::wstring& a, const std::wstring& b);
// `path` starts with `folder` and a separator, compared without case; the rest goes to `rest`.
bool StartsWithFolder(const std::wstring& path, const std::wstring& folder, std::wstring* rest);
std::wstring ParentOf(const std::wstring& path);
std::wstring NameOf(const std::wstring& path);
std::wstring Upper(const std::wstring& text);
// The names the run gives its temporaries and kept files: "~vh<n>.tmp", and its marker.
bool IsRunTemporaryName(const std::wstring& name);
// The holding folder `kept` lies in, when it lies in one: a folder with a temporary's name directly
// in `file`'s folder (an upgrade keeps a folder's many earlier files there rather than beside them,
// so that the folder holds no more names than before). Empty when `kept` lies beside `file`, or
// anywhere else.
std::wstring HoldingFolderOf(const std::wstring& kept, const std::wstring& file);

}  // namespace rollback_internal
