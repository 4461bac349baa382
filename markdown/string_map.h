// A map from short strings to values, for the converter's per-document tables (heading ids,
// link reference definitions). Open addressing over one array of 8-byte slots, the keys' bytes
// in one arena and the values in insertion order: a look-up touches one slot and one key, and
// filling the table allocates only when one of its three arrays grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quenzel::markdown {

template <class Value>
class StringMap {
 public:
  // The value stored under key, inserting a default one when absent; inserted tells which. The
  // reference is valid until the next insertion.
  Value& findOrInsert(std::string_view key, bool& inserted) {
    if ((entries_.size() + 1) * 2 > slots_.size()) {
      grow();
    }
    std::uint64_t full = hash(key);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = full & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.tag == 0) {
        slot.tag = tagOf(full);
        slot.index = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back(Entry{full, arena_.size(), key.size(), Value{}});
        arena_.append(key);
        inserted = true;
        return entries_.back().value;
      }
      if (slot.tag == tagOf(full) && keyOf(entries_[slot.index]) == key) {
        inserted = false;
        return entries_[slot.index].value;
      }
    }
  }

  // The value stored under key, or null.
  const Value* find(std::string_view key) const {
    if (entries_.empty()) {
      return nullptr;
    }
    std::uint64_t full = hash(key);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = full & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.tag == 0) {
        return nullptr;
      }
      if (slot.tag == tagOf(full) && keyOf(entries_[slot.index]) == key) {
        return &entries_[slot.index].value;
      }
    }
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Calls f(key, value) for every entry, in insertion order.
  template <class F>
  void forEach(F f) const {
    for (const Entry& e : entries_) {
      f(keyOf(e), e.value);
    }
  }

 private:
  struct Slot {               // 8 bytes, so a table of many keys stays small in the cache
    std::uint32_t tag = 0;    // the high half of the key's hash, never 0; 0 marks an empty slot
    std::uint32_t index = 0;  // the key's entry
  };
  struct Entry {
    std::uint64_t hash;  // kept for rebuilding: no key is hashed again
    std::size_t from;    // the key's bytes in arena_
    std::size_t size;
    Value value;
  };

  static std::uint64_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  static std::uint32_t tagOf(std::uint64_t full) {
    return static_cast<std::uint32_t>(full >> 32) | 1;
  }
  std::string_view keyOf(const Entry& e) const {
    return std::string_view(arena_).substr(e.from, e.size);
  }

  // Doubles the slots and places every entry again, in insertion order.
  void grow() {
    slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, Slot{});
    std::size_t mask = slots_.size() - 1;
    for (std::size_t k = 0; k < entries_.size(); ++k) {
      std::size_t i = entries_[k].hash & mask;
      while (slots_[i].tag != 0) {
        i = (i + 1) & mask;
      }
      slots_[i].tag = tagOf(entries_[k].hash);
      slots_[i].index = static_cast<std::uint32_t>(k);
    }
  }

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
  std::string arena_;
};

}  // namespace quenzel::markdown
