#include "installpathsetting.h"

#include <windows.h>
#include <knownfolders.h>

#include <vector>

#include "installmgr.h"
#include "installrecord.h"
#include "journalplace.h"
#include "pathrules.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace installpathsetting {
namespace {

using rollback_internal::OpenAdministratorsOnly;
using rollback_internal::TrustedRole;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A record larger than this is no record the installer wrote (one line per installed file).
constexpr LONGLONG kLargestRecord = 64LL * 1024 * 1024;

// The record's bytes, read through `file` (opened as itself): the handle judged is the one read.
bool ReadThrough(HANDLE file, std::string& bytes, std::string& why) {
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file, &size) || size.QuadPart > kLargestRecord) {
    why = "its record cannot be read";
    return false;
  }
  bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD read = 0;
    if (!ReadFile(file, &bytes[done], static_cast<DWORD>(bytes.size() - done), &read, nullptr) ||
        read == 0) {
      why = "its record cannot be read: " + std::to_string(GetLastError());
      return false;
    }
    done += read;
  }
  return true;
}

// Empty when `place` (a folder's final path, outside the person's profile) holds the product's
// installation that only the administrators could have written; else why not.
std::string WhyNotAnAdministratorsInstallation(const std::wstring& place) {
  std::string why;
  const std::wstring parent = ParentFolderPath(place);
  if (parent.empty()) return "it is no folder below a drive";
  UniqueFileHandle above = OpenAdministratorsOnly(parent, FILE_LIST_DIRECTORY, kShareAll,
                                                  TrustedRole::kParentFolder, why);
  if (!above) return "the folder above it, " + WideToUtf8(parent) + ", " + (why.empty() ? "is missing" : why);
  UniqueFileHandle folder =
      OpenAdministratorsOnly(place, FILE_LIST_DIRECTORY, kShareAll, TrustedRole::kJournalsFolder, why);
  if (!folder) return why.empty() ? "it does not exist" : why;
  const std::wstring recordPath = place + L"\\" + installrecord::kRecordName;
  UniqueFileHandle record =
      OpenAdministratorsOnly(recordPath, GENERIC_READ, FILE_SHARE_READ, TrustedRole::kJournal, why);
  if (!record)
    return why.empty() ? "there is no record of one there" : "its record: " + why;
  std::string bytes;
  if (!ReadThrough(record.get(), bytes, why)) return why;
  std::vector<std::wstring> paths;
  int parentsMade = 0;
  if (!installrecord::ParseRecord(bytes, place, paths, parentsMade, why)) return "its record: " + why;
  return {};
}

}  // namespace

std::string WhyNotTheirsToName(const std::wstring& folder) {
  // The folders no installation may hold at all, and those above them, whoever names them.
  if (std::string why = WhyInstallFolderRefused(folder); !why.empty()) return why;
  const std::wstring place = FinalFolderPath(folder);
  if (place.empty()) return "where it lies on disk cannot be read";
  // Asked of the system, never of the environment, which the person sets for an elevated run too.
  const std::wstring profile = FinalFolderPath(KnownFolderPath(FOLDERID_Profile));
  if (profile.empty()) return "where the person's profile lies cannot be read";
  if (PathStartsWithFolder(place, profile)) return {};
  const std::string why = WhyNotAnAdministratorsInstallation(place);
  if (why.empty()) return {};
  return "it lies outside the person's profile (at " + WideToUtf8(place) +
         ") and is no installation of the product that only the administrators could have written: " +
         why;
}

}  // namespace installpathsetting
