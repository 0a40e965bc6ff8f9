// Delegates: callbacks that a control's event lists (init, destroy, size, event, notify) hold.
// A delegate names a target object and a bound function, copies itself, and is invoked with one
// untyped argument (the control, a UiEvent or a NotifyMsg), answering true to let processing go on.
//
// CDelegateList owns copies of the delegates added to it, never the objects they target.
// Not thread-safe; UI thread only.
#pragma once

#include <cstring>

#include "stdptrarray.h"

namespace SkinUI {

class CDelegateBase {
 public:
  CDelegateBase(void* object, void* function) : object_(object), function_(function) {}
  CDelegateBase(const CDelegateBase& other) = default;
  CDelegateBase& operator=(const CDelegateBase&) = delete;
  virtual ~CDelegateBase() = default;

  // A new heap delegate of the same dynamic type and contents; the caller owns it.
  virtual CDelegateBase* Copy() const = 0;
  virtual bool Invoke(void* argument) = 0;

  bool Equals(const CDelegateBase& other) const {
    return object_ == other.object_ && function_ == other.function_;
  }
  void* GetTarget() const { return object_; }
  void* GetFunctionId() const { return function_; }

 private:
  void* object_;    // not owned
  void* function_;  // identity of the bound function only; never called through
};

// Calls `(object->*method)(argument)` with the argument cast to T*.
template <class O, class T>
class CDelegate : public CDelegateBase {
 public:
  using Method = bool (O::*)(T*);

  CDelegate(O* object, Method method)
      : CDelegateBase(object, MethodIdentity(method)), method_(method) {}

  CDelegateBase* Copy() const override { return new CDelegate(*this); }
  bool Invoke(void* argument) override {
    return (static_cast<O*>(GetTarget())->*method_)(static_cast<T*>(argument));
  }

 private:
  // A member-function pointer cannot be cast to void*. Its first word is the code address (or, for
  // a virtual function, the vtable offset), which tells two methods of one class apart.
  static void* MethodIdentity(Method method) {
    void* identity = nullptr;
    std::memcpy(&identity, &method,
                sizeof(identity) < sizeof(method) ? sizeof(identity) : sizeof(method));
    return identity;
  }

  Method method_;
};

template <class O, class T>
CDelegate<O, T> MakeDelegate(O* object, bool (O::*method)(T*)) {
  return CDelegate<O, T>(object, method);
}

class CDelegateList {
 public:
  CDelegateList() = default;
  CDelegateList(const CDelegateList&) = delete;
  CDelegateList& operator=(const CDelegateList&) = delete;
  // Deletes every delegate copy (never their targets).
  ~CDelegateList();

  // Appends a copy of `delegate` unless an equal one (same object and function) is present.
  void Add(const CDelegateBase& delegate);
  CDelegateList& operator+=(const CDelegateBase& delegate) {
    Add(delegate);
    return *this;
  }
  bool HasAny() const { return !delegates_.IsEmpty(); }
  int GetCount() const { return delegates_.GetSize(); }
  // Invokes each delegate in insertion order; false at the first that answers false (later ones
  // are not called), true otherwise, also for an empty list.
  bool Fire(void* argument);

 private:
  CStdPtrArray delegates_;  // owned CDelegateBase*
};

}  // namespace SkinUI
