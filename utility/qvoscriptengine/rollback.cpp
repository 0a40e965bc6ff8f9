#include "rollback.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

extern "C" {
#include <7zCrc.h>
}
#include <knownfolders.h>
#include <shlobj.h>

#include "kzbaselog.h"
#include "pathrules.h"
#include "rollback_internal.h"
#include "strconv.h"
#include "uniquehandle.h"

rollback_seams::FlushFn rollback_seams::flushJournal = &::FlushFileBuffers;

namespace rollback {
namespace {

using rollback_internal::Note;

// The kinds of note, and their fields:
//   D folder            made by the run: removed, when empty, once the journal is gone
//   F file              made by the run: deleted
//   N file              planned as new but there already: not the run's (an earlier F is void)
//   T temporary         written beside its target: deleted
//   K kept file attrs   `file` moved to `kept`: `kept` goes back (with its attributes, when given)
//   V root key name type data   the value's earlier state ("-" type: it was not there)
//   R root key          made by the run, with all below it: deleted
//   C                   the run succeeded: only kept files and temporaries remain to delete
// On the disk a path inside the product folder is written relative to it (the folder itself as an
// empty field, a folder made above it as parent steps ".." and "..\.."), so that a journal names
// only the folder it lies in; a path elsewhere (a shortcut) is written whole. A root is "HKCU" or
// "HKLM".

// Zeros kept beyond the journal's last note, for the notes to come.
constexpr size_t kRoomAhead = 64 * 1024;
// The header's first field: what the journal is, and the version of its lines.
constexpr char kHeaderTag[] = "Varnholt journal 2";
// Larger than any journal a run writes: a bigger file is not one.
constexpr unsigned long long kMaxJournalBytes = 256ull << 20;

std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out;
}

// The field `text` as Escape wrote it, strict UTF-8 included; false for anything Escape does not
// write.
bool UnescapeField(const std::string& text, std::wstring& field) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\0') return false;
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '0': out += '\0'; break;
      default: return false;
    }
  }
  return StrictUtf8ToWide(out, field);
}

// UTF-8 of the whole text, NULs included (WideToUtf8 would end at the first).
std::string Utf8Of(const std::wstring& text) {
  if (text.empty()) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], bytes,
                        nullptr, nullptr);
  return out;
}

std::string NotePayload(const Note& note) {
  std::string payload(1, note.kind);
  for (const std::wstring& field : note.fields) payload += "\t" + Escape(Utf8Of(field));
  return payload;
}

unsigned long Crc32(const std::string& bytes) {
  static std::once_flag tableMade;
  std::call_once(tableMade, [] { CrcGenerateTable(); });
  return CrcCalc(bytes.data(), bytes.size());
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// `path` starts with `folder` and a separator, compared without case; the rest goes to `rest`.
bool StartsWithFolder(const std::wstring& path, const std::wstring& folder, std::wstring* rest) {
  if (folder.empty() || path.size() <= folder.size() + 1 || path[folder.size()] != L'\\' ||
      !SameText(path.substr(0, folder.size()), folder))
    return false;
  if (rest) *rest = path.substr(folder.size() + 1);
  return true;
}

std::wstring ParentOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring NameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The names the run gives its temporaries and kept files: "~vh<n>.tmp".
bool IsRunTemporaryName(const std::wstring& name) {
  if (name.size() < 8 || name.compare(0, 3, L"~vh") != 0 ||
      name.compare(name.size() - 4, 4, L".tmp") != 0 || name.size() > 3 + 10 + 4)
    return false;
  for (size_t i = 3; i + 4 < name.size(); ++i)
    if (name[i] < L'0' || name[i] > L'9') return false;
  return true;
}

bool IsShortcutName(const std::wstring& name) {
  if (name.size() < 5) return false;
  const std::wstring extension = name.substr(name.size() - 4);
  return SameText(extension, L".lnk") || SameText(extension, L".url");
}

// How many folders up `field` steps when it is parent steps only ("..", "..\.."); else 0.
size_t ParentSteps(const std::wstring& field) {
  size_t steps = 0;
  for (size_t begin = 0;; ++steps) {
    const size_t end = field.find(L'\\', begin);
    if (field.compare(begin, end == std::wstring::npos ? std::wstring::npos : end - begin, L"..") != 0)
      return 0;
    if (end == std::wstring::npos) return steps + 1;
    begin = end + 1;
  }
}

// What a path field of a note may name. Files and temporaries are named as themselves, a kept
// file's name and its file together (K).
enum class PathUse { kFile, kTemporary, kFolder };

// The full path `field` of a note stands for, or empty when a run never writes it: relative inside
// `folder`, or whole inside one of `shortcutFolders`.
std::wstring ResolveField(const std::wstring& field, PathUse use, const std::wstring& folder,
                          const std::vector<std::wstring>& shortcutFolders) {
  const bool whole = field.size() >= 3 && field[1] == L':' && field[2] == L'\\';
  if (!whole) {
    if (use == PathUse::kFolder && field.empty()) return folder;
    if (use == PathUse::kFolder) {
      // Made above the folder, never up to its drive's root.
      if (const size_t steps = ParentSteps(field)) {
        if (steps > static_cast<size_t>(MostFoldersMadeAbove(folder))) return {};
        std::wstring above = folder;
        for (size_t i = 0; i < steps; ++i) above = ParentOf(above);
        return above;
      }
    }
    if (!IsValidRelativePath(field)) return {};
    if (use == PathUse::kTemporary && !IsRunTemporaryName(NameOf(field))) return {};
    return folder + L"\\" + field;
  }
  for (const std::wstring& shortcuts : shortcutFolders) {
    std::wstring rest;
    if (!StartsWithFolder(field, shortcuts, &rest) || !IsValidRelativePath(rest)) continue;
    const std::wstring name = NameOf(rest);
    if ((use == PathUse::kFile && IsShortcutName(name)) ||
        (use == PathUse::kTemporary && IsRunTemporaryName(name)) || use == PathUse::kFolder)
      return field;
  }
  return {};
}

bool IsDigits(const std::wstring& text, size_t maxLength) {
  if (text.empty() || text.size() > maxLength) return false;
  for (wchar_t c : text)
    if (c < L'0' || c > L'9') return false;
  return true;
}

bool IsHexBytes(const std::wstring& text) {
  if (text.size() % 2 != 0) return false;
  for (wchar_t c : text)
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  return true;
}

// Empty when `note` (fields as written) is one a run writes about `folder`; its paths are then made
// full. Else why not.
std::string CheckNote(Note& note, const std::wstring& folder,
                      const std::vector<std::wstring>& shortcutFolders) {
  auto resolve = [&](size_t index, PathUse use) {
    note.fields[index] = ResolveField(note.fields[index], use, folder, shortcutFolders);
    return !note.fields[index].empty();
  };
  auto rootAndKey = [&](char kind) {
    return (note.fields[0] == L"HKCU" || note.fields[0] == L"HKLM") &&
           !rollback_internal::IsSystemKey(note.fields[1], kind);
  };
  const size_t count = note.fields.size();
  switch (note.kind) {
    case 'D':
      if (count == 1 && resolve(0, PathUse::kFolder)) return {};
      return "a folder outside the product folder and the shortcut folders";
    case 'F':
    case 'N':
      if (count == 1 && resolve(0, PathUse::kFile)) return {};
      return "a file outside the product folder, or not a shortcut";
    case 'T':
      if (count == 1 && resolve(0, PathUse::kTemporary)) return {};
      return "a temporary the run does not make";
    case 'K': {
      if (count != 3 || (!note.fields[2].empty() && !IsDigits(note.fields[2], 10)))
        return "a kept file's note in another form";
      if (!resolve(0, PathUse::kTemporary) || !resolve(1, PathUse::kFile) ||
          !SameText(ParentOf(note.fields[0]), ParentOf(note.fields[1])))
        return "a kept file outside the product folder, or not beside its file";
      return {};
    }
    case 'V':
      if (count != 5 || !rootAndKey('V')) return "a value of a key the run may not change";
      if (note.fields[3] == L"-" ? !note.fields[4].empty()
                                 : !IsDigits(note.fields[3], 10) || !IsHexBytes(note.fields[4]))
        return "a value's note in another form";
      return {};
    case 'R':
      if (count == 2 && rootAndKey('R')) return {};
      return "a key the run may not delete";
    case 'C':
      if (count == 0) return {};
      return "a finished mark in another form";
    default:
      return "an unknown kind of note";
  }
}

// The payload of a whole line (its CRC intact), or false.
bool IntactLine(const std::string& line, std::string& payload) {
  if (line.size() < 10 || line[line.size() - 9] != '\t') return false;
  payload = line.substr(0, line.size() - 9);
  char crc[9];
  snprintf(crc, sizeof crc, "%08lx", Crc32(payload));
  return line.compare(line.size() - 8, 8, crc) == 0;
}

// Splits `payload` at its tabs.
std::vector<std::string> Split(const std::string& payload) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (;;) {
    const size_t tab = payload.find('\t', begin);
    parts.push_back(payload.substr(begin, tab == std::string::npos ? tab : tab - begin));
    if (tab == std::string::npos) return parts;
    begin = tab + 1;
  }
}

