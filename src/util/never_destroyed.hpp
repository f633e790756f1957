#pragma once
// A process-wide object built on first use and never destroyed. A download thread that ignored its
// stop is left running when the program ends; whatever it may still reach (the loggers, the locks
// of the credentials file) must outlive the destruction of the static objects.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace tarvo {

template <typename T>
class NeverDestroyed {
 public:
  template <typename... Args>
  explicit NeverDestroyed(Args&&... args) {
    std::construct_at(reinterpret_cast<T*>(storage_), std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) std::byte storage_[sizeof(T)];
};

}  // namespace tarvo
