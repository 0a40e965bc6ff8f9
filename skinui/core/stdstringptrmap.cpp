/*
 * CStdStringPtrMap is a chained hash table: `table_` holds `buckets_` heads, and each Item is a
 * heap node linked both ways in its chain. Find, Insert, Set and Remove all locate a key through
 * FindItem, which also reports the bucket so an insert can reuse it without hashing again. New
 * items and optimized hits go to the chain head, and GetAt/ForEach walk buckets from last to
 * first. Every public entry point checks for a missing table before FindItem divides by the bucket
 * count.
 */
#include "stdstringptrmap.h"

#include <cstring>
#include <new>

namespace SkinUI {

namespace {

// Keys match only on equal length and identical wchar_t units, so "Key" and "key" are different
// keys.
bool SameKey(const CUIString& stored, std::wstring_view key) {
  return static_cast<size_t>(stored.GetLength()) == key.size() &&
         memcmp(stored.GetData(), key.data(), key.size() * sizeof(wchar_t)) == 0;
}

}  // namespace

CStdStringPtrMap::CStdStringPtrMap(int buckets) {
  Resize(buckets < kMinBuckets ? kMinBuckets : buckets);
}

CStdStringPtrMap::~CStdStringPtrMap() {
  FreeItems();
  delete[] table_;
}

// Each character is taken as an unsigned 16-bit value, and the sum wraps modulo 2^32. For L"ab":
// starting from 'b', h = 98; then h = 97 + 98 * 33 = 3331.
uint32_t CStdStringPtrMap::HashKey(std::wstring_view key) {
  uint32_t h = 0;
  for (size_t i = key.size(); i > 0; --i) {
    h = static_cast<uint16_t>(key[i - 1]) + h * 33u;
  }
  return h;
}

// The table itself is kept and each head is nulled, so the map stays usable with its bucket count.
void CStdStringPtrMap::FreeItems() {
  for (int i = 0; i < buckets_; ++i) {
    Item* item = table_[i];
    while (item != nullptr) {
      Item* next = item->next;
      delete item;
      item = next;
    }
    table_[i] = nullptr;
  }
  count_ = 0;
}

// A failed allocation leaves `buckets_` at 0, the same state as an explicit 0. The constructor
// never asks for fewer than kMinBuckets.
void CStdStringPtrMap::Resize(int buckets) {
  FreeItems();
  delete[] table_;
  table_ = nullptr;
  buckets_ = 0;
  if (buckets <= 0) return;
  table_ = new (std::nothrow) Item*[static_cast<size_t>(buckets)]();
  if (table_ != nullptr) buckets_ = buckets;
}

void CStdStringPtrMap::RemoveAll() { FreeItems(); }

// `*slot` is written even on a miss, because Insert and Set link the new item into that bucket.
// The caller must ensure `buckets_` is not 0, since it is the divisor. The stored hash is compared
// first, so key text is compared only on a hash match.
CStdStringPtrMap::Item* CStdStringPtrMap::FindItem(std::wstring_view key, uint32_t hash,
                                                   uint32_t* slot) const {
  *slot = hash % static_cast<uint32_t>(buckets_);
  for (Item* item = table_[*slot]; item != nullptr; item = item->next) {
    if (item->hash == hash && SameKey(item->key, key)) return item;
  }
  return nullptr;
}

void* CStdStringPtrMap::Find(std::wstring_view key, bool optimize) {
  // Both an empty map and a tableless map answer null without hashing.
  if (buckets_ == 0 || count_ == 0) return nullptr;
  uint32_t slot;
  Item* item = FindItem(key, HashKey(key), &slot);
  if (item == nullptr) return nullptr;
  if (optimize) MoveToFront(item, slot);
  return item->data;
}

// The head case returns at once. Any other item has a `prev`, and the old head gets a `prev`
// pointing to the moved item.
void CStdStringPtrMap::MoveToFront(Item* item, uint32_t slot) {
  if (item == table_[slot]) return;
  // Not the head, so it has a predecessor.
  item->prev->next = item->next;
  if (item->next != nullptr) item->next->prev = item->prev;
  item->prev = nullptr;
  item->next = table_[slot];
  table_[slot]->prev = item;
  table_[slot] = item;
}

bool CStdStringPtrMap::Insert(std::wstring_view key, void* data) {
  // Without a table there is no bucket to place the item in.
  if (buckets_ == 0) return false;
  // A null data pointer is a valid value, so presence is tested on the item, not on Find's
  // result; the lookup still moves an existing key to the front, as Find(optimize) does.
  const uint32_t hash = HashKey(key);
  uint32_t slot;
  if (Item* present = FindItem(key, hash, &slot)) {
    MoveToFront(present, slot);
    return false;
  }
  return AddItem(key, hash, slot, data);
}

bool CStdStringPtrMap::AddItem(std::wstring_view key, uint32_t hash, uint32_t slot, void* data) {
  // An allocation failure returns false with the count and chains untouched. On success the item
  // becomes the chain head, and the old head's `prev` is set to it.
  Item* item = new (std::nothrow) Item;
  if (item == nullptr) return false;
  item->key = key;
  item->data = data;
  item->hash = hash;
  item->next = table_[slot];
  if (item->next != nullptr) item->next->prev = item;
  table_[slot] = item;
  ++count_;
  return true;
}

void* CStdStringPtrMap::Set(std::wstring_view key, void* data) {
  // With no buckets, returning the caller's own pointer lets a caller that frees "the old value"
  // free what it just passed in.
  if (buckets_ == 0) return data;
  const uint32_t hash = HashKey(key);
  uint32_t slot;
  if (Item* item = FindItem(key, hash, &slot)) {
    void* old = item->data;
    item->data = data;
    return old;
  }
  // A new key yields null, the same as a key whose previous data was null.
  AddItem(key, hash, slot, data);
  return nullptr;
}

bool CStdStringPtrMap::Remove(std::wstring_view key) {
  if (buckets_ == 0 || count_ == 0) return false;
  uint32_t slot;
  Item* item = FindItem(key, HashKey(key), &slot);
  if (item == nullptr) return false;
  // A head item has no `prev`, so the bucket head itself is advanced.
  if (item->prev != nullptr) {
    item->prev->next = item->next;
  } else {
    table_[slot] = item->next;
  }
  if (item->next != nullptr) item->next->prev = item->prev;
  delete item;
  --count_;
  return true;
}

// Each call restarts the walk from the last bucket, so reaching index i costs i steps, and looping
// GetAt over every index is quadratic.
CStdStringPtrMap::Item* CStdStringPtrMap::GetAt(int index) const {
  if (index < 0 || index >= count_) return nullptr;
  int position = 0;
  for (int slot = buckets_ - 1; slot >= 0; --slot) {
    for (Item* item = table_[slot]; item != nullptr; item = item->next) {
      if (position == index) return item;
      ++position;
    }
  }
  return nullptr;
}

}  // namespace SkinUI