std::wstring Upper(const std::wstring& text) {
  std::wstring upper = text;
  CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
  return upper;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Why a change could not be undone, when its cause can pass (a file held open, access denied): the
// journal then stays, and the next run tries again. Anything else that refuses an undo means its
// subject has gone (a key deleted, a kept file removed, a path Windows refuses): the note is
// skipped, with a log line.
bool CanPass(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_NOT_READY:
    case ERROR_BUSY:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_DELETE_PENDING:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_DISK_FULL:
      return true;
    default:
      return false;
  }
}

// What keeps a journal: the first undo whose cause can pass.
struct Held {
  std::wstring subject;  // the file or key
  DWORD error = 0;
  std::string what;      // for the log and the caller's reason
};

// Takes note of a failed undo step on `subject`: false when its cause can pass (recorded in `held`,
// when it is the first), true when the note is skipped.
bool Failed(const char* what, const std::wstring& subject, DWORD error, Held* held) {
  if (!CanPass(error)) {
    KZLOG_INFO("[Rollback] skipped: cannot %s %s: %lu; it is gone or cannot be named", what,
               WideToUtf8(subject).c_str(), static_cast<unsigned long>(error));
    return true;
  }
  KZLOG_INFO("[Rollback] cannot %s %s: %lu", what, WideToUtf8(subject).c_str(),
             static_cast<unsigned long>(error));
  if (held && held->subject.empty()) {
    held->subject = subject;
    held->error = error;
    held->what = std::string("cannot ") + what + " " + WideToUtf8(subject) + " (error " +
                 std::to_string(error) + (error == ERROR_SHARING_VIOLATION ? ": it is open in another program)"
                                          : error == ERROR_ACCESS_DENIED   ? ": access is denied)"
                                                                           : ")");
  }
  return false;
}

// Deletes a file of the run; one that is not there is fine. A read-only bit does not stop it.
bool DeleteOurFile(const std::wstring& path, Held* held = nullptr) {
  if (DeleteFileW(path.c_str())) return true;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
  if (error == ERROR_ACCESS_DENIED) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (DeleteFileW(path.c_str())) return true;
      error = GetLastError();
    }
  }
  return Failed("delete", path, error, held);
}

HKEY RootFrom(const std::wstring& text) {
  return text == L"HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}
// The root's name in a note; empty for a root a journal does not take.
std::wstring RootText(HKEY root) {
  if (root == HKEY_CURRENT_USER) return L"HKCU";
  if (root == HKEY_LOCAL_MACHINE) return L"HKLM";
  return {};
}

std::wstring HexOf(const std::vector<BYTE>& data) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring hex;
  for (BYTE b : data) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}
