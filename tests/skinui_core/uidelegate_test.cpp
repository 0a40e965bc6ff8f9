/*
 * Tests the delegate list. A list keeps its own copies of the delegates it is given and ignores
 * one equal to a copy it already holds. It fires them in insertion order with the caller's
 * argument and stops at the first that returns false. It deletes its copies but never their
 * targets. Target records each call as its tag plus a digit in an Event log, so the call order
 * reads back as a string. CountingDelegate tracks how many of its instances are alive.
 */
#include "uidelegate.h"

#include <gtest/gtest.h>

#include <string>

using SkinUI::CDelegate;
using SkinUI::CDelegateBase;
using SkinUI::CDelegateList;
using SkinUI::MakeDelegate;

namespace {

struct Event {
  std::string log;
};

class Target {
 public:
  explicit Target(char tag, bool answer = true) : tag_(tag), answer_(answer) {}
  bool OnFirst(Event* event) {
    event->log += tag_;
    event->log += '1';
    return answer_;
  }
  bool OnSecond(Event* event) {
    event->log += tag_;
    event->log += '2';
    return answer_;
  }

 private:
  char tag_;
  bool answer_;
};

// Counts its live copies, to see that a list deletes the copies it owns.
class CountingDelegate : public CDelegateBase {
 public:
  static int live;
  // Two CountingDelegates built on the same object compare equal, which the repeated Add below
  // relies on.
  explicit CountingDelegate(void* object) : CDelegateBase(object, &live) { ++live; }
  CountingDelegate(const CountingDelegate& other) : CDelegateBase(other) { ++live; }
  ~CountingDelegate() override { --live; }
  // Each copy the list makes goes through this constructor, so live counts the list's copies as
  // well.
  CDelegateBase* Copy() const override { return new CountingDelegate(*this); }
  bool Invoke(void*) override { return true; }
};
int CountingDelegate::live = 0;

}  // namespace

TEST(Delegate, EqualPairsAreAddedOnce) {
  Target a('a');
  Target b('b');
  CDelegateList list;
  EXPECT_FALSE(list.HasAny());
  list.Add(MakeDelegate(&a, &Target::OnFirst));
  list.Add(MakeDelegate(&a, &Target::OnFirst));  // same object and function: ignored
  EXPECT_EQ(list.GetCount(), 1);
  list += MakeDelegate(&a, &Target::OnSecond);  // same object, another function
  list += MakeDelegate(&b, &Target::OnFirst);   // another object, same function
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_TRUE(list.HasAny());

  Event event;
  // Fire returns true when every handler returned true.
  EXPECT_TRUE(list.Fire(&event));
  EXPECT_EQ(event.log, "a1a2b1");  // insertion order, argument passed through
}

TEST(Delegate, FiringStopsAtTheFirstFalse) {
  Target no('n', false);
  Target yes('y', true);
  CDelegateList list;
  list.Add(MakeDelegate(&yes, &Target::OnFirst));
  list.Add(MakeDelegate(&no, &Target::OnFirst));
  list.Add(MakeDelegate(&yes, &Target::OnSecond));
  Event event;
  EXPECT_FALSE(list.Fire(&event));
  EXPECT_EQ(event.log, "y1n1");

  CDelegateList empty;
  // A list with no handlers reports true.
  EXPECT_TRUE(empty.Fire(&event));
}

TEST(Delegate, ListOwnsCopiesAndDeletesThemNotTheirTargets) {
  Target target('t');
  {
    CountingDelegate original(&target);
    EXPECT_EQ(CountingDelegate::live, 1);
    {
      CDelegateList list;
      list.Add(original);
      list.Add(original);  // equal: no second copy
      // The caller's original plus the list's single copy.
      EXPECT_EQ(CountingDelegate::live, 2);
      CountingDelegate other(&list);
      list.Add(other);
      // other plus its copy in the list, on top of the previous two.
      EXPECT_EQ(CountingDelegate::live, 4);
    }
    // The list's two copies are gone; the caller's own delegate is untouched.
    EXPECT_EQ(CountingDelegate::live, 1);
  }
  EXPECT_EQ(CountingDelegate::live, 0);
  Event event;
  // The target is still usable after the list is destroyed.
  EXPECT_TRUE(target.OnFirst(&event));  // the target outlives the list
}

TEST(Delegate, CopyKeepsTargetAndFunction) {
  Target a('a');
  auto original = MakeDelegate(&a, &Target::OnSecond);
  CDelegateBase* copy = original.Copy();
  // A copy compares equal to its source, but not to a delegate bound to another function of the
  // same object.
  EXPECT_TRUE(copy->Equals(original));
  EXPECT_FALSE(copy->Equals(MakeDelegate(&a, &Target::OnFirst)));
  Event event;
  EXPECT_TRUE(copy->Invoke(&event));
  EXPECT_EQ(event.log, "a2");
  delete copy;

  // Untyped handlers (void* argument) bind the same way.
  struct Raw {
    void* seen = nullptr;
    bool On(void* argument) {
      seen = argument;
      return false;
    }
  } raw;
  CDelegateList list;
  // A handler taking void* receives the pointer given to Fire unchanged. Its false result becomes
  // Fire's result.
  list.Add(MakeDelegate(&raw, &Raw::On));
  EXPECT_FALSE(list.Fire(&event));
  EXPECT_EQ(raw.seen, &event);
}
