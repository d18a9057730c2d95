#pragma once
// A list held by reference: copies of a SharedList share one vector, so a list handed from one owner
// to another (a painting scene root's precomputed lists to the gallery's slot) is seen, not copied.
// A default-constructed list is empty and owns nothing until something is added.

#include <cstddef>
#include <memory>
#include <vector>

template <class T>
class SharedList {
 public:
  SharedList() = default;
  // A new, empty list of its own (as opposed to a handle to another's).
  static SharedList make() {
    SharedList l;
    l.items_ = std::make_shared<std::vector<T>>();
    return l;
  }

  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T* begin() const { return items_ ? items_->data() : nullptr; }
  const T* end() const { return items_ ? items_->data() + items_->size() : nullptr; }
  T* begin() { return items_ ? items_->data() : nullptr; }
  T* end() { return items_ ? items_->data() + items_->size() : nullptr; }
  const T& operator[](std::size_t i) const { return (*items_)[i]; }
  T& operator[](std::size_t i) { return (*items_)[i]; }

  void push_back(T v) {
    if (!items_) items_ = std::make_shared<std::vector<T>>();
    items_->push_back(std::move(v));
  }
  void clear() {
    if (items_) items_->clear();
  }
  // True when both handles refer to the same list.
  bool sharesWith(const SharedList& o) const { return items_ && items_ == o.items_; }

 private:
  std::shared_ptr<std::vector<T>> items_;
};