std::vector<BYTE> BytesOf(const std::wstring& hex) {
  std::vector<BYTE> data;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    data.push_back(static_cast<BYTE>(std::wcstoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return data;
}

std::wstring KeyText(const Note& note) { return note.fields[0] + L"\\" + note.fields[1]; }

bool RestoreValue(const Note& note, Held* held) {
  if (note.fields.size() < 5) return true;
  const HKEY root = RootFrom(note.fields[0]);
  const bool wasThere = note.fields[3] != L"-";
  UniqueRegKey key;
  LONG rc = RegOpenKeyExW(root, note.fields[1].c_str(), 0, KEY_SET_VALUE, key.put());
  if (rc == ERROR_FILE_NOT_FOUND && !wasThere) return true;
  if (rc != ERROR_SUCCESS)
    return Failed("open the key to put back a value of", KeyText(note), static_cast<DWORD>(rc), held);
  if (!wasThere) {
    rc = RegDeleteValueW(key.get(), note.fields[2].c_str());
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  } else {
    const std::vector<BYTE> data = BytesOf(note.fields[4]);
    rc = RegSetValueExW(key.get(), note.fields[2].c_str(), 0,
                        static_cast<DWORD>(std::wcstoul(note.fields[3].c_str(), nullptr, 10)),
                        data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()));
  }
  if (rc == ERROR_SUCCESS) return true;
  return Failed("put back the value", KeyText(note) + L"\\" + note.fields[2], static_cast<DWORD>(rc),
                held);
}

bool DeleteMadeKey(const Note& note, Held* held) {
  if (note.fields.size() < 2) return true;
  const HKEY root = RootFrom(note.fields[0]);
  LONG rc = RegDeleteTreeW(root, note.fields[1].c_str());
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) {
    rc = RegDeleteKeyW(root, note.fields[1].c_str());
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  if (rc == ERROR_SUCCESS) return true;
  return Failed("delete the key", KeyText(note), static_cast<DWORD>(rc), held);
}

// The earlier file back in its place from where it was kept; one already back is fine.
bool PutKeptBack(const Note& note, Held* held) {
  if (note.fields.size() < 2) return true;
  const std::wstring& kept = note.fields[0];
  const std::wstring& path = note.fields[1];
  if (!Exists(kept)) {
    // Back already, or removed by somebody since: nothing left to put back.
    if (!Exists(path))
      KZLOG_INFO("[Rollback] skipped: the kept earlier file %s of %s is gone",
                 WideToUtf8(kept).c_str(), WideToUtf8(path).c_str());
    return true;
  }
  if (Exists(path) && !DeleteOurFile(path, held)) return false;
  if (!MoveFileExW(kept.c_str(), path.c_str(), 0))
    return Failed("put back", path, GetLastError(), held);
  if (note.fields.size() > 2 && !note.fields[2].empty())
    SetFileAttributesW(path.c_str(), static_cast<DWORD>(std::wcstoul(note.fields[2].c_str(), nullptr, 10)));
  return true;
}

// Undoes `notes` newest first. The folders the run made are collected, to be removed once the
// journal in them is gone. `unused` (upper case) are temporaries and kept names chosen ahead that
// the run never took: nothing to look for. False when something could not be put back for a cause
// that can pass (the first in `held`); every other note is undone or skipped.
bool Undo(const std::vector<Note>& notes, std::vector<std::wstring>* madeFolders,
          const std::unordered_set<std::wstring>& unused, Held* held) {
  bool whole = true;
  std::unordered_set<std::wstring> notNew;
  for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
    const Note& note = *it;
    const std::wstring first = note.fields.empty() ? std::wstring() : note.fields[0];
    if ((note.kind == 'T' || note.kind == 'K') && !unused.empty() && unused.count(Upper(first)))
      continue;
    switch (note.kind) {
      case 'N': notNew.insert(Upper(first)); break;
      case 'F':
        if (!notNew.count(Upper(first))) whole = DeleteOurFile(first, held) && whole;
        break;
      case 'T': whole = DeleteOurFile(first, held) && whole; break;
      case 'K': whole = PutKeptBack(note, held) && whole; break;
      case 'D': madeFolders->push_back(first); break;
      case 'V': whole = RestoreValue(note, held) && whole; break;
      case 'R': whole = DeleteMadeKey(note, held) && whole; break;
      default: break;
    }
  }
  return whole;
}

// After a success: the kept earlier files and the temporaries go, but for `skip` (upper case: names
// chosen ahead that the run never made, temporaries it has put in place), which are not the run's
// to look for. A deletion is mostly waiting for the file system (under Wine a round trip to its
// server each), so that an upgrade's hundreds of kept files go by several threads at once.
bool Finish(const std::vector<Note>& notes, Held* held = nullptr,
            const std::unordered_set<std::wstring>& skip = {}) {
  std::vector<const std::wstring*> doomed;
  for (const Note& note : notes)
    if ((note.kind == 'K' || note.kind == 'T') && !note.fields.empty() &&
        (skip.empty() || !skip.count(Upper(note.fields[0]))))
      doomed.push_back(&note.fields[0]);
  constexpr size_t kDeleters = 4;
  constexpr size_t kFewFiles = 32;
  const size_t threads = doomed.size() < kFewFiles ? 1 : kDeleters;
  std::vector<Held> helds(threads);
  std::vector<char> wholes(threads, 1);
  std::atomic<size_t> next{0};
  auto deleteSome = [&](size_t part) {
    for (size_t i; (i = next++) < doomed.size();)
      if (!DeleteOurFile(*doomed[i], &helds[part])) wholes[part] = 0;
  };
  std::vector<std::thread> helpers;
  for (size_t part = 1; part < threads; ++part) {
    try {
      helpers.emplace_back(deleteSome, part);
    } catch (const std::system_error&) {
      break;  // what the helpers do not take, this thread deletes
    }
  }
  deleteSome(0);
  for (std::thread& helper : helpers) helper.join();
  bool whole = true;
  for (size_t part = 0; part < threads; ++part) {
    if (wholes[part]) continue;
    whole = false;
    if (held && held->subject.empty()) *held = helds[part];
  }
  return whole;
}

