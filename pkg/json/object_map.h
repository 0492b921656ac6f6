// ObjectMap: the object type of json::Dom (dom.h includes it: nlohmann's
// DOM needs its object type complete wherever the DOM is). It keeps members
// in the order they were read or added, as nlohmann::ordered_map does, with
// the same interface, and an index of its keys (KeyIndex) once it holds a
// few, so that adding a member or finding one costs the same whatever the
// object's size: parsing is linear in the text. A key given twice keeps the
// first member's place; the parser sets its value again, so the last value
// stands.
//
// Only the DOM's own calls change it (emplace, operator[], insert, erase,
// clear, assignment); the vector's own changing calls are hidden, so that
// none can leave the index behind.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pkg/json/key_index.h"

namespace qox::json {

template <class K>
concept ObjectKeyLike = std::is_convertible_v<const K&, std::string_view>;

// Key equality that takes any key-like type (the DOM's lookups with a
// string_view or a char* need no std::string).
struct ObjectKeyEqual {
  using is_transparent = void;
  template <class A, class B>
  auto operator()(const A& a, const B& b) const -> decltype(a == b) {
    return a == b;
  }
};

template <class Key, class T, class IgnoredLess, class Allocator>
struct ObjectMap : std::vector<std::pair<const Key, T>, Allocator> {
  using key_type = Key;
  using mapped_type = T;
  using Container = std::vector<std::pair<const Key, T>, Allocator>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using value_type = typename Container::value_type;
  using key_compare = ObjectKeyEqual;

  // Objects from this many members up keep an index.
  static constexpr size_t kIndexFrom = 16;

  ObjectMap() noexcept = default;
  explicit ObjectMap(const Allocator& alloc) noexcept : Container(alloc) {}
  template <class It>
  ObjectMap(It first, It last, const Allocator& alloc = Allocator()) : Container(first, last, alloc) {
    Reindex();
  }
  ObjectMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator()) : Container(init, alloc) {
    Reindex();
  }
  ObjectMap(const ObjectMap& o) : Container(o) { Reindex(); }
  ObjectMap(ObjectMap&& o) noexcept : Container(std::move(o)), index_(std::move(o.index_)) {}
  ObjectMap& operator=(const ObjectMap& o) {
    if (this != &o) *this = ObjectMap(o);
    return *this;
  }
  ObjectMap& operator=(ObjectMap&& o) noexcept {
    if (this != &o) {
      Container::operator=(std::move(static_cast<Container&>(o)));
      index_ = std::move(o.index_);
    }
    return *this;
  }
  ~ObjectMap() = default;
  friend void swap(ObjectMap& a, ObjectMap& b) noexcept {
    std::swap(static_cast<Container&>(a), static_cast<Container&>(b));
    std::swap(a.index_, b.index_);
  }

  // Whether the members are indexed (objects of kIndexFrom members and more).
  bool Indexed() const { return index_ != nullptr; }

  template <ObjectKeyLike K>
  std::pair<iterator, bool> emplace(K&& key, T&& t) {
    if (auto it = find(key); it != this->end()) return {it, false};
    Container::emplace_back(std::forward<K>(key), std::move(t));
    Appended();
    return {std::prev(this->end()), true};
  }

  template <ObjectKeyLike K>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  template <ObjectKeyLike K>
  const T& operator[](const K& key) const {
    return at(key);
  }

  template <ObjectKeyLike K>
  T& at(const K& key) {
    auto it = find(key);
    if (it == this->end()) throw std::out_of_range("key not found");
    return it->second;
  }
  template <ObjectKeyLike K>
  const T& at(const K& key) const {
    auto it = find(key);
    if (it == this->end()) throw std::out_of_range("key not found");
    return it->second;
  }

  template <ObjectKeyLike K>
  size_type count(const K& key) const {
    return find(key) == this->end() ? 0 : 1;
  }

  template <ObjectKeyLike K>
  iterator find(const K& key) {
    return this->begin() + static_cast<std::ptrdiff_t>(Position(key));
  }
  template <ObjectKeyLike K>
  const_iterator find(const K& key) const {
    return this->begin() + static_cast<std::ptrdiff_t>(Position(key));
  }

  template <ObjectKeyLike K>
  size_type erase(const K& key) {
    auto it = find(key);
    if (it == this->end()) return 0;
    erase(it);
    return 1;
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(iterator first, iterator last) {
    if (first == last) return first;
    const auto gone = std::distance(first, last);
    const auto offset = std::distance(this->begin(), first);
    // The keys are const: the members after the gap are made again in place.
    for (auto it = first; std::next(it, gone) != this->end(); ++it) {
      it->~value_type();
      new (&*it) value_type{std::move(*std::next(it, gone))};
    }
    Container::resize(this->size() - static_cast<size_type>(gone));
    Reindex();
    return this->begin() + offset;
  }

  std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
  std::pair<iterator, bool> insert(const value_type& value) {
    if (auto it = find(value.first); it != this->end()) return {it, false};
    Container::push_back(value);
    Appended();
    return {std::prev(this->end()), true};
  }
  template <class It>
    requires std::is_convertible_v<typename std::iterator_traits<It>::iterator_category, std::input_iterator_tag>
  void insert(It first, It last) {
    for (auto it = first; it != last; ++it) insert(*it);
  }

  void clear() noexcept {
    Container::clear();
    index_.reset();
  }

  // Changing calls of the vector that would pass the index by.
  template <class... A>
  void push_back(A&&...) = delete;
  template <class... A>
  void emplace_back(A&&...) = delete;
  template <class... A>
  void pop_back(A&&...) = delete;
  template <class... A>
  void resize(A&&...) = delete;
  template <class... A>
  void assign(A&&...) = delete;
  template <class... A>
  void swap(A&&...) = delete;

 private:
  static std::string_view KeyAt(const void* entries, size_t i) {
    return (*static_cast<const Container*>(entries))[i].first;
  }
  // The position of key's member, size() when there is none.
  template <class K>
  size_t Position(const K& key) const {
    std::string_view k(key);
    if (index_) {
      size_t i = index_->Lookup(static_cast<const Container*>(this), k);
      return i == KeyIndex::npos ? this->size() : i;
    }
    size_t i = 0;
    for (; i < this->size(); ++i)
      if (std::string_view(this->data()[i].first) == k) break;
    return i;
  }
  void Appended() {
    if (index_ && KeyIndex::Fits(this->size())) return index_->Append(static_cast<const Container*>(this));
    if (this->size() >= kIndexFrom) Reindex();
  }
  void Reindex() {
    size_t n = this->size();
    if (n < kIndexFrom || !KeyIndex::Fits(n)) return index_.reset();
    if (!index_) index_ = std::make_unique<KeyIndex>(&KeyAt);
    index_->Build(static_cast<const Container*>(this), n);
  }

  std::unique_ptr<KeyIndex> index_;
};

}  // namespace qox::json
