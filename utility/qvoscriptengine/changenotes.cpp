#include "changenotes.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "kzbaselog.h"
#include "pathrules.h"
#include "runjournal.h"
#include "strconv.h"

namespace rollback {
namespace {

using rollback_internal::ActiveJournal;
using rollback_internal::AppendOne;
using rollback_internal::ChangeScope;
using rollback_internal::Exists;
using rollback_internal::FreeNameBeside;
using rollback_internal::Journal;
using rollback_internal::MissingFolders;
using rollback_internal::Note;
using rollback_internal::ParentOf;
using rollback_internal::Upper;

// The root's name in a note; empty for a root a journal does not take.
std::wstring RootText(HKEY root) {
  if (root == HKEY_CURRENT_USER) return L"HKCU";
  if (root == HKEY_LOCAL_MACHINE) return L"HKLM";
  if (root == HKEY_CLASSES_ROOT) return L"HKCR";
  if (root == HKEY_USERS) return L"HKU";
  if (root == HKEY_CURRENT_CONFIG) return L"HKCC";
  return {};
}

std::wstring HexOf(const std::vector<BYTE>& data) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring hex;
  hex.reserve(data.size() * 2);
  for (BYTE b : data) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

// Whether `whole` (a path LongPath made) stays within MAX_PATH: what the undo reaches by its plain
// name (the program is not long-path aware), and so all a file may be kept under.
bool WithinPlainReach(const std::wstring& whole) {
  const size_t prefix = whole.rfind(L"\\\\?\\UNC\\", 0) == 0 ? 6 : 4;  // "\\?\UNC\" stands for "\\"
  return whole.size() >= prefix && whole.size() - prefix < MAX_PATH;
}

// Moves the file at `path` to `to`, never over another file: through `opened` while it is open
// (under Wine this spares the open and close by name that MoveFileExW makes, a round trip to its
// server each), else by its name. A name that is taken fails either way. A name beyond the undo's
// reach, or any other failure through the handle, closes the handle, as it would stand in the way
// of the move by name (it does not share deletion); the move by name then fails as the undo would.
bool MoveAside(const std::wstring& path, UniqueFileHandle* opened, const std::wstring& to) {
  if (opened && *opened) {
    const std::wstring whole = LongPath(to);
    if (WithinPlainReach(whole)) {
      if (MoveThroughHandle(opened->get(), whole)) return true;
      const DWORD error = GetLastError();
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    }
    opened->reset();
  }
  return MoveFileExW(path.c_str(), to.c_str(), 0) != FALSE;
}

// Moves the file at `path` (open as `opened`, when given: see MoveAside) to a kept name beside it:
// the one chosen for it ahead, or a new one, noted first. The kept name, or empty.
std::wstring KeepAside(const std::shared_ptr<Journal>& journal, const std::wstring& path,
                       const NameTaken& taken, DWORD earlierAttributes,
                       UniqueFileHandle* opened = nullptr) {
  const std::wstring planned = journal->TakePlanned(path, false);
  if (!planned.empty() && MoveAside(path, opened, planned)) return planned;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring kept = FreeNameBeside(path, taken);
    if (kept.empty()) break;
    const std::wstring attributes =
        earlierAttributes == INVALID_FILE_ATTRIBUTES ? L"" : std::to_wstring(earlierAttributes);
    if (!AppendOne(journal, 'K', {kept, path, attributes})) return {};
    if (MoveAside(path, opened, kept)) return kept;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
      SetLastError(error);
      return {};
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return {};
}

}  // namespace

bool NoteNewFiles(const std::vector<std::wstring>& paths) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal || paths.empty()) return true;
  std::vector<Note> notes;
  notes.reserve(paths.size());
  for (const std::wstring& path : paths) notes.push_back(Note{'F', {path}});
  return journal->Append(notes);
}

bool NoteNewFile(const std::wstring& path) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  return !journal || AppendOne(journal, 'F', {path});
}

bool NoteNotNew(const std::wstring& path) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  return !journal || AppendOne(journal, 'N', {path});
}

bool NoteNewFolders(const std::vector<std::wstring>& folders) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal || folders.empty()) return true;
  std::vector<Note> notes;
  for (const std::wstring& folder : folders) notes.push_back(Note{'D', {folder}});
  return journal->Append(notes);
}

bool CreateFolders(const std::wstring& path) {
  const ChangeScope change(ActiveJournal());
  if (!change.Allowed()) return false;
  const std::vector<std::wstring> missing = MissingFolders(path);
  if (!NoteNewFolders(missing)) return false;
  for (const std::wstring& folder : missing)
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
  return true;
}

// From how many replaced files a folder's are kept in a holding folder: below it, the folder made