// Deepest first; a folder that holds anything is not the run's alone and stays.
void RemoveEmptyFolders(std::vector<std::wstring> folders) {
  std::sort(folders.begin(), folders.end(),
            [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  for (const std::wstring& folder : folders) RemoveDirectoryW(folder.c_str());
}

// The spellings of a run's folder that its callers may use in the paths they hand over: as given,
// canonical, and final (links followed).
struct FolderSpellings {
  std::wstring given;
  std::wstring canonical;
  std::wstring final;
};

// `path` as a note's field is written: relative when inside the folder (or the folder itself, or a
// folder above it), else whole, inside a shortcut folder spelled as the shell spells it when it lies
// in one.
std::wstring FieldOf(const std::wstring& path, const FolderSpellings& folder,
                     const std::vector<std::wstring>& shortcutFolders) {
  std::wstring plain = path;
  if (plain.rfind(L"\\\\?\\", 0) == 0 && plain.rfind(L"\\\\?\\UNC\\", 0) != 0) plain.erase(0, 4);
  for (const std::wstring* spelling : {&folder.given, &folder.canonical, &folder.final}) {
    if (spelling->empty()) continue;
    std::wstring rest;
    if (SameText(plain, *spelling)) return {};
    if (StartsWithFolder(plain, *spelling, &rest) && IsValidRelativePath(rest)) return rest;
    if (StartsWithFolder(*spelling, plain, &rest)) {
      // One step for each part of the folder below `plain`.
      std::wstring steps = L"..";
      for (wchar_t c : rest)
        if (c == L'\\') steps += L"\\..";
      return steps;
    }
  }
  // Another spelling ("..", "/", short names): compared as the path rules compare.
  if (IsPathInsideFolder(plain, folder.given)) {
    std::wstring rest;
    if (StartsWithFolder(CanonicalFolderPath(plain), CanonicalFolderPath(folder.given), &rest))
      return rest;
  }
  for (const std::wstring& shortcuts : shortcutFolders) {
    if (StartsWithFolder(plain, shortcuts, nullptr)) return plain;
    std::wstring rest;
    if (IsPathInsideFolder(plain, shortcuts) &&
        StartsWithFolder(CanonicalFolderPath(plain), CanonicalFolderPath(shortcuts), &rest))
      return shortcuts + L"\\" + rest;
  }
  return plain;
}

}  // namespace
}  // namespace rollback

namespace rollback_internal {

std::vector<std::wstring> ShortcutFolders() {
  std::vector<std::wstring> folders;
  for (const KNOWNFOLDERID* id : {&FOLDERID_Desktop, &FOLDERID_PublicDesktop, &FOLDERID_Programs,
                                  &FOLDERID_CommonPrograms, &FOLDERID_StartMenu,
                                  &FOLDERID_CommonStartMenu}) {
    std::wstring folder = KnownFolderPath(*id);
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    if (folder.size() > 3 && folder[1] == L':') folders.push_back(folder);
  }
  return folders;
}

std::string JournalLine(const std::string& payload) {
  char crc[16];
  snprintf(crc, sizeof crc, "\t%08lx\n", rollback::Crc32(payload));
  return payload + crc;
}

std::string JournalHeader(const std::wstring& folder) {
  return JournalLine(std::string(rollback::kHeaderTag) + "\t" + rollback::Escape(rollback::Utf8Of(folder)));
}

bool ReadJournal(const std::string& bytes, const std::wstring& folderOnDisk,
                 const std::vector<std::wstring>& shortcutFolders, std::vector<Note>& notes,
                 std::string& why) {
  notes.clear();
  if (bytes.find_first_not_of('\0') == std::string::npos) return true;  // nothing ever flushed
  // Whether an intact line lies anywhere from `from` on: then a bad line before it was not torn
  // by a cut write but damaged or edited.
  auto intactLineFrom = [&bytes](size_t from) {
    std::string payload;
    for (size_t begin = from; begin < bytes.size();) {
      const size_t end = bytes.find('\n', begin);
      if (end == std::string::npos) return false;
      if (rollback::IntactLine(bytes.substr(begin, end - begin), payload))
        return true;
      begin = end + 1;
    }
    return false;
  };
  bool headerRead = false;
  size_t number = 0;
  for (size_t start = 0; start < bytes.size(); ++number) {
    const size_t end = bytes.find('\n', start);
    std::string payload;
    const bool whole = bytes[start] != '\0' && end != std::string::npos &&
                       rollback::IntactLine(bytes.substr(start, end - start), payload);
    if (!whole) {
      if (!headerRead) {
        why = "it does not start with an intact header (a journal of an earlier version, or damaged)";
        return false;
      }
      if (intactLineFrom(start)) {
        why = "line " + std::to_string(number + 1) + " is damaged or was changed";
        return false;
      }
      break;  // a last note cut short: never flushed, its change never made
    }
    start = end + 1;
    const std::vector<std::string> parts = rollback::Split(payload);
    if (!headerRead) {
      std::wstring named;
      if (parts.size() != 2 || parts[0] != rollback::kHeaderTag ||
          !rollback::UnescapeField(parts[1], named)) {
        why = "it does not start with the header of this version";
        return false;
      }
      if (!rollback::SameText(named, folderOnDisk)) {
        why = "it was written for " + WideToUtf8(named) + ", not for the folder it lies in (" +
              WideToUtf8(folderOnDisk) + ")";
        return false;
      }
      headerRead = true;
      continue;
    }
    Note note;
    if (parts[0].size() == 1) note.kind = parts[0][0];
    note.fields.resize(parts.size() - 1);
    bool fields = parts[0].size() == 1;
    for (size_t i = 1; fields && i < parts.size(); ++i)
      fields = rollback::UnescapeField(parts[i], note.fields[i - 1]);
    const std::string refused =
        fields ? rollback::CheckNote(note, folderOnDisk, shortcutFolders) : "a note that is no text";
    if (!refused.empty()) {
      why = "line " + std::to_string(number + 1) + ": " + refused;
      return false;
    }
    notes.push_back(std::move(note));
  }
  return true;
}

bool IsSystemKey(const std::wstring& key, char kind) {
  std::vector<std::wstring> parts;
  for (size_t begin = 0;;) {
    const size_t end = key.find(L'\\', begin);
    parts.push_back(key.substr(begin, end == std::wstring::npos ? end : end - begin));
    if (parts.back().empty()) return true;
    if (end == std::wstring::npos) break;
    begin = end + 1;
  }
  using rollback::SameText;
  if (parts.size() < 2 || !SameText(parts[0], L"Software")) return true;
  if (SameText(parts[1], L"Wow6432Node")) {
    parts.erase(parts.begin() + 1);
    if (parts.size() < 2) return true;
  }
  if (SameText(parts[1], L"Policies")) return true;
  if (SameText(parts[1], L"Classes")) {
    // Shared by every program: the file types and the system's own classes themselves.
    static const wchar_t* const kShared[] = {L"CLSID", L"Interface", L"TypeLib", L"AppID", L"*",
                                             L"AllFilesystemObjects", L"Directory", L"Drive",
                                             L"Folder", L"SystemFileAssociations", L"Wow6432Node"};
    if (parts.size() == 2) return true;
    if (parts.size() == 3) {
      if (parts[2][0] == L'.') return true;
      for (const wchar_t* shared : kShared)
        if (SameText(parts[2], shared)) return true;
    }
    return false;
  }
  std::wstring normal = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) normal += L"\\" + parts[i];
  const std::wstring kVersion = L"Software\\Microsoft\\Windows\\CurrentVersion";
  if (rollback::StartsWithFolder(normal, kVersion + L"\\Policies", nullptr)) return true;
  static const wchar_t* const kSystem[] = {
      L"Software\\Clients", L"Software\\Microsoft", L"Software\\RegisteredApplications",
      L"Software\\Microsoft\\Windows", L"Software\\Microsoft\\Windows NT",
      L"Software\\Microsoft\\Windows\\CurrentVersion",
      L"Software\\Microsoft\\Windows NT\\CurrentVersion",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"};
  for (const wchar_t* system : kSystem)
    if (SameText(normal, system)) return true;
  // Each program's entry there is a value of its own; the keys hold everybody's.
  if (kind == 'R')
    for (const wchar_t* shared : {L"\\Run", L"\\RunOnce"})
      if (SameText(normal, kVersion + shared)) return true;
  return false;
}

}  // namespace rollback_internal

