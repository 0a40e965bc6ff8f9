// CStdPtrArray: the framework's growable array of untyped pointers. It owns its storage (runtime
// heap: malloc/realloc/free), never what the elements point to. Growth: an append that brings the
// count to or past the capacity doubles the capacity (0 becomes 11), so after any append at least
// one slot is spare. Not thread-safe; UI thread only.
#pragma once

namespace SkinUI {

class CStdPtrArray {
 public:
  explicit CStdPtrArray(int initialCapacity = 0);
  // Appends every element of `other`, in order, with the growth rule of Add.
  CStdPtrArray(const CStdPtrArray& other);
  CStdPtrArray& operator=(const CStdPtrArray& other);
  virtual ~CStdPtrArray();

  // Frees the storage; count and capacity become 0.
  void Empty();
  // Replaces the storage by `size` null slots (count and capacity both `size`; negative is 0).
  // False when the storage cannot be allocated (the array is then empty).
  bool Resize(int size);
  bool IsEmpty() const { return count_ == 0; }
  int GetSize() const { return count_; }
  void** GetData() const { return data_; }
  // The capacity; exposed for tests of the growth rule and for callers that size batches.
  int GetCapacity() const { return capacity_; }

  // False when the storage could not grow; the array is unchanged then.
  bool Add(void* element);
  // Inserts before `index` when 0 <= index < count; any other index appends.
  bool InsertAt(int index, void* element);
  bool SetAt(int index, void* element);
  bool RemoveAt(int index);
  // First index holding `element`, or -1.
  int Find(void* element) const;
  // The element, or null when `index` is out of range.
  void* GetAt(int index) const;
  // Unchecked.
  void* operator[](int index) const { return data_[index]; }

 private:
  // Raises the count by one, growing the storage when the new count reaches the capacity.
  bool Grow();

  void** data_ = nullptr;  // owned storage
  int count_ = 0;
  int capacity_ = 0;
};

}  // namespace SkinUI
