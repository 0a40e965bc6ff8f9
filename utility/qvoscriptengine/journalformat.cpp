#include "journalformat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>

#include <sddl.h>

extern "C" {
#include <7zCrc.h>
}

#include "pathrules.h"
#include "rollback.h"
#include "strconv.h"

namespace rollback_internal {
namespace {

// The header's first field: what the journal is, and the version of its lines.
constexpr char kHeaderTag[] = "Varnholt journal 3";

bool IsControl(wchar_t c) { return c < 0x20 || c == 0x7F; }

bool HasControl(const std::wstring& text) {
  for (wchar_t c : text)
    if (IsControl(c)) return true;
  return false;
}

// The escapes the writer writes: a backslash, doubled. A control character never reaches a line.
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The field `text` as Escape wrote it, strict UTF-8 included; false for anything Escape does not
// write, a control character included.
bool UnescapeField(const std::string& text, std::wstring& field) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == '\\' && (++i == text.size() || text[i] != '\\')) return false;
    out += text[i];
  }
  return StrictUtf8ToWide(out, field) && !HasControl(field);
}

unsigned long Crc32(const char* bytes, size_t size) {
  static std::once_flag tableMade;
  std::call_once(tableMade, [] { CrcGenerateTable(); });
  return CrcCalc(bytes, size);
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

// A whole path on a drive ("X:\a\b"), each part one the path rules take.
bool IsWholeDrivePath(const std::wstring& path) {
  return path.size() > 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
         path[1] == L':' && path[2] == L'\\' && IsValidRelativePath(path.substr(3));
}

// What a path field of a note may name. Files are named as themselves, a kept file's name and its
// file together (K).
enum class PathUse { kFile, kTemporary, kFolder };

// Whether `field` of a note names a path a run writes: relative inside `folder`, or whole on a
// drive. When `makeFull`, `field` becomes the full path it stands for.
bool ResolveField(std::wstring& field, PathUse use, const std::wstring& folder, bool makeFull) {
  if (IsWholeDrivePath(field)) {
    // as it is
  } else if (use == PathUse::kFolder && field.empty()) {
    if (makeFull) field = folder;
    return true;
  } else if (const size_t steps = use == PathUse::kFolder ? ParentSteps(field) : 0) {
    // Made above the folder, never up to its drive's root.
    if (steps > static_cast<size_t>(MostFoldersMadeAbove(folder))) return false;
    if (makeFull) {
      std::wstring above = folder;
      for (size_t i = 0; i < steps; ++i) above = ParentOf(above);
      field = std::move(above);
    }
    return true;
  } else if (IsValidRelativePath(field)) {
    if (makeFull) field = folder + L"\\" + field;
  } else {
    return false;
  }
  return use != PathUse::kTemporary || IsRunTemporaryName(NameOf(field));
}

// A number as std::to_wstring writes a DWORD no greater than `most`: decimal digits, no sign, no
// leading zero.
bool IsWrittenNumber(const std::wstring& text, unsigned long long most) {
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == L'0')) return false;
  unsigned long long value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<unsigned>(c - L'0');
  }
  return value <= most;
}

bool IsHexBytes(const std::wstring& text) {
  if (text.size() % 2 != 0) return false;
  for (wchar_t c : text)
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  return true;
}

bool IsRoot(const std::wstring& root) {
  for (const wchar_t* known : {L"HKCU", L"HKLM", L"HKCR", L"HKU", L"HKCC"})
    if (root == known) return true;
  return false;
}

// A key's path: parts separated by "\", none empty, no control character.
bool IsKeyPath(const std::wstring& key) {
  if (key.empty() || key.front() == L'\\' || key.back() == L'\\' ||
      key.find(L"\\\\") != std::wstring::npos)
    return false;
  return !HasControl(key);
}

// The payload of a whole line (its CRC intact), or false.
bool IntactLine(const std::string& line, std::string& payload) {
  if (line.size() < 10 || line[line.size() - 9] != '\t') return false;
  char crc[9];
  snprintf(crc, sizeof crc, "%08lx", Crc32(line.data(), line.size() - 9));
  if (line.compare(line.size() - 8, 8, crc) != 0) return false;
  payload.assign(line, 0, line.size() - 9);
  return true;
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

// UTF-8 of the whole text (WideToUtf8 would end at a NUL, which CheckNote refuses anyway).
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

}  // namespace

