#include "extractionplan.h"

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "kzbaselog.h"
#include "runjournal.h"
#include "strconv.h"

namespace rollback {
namespace {

using rollback_internal::ActiveJournal;
using rollback_internal::ChangeScope;
using rollback_internal::FreeNameBeside;
using rollback_internal::FreeNameIn;
using rollback_internal::Journal;
using rollback_internal::Note;
using rollback_internal::ParentOf;
using rollback_internal::Upper;

// From how many replaced files a folder's are kept in a holding folder: below it, the folder made
// and removed again costs more than the look-ups it saves.
constexpr size_t kHoldFrom = 32;

}  // namespace

bool NoteExtraction(const ExtractionPlan& plan) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal) return true;
  std::vector<Note> notes;
  notes.reserve(plan.newFolders.size() + plan.newFiles.size() + 2 * plan.replaced.size());
  for (const std::wstring& folder : plan.newFolders) notes.push_back(Note{'D', {folder}});
  for (const std::wstring& file : plan.newFiles) notes.push_back(Note{'F', {file}});
  // A folder with many replaced files keeps them in a holding folder of the run: under Wine every
  // new name is looked for through the whole folder it goes in, and kept names beside their files
  // would double the names of the folder while each replaced file is written anew.
  struct Replaced {
    std::wstring folder;  // as the first of its files spells it
    size_t files = 0;
  };
  std::unordered_map<std::wstring, Replaced> replacedIn;  // by upper-case folder
  for (const Replacement& file : plan.replaced) {
    Replaced& in = replacedIn[Upper(ParentOf(file.path))];
    if (in.files++ == 0) in.folder = ParentOf(file.path);
  }
  std::unordered_map<std::wstring, std::wstring> holdingIn;  // by upper-case folder
  for (const auto& folder : replacedIn) {
    if (folder.second.files < kHoldFrom) continue;
    std::wstring holding = FreeNameIn(folder.second.folder, plan.taken, false);
    if (holding.empty()) continue;
    notes.push_back(Note{'D', {holding}});
    holdingIn.emplace(folder.first, std::move(holding));
  }
  std::vector<std::pair<std::wstring, std::wstring>> names;  // temporary, kept: by replaced file
  for (const Replacement& file : plan.replaced) {
    std::wstring temporary = FreeNameBeside(file.path, plan.taken, false);
    const auto holding = holdingIn.find(Upper(ParentOf(file.path)));
    std::wstring kept = holding == holdingIn.end()
                            ? FreeNameBeside(file.path, plan.taken, false)
                            : FreeNameIn(holding->second, nullptr, false);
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
  // A holding folder that cannot be made (or that somebody made meanwhile) is not used: each of its
  // folder's replaced files then goes beside itself, under a name noted when it moves (KeepAside).
  // One made is made new and held till the run ends, and must lie where the run's held folder
  // puts it: the kept files move into it by names of the run's own (MadeByRun).
  std::unordered_set<std::wstring> unmade;  // upper-case folders
  for (const auto& holding : holdingIn) {
    if (MakeFolder(holding.second)) continue;
    KZLOG_INFO("[Rollback] the holding folder %s cannot be made (%lu); the earlier files are kept "
               "beside themselves", WideToUtf8(holding.second).c_str(),
               static_cast<unsigned long>(GetLastError()));
    unmade.insert(holding.first);
  }
  for (size_t i = 0; i < plan.replaced.size(); ++i) {
    if (unmade.count(Upper(ParentOf(plan.replaced[i].path)))) names[i].second.clear();
    journal->Plan(plan.replaced[i].path, std::move(names[i].first), std::move(names[i].second));
  }
  return true;
}

}  // namespace rollback
