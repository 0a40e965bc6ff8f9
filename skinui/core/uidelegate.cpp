#include "uidelegate.h"

namespace SkinUI {

CDelegateList::~CDelegateList() {
  for (int i = 0; i < delegates_.GetSize(); ++i) {
    delete static_cast<CDelegateBase*>(delegates_[i]);
  }
}

void CDelegateList::Add(const CDelegateBase& delegate) {
  for (int i = 0; i < delegates_.GetSize(); ++i) {
    const auto* present = static_cast<const CDelegateBase*>(delegates_[i]);
    if (present != nullptr && present->Equals(delegate)) return;
  }
  CDelegateBase* copy = delegate.Copy();
  if (copy != nullptr && !delegates_.Add(copy)) delete copy;
}

bool CDelegateList::Fire(void* argument) {
  // Index-based: a delegate may add to this list while it runs; the array may move, the entries
  // already fired stay where they are.
  for (int i = 0; i < delegates_.GetSize(); ++i) {
    auto* delegate = static_cast<CDelegateBase*>(delegates_[i]);
    if (delegate != nullptr && !delegate->Invoke(argument)) return false;
  }
  return true;
}

}  // namespace SkinUI
