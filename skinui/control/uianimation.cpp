/*
 * Keeps one frame counter per animation id, each tied to a control timer of the owner that has the
 * same id. Each timer event moves a counter on and calls the start, step and stop hooks. The tab
 * layout's step hook slides a page rectangle toward its target. Every hook may start or stop
 * animations, so the timer path looks the entry up again after each call.
 */
#include "uianimation.h"

#include <algorithm>

#include "paintmanager.h"

namespace SkinUI {

// Linear search by id. Ids stay unique because StartAnimation refuses one that is already running.
AnimationEntry* CUIAnimation::Find(int id) {
  for (AnimationEntry& entry : entries_) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

const AnimationEntry* CUIAnimation::Find(int id) const {
  for (const AnimationEntry& entry : entries_) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

void CUIAnimation::KillOwnerTimer(int id) {
  if (owner_ != nullptr && owner_->GetManager() != nullptr)
    owner_->GetManager()->KillControlTimer(owner_, static_cast<UINT>(id));
}

// Refuses a duplicate id, a period or frame count of zero or less, and a missing owner or manager.
// The entry is added only after the timer was set, so a timer that fails to start leaves no entry
// behind.
bool CUIAnimation::StartAnimation(int elapse, int totalFrames, int id, bool loop) {
  if (Find(id) != nullptr || elapse <= 0 || totalFrames <= 0 || owner_ == nullptr) return false;
  CPaintManagerUI* manager = owner_->GetManager();
  if (manager == nullptr ||
      !manager->SetControlTimer(owner_, static_cast<UINT>(id), static_cast<UINT>(elapse)))
    return false;
  AnimationEntry entry;
  entry.id = id;
  entry.elapse = elapse;
  entry.totalFrames = totalFrames;
  entry.loop = loop;
  entries_.push_back(entry);
  return true;
}

// A non-zero id removes that one entry and answers 1, or 0 when it is unknown. Id 0 kills each
// entry's timer before clearing the list.
int CUIAnimation::StopAnimation(int id) {
  if (owner_ == nullptr) return 0;
  if (id != 0) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [id](const AnimationEntry& e) { return e.id == id; });
    if (it == entries_.end()) return 0;
    KillOwnerTimer(id);
    entries_.erase(it);
    return 1;
  }
  const int count = static_cast<int>(entries_.size());
  for (const AnimationEntry& entry : entries_) KillOwnerTimer(entry.id);
  entries_.clear();
  return count;
}

bool CUIAnimation::IsAnimationRunning(int id) const { return Find(id) != nullptr; }

int CUIAnimation::GetCurrentFrame(int id) const {
  const AnimationEntry* entry = Find(id);
  return entry != nullptr ? entry->currentFrame : -1;
}

bool CUIAnimation::SetCurrentFrame(int frame, int id) {
  AnimationEntry* entry = Find(id);
  // Frames 0 through totalFrames inclusive are accepted, the same range that OnAnimationTimer
  // counts over.
  if (entry == nullptr || frame < 0 || frame > entry->totalFrames) return false;
  entry->currentFrame = frame;
  return true;
}

bool CUIAnimation::OnAnimationTimer(int id) {
  if (owner_ == nullptr || Find(id) == nullptr) return false;
  // The frame is read before any hook runs, so the step hook gets the frame this tick began with
  // even if the start hook changes the counter.
  const int frame = Find(id)->currentFrame;
  if (frame == 0) {
    const bool first = Find(id)->first;
    Find(id)->first = false;
    OnAnimationStart(id, first);
  }
  // The hooks may stop or start animations: the entry is looked up again after each call.
  AnimationEntry* entry = Find(id);
  if (entry == nullptr) return true;
  OnAnimationStep(entry->totalFrames, frame, id);
  entry = Find(id);
  if (entry == nullptr) return true;
  // Example with totalFrames 3: the ticks report frames 0, 1, 2 and 3, and the tick at 3 calls the
  // stop hook. A looping entry is then reset to 0 and incremented to 1, so the start hook does not
  // run again on later rounds.
  if (frame >= entry->totalFrames) {
    OnAnimationStop(id);
    entry = Find(id);
    if (entry == nullptr) return true;
    if (!entry->loop) {
      StopAnimation(id);
      return true;
    }
    entry->currentFrame = 0;
  }
  ++entry->currentFrame;
  return true;
}

CControlUI* CAnimationTabLayoutUI::FactoryCreate() { return new CAnimationTabLayoutUI(); }

std::wstring_view CAnimationTabLayoutUI::GetClass() const { return L"AnimationTabLayoutUI"; }

void* CAnimationTabLayoutUI::GetInterface(std::wstring_view name) {
  if (name == L"AnimationTabLayout") return static_cast<CAnimationTabLayoutUI*>(this);
  return CTabLayoutUI::GetInterface(name);
}

void CAnimationTabLayoutUI::HandleEvent(UiEvent& event) {
  // A timer event counts as an animation tick, with the timer id as the animation id, and is still
  // passed on to the tab layout.
  if (event.type == UiEventType::Timer) OnAnimationTimer(static_cast<int>(event.wParam));
  CTabLayoutUI::HandleEvent(event);
}

void CAnimationTabLayoutUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // Only the value "vertical" sets the flag. Any other value leaves it unchanged, and the base
  // class still receives the attribute.
  if (name == L"animation_direction" && value == L"vertical") vertical_ = true;
  CTabLayoutUI::SetAttribute(name, value);
}

void CAnimationTabLayoutUI::SetAnimatedPage(CControlUI* page, RECT target, RECT start, int sign) {
  page_ = page;
  target_ = target;
  current_ = start;
  sign_ = sign;
  started_ = false;
}

void CAnimationTabLayoutUI::OnAnimationStep(int totalFrames, int frame, int) {
  // The page is made visible on the first step after SetAnimatedPage, not when the animation is
  // started.
  if (!started_) {
    if (page_ != nullptr) page_->SetVisible(true);
    started_ = true;
  }
  // Example: a target 300 pixels tall, 10 frames and sign 1 give a step of 30 per frame. Integer
  // division can leave a remainder, which the final frame removes by snapping to the target.
  if (frame < totalFrames && totalFrames > 0) {
    if (vertical_) {
      const int step = sign_ * (target_.bottom - target_.top) / totalFrames;
      ::OffsetRect(&current_, 0, step);
    } else {
      const int step = sign_ * (target_.right - target_.left) / totalFrames;
      ::OffsetRect(&current_, step, 0);
    }
  } else {
    current_ = target_;
    pos_ = target_;
  }
  CTabLayoutUI::SetPos(current_, true);
}

// Puts the layout at the target rectangle and asks the parent to lay out again.
void CAnimationTabLayoutUI::OnAnimationStop(int) {
  CTabLayoutUI::SetPos(target_, true);
  NeedParentUpdate();
}

}  // namespace SkinUI
