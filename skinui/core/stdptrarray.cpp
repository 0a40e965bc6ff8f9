/*
 * CStdPtrArray keeps its elements in one malloc'd block of void* slots: `count_` is the used
 * prefix and `capacity_` the allocated length. Grow is the only place an append or insert extends
 * the storage, so the growth rule lives there alone. Copying rebuilds the target through Add, so a
 * copy's capacity follows the growth rule rather than the source's capacity. Each size is checked
 * against INT_MAX and SIZE_MAX before it is multiplied into a byte count.
 */
#include "stdptrarray.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace SkinUI {

CStdPtrArray::CStdPtrArray(int initialCapacity) {
  // A failed or skipped allocation leaves an empty array with capacity 0, and nothing reports it;
  // the first Add then allocates.
  if (initialCapacity > 0 && static_cast<size_t>(initialCapacity) <= SIZE_MAX / sizeof(void*)) {
    data_ = static_cast<void**>(malloc(static_cast<size_t>(initialCapacity) * sizeof(void*)));
    if (data_ != nullptr) capacity_ = initialCapacity;
  }
}

// The capacity comes from repeated Add, not from `other`. Copying 5 elements gives capacity 11:
// the first Add grows 0 to 11 and the next four fit.
CStdPtrArray::CStdPtrArray(const CStdPtrArray& other) {
  for (int i = 0; i < other.count_; ++i) Add(other.data_[i]);
}

CStdPtrArray& CStdPtrArray::operator=(const CStdPtrArray& other) {
  if (this != &other) {
    Empty();
    for (int i = 0; i < other.count_; ++i) Add(other.data_[i]);
  }
  return *this;
}

CStdPtrArray::~CStdPtrArray() { free(data_); }

void CStdPtrArray::Empty() {
  free(data_);
  data_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}

bool CStdPtrArray::Resize(int size) {
  Empty();
  if (size <= 0) return true;
  if (static_cast<size_t>(size) > SIZE_MAX / sizeof(void*)) return false;
  data_ = static_cast<void**>(calloc(static_cast<size_t>(size), sizeof(void*)));
  if (data_ == nullptr) return false;
  count_ = size;
  capacity_ = size;
  return true;
}

bool CStdPtrArray::Grow() {
  if (count_ == INT_MAX) return false;
  const int newCount = count_ + 1;
  // Growth is triggered when the new count reaches the capacity, not when it passes it. With
  // capacity 11, the 11th element doubles the storage to 22, which keeps one slot spare.
  if (newCount >= capacity_) {
    if (capacity_ > INT_MAX / 2) return false;
    const int newCapacity = capacity_ == 0 ? 11 : capacity_ * 2;
    if (static_cast<size_t>(newCapacity) > SIZE_MAX / sizeof(void*)) return false;
    // realloc keeps the old block on failure, so `data_` and the count stay unchanged when false
    // is returned.
    void** grown =
        static_cast<void**>(realloc(data_, static_cast<size_t>(newCapacity) * sizeof(void*)));
    if (grown == nullptr) return false;
    data_ = grown;
    capacity_ = newCapacity;
  }
  count_ = newCount;
  return true;
}

bool CStdPtrArray::Add(void* element) {
  if (!Grow()) return false;
  data_[count_ - 1] = element;
  return true;
}

bool CStdPtrArray::InsertAt(int index, void* element) {
  // An index equal to the count falls into this branch as well and appends.
  if (index < 0 || index >= count_) return Add(element);
  if (!Grow()) return false;
  // Grow has already counted the new slot, so `count_ - 1 - index` elements shift up. For example,
  // with count 3 becoming 4 and index 1, the old slots 1 and 2 move to 2 and 3.
  memmove(&data_[index + 1], &data_[index],
          static_cast<size_t>(count_ - 1 - index) * sizeof(void*));
  data_[index] = element;
  return true;
}

bool CStdPtrArray::SetAt(int index, void* element) {
  if (index < 0 || index >= count_) return false;
  data_[index] = element;
  return true;
}

bool CStdPtrArray::RemoveAt(int index) {
  if (index < 0 || index >= count_) return false;
  // Removal never shrinks the storage; only Empty or Resize release it.
  --count_;
  if (index < count_) {
    memmove(&data_[index], &data_[index + 1], static_cast<size_t>(count_ - index) * sizeof(void*));
  }
  return true;
}

int CStdPtrArray::Find(void* element) const {
  for (int i = 0; i < count_; ++i) {
    if (data_[i] == element) return i;
  }
  return -1;
}

void* CStdPtrArray::GetAt(int index) const {
  if (index < 0 || index >= count_) return nullptr;
  return data_[index];
}

}  // namespace SkinUI
