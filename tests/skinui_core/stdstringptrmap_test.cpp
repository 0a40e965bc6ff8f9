#include "stdstringptrmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using SkinUI::CStdStringPtrMap;

namespace {

void* P(intptr_t n) { return reinterpret_cast<void*>(n); }

// Keys in GetAt order.
std::vector<std::wstring> Order(const CStdStringPtrMap& map) {
  std::vector<std::wstring> keys;
  for (int i = 0;; ++i) {
    const CStdStringPtrMap::Item* item = map.GetAt(i);
    if (item == nullptr) break;
    keys.push_back(item->key.Str());
  }
  return keys;
}

std::vector<std::wstring> ForEachOrder(const CStdStringPtrMap& map) {
  std::vector<std::wstring> keys;
  map.ForEach([&](CStdStringPtrMap::Item& item) { keys.push_back(item.key.Str()); });
  return keys;
}

}  // namespace

TEST(StdStringPtrMap, HashTakesCharactersFromLastToFirst) {
  struct Case {
    const wchar_t* key;
    uint32_t hash;
  };
  const Case cases[] = {
      {L"", 0},
      {L"A", 65},
      {L"ab", 97 + 98 * 33},  // 'a' + 33 * 'b'
      {L"ba", 98 + 97 * 33},
      {L"abc", 97 + 33 * (98 + 33 * 99)},
      {L"\uFFFF", 0xFFFF},  // a code unit counts unsigned
      // Longer keys wrap modulo 2^32 (values worked out independently).
      {L"zzzzzzz", 3569023894u},
      {L"BtnInstall", 1400621467u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key);
    EXPECT_EQ(CStdStringPtrMap::HashKey(c.key), c.hash);
  }
}

TEST(StdStringPtrMap, IteratesBucketsFromLastAndChainsFromTheirHead) {
  // At 16 buckets a one-character key lands in bucket (code % 16): A, Q and a share bucket 1,
  // B is alone in bucket 2, P (80) is alone in bucket 0.
  CStdStringPtrMap map(16);
  for (const wchar_t* key : {L"P", L"A", L"Q", L"a", L"B"}) ASSERT_TRUE(map.Insert(key, P(1)));
  EXPECT_EQ(map.GetSize(), 5);
  EXPECT_EQ(Order(map), (std::vector<std::wstring>{L"B", L"a", L"Q", L"A", L"P"}));
  EXPECT_EQ(ForEachOrder(map), Order(map));
  EXPECT_EQ(map.GetAt(5), nullptr);
  EXPECT_EQ(map.GetAt(-1), nullptr);

  // A found item moves to its chain's head only with optimize.
  EXPECT_EQ(map.Find(L"A", false), P(1));
  EXPECT_EQ(Order(map), (std::vector<std::wstring>{L"B", L"a", L"Q", L"A", L"P"}));
  EXPECT_EQ(map.Find(L"A"), P(1));
  EXPECT_EQ(Order(map), (std::vector<std::wstring>{L"B", L"A", L"a", L"Q", L"P"}));
  // The tail of a chain moves too, and the chain stays intact behind it.
  EXPECT_EQ(map.Find(L"Q", true), P(1));
  EXPECT_EQ(Order(map), (std::vector<std::wstring>{L"B", L"Q", L"A", L"a", L"P"}));

  // A rejected duplicate Insert moves the present key up, as its presence test is a lookup.
  EXPECT_FALSE(map.Insert(L"a", P(2)));
  EXPECT_EQ(Order(map), (std::vector<std::wstring>{L"B", L"a", L"Q", L"A", L"P"}));
  EXPECT_EQ(map.Find(L"a"), P(1));

  // Set replaces in place.
  EXPECT_EQ(map.Set(L"A", P(3)), P(1));
  EXPECT_EQ(Order(map), (std::vector<std::wstring>{L"B", L"a", L"Q", L"A", L"P"}));
  EXPECT_EQ(map.Set(L"R", P(4)), nullptr);  // absent: inserted at the head of bucket 2
  EXPECT_EQ(Order(map), (std::vector<std::wstring>{L"R", L"B", L"a", L"Q", L"A", L"P"}));

  // Removing the middle, head and tail of a chain keeps the rest linked.
  EXPECT_TRUE(map.Remove(L"Q"));
  EXPECT_TRUE(map.Remove(L"a"));
  EXPECT_TRUE(map.Remove(L"A"));
  EXPECT_FALSE(map.Remove(L"A"));
  EXPECT_EQ(Order(map), (std::vector<std::wstring>{L"R", L"B", L"P"}));
  EXPECT_EQ(map.GetSize(), 3);
  EXPECT_TRUE(map.Insert(L"A", P(5)));
  EXPECT_EQ(map.Find(L"A"), P(5));
}

