// What a killed run leaves in its folder when its journal cannot be used: the files it wrote
// under the names it gives its temporaries and kept files ("~vh<n>.tmp") and the holding folders
// of those names. A refused journal is never acted on, so nothing of it says where they are; they
// are found by their names alone, and only inside the run's folder. Main thread of a run that
// owns the folder (its journal refused, no other run in it).
#pragma once

#include <string>

namespace rollback_internal {

// Removes from `folder` (the final path of a run's folder on disk) and every folder below it the
// files named as the run names its temporaries and kept files and the holding folders of a
// temporary's name once emptied of them. A link or junction is neither entered nor removed, and
// nothing of another name is touched (a holding folder that holds anything else stays), nor the
// run's marker: nothing says the file at its name is a run's. Returns how many files and folders
// went.
size_t RemoveRunTemporaries(const std::wstring& folder);

}  // namespace rollback_internal