HANDLE CreateTemporary(const std::wstring& path, const NameTaken& taken, std::wstring* temporary) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return INVALID_HANDLE_VALUE;
  // The name chosen and noted ahead first; one made by somebody else meanwhile gives way to a name
  // of its own, noted here.
  std::wstring planned = journal ? journal->TakePlanned(path, true) : std::wstring();
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    std::wstring candidate = std::move(planned);
    planned.clear();
    if (candidate.empty()) {
      candidate = FreeNameBeside(path, taken);
      if (candidate.empty()) break;
      if (journal && !AppendOne(journal, 'T', {candidate})) return INVALID_HANDLE_VALUE;
    }
    const HANDLE file = CreateFileW(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      *temporary = std::move(candidate);
      return file;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return file;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

bool PutInPlace(const std::wstring& path, const std::wstring& replacement, const NameTaken& taken,
                DWORD earlierAttributes) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal)
    return MoveFileExW(replacement.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  if (!Exists(path)) {
    if (!AppendOne(journal, 'F', {path})) return false;
    if (MoveFileExW(replacement.c_str(), path.c_str(), 0)) {
      journal->PutInPlace(replacement);
      return true;
    }
    const DWORD error = GetLastError();
    if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) ||
        !AppendOne(journal, 'N', {path})) {
      SetLastError(error);
      return false;
    }
  }
  const std::wstring kept = KeepAside(journal, path, taken, earlierAttributes);
  if (kept.empty()) return false;
  if (MoveFileExW(replacement.c_str(), path.c_str(), 0)) {
    journal->PutInPlace(replacement);
    return true;
  }
  const DWORD error = GetLastError();
  MoveFileExW(kept.c_str(), path.c_str(), 0);
  SetLastError(error);
  return false;
}

bool BeforeOverwrite(const std::wstring& path) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal) return true;
  if (!Exists(path)) return AppendOne(journal, 'F', {path});
  return !KeepAside(journal, path, nullptr, GetFileAttributesW(path.c_str())).empty();
}

std::wstring KeepForRewrite(const std::wstring& path, const NameTaken& taken,
                            DWORD earlierAttributes, UniqueFileHandle* opened) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return {};
  if (!journal) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return {};
  }
  return KeepAside(journal, path, taken, earlierAttributes, opened);
}

bool BeforeOthersWrite(const std::vector<std::wstring>& paths) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal || paths.empty()) return true;
  std::unordered_set<std::wstring> ours;  // written by the run itself: taken back as noted
  for (const Note& note : journal->GivenNotes()) {
    if (note.kind == 'F' && !note.fields.empty()) ours.insert(Upper(note.fields[0]));
    if (note.kind == 'K' && note.fields.size() > 1) ours.insert(Upper(note.fields[1]));
  }
  std::vector<std::wstring> missing;
  for (const std::wstring& path : paths) {
    if (ours.count(Upper(path))) continue;
    if (!Exists(path)) {
      missing.push_back(path);
      continue;
    }
    // A copy, whole on the disk before its note is: the file itself stays where the program that
    // writes it expects it, with what it held.
    std::wstring copy;
    UniqueFileHandle file(CreateTemporary(path, nullptr, &copy));
    if (!file) return false;
    file.reset();
    if (!CopyFileW(path.c_str(), copy.c_str(), FALSE)) return false;
    file.reset(CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !FlushFileBuffers(file.get())) return false;
    file.reset();
    if (!AppendOne(journal, 'K', {copy, path, L""})) return false;
  }
  return NoteNewFiles(missing);
}

bool BeforeRegistryWrite(HKEY root, const std::wstring& written, const std::wstring& name) {
  // The registry takes a key with a trailing separator as the key without it.
  std::wstring key = written;
  while (!key.empty() && key.back() == L'\\') key.pop_back();
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal) return true;
  const std::wstring rootText = RootText(root);
  // Whether the value's name is noted or not (a key the write creates is noted alone), what the
  // journal may name is one rule: no control character.
  for (const std::wstring* text : {static_cast<const std::wstring*>(&key), &name}) {
    if (std::any_of(text->begin(), text->end(), [](wchar_t c) { return c < 0x20 || c == 0x7F; })) {
      KZLOG_INFO("[Rollback] not noted, so not done: a key or value name with a control character "
                 "under %s", WideToUtf8(rootText).c_str());
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
  }
  if (rootText.empty()) {
    KZLOG_INFO("[Rollback] not noted, so not done: a value of %s under a root a script does not "
               "name", WideToUtf8(key).c_str());
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  UniqueRegKey opened;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, opened.put()) != ERROR_SUCCESS) {
    // The write creates the key and any missing key above it: the outermost goes on a rollback.
    // A key of the system the write creates (a fresh profile without its Run key) stays; the value
    // alone goes when the key written is one.
    std::wstring outermost;
    for (std::wstring at = key; !at.empty(); at = ParentOf(at)) {
      if (at != key) {
        UniqueRegKey probe;
        if (RegOpenKeyExW(root, at.c_str(), 0, KEY_QUERY_VALUE, probe.put()) == ERROR_SUCCESS) break;
      }
      if (!rollback_internal::IsSystemKey(rootText, at)) outermost = at;
    }
    if (outermost.empty()) return AppendOne(journal, 'V', {rootText, key, name, L"-", L""});
    return AppendOne(journal, 'R', {rootText, outermost});
  }
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return AppendOne(journal, 'V', {rootText, key, name, L"-", L""});
  std::vector<BYTE> data(size);
  if (RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(),
                       &size) != ERROR_SUCCESS)
    return false;
  data.resize(size);
  return AppendOne(journal, 'V', {rootText, key, name, std::to_wstring(type), HexOf(data)});
}

}  // namespace rollback