TEST(StdStringPtrMap, KeysAreExactAndNullDataIsAValue) {
  CStdStringPtrMap map;
  EXPECT_EQ(map.GetBucketCount(), 83);
  ASSERT_TRUE(map.Insert(L"Button", P(1)));
  EXPECT_TRUE(map.Insert(L"button", P(2)));
  EXPECT_TRUE(map.Insert(L"Button ", P(3)));
  EXPECT_TRUE(map.Insert(std::wstring_view(L"Button\0x", 8), P(4)));
  EXPECT_EQ(map.Find(L"Button"), P(1));
  EXPECT_EQ(map.Find(L"button"), P(2));
  EXPECT_EQ(map.Find(L"BUTTON"), nullptr);
  EXPECT_EQ(map.Find(L"Butto"), nullptr);
  EXPECT_EQ(map.Find(std::wstring_view(L"Button\0x", 8)), P(4));

  // A key stored with null data is present: a second Insert must not add a duplicate item.
  ASSERT_TRUE(map.Insert(L"empty", nullptr));
  EXPECT_FALSE(map.Insert(L"empty", P(9)));
  EXPECT_EQ(map.GetSize(), 5);
  EXPECT_EQ(map.Set(L"empty", P(9)), nullptr);
  EXPECT_EQ(map.Find(L"empty"), P(9));
  EXPECT_EQ(map.GetSize(), 5);

  // The map owns its keys: the caller's text may go away.
  {
    std::wstring temporary = L"transient";
    map.Insert(temporary, P(7));
    temporary.assign(L"overwritten");
  }
  EXPECT_EQ(map.Find(L"transient"), P(7));
}

TEST(StdStringPtrMap, BucketCountRules) {
  CStdStringPtrMap small(5);
  EXPECT_EQ(small.GetBucketCount(), 16);
  CStdStringPtrMap negative(-3);
  EXPECT_EQ(negative.GetBucketCount(), 16);
  EXPECT_EQ(negative.Find(L"x"), nullptr);  // no items
  EXPECT_FALSE(negative.Remove(L"x"));

  small.Insert(L"a", P(1));
  small.Insert(L"b", P(2));
  small.RemoveAll();
  EXPECT_EQ(small.GetSize(), 0);
  EXPECT_EQ(small.GetBucketCount(), 16);
  EXPECT_EQ(small.Find(L"a"), nullptr);
  EXPECT_TRUE(small.Insert(L"a", P(3)));

  // Resize frees the items and takes the count as given (below 16 too).
  small.Resize(5);
  EXPECT_EQ(small.GetBucketCount(), 5);
  EXPECT_EQ(small.GetSize(), 0);
  EXPECT_TRUE(small.Insert(L"a", P(1)));

  // Without buckets nothing is stored; Set hands the caller's pointer back.
  small.Resize(0);
  EXPECT_EQ(small.GetBucketCount(), 0);
  EXPECT_EQ(small.Set(L"a", P(42)), P(42));
  EXPECT_FALSE(small.Insert(L"a", P(1)));
  EXPECT_EQ(small.Find(L"a"), nullptr);
  EXPECT_FALSE(small.Remove(L"a"));
  EXPECT_EQ(small.GetSize(), 0);
  EXPECT_EQ(small.GetAt(0), nullptr);
  small.Resize(-1);
  EXPECT_EQ(small.GetBucketCount(), 0);
}

TEST(StdStringPtrMap, ManyKeysStayFindable) {
  // Long chains at 83 buckets: every key still found, removal of half leaves the other half.
  CStdStringPtrMap map(83);
  std::vector<std::wstring> keys;
  for (int i = 0; i < 2000; ++i) keys.push_back(L"control" + std::to_wstring(i));
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(map.Insert(keys[i], P(intptr_t(i) + 1)));
  EXPECT_EQ(map.GetSize(), 2000);
  for (size_t i = 0; i < keys.size(); i += 2) ASSERT_TRUE(map.Remove(keys[i]));
  EXPECT_EQ(map.GetSize(), 1000);
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(map.Find(keys[i]), i % 2 ? P(intptr_t(i) + 1) : nullptr) << i;
  }
  EXPECT_EQ(Order(map).size(), 1000u);
}