bool SameText(const std::wstring& a, const std::wstring& b) { return kzbase::SamePlaceText(a, b); }

bool StartsWithFolder(const std::wstring& path, const std::wstring& folder, std::wstring* rest) {
  return PathStartsWithFolder(path, folder, rest);
}

std::wstring ParentOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring NameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring Upper(const std::wstring& text) {
  std::wstring upper = text;
  if (!upper.empty()) CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
  return upper;
}

bool IsRunTemporaryName(const std::wstring& name) {
  if (name == rollback::kRunMarkerName) return true;
  if (name.size() < 8 || name.compare(0, 3, L"~vh") != 0 ||
      name.compare(name.size() - 4, 4, L".tmp") != 0 || name.size() > 3 + 10 + 4)
    return false;
  for (size_t i = 3; i + 4 < name.size(); ++i)
    if (name[i] < L'0' || name[i] > L'9') return false;
  return true;
}

std::wstring HoldingFolderOf(const std::wstring& kept, const std::wstring& file) {
  const std::wstring holding = ParentOf(kept);
  const std::wstring folder = ParentOf(file);
  if (holding.empty() || folder.empty() || !SameText(ParentOf(holding), folder) ||
      !IsRunTemporaryName(NameOf(holding)) || NameOf(holding) == rollback::kRunMarkerName)
    return {};
  return holding;
}

std::string JournalLine(const std::string& payload) {
  char crc[16];
  snprintf(crc, sizeof crc, "\t%08lx\n", Crc32(payload.data(), payload.size()));
  return payload + crc;
}

std::string JournalHeader(const std::wstring& folder) {
  return JournalLine(std::string(kHeaderTag) + "\t" + Escape(Utf8Of(folder)));
}

std::string NotePayload(const Note& note) {
  std::string payload(1, note.kind);
  for (const std::wstring& field : note.fields) payload += "\t" + Escape(Utf8Of(field));
  return payload;
}

size_t JournalLineBytes(const Note& note) {
  size_t bytes = 1 + 1 + 8 + 1;  // the kind; a tab, the CRC and a line feed
  for (const std::wstring& field : note.fields) {
    bytes += 1;  // the tab before it
    for (size_t i = 0; i < field.size(); ++i) {
      const wchar_t c = field[i];
      if (c < 0x80) {
        bytes += c == L'\\' ? 2 : 1;
      } else if (c < 0x800) {
        bytes += 2;
      } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < field.size() && field[i + 1] >= 0xDC00 &&
                 field[i + 1] < 0xE000) {
        bytes += 4;  // a pair of surrogates is one character
        ++i;
      } else {
        bytes += 3;  // a lone surrogate becomes U+FFFD
      }
    }
  }
  return bytes;
}

