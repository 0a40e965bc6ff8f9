/*
 * Tests CStdPtrArray, a growable array of untyped pointers. Its capacity goes from 0 to 11 on the
 * first Add and doubles whenever an append brings the count to the capacity. InsertAt appends for
 * any index outside the elements, and indexed reads, writes and removals return null or false
 * outside [0, size). Copies get a buffer of their own. The helpers P and Contents turn integers
 * into pointer values and back, so contents compare as vectors.
 */
#include "stdptrarray.h"

#include <gtest/gtest.h>

#include <vector>

using SkinUI::CStdPtrArray;

namespace {

// The pointer value is only stored and compared, never dereferenced.
void* P(intptr_t n) { return reinterpret_cast<void*>(n); }

std::vector<intptr_t> Contents(const CStdPtrArray& array) {
  std::vector<intptr_t> out;
  for (int i = 0; i < array.GetSize(); ++i) out.push_back(reinterpret_cast<intptr_t>(array[i]));
  return out;
}

}  // namespace

TEST(StdPtrArray, GrowsTo11ThenDoublesWhenTheCountReachesTheCapacity) {
  CStdPtrArray array;
  EXPECT_EQ(array.GetCapacity(), 0);
  EXPECT_EQ(array.GetData(), nullptr);
  // Capacity seen after appending element number n (1-based).
  struct Step {
    int count;
    int capacity;
  };
  // Traced through the table: the 1st element allocates 11. The 11th brings the count to 11 and
  // doubles the capacity to 22, the 22nd gives 44, and the 44th gives 88.
  const Step steps[] = {{1, 11}, {10, 11}, {11, 22}, {21, 22}, {22, 44}, {44, 88}};
  int added = 0;
  for (const Step& step : steps) {
    while (added < step.count) ASSERT_TRUE(array.Add(P(++added)));
    SCOPED_TRACE(step.count);
    EXPECT_EQ(array.GetSize(), step.count);
    EXPECT_EQ(array.GetCapacity(), step.capacity);
  }
  for (int i = 0; i < added; ++i) EXPECT_EQ(array[i], P(i + 1));

  // The size constructor allocates that capacity but holds no elements. The 5th Add reaches 5 and
  // doubles it to 10.
  CStdPtrArray sized(5);
  EXPECT_EQ(sized.GetCapacity(), 5);
  EXPECT_NE(sized.GetData(), nullptr);
  for (int i = 1; i <= 4; ++i) sized.Add(P(i));
  EXPECT_EQ(sized.GetCapacity(), 5);
  sized.Add(P(5));
  EXPECT_EQ(sized.GetCapacity(), 10);
}

TEST(StdPtrArray, InsertAtAppendsForAnyIndexOutsideTheElements) {
  CStdPtrArray array;
  array.Add(P(1));
  array.Add(P(3));
  EXPECT_TRUE(array.InsertAt(1, P(2)));  // inside: moves the tail up
  EXPECT_TRUE(array.InsertAt(0, P(0)));
  EXPECT_TRUE(array.InsertAt(4, P(4)));   // index == count
  EXPECT_TRUE(array.InsertAt(-1, P(5)));  // negative
  EXPECT_TRUE(array.InsertAt(99, P(6)));  // past the end
  EXPECT_EQ(Contents(array), (std::vector<intptr_t>{0, 1, 2, 3, 4, 5, 6}));

  // Inserting when the array is full grows it and keeps every element.
  CStdPtrArray full;
  // Ten elements in a capacity of 11: the insert makes the count 11, so the array grows exactly as
  // Add would.
  for (int i = 0; i < 10; ++i) full.Add(P(i + 1));
  ASSERT_EQ(full.GetCapacity(), 11);
  EXPECT_TRUE(full.InsertAt(0, P(0)));
  EXPECT_EQ(full.GetCapacity(), 22);
  EXPECT_EQ(Contents(full), (std::vector<intptr_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(StdPtrArray, IndexedOperationsRejectOutOfRangeIndexes) {
  CStdPtrArray array;
  // On an empty array, every lookup fails: Find gives -1, GetAt gives null, and RemoveAt and SetAt
  // give false.
  EXPECT_EQ(array.Find(P(1)), -1);
  EXPECT_EQ(array.Find(nullptr), -1);
  EXPECT_EQ(array.GetAt(0), nullptr);
  EXPECT_FALSE(array.RemoveAt(0));
  EXPECT_FALSE(array.SetAt(0, P(1)));
  for (int i = 1; i <= 4; ++i) array.Add(P(i));
  array.Add(P(2));
  EXPECT_EQ(array.Find(P(2)), 1);  // the first index
  EXPECT_EQ(array.Find(P(9)), -1);
  EXPECT_EQ(array.GetAt(-1), nullptr);
  EXPECT_EQ(array.GetAt(5), nullptr);
  EXPECT_FALSE(array.SetAt(5, P(9)));
  EXPECT_TRUE(array.SetAt(4, P(5)));
  EXPECT_FALSE(array.RemoveAt(-1));
  EXPECT_FALSE(array.RemoveAt(5));
  EXPECT_TRUE(array.RemoveAt(0));
  // After the first removal the size is 4, so index 3 is the last element.
  EXPECT_TRUE(array.RemoveAt(3));  // the last one
  EXPECT_EQ(Contents(array), (std::vector<intptr_t>{2, 3, 4}));
}

TEST(StdPtrArray, CopyEmptyAndResize) {
  CStdPtrArray source;
  for (int i = 1; i <= 3; ++i) source.Add(P(i));
  CStdPtrArray copy(source);
  EXPECT_EQ(Contents(copy), (std::vector<intptr_t>{1, 2, 3}));
  // The copy is built by appending, so its capacity follows the Add rule (11) rather than the
  // source's.
  EXPECT_EQ(copy.GetCapacity(), 11);  // built by appending
  EXPECT_NE(copy.GetData(), source.GetData());
  copy.Add(P(4));
  EXPECT_EQ(source.GetSize(), 3);

  CStdPtrArray assigned;
  assigned.Add(P(9));
  assigned = source;
  EXPECT_EQ(Contents(assigned), (std::vector<intptr_t>{1, 2, 3}));

  source.Empty();
  EXPECT_TRUE(source.IsEmpty());
  EXPECT_EQ(source.GetCapacity(), 0);
  EXPECT_EQ(source.GetData(), nullptr);

  // Resize sets both size and capacity to n. The new slots read as null, even though they
  // previously held 1..4.
  ASSERT_TRUE(copy.Resize(3));
  EXPECT_EQ(copy.GetSize(), 3);
  EXPECT_EQ(copy.GetCapacity(), 3);
  EXPECT_EQ(Contents(copy), (std::vector<intptr_t>{0, 0, 0}));
  copy.Add(P(7));  // count 4 reaches past capacity 3
  EXPECT_EQ(copy.GetCapacity(), 6);
  // A negative size acts as 0: the array ends up empty with no capacity.
  EXPECT_TRUE(copy.Resize(-5));
  EXPECT_EQ(copy.GetSize(), 0);
  EXPECT_EQ(copy.GetCapacity(), 0);
}