namespace rollback {
namespace {

class Journal {
  using UInt64 = unsigned long long;

 public:
  Journal(std::wstring path, UniqueFileHandle file, FolderSpellings folder,
          std::vector<std::wstring> shortcutFolders)
      : path_(std::move(path)),
        file_(std::move(file)),
        folder_(std::move(folder)),
        shortcutFolders_(std::move(shortcutFolders)) {}

  const std::wstring& Path() const { return path_; }

  // Writes the notes at the end of the journal (after its header, the first time) and puts them on
  // the disk, before the changes they cover: a power cut may keep a rename or a new file of the run
  // and lose whatever of the journal was not yet on the disk, and a change the journal does not
  // name cannot be taken back. A note the journal's reader would refuse is not written (last
  // error ERROR_ACCESS_DENIED): the change it covers is one a run does not make.
  bool Append(const std::vector<Note>& notes) {
    std::string bytes;
    for (const Note& note : notes) {
      Note written = note;
      if (written.kind == 'D' || written.kind == 'F' || written.kind == 'N' || written.kind == 'T' ||
          written.kind == 'K')
        for (size_t i = 0; i < written.fields.size() && i < 2; ++i)
          written.fields[i] = FieldOf(written.fields[i], folder_, shortcutFolders_);
      Note checked = written;
      const std::string refused = CheckNote(checked, folder_.final, shortcutFolders_);
      if (!refused.empty()) {
        KZLOG_INFO("[Rollback] not noted, so not done: %s (%s)", NotePayload(note).c_str(),
                   refused.c_str());
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      bytes += rollback_internal::JournalLine(NotePayload(written));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (end_ == 0) bytes = rollback_internal::JournalHeader(folder_.final) + bytes;
    if (!WriteAt(end_, bytes)) return false;
    end_ += bytes.size();
    room_ = std::max(room_, end_);
    // The room ahead is made again while the volume may still have space, so that the last notes
    // of a run (its record, its keys, the finished mark) need none on a volume its files filled.
    // Without the room they are still written where there is space.
    if (room_ - end_ < kRoomAhead / 2) {
      const std::string zeros(end_ + kRoomAhead - room_, '\0');
      if (WriteAt(room_, zeros)) room_ = end_ + kRoomAhead;
    }
    if (!rollback_seams::flushJournal(file_.get())) return false;
    notes_.insert(notes_.end(), notes.begin(), notes.end());
    return true;
  }

  // Names chosen ahead for replacing `path` (see NoteExtraction): its temporary or its kept name,
  // taken once. Empty when none was chosen or it is taken.
  std::wstring TakePlanned(const std::wstring& path, bool temporary) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = planned_.find(Upper(path));
    if (found == planned_.end()) return {};
    std::wstring& name = temporary ? found->second.temporary : found->second.kept;
    return std::exchange(name, std::wstring());
  }
  // `temporary`, a file of the run, has taken its target's place: there is nothing left to delete.
  void PutInPlace(const std::wstring& temporary) {
    std::lock_guard<std::mutex> lock(mutex_);
    placed_.insert(Upper(temporary));
  }
  // What a finished run need not delete (upper case): the names chosen ahead that were never
  // taken, and the temporaries put in place.
  std::unordered_set<std::wstring> NotToLookFor() {
    std::unordered_set<std::wstring> names = UnusedPlanned();
    std::lock_guard<std::mutex> lock(mutex_);
    names.insert(placed_.begin(), placed_.end());
    return names;
  }
  // The names chosen ahead that were never taken (upper case).
  std::unordered_set<std::wstring> UnusedPlanned() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::unordered_set<std::wstring> unused;
    for (const auto& file : planned_) {
      if (!file.second.temporary.empty()) unused.insert(Upper(file.second.temporary));
      if (!file.second.kept.empty()) unused.insert(Upper(file.second.kept));
    }
    return unused;
  }
  void Plan(const std::wstring& path, std::wstring temporary, std::wstring kept) {
    std::lock_guard<std::mutex> lock(mutex_);
    planned_[Upper(path)] = PlannedNames{std::move(temporary), std::move(kept)};
  }

  // Zeros up to `bytes` beyond the end: the notes written there later need no new space.
  // The notes written so far go to the disk with the room.
  bool Reserve(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes == 0) return true;
    if (end_ + bytes > room_) {
      const std::string zeros(end_ + bytes - room_, '\0');
      if (!WriteAt(room_, zeros)) return false;
      room_ = end_ + bytes;
    }
    return rollback_seams::flushJournal(file_.get()) != FALSE;
  }

