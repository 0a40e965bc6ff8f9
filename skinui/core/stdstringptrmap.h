// CStdStringPtrMap: the framework's string-keyed hash map of untyped pointers, a fixed number of
// buckets (at least 16 at construction; the paint manager uses 83), each a doubly linked chain.
// Keys compare exactly (length and characters, case-sensitive). The map owns its items and keys,
// never the data they point to.
//
// Order matters to callers: GetAt walks the buckets from the last to the first and each chain from
// head to tail, and both a new item and an item found with `optimize` move to the head of their
// chain, so the iteration order changes with use. Not thread-safe; UI thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "uistring.h"

namespace SkinUI {

class CStdStringPtrMap {
 public:
  // One entry. Callers read `key` and `data` (GetAt); the chain links belong to the map.
  class Item {
   public:
    CUIString key;
    void* data = nullptr;  // not owned

   private:
    friend class CStdStringPtrMap;
    Item* prev = nullptr;
    Item* next = nullptr;
    uint32_t hash = 0;  // HashKey(key), so a chain walk compares texts only on a likely match
  };

  static constexpr int kMinBuckets = 16;

  explicit CStdStringPtrMap(int buckets = 83);
  CStdStringPtrMap(const CStdStringPtrMap&) = delete;
  CStdStringPtrMap& operator=(const CStdStringPtrMap&) = delete;
  virtual ~CStdStringPtrMap();

  // The key's hash: h = ch + 33 * h over the characters from the last to the first (unsigned
  // 32-bit); the bucket is h modulo the bucket count.
  static uint32_t HashKey(std::wstring_view key);

  // Frees every item and replaces the bucket table by one of `buckets` chains (negative is 0;
  // 0 leaves the map without a table, where every Insert fails).
  void Resize(int buckets);
  // The data stored under `key`, or null. With `optimize`, a hit moves to the head of its chain.
  void* Find(std::wstring_view key, bool optimize = true);
  // False when the key is already present (that key then moves to its chain's head) or when the
  // map has no buckets.
  bool Insert(std::wstring_view key, void* data);
  // Replaces the data of a present key and returns the old data; otherwise inserts and returns
  // null. Without buckets it stores nothing and returns `data`.
  void* Set(std::wstring_view key, void* data);
  // Unlinks and frees the item of `key`; false when absent.
  bool Remove(std::wstring_view key);
  // Frees every item (not the data); the bucket count stays.
  void RemoveAll();
  int GetSize() const { return count_; }
  int GetBucketCount() const { return buckets_; }
  // The item at `index` in iteration order, or null past the end. Linear in `index`.
  Item* GetAt(int index) const;
  // Calls fn(Item&) for every item in iteration order, in one pass. fn must not change the map.
  template <class Fn>
  void ForEach(Fn&& fn) const {
    for (int slot = buckets_ - 1; slot >= 0; --slot) {
      for (Item* item = table_[slot]; item != nullptr; item = item->next) fn(*item);
    }
  }

 private:
  void FreeItems();
  Item* FindItem(std::wstring_view key, uint32_t hash, uint32_t* slot) const;
  void MoveToFront(Item* item, uint32_t slot);
  bool AddItem(std::wstring_view key, uint32_t hash, uint32_t slot, void* data);

  Item** table_ = nullptr;  // owned; `buckets_` chain heads
  int buckets_ = 0;
  int count_ = 0;
};

}  // namespace SkinUI
