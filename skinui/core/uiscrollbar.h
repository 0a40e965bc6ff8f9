// What a container needs of its scroll bars. The scroll bar control belongs to the controls
// library, which links against this one; so the container talks to its bars through this face and
// asks the library for new bars through a creator the library registers at start-up (the same way
// it fills its control factory rows). Until one is registered, containers get no bars and their
// scrolling moves nothing.
//
// Ownership: a container owns the bars it creates (deleted as controls). UI thread only.
#pragma once

namespace SkinUI {

class CControlUI;
class CContainerUI;

class IScrollBarUI {
 public:
  // The bar as a control: visibility, fixed size, position, painting, attributes.
  virtual CControlUI* GetControl() = 0;
  virtual void SetOwner(CContainerUI* owner) = 0;
  virtual void SetHorizontal(bool horizontal) = 0;
  virtual int GetScrollPos() const = 0;
  // Clamped to [0, range] by the bar.
  virtual void SetScrollPos(int pos) = 0;
  virtual int GetScrollRange() const = 0;
  virtual void SetScrollRange(int range) = 0;
  virtual int GetLineSize() const = 0;

 protected:
  ~IScrollBarUI() = default;
};

// A new scroll bar owned by the caller, or null.
using ScrollBarCreator = IScrollBarUI* (*)();
void SetScrollBarCreator(ScrollBarCreator creator);
ScrollBarCreator GetScrollBarCreator();

}  // namespace SkinUI