std::string CheckNote(Note& note, const std::wstring& folder, bool makeFull) {
  for (const std::wstring& field : note.fields)
    if (HasControl(field)) return "a control character in a field";
  auto resolve = [&](size_t index, PathUse use) {
    return ResolveField(note.fields[index], use, folder, makeFull);
  };
  const size_t count = note.fields.size();
  switch (note.kind) {
    case 'D':
      if (count == 1 && resolve(0, PathUse::kFolder)) return {};
      return "a folder that is no folder's path, or above the folders a run makes";
    case 'F':
    case 'N':
      if (count == 1 && resolve(0, PathUse::kFile)) return {};
      return "a file's note in another form";
    case 'T':
      if (count == 1 && resolve(0, PathUse::kTemporary)) return {};
      return "a temporary the run does not make";
    case 'K': {
      if (count != 3 || (!note.fields[2].empty() && !IsWrittenNumber(note.fields[2], INVALID_FILE_ATTRIBUTES - 1ull)))
        return "a kept file's note in another form";
      const char* const notBeside = "a kept file not of the run's names, or not beside its file";
      if (!resolve(0, PathUse::kTemporary) || !resolve(1, PathUse::kFile)) return notBeside;
      // Judged by their full paths, as the writer judges them.
      std::wstring kept = note.fields[0];
      std::wstring file = note.fields[1];
      if (!makeFull) {
        ResolveField(kept, PathUse::kTemporary, folder, true);
        ResolveField(file, PathUse::kFile, folder, true);
      }
      if (!SameText(ParentOf(kept), ParentOf(file)) && HoldingFolderOf(kept, file).empty())
        return notBeside;
      return {};
    }
    case 'V':
      if (count != 5 || !IsRoot(note.fields[0]) ||
          (!note.fields[1].empty() && !IsKeyPath(note.fields[1])))
        return "a value's key in another form";
      if (note.fields[3] == L"-" ? !note.fields[4].empty()
                                 : !IsWrittenNumber(note.fields[3], 0xFFFFFFFFull) || !IsHexBytes(note.fields[4]))
        return "a value's note in another form";
      return {};
    case 'M':
      if (count == 2 && resolve(0, PathUse::kFile) && resolve(1, PathUse::kFile)) return {};
      return "a moved file's note in another form";
    case 'E':
      if (count < 2 || count > 3 || !IsRoot(note.fields[0]) || !IsKeyPath(note.fields[1]))
        return "a deleted key's note in another form";
      // A run deletes only what it may make again: the keys it may delete whole (R).
      if (IsSystemKey(note.fields[0], note.fields[1])) return "a key of the system the run may not delete";
      if (count == 3 && !KeySecurityOf(note.fields[2]))
        return "a deleted key's security not as the system writes it";
      return {};
    case 'R':
      if (count == 2 && IsRoot(note.fields[0]) && IsKeyPath(note.fields[1]) &&
          !IsSystemKey(note.fields[0], note.fields[1]))
        return {};
      return "a key the run may not delete";
    case 'C':
      if (count == 0) return {};
      return "a finished mark in another form";
    default:
      return "an unknown kind of note";
  }
}

std::string CheckNotePlaces(const Note& note, const std::wstring& folder, PlaceMemo* memo) {
  const size_t places = PlaceFields(note.kind);
  for (size_t i = 0; i < places && i < note.fields.size(); ++i) {
    const std::wstring& path = note.fields[i];
    const std::string why = WhyNoPlaceOfRun(path, folder, note.kind == 'D', memo);
    if (why.empty()) continue;
    const char* what = "a file made at ";
    switch (note.kind) {
      case 'D': what = "a folder made at "; break;
      case 'N': what = "a file found at "; break;
      case 'T': what = "a temporary made at "; break;
      case 'K': what = i == 0 ? "a file kept at " : "a file kept aside from "; break;
      case 'M': what = i == 0 ? "a move to " : "a move from "; break;
    }
    return what + WideToUtf8(path) + ", " + why;
  }
  return {};
}

size_t PlaceFields(char kind) {
  switch (kind) {
    case 'D':
    case 'F':
    case 'N':
    case 'T':
      return 1;
    case 'K':
    case 'M':
      return 2;
    default:
      return 0;
  }
}

void NoteList::Reserve(unsigned long long journalBytes) {
  if (journalBytes > kMaxJournalBytes) return;
  // The shortest note is eleven bytes on the disk ("C", a tab, its CRC, a line feed).
  payloads_.reserve(static_cast<size_t>(journalBytes));
  ends_.reserve(static_cast<size_t>(journalBytes / 11));
}

void NoteList::Add(const std::string& payload) {
  payloads_ += payload;
  ends_.push_back(static_cast<unsigned>(payloads_.size()));
}

NoteList NoteList::Selected(const std::vector<size_t>& indices) const {
  NoteList chosen(folder_);
  for (const size_t index : indices)
    chosen.Add(payloads_.substr(Begin(index), ends_[index] - Begin(index)));
  return chosen;
}

void NoteList::Clear() {
  std::string().swap(payloads_);
  std::vector<unsigned>().swap(ends_);
}