  std::vector<Note> Notes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notes_;
  }

  // Closes and deletes the journal.
  bool Remove() {
    file_.reset();
    return DeleteOurFile(path_);
  }

 private:
  // A volume that fills up takes what fits of a write under Wine, as Linux does, and reports
  // success; the rest is written again, so that the failure comes with the disk-full error the
  // caller reports.
  bool WriteAt(UInt64 offset, const std::string& bytes) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file_.get(), at, nullptr, FILE_BEGIN)) return false;
    for (size_t done = 0; done < bytes.size();) {
      DWORD written = 0;
      if (!WriteFile(file_.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                     &written, nullptr))
        return false;
      if (written == 0) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
      }
      done += written;
    }
    return true;
  }

  struct PlannedNames {
    std::wstring temporary;
    std::wstring kept;
  };

  const std::wstring path_;
  UniqueFileHandle file_;
  const FolderSpellings folder_;
  const std::vector<std::wstring> shortcutFolders_;
  std::mutex mutex_;
  UInt64 end_ = 0;   // where the next note goes
  UInt64 room_ = 0;  // bytes written so far, notes and reserved zeros
  std::vector<Note> notes_;
  std::unordered_map<std::wstring, PlannedNames> planned_;  // by upper-case path
  std::unordered_set<std::wstring> placed_;                 // upper case, see PutInPlace
};

std::mutex g_runMutex;
std::shared_ptr<Journal> g_journal;  // the active run's, guarded by g_runMutex
// A run being rolled back: no longer active, but a change that finds no run meanwhile is not outside
// one either (a writer of the run's extraction). Guarded by g_runMutex.
bool g_rollingBack = false;
std::atomic<unsigned> g_nextName{0};

std::shared_ptr<Journal> ActiveJournal() {
  std::lock_guard<std::mutex> lock(g_runMutex);
  return g_journal;
}

bool RollingBack() {
  std::lock_guard<std::mutex> lock(g_runMutex);
  return g_rollingBack;
}

// The run's gate: every change of a run holds it shared from its note until the change is made, and
// a rollback takes it whole once the run is no longer active. Shared holds are only tried, never
// waited for: a try fails only while a rollback holds or wants the gate, and a thread that already
// holds it shared (the extraction's loop, whose writers' changes it waits for) must not queue
// behind the rollback.
SRWLOCK g_gate = SRWLOCK_INIT;

// One change of `journal`'s run in flight (none to hold outside a run). Not Allowed once the run has
// ended or is being rolled back: the change must then not be made.
class ChangeScope {
 public:
  explicit ChangeScope(const std::shared_ptr<Journal>& journal) {
    if (!journal) {
      allowed_ = !RollingBack();
      if (!allowed_) SetLastError(ERROR_OPERATION_ABORTED);
      return;
    }
    held_ = TryAcquireSRWLockShared(&g_gate) != FALSE;
    allowed_ = held_ && ActiveJournal() == journal;
    if (!allowed_) SetLastError(ERROR_OPERATION_ABORTED);
  }
  ~ChangeScope() {
    if (held_) ReleaseSRWLockShared(&g_gate);
  }
  ChangeScope(const ChangeScope&) = delete;
  ChangeScope& operator=(const ChangeScope&) = delete;

  bool Allowed() const { return allowed_; }

 private:
  bool held_ = false;
  bool allowed_ = false;
};

}  // namespace

struct WorkInFlight::State {
  std::shared_ptr<Journal> journal;  // the run joined; null outside a run
  bool refused = false;              // started while a run was being rolled back
  std::atomic<bool> held{false};     // the gate, shared; given up by a stop
  DWORD thread = GetCurrentThreadId();
  std::function<void()> stop;
};

namespace {

std::mutex g_worksMutex;
std::vector<WorkInFlight::State*> g_works;  // guarded by g_worksMutex

// Stops the work of the calling thread that is under way below it, and gives up its hold on the
// gate, so that the rollback can take it whole.
void StopOwnWork() {
  // Outside the lock: a stop joins threads, which may end work of their own meanwhile. The calling
  // thread's own work cannot end before the stop returns: it is suspended below it.
  std::vector<WorkInFlight::State*> own;
  {
    std::lock_guard<std::mutex> lock(g_worksMutex);
    for (WorkInFlight::State* work : g_works)
      if (work->thread == GetCurrentThreadId() && work->held) own.push_back(work);
  }
  for (WorkInFlight::State* work : own) {
    if (work->stop) work->stop();
    work->held = false;
    ReleaseSRWLockShared(&g_gate);
  }
}

bool AppendOne(const std::shared_ptr<Journal>& journal, char kind, std::vector<std::wstring> fields) {
  Note note;
  note.kind = kind;
  note.fields = std::move(fields);
  return journal->Append({note});
}

// A name "~vh<n>.tmp" beside `path` that is not one the caller will write and, when `look`, is
// free on the disk now.
std::wstring FreeNameBeside(const std::wstring& path, const NameTaken& taken, bool look = true) {
  const std::wstring folder = ParentOf(path);
  for (unsigned attempt = 0; attempt < 10000; ++attempt) {
    std::wstring candidate = (folder.empty() ? std::wstring() : folder + L"\\") + L"~vh" +
                             std::to_wstring(g_nextName++) + L".tmp";
    if ((taken && taken(candidate)) || (look && Exists(candidate))) continue;
    return candidate;
  }
  return {};
}

// Moves the file at `path` to a kept name beside it: the one chosen for it ahead, or a new one,
// noted first. The kept name, or empty.
std::wstring KeepAside(const std::shared_ptr<Journal>& journal, const std::wstring& path,
                       const NameTaken& taken, DWORD earlierAttributes) {
  const std::wstring planned = journal->TakePlanned(path, false);
  if (!planned.empty() && MoveFileExW(path.c_str(), planned.c_str(), 0)) return planned;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring kept = FreeNameBeside(path, taken);
    if (kept.empty()) break;
    const std::wstring attributes =
        earlierAttributes == INVALID_FILE_ATTRIBUTES ? L"" : std::to_wstring(earlierAttributes);
    if (!AppendOne(journal, 'K', {kept, path, attributes})) return {};
    if (MoveFileExW(path.c_str(), kept.c_str(), 0)) return kept;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
      SetLastError(error);
      return {};
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return {};
}

// The folders missing on the way to `path` (itself included), outermost first.
std::vector<std::wstring> MissingFolders(const std::wstring& path) {
  std::vector<std::wstring> missing;
  for (std::wstring at = path; !at.empty() && at.back() != L':' && !Exists(at); at = ParentOf(at))
    missing.insert(missing.begin(), at);
  return missing;
}

bool IsEmptyFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (!find) return false;
  do {
    if (wcscmp(entry.cFileName, L".") != 0 && wcscmp(entry.cFileName, L"..") != 0) return false;
  } while (FindNextFileW(find.get(), &entry));
  return true;
}

}  // namespace

