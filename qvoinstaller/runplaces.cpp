#include "runplaces.h"

#include <windows.h>
#include <knownfolders.h>

#include "installpathsetting.h"
#include "journalplace.h"
#include "kzbaselog.h"
#include "pathrules.h"
#include "place.h"
#include "strconv.h"

namespace runplaces {
namespace {

// `folder` and a name in it.
std::wstring InFolder(const std::wstring& folder, const wchar_t* name) {
  return folder + (folder.back() == L'\\' ? L"" : L"\\") + name;
}

std::wstring ProfilesOwnTemporaryFolder() {
  const std::wstring local = PersonsLocalAppData();
  return local.empty() ? std::wstring() : InFolder(local, L"Temp");
}

}  // namespace

std::wstring PersonsLocalAppData() {
  static const std::wstring local = KnownFolderPath(FOLDERID_LocalAppData);
  return local;
}

std::vector<std::string> SettleTemporaryFolder() {
  std::vector<std::string> notes;
  // The person's own is asked of the shell only when the given one is refused.
  for (auto find : {&kzbase::GivenTemporaryFolder, &ProfilesOwnTemporaryFolder}) {
    const std::wstring folder = find();
    if (folder.empty()) continue;
    std::wstring place;
    const std::string why = installpathsetting::WhyNotTheirsToWriteIn(folder, &place);
    if (!why.empty()) {
      notes.push_back("the temporary folder " + WideToUtf8(folder) +
                      " is not written in (no log file, no private folder, nothing deleted): " + why);
      continue;
    }
    // A temporary folder that is not there yet is not made: the system makes the person's own.
    kzbase::HeldFolder held = kzbase::HeldFolder::AtItsPlace(place);
    if (!held) {
      notes.push_back("the temporary folder " + WideToUtf8(folder) + " (judged at " + WideToUtf8(place) +
                      ") cannot be held as itself: " + std::to_string(GetLastError()));
      continue;
    }
    if (!notes.empty())
      notes.push_back("the run writes its log and private folders in " + WideToUtf8(place) + " instead");
    // The text judged, with the separator GetTempPathW ends with, for this program and those it starts.
    const std::wstring variable = place + (place.back() == L'\\' ? L"" : L"\\");
    SetEnvironmentVariableW(L"TMP", variable.c_str());
    SetEnvironmentVariableW(L"TEMP", variable.c_str());
    kzbase::HandDownTemporaryFolder(place, held.Release());
    return notes;
  }
  kzbase::HandDownTemporaryFolder(std::wstring(), UniqueFileHandle());
  return notes;
}

std::string SettlePersonsJournalFolder() {
  const std::wstring local = PersonsLocalAppData();
  if (local.empty()) {
    rollback_internal::HandDownPersonsJournalFolder({});
    return "the person's local application data folder cannot be read: no person's journal is kept";
  }
  const std::wstring folder = InFolder(local, L"Varnholt\\Journals");
  std::wstring place;
  const std::string why = installpathsetting::WhyNotTheirsToWriteIn(folder, &place);
  rollback_internal::HandDownPersonsJournalFolder(why.empty() ? place : std::wstring());
  if (why.empty()) return {};
  return "the person's journals' folder " + WideToUtf8(folder) +
         " is not written in, nor looked in for a journal: " + why;
}

}  // namespace runplaces