Note NoteList::operator[](size_t index) const {
  Note note;
  const size_t begin = Begin(index);
  note.kind = payloads_[begin];
  const char* const end = payloads_.data() + ends_[index];
  for (const char* at = payloads_.data() + begin + 1; at < end;) {
    // `at` is on a tab: the field runs to the next tab or the note's end.
    const char* const from = at + 1;
    const char* const to = std::find(from, end, '\t');
    note.fields.emplace_back();
    UnescapeField(std::string(from, to), note.fields.back());
    at = to;
  }
  // Checked when it was read: this only makes its paths full.
  CheckNote(note, folder_);
  return note;
}

JournalReader::JournalReader(std::wstring folderOnDisk)
    : folder_(std::move(folderOnDisk)), notes_(folder_) {}

bool JournalReader::Refuse(std::string why) {
  if (why_.empty()) why_ = std::move(why);
  notes_.Clear();
  return false;
}

bool JournalReader::Add(const char* bytes, size_t size) {
  if (!why_.empty()) return false;
  total_ += size;
  if (total_ > kMaxJournalBytes) return Refuse("it is larger than any journal a run writes");
  for (size_t at = 0; at < size;) {
    const char* newline = static_cast<const char*>(memchr(bytes + at, '\n', size - at));
    const size_t end = newline ? static_cast<size_t>(newline - bytes) : size;
    if (!anyByte_) {
      for (size_t i = at; i < end && !anyByte_; ++i) anyByte_ = bytes[i] != '\0';
    }
    // A line longer than any a run writes is not intact; only its length is kept in mind.
    if (!partialTooLong_) {
      if (partial_.size() + (end - at) > kMaxLineBytes) {
        partialTooLong_ = true;
        std::string().swap(partial_);
      } else {
        partial_.append(bytes + at, end - at);
      }
    }
    if (!newline) break;
    anyByte_ = true;
    std::string line;
    line.swap(partial_);
    const bool tooLong = partialTooLong_;
    partialTooLong_ = false;
    ++number_;
    if (!(tooLong ? Line(std::string()) : Line(line))) return false;
    at = end + 1;
  }
  return true;
}

bool JournalReader::Line(const std::string& line) {
  std::string payload;
  const bool whole = !line.empty() && line[0] != '\0' && IntactLine(line, payload);
  if (!whole) {
    if (!headerRead_)
      return Refuse("it does not start with an intact header (a journal of an earlier version, or damaged)");
    if (torn_ == 0) torn_ = number_;
    return true;
  }
  if (torn_ != 0)
    return Refuse("line " + std::to_string(torn_) + " is damaged or was changed");
  const std::vector<std::string> parts = Split(payload);
  if (!headerRead_) {
    std::wstring named;
    if (parts.size() != 2 || parts[0] != kHeaderTag || !UnescapeField(parts[1], named))
      return Refuse("it does not start with the header of this version");
    if (!SameText(named, folder_))
      return Refuse("it was written for " + WideToUtf8(named) + ", not for " + WideToUtf8(folder_));
    headerRead_ = true;
    return true;
  }
  Note note;
  if (parts[0].size() == 1) note.kind = parts[0][0];
  note.fields.resize(parts.size() - 1);
  bool fields = parts[0].size() == 1;
  for (size_t i = 1; fields && i < parts.size(); ++i)
    fields = UnescapeField(parts[i], note.fields[i - 1]);
  std::string refused =
      fields ? CheckNote(note, folder_, false) : "a note that is no text, or holds a control character";
  // A note naming only places inside the folder (most of them) needs no look at the disk.
  if (refused.empty()) {
    bool outside = false;
    for (size_t i = 0; i < PlaceFields(note.kind) && i < note.fields.size(); ++i)
      outside = outside || IsWholeDrivePath(note.fields[i]);
    if (outside) refused = CheckPlaces(note);
  }
  if (!refused.empty()) return Refuse("line " + std::to_string(number_) + ": " + refused);
  notes_.Add(payload);
  return true;
}

std::string JournalReader::CheckPlaces(Note note) {
  CheckNote(note, folder_);
  // The system's and the person's folders are asked for once for the whole journal.
  if (!guarded_ && !GuardedFoldersOfRun::AnyLives()) guarded_ = std::make_unique<GuardedFoldersOfRun>();
  return CheckNotePlaces(note, folder_, &places_);
}

JournalReader::~JournalReader() = default;