bool Begin(const std::wstring& folder, std::string& why) {
  if (Active()) {
    why = "a run is already in progress in this process";
    return false;
  }
  if (!Recover(folder, why)) return false;
  std::vector<std::wstring> made = MissingFolders(folder);
  // A folder that is there but empty holds nothing of anybody's: the run may remove it again.
  const bool emptyBefore = made.empty() && IsEmptyFolder(folder);
  for (const std::wstring& part : made) {
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      why = "cannot create " + WideToUtf8(part) + ": " + std::to_string(GetLastError());
      RemoveEmptyFolders(made);
      return false;
    }
  }
  if (emptyBefore) made.push_back(folder);
  // The header names the folder as it is on disk: a copy of it elsewhere, journal and all, is
  // another folder, whose journal is refused.
  FolderSpellings spellings{folder, CanonicalFolderPath(folder), FinalFolderPath(folder)};
  if (spellings.final.empty()) {
    why = "cannot read where " + WideToUtf8(folder) + " lies on disk";
    RemoveEmptyFolders(made);
    return false;
  }
  const std::wstring path = folder + L"\\" + kJournalName;
  // Shared for reading only: a second run, or an uninstall, cannot take it over while this lives.
  UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    why = "cannot create the journal " + WideToUtf8(path) + ": " + std::to_string(GetLastError());
    RemoveEmptyFolders(made);
    return false;
  }
  auto journal = std::make_shared<Journal>(path, std::move(file), std::move(spellings),
                                           rollback_internal::ShortcutFolders());
  std::vector<Note> notes;
  for (const std::wstring& part : made) notes.push_back(Note{'D', {part}});
  if (!journal->Reserve(kRoomAhead) || !journal->Append(notes)) {
    const DWORD error = GetLastError();
    why = "cannot write the journal " + WideToUtf8(path) + ": " + std::to_string(error);
    journal->Remove();
    RemoveEmptyFolders(made);
    return false;
  }
  std::lock_guard<std::mutex> lock(g_runMutex);
  g_journal = std::move(journal);
  return true;
}

bool Active() { return ActiveJournal() != nullptr; }

bool Commit(std::string& why) {
  std::shared_ptr<Journal> journal;
  {
    std::lock_guard<std::mutex> lock(g_runMutex);
    journal = g_journal;
  }
  if (!journal) return true;
  const std::vector<Note> notes = journal->Notes();
  // The mark is on the disk before anything kept goes and before the caller reports the success: a
  // journal that lost it to a power cut would have the next run take back an installation already
  // reported done, and, once kept files are gone, take it back only in part.
  if (!journal->Append({Note{'C', {}}})) {
    why = "cannot mark the journal finished: " + std::to_string(GetLastError());
    RollBack();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(g_runMutex);
    g_journal.reset();
  }
  // A kept file that cannot go now (held open) stays named in the journal for the next run.
  if (Finish(notes, nullptr, journal->NotToLookFor())) journal->Remove();
  return true;
}

bool RollBack() {
  std::shared_ptr<Journal> journal;
  {
    std::lock_guard<std::mutex> lock(g_runMutex);
    journal.swap(g_journal);
    if (!journal) return true;
    g_rollingBack = true;
  }
  // No change of the run starts from here on; those in flight are waited for.
  StopOwnWork();
  AcquireSRWLockExclusive(&g_gate);
  std::vector<std::wstring> madeFolders;
  Held held;
  const bool whole = Undo(journal->Notes(), &madeFolders, journal->UnusedPlanned(), &held);
  if (whole) {
    journal->Remove();
    RemoveEmptyFolders(madeFolders);
  }
  {
    std::lock_guard<std::mutex> lock(g_runMutex);
    g_rollingBack = false;
  }
  ReleaseSRWLockExclusive(&g_gate);
  if (!whole) {
    KZLOG_INFO("[Rollback] not everything could be put back (%s); %s stays for the next run",
               held.what.c_str(), WideToUtf8(journal->Path()).c_str());
    return false;
  }
  KZLOG_INFO("[Rollback] the run was taken back");
  return true;
}

