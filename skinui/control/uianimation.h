// CUIAnimation: a small frame timeline that a control mixes in as a second base. Each running
// animation is driven by a paint-manager timer of the owning control whose id is the animation
// id; the owner forwards its timer events to OnAnimationTimer, which calls the start, step and
// stop hooks. CAnimationTabLayoutUI is a tab layout that carries such a timeline and an
// "animation_direction"; page changes themselves stay instant.
//
// Ownership: the owner control is not owned; the entries are plain values. The destructor frees
// the entries without killing timers (the owner's timers die with the owner). UI thread only.
#pragma once

#include <vector>

#include "tablayout.h"

namespace SkinUI {

class CControlUI;

struct AnimationEntry {
  int id = 0;           // also the owner's timer id
  int elapse = 0;       // timer period in milliseconds
  int totalFrames = 0;  // last frame number
  int currentFrame = 0;
  bool loop = false;
  bool first = true;  // until the first start hook has run
};

class IUIAnimation {
 public:
  virtual ~IUIAnimation() = default;
  virtual bool StartAnimation(int elapse, int totalFrames, int id, bool loop) = 0;
  // id 0 stops every animation and answers how many there were.
  virtual int StopAnimation(int id) = 0;
  virtual bool IsAnimationRunning(int id) const = 0;
  virtual int GetCurrentFrame(int id) const = 0;
  virtual bool SetCurrentFrame(int frame, int id) = 0;
  virtual void OnAnimationStep(int totalFrames, int frame, int id) = 0;
  virtual void OnAnimationStart(int id, bool first) = 0;
  virtual void OnAnimationStop(int id) = 0;
  virtual bool OnAnimationTimer(int id) = 0;
};

class CUIAnimation : public IUIAnimation {
 public:
  explicit CUIAnimation(CControlUI* owner) : owner_(owner) {}

  bool StartAnimation(int elapse, int totalFrames, int id, bool loop) override;
  int StopAnimation(int id) override;
  bool IsAnimationRunning(int id) const override;
  int GetCurrentFrame(int id) const override;
  bool SetCurrentFrame(int frame, int id) override;
  void OnAnimationStep(int, int, int) override {}
  void OnAnimationStart(int, bool) override {}
  void OnAnimationStop(int) override {}
  bool OnAnimationTimer(int id) override;

 private:
  AnimationEntry* Find(int id);
  const AnimationEntry* Find(int id) const;
  void KillOwnerTimer(int id);

  CControlUI* owner_;                    // not owned
  std::vector<AnimationEntry> entries_;  // in start order
};

class CAnimationTabLayoutUI : public CTabLayoutUI, public CUIAnimation {
 public:
  CAnimationTabLayoutUI() : CUIAnimation(this) {}
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;

  void OnAnimationStep(int totalFrames, int frame, int id) override;
  void OnAnimationStop(int id) override;

  bool IsVerticalDirection() const { return vertical_; }
  // What an animation moves: the page made visible on the first step and the rectangle it ends
  // in. Set both before starting an animation through the IUIAnimation face.
  void SetAnimatedPage(CControlUI* page, RECT target, RECT start, int sign = 1);

 private:
  bool vertical_ = false;
  int sign_ = 1;
  RECT current_{};
  RECT target_{};
  CControlUI* page_ = nullptr;  // not owned (a child)
  bool started_ = false;
};

}  // namespace SkinUI