bool JournalReader::End(NoteList& notes) {
  notes = NoteList(folder_);
  if (!why_.empty()) return false;
  if (!anyByte_) return true;  // nothing ever flushed
  // The bytes after the last line feed: the room ahead (zeros), or a last note cut short.
  if (!headerRead_) return Refuse("it does not start with an intact header (a journal of an earlier version, or damaged)");
  std::swap(notes, notes_);
  return true;
}

bool JournalReader::End(std::vector<Note>& notes) {
  notes.clear();
  NoteList list;
  if (!End(list)) return false;
  notes.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) notes.push_back(list[i]);
  return true;
}

bool ReadJournal(const std::string& bytes, const std::wstring& folderOnDisk,
                 std::vector<Note>& notes, std::string& why) {
  JournalReader reader(folderOnDisk);
  reader.Add(bytes.data(), bytes.size());
  if (reader.End(notes)) return true;
  why = reader.Why();
  return false;
}

namespace {

// Reads the SDDL of a key's owner, group and DACL as the system writes them, one part at a time:
//   [O:sid][G:sid]D:flags(ace)...   flags: P, AI, AR, NO_ACCESS_CONTROL
//   ace: (type;flags;rights;object;inherited object;sid)   sid: two letters, or S-1-n-n...
// Nothing else reaches the system's parser, which under Wine overflows its stack on some texts
// no system writes ("O:::..." for one).
class SecurityForm {
 public:
  explicit SecurityForm(const std::wstring& text) : text_(text) {}

  bool Whole() {
    if (Take(L"O:") && !Sid()) return false;
    if (Take(L"G:") && !Sid()) return false;
    if (!Take(L"D:")) return false;
    while (Take(L"P") || Take(L"AI") || Take(L"AR") || Take(L"NO_ACCESS_CONTROL")) {
    }
    while (Take(L"(")) {
      if (!Run(kLetters, 1) || !Take(L";") || !Run(kLetters, 0) || !Take(L";") || !Rights() ||
          !Take(L";") || !Run(kGuid, 0) || !Take(L";") || !Run(kGuid, 0) || !Take(L";") || !Sid() ||
          !Take(L")"))
        return false;
    }
    return at_ == text_.size();
  }

 private:
  static constexpr const wchar_t* kLetters = L"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static constexpr const wchar_t* kDigits = L"0123456789";
  static constexpr const wchar_t* kHex = L"0123456789abcdefABCDEF";
  static constexpr const wchar_t* kGuid = L"0123456789abcdefABCDEF-";

  bool Take(const wchar_t* token) {
    const size_t length = wcslen(token);
    if (text_.compare(at_, length, token) != 0) return false;
    at_ += length;
    return true;
  }
  // At least `least` and at most 64 characters of `set`.
  bool Run(const wchar_t* set, size_t least) {
    size_t count = 0;
    while (at_ < text_.size() && count < 64 && wcschr(set, text_[at_]) && text_[at_] != L'\0') {
      ++at_;
      ++count;
    }
    return count >= least;
  }
  bool Rights() { return Take(L"0x") ? Run(kHex, 1) : Run(kLetters, 0); }
  bool Number() { return Take(L"0x") ? Run(kHex, 1) : Run(kDigits, 1); }
  // A SID's two-letter alias ("BA"), or the SID itself.
  bool Sid() {
    if (!Take(L"S-1-")) {
      if (text_.size() - at_ < 2 || !wcschr(kLetters, text_[at_]) || !wcschr(kLetters, text_[at_ + 1]) ||
          text_[at_] == L'\0' || text_[at_ + 1] == L'\0')
        return false;
      at_ += 2;
      return true;
    }
    if (!Number()) return false;
    for (int parts = 0; parts < SID_MAX_SUB_AUTHORITIES && Take(L"-"); ++parts)
      if (!Number()) return false;
    return true;
  }

  const std::wstring& text_;
  size_t at_ = 0;
};

}  // namespace

