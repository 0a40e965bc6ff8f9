// CSingleT<T>: a process-wide object created on first use and handed out by shared pointer. The
// instance lives in a global shared pointer released when static objects are destroyed at exit.
// GetInstance is thread-safe (std::call_once). T needs a public default constructor.
#pragma once

#include <memory>
#include <mutex>

template <typename T>
class CSingleT {
 public:
  static std::shared_ptr<T> GetInstance() {
    std::call_once(onceFlag_, &CSingleT::CreateInstanceOnce);
    return instance_;
  }

 protected:
  CSingleT() = default;
  ~CSingleT() = default;

 private:
  static void CreateInstanceOnce() { instance_ = std::make_shared<T>(); }

  static inline std::shared_ptr<T> instance_;
  static inline std::once_flag onceFlag_;
};