namespace {

// Moves a refused journal out of its folder, next to the daily log, under a name of its own for a
// person to look at. The new path, or empty (last error set).
std::wstring MoveRefusedJournal(const std::wstring& path) {
  const std::wstring logFolder = ParentOf(TodaysLogPath());
  if (logFolder.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t stamp[32];
  swprintf(stamp, 32, L"%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, now.wSecond);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring aside = logFolder + L"\\install.journal-refused-" + stamp +
                               (attempt ? L"-" + std::to_wstring(attempt) : std::wstring()) + L".txt";
    if (MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
      return aside;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return {};
  }
  SetLastError(ERROR_FILE_EXISTS);
  return {};
}

}  // namespace

WorkInFlight::WorkInFlight() : state_(std::make_unique<State>()) {
  state_->journal = ActiveJournal();
  if (!state_->journal) {
    state_->refused = RollingBack();
    return;
  }
  state_->held = TryAcquireSRWLockShared(&g_gate) != FALSE;
  std::lock_guard<std::mutex> lock(g_worksMutex);
  g_works.push_back(state_.get());
}

WorkInFlight::~WorkInFlight() {
  if (!state_->journal) return;
  std::lock_guard<std::mutex> lock(g_worksMutex);
  g_works.erase(std::find(g_works.begin(), g_works.end(), state_.get()));
  if (state_->held) ReleaseSRWLockShared(&g_gate);
}

bool WorkInFlight::Open() const {
  if (!state_->journal) return !state_->refused;
  return state_->held && ActiveJournal() == state_->journal;
}

void WorkInFlight::SetStop(std::function<void()> stop) { state_->stop = std::move(stop); }

bool Recover(const std::wstring& folder, std::string& why, Recovery* recovery) {
  Recovery ignored;
  Recovery& out = recovery ? *recovery : ignored;
  out = Recovery{};
  const std::wstring path = folder + L"\\" + kJournalName;
  auto held = [&](const std::wstring& subject, DWORD error) {
    out.result = Recovery::Result::kHeld;
    out.subject = subject;
    out.error = error;
    return false;
  };
  {
    std::lock_guard<std::mutex> lock(g_runMutex);
    if (g_journal && Upper(g_journal->Path()) == Upper(path)) {
      why = "this process's run is in progress there";
      return held(path, ERROR_SHARING_VIOLATION);
    }
  }
  UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    why = "the journal " + WideToUtf8(path) + " is held (a run in progress?): " +
          std::to_string(error);
    return held(path, error);
  }
  std::string refused;
  std::string bytes;
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file.get(), &size) || static_cast<unsigned long long>(size.QuadPart) > kMaxJournalBytes) {
    refused = "it is larger than any journal a run writes";
  } else {
    char buffer[64 * 1024];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
      bytes.append(buffer, read);
  }
  file.reset();
  // Checked whole before anything is done: against the folder as it is on disk, links followed.
  const std::wstring onDisk = FinalFolderPath(folder);
  std::vector<Note> notes;
  if (refused.empty() && onDisk.empty()) refused = "where its folder lies on disk cannot be read";
  if (refused.empty())
    rollback_internal::ReadJournal(bytes, onDisk, rollback_internal::ShortcutFolders(), notes, refused);
  if (!refused.empty()) {
    const std::wstring aside = MoveRefusedJournal(path);
    if (aside.empty()) {
      const DWORD error = GetLastError();
      why = "the journal " + WideToUtf8(path) + " is refused (" + refused +
            ") and cannot be moved out of the folder: " + std::to_string(error);
      KZLOG_INFO("[Rollback] %s", why.c_str());
      return held(path, error);
    }
    KZLOG_INFO("[Rollback] the journal %s is refused: %s; nothing of it was done, and it was moved "
               "to %s",
               WideToUtf8(path).c_str(), refused.c_str(), WideToUtf8(aside).c_str());
    out.result = Recovery::Result::kRefused;
    return true;
  }
  const bool committed =
      std::any_of(notes.begin(), notes.end(), [](const Note& n) { return n.kind == 'C'; });
  std::vector<std::wstring> madeFolders;
  Held trouble;
  bool whole = committed ? Finish(notes, &trouble) : Undo(notes, &madeFolders, {}, &trouble);
  whole = whole && DeleteOurFile(path, &trouble);
  if (!whole) {
    why = "an unfinished installation run in " + WideToUtf8(folder) + " could not be finished: " +
          trouble.what + "; the next run tries again";
    return held(trouble.subject, trouble.error);
  }
  // Read back, a folder above the product folder or in a shortcut folder goes only when no
  // installation's folder rule protects it (a person's empty Music folder stays).
  madeFolders.erase(std::remove_if(madeFolders.begin(), madeFolders.end(),
                                   [&onDisk](const std::wstring& made) {
                                     return !SameText(made, onDisk) &&
                                            !StartsWithFolder(made, onDisk, nullptr) &&
                                            !WhyProtectedFolder(made).empty();
                                   }),
                    madeFolders.end());
  RemoveEmptyFolders(madeFolders);
  KZLOG_INFO("[Rollback] an unfinished run in %s was %s", WideToUtf8(folder).c_str(),
             committed ? "finished" : "taken back");
  out.result = committed ? Recovery::Result::kFinished : Recovery::Result::kTakenBack;
  return true;
}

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

bool NoteExtraction(const ExtractionPlan& plan) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal) return true;
  std::vector<Note> notes;
  notes.reserve(plan.newFolders.size() + plan.newFiles.size() + 2 * plan.replaced.size());
  for (const std::wstring& folder : plan.newFolders) notes.push_back(Note{'D', {folder}});
  for (const std::wstring& file : plan.newFiles) notes.push_back(Note{'F', {file}});
  std::vector<std::pair<std::wstring, std::wstring>> names;  // temporary, kept: by replaced file
  for (const Replacement& file : plan.replaced) {
    std::wstring temporary = FreeNameBeside(file.path, plan.taken, false);
    std::wstring kept = FreeNameBeside(file.path, plan.taken, false);
    if (temporary.empty() || kept.empty()) {
      SetLastError(ERROR_FILE_EXISTS);
      return false;
    }
    notes.push_back(Note{'T', {temporary}});
    notes.push_back(Note{'K', {kept, file.path,
                               file.attributes == INVALID_FILE_ATTRIBUTES
                                   ? std::wstring()
                                   : std::to_wstring(file.attributes)}});
    names.emplace_back(std::move(temporary), std::move(kept));
  }
  if (notes.empty()) return true;
  if (!journal->Append(notes)) return false;
  for (size_t i = 0; i < plan.replaced.size(); ++i)
    journal->Plan(plan.replaced[i].path, std::move(names[i].first), std::move(names[i].second));
  return true;
}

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

bool BeforeOthersWrite(const std::vector<std::wstring>& paths) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal || paths.empty()) return true;
  std::unordered_set<std::wstring> ours;  // written by the run itself: taken back as noted
  for (const Note& note : journal->Notes()) {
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

bool BeforeRegistryWrite(HKEY root, const std::wstring& key, const std::wstring& name) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal) return true;
  const std::wstring rootText = RootText(root);
  if (rootText.empty()) {
    KZLOG_INFO("[Rollback] not noted, so not done: a value of %s under a root other than HKCU and "
               "HKLM", WideToUtf8(key).c_str());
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
      if (!rollback_internal::IsSystemKey(at, 'R')) outermost = at;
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