UniqueLocalMemory KeySecurityOf(const std::wstring& text) {
  if (!SecurityForm(text).Whole()) return {};
  PSECURITY_DESCRIPTOR parsed = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &parsed,
                                                           nullptr))
    return {};
  UniqueLocalMemory security(parsed);
  BOOL dacl = FALSE, sacl = FALSE, defaulted = FALSE;
  PACL acl = nullptr, saclAcl = nullptr;
  // A DACL that is there but null ("NO_ACCESS_CONTROL") lets everyone in on Windows and nobody
  // under Wine: no key's security to be put back as it was.
  if (!IsValidSecurityDescriptor(parsed) ||
      !GetSecurityDescriptorDacl(parsed, &dacl, &acl, &defaulted) || !dacl || !acl ||
      !GetSecurityDescriptorSacl(parsed, &sacl, &saclAcl, &defaulted) || sacl)
    return {};
  // The system's own text of what it parsed, byte for byte: the parser takes numbers past their
  // width (a SID's part, a mask) and other spellings, and would give the key another SID or
  // mask than the text says.
  constexpr SECURITY_INFORMATION kParts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  LPWSTR written = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(parsed, SDDL_REVISION_1, kParts,
                                                           &written, nullptr) || !written)
    return {};
  const UniqueLocalMemory writtenOwned(written);
  if (text != written) return {};
  return security;
}

bool IsSystemKey(const std::wstring& root, const std::wstring& key) {
  std::vector<std::wstring> parts;
  for (size_t begin = 0;;) {
    const size_t end = key.find(L'\\', begin);
    parts.push_back(key.substr(begin, end == std::wstring::npos ? end : end - begin));
    if (parts.back().empty()) return true;
    if (end == std::wstring::npos) break;
    begin = end + 1;
  }
  if (root == L"HKU") {
    // A user's hive (".DEFAULT", a SID, or its classes "<SID>_Classes"), then as in HKCU.
    if (parts.size() < 2) return true;
    const std::wstring hive = parts[0];
    parts.erase(parts.begin());
    if (hive.size() > 8 && SameText(hive.substr(hive.size() - 8), L"_Classes")) {
      parts.insert(parts.begin(), {L"Software", L"Classes"});
    }
  } else if (root == L"HKCR") {
    parts.insert(parts.begin(), {L"Software", L"Classes"});
  }
  if (parts.size() < 2 || !SameText(parts[0], L"Software")) return true;
  // The 32-bit view's node may repeat ("Software\Wow6432Node\Wow6432Node\X" is a key the system
  // makes as readily): each one folds away, so the key is judged as the one it shadows.
  while (SameText(parts[1], L"Wow6432Node")) {
    parts.erase(parts.begin() + 1);
    if (parts.size() < 2) return true;
  }
  if (SameText(parts[1], L"Policies")) return true;
  if (SameText(parts[1], L"Classes")) {
    while (parts.size() >= 3 && SameText(parts[2], L"Wow6432Node")) parts.erase(parts.begin() + 2);
    // Shared by every program: the containers of the classes and the system's own classes. A file
    // type's key (".ext") or a class of the run's own it made may go.
    static const wchar_t* const kShared[] = {L"CLSID", L"Interface", L"TypeLib", L"AppID", L"*",
                                             L"AllFilesystemObjects", L"Directory", L"Drive",
                                             L"Folder", L"SystemFileAssociations", L"Wow6432Node",
                                             L"Applications", L"MIME"};
    if (parts.size() == 2) return true;
    if (parts.size() == 3) {
      for (const wchar_t* shared : kShared)
        if (SameText(parts[2], shared)) return true;
    }
    return false;
  }
  std::wstring normal = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) normal += L"\\" + parts[i];
  const std::wstring kVersion = L"Software\\Microsoft\\Windows\\CurrentVersion";
  if (StartsWithFolder(normal, kVersion + L"\\Policies", nullptr)) return true;
  static const wchar_t* const kSystem[] = {
      L"Software\\Clients", L"Software\\Microsoft", L"Software\\RegisteredApplications",
      L"Software\\Microsoft\\Windows", L"Software\\Microsoft\\Windows NT",
      L"Software\\Microsoft\\Windows\\CurrentVersion",
      L"Software\\Microsoft\\Windows NT\\CurrentVersion",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"};
  for (const wchar_t* system : kSystem)
    if (SameText(normal, system)) return true;
  return false;
}

}  // namespace rollback_internal
