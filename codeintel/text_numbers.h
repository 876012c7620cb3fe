// codeintel/text_numbers.h: texts numbered from 0 in the order they are first added, found by a
// view of the text. The texts lie end to end in one buffer and the table holds a part of each
// hash with its number, so a lookup reads one slot and, when the hash matches, one text; a map
// of nodes reads a bucket, a node and the text, each a cache miss when there are many texts,
// met in no order (the targets of a project's edges).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nodrel::codeintel {

class TextNumbers {
 public:
  std::optional<std::uint32_t> find(std::string_view text) const {
    if (slots_.empty()) return std::nullopt;
    const auto hash = hashOf(text);
    for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
      const Slot& slot = slots_[at];
      if (slot.number == kEmpty) return std::nullopt;
      if (slot.hash == hash && text == textOf(slot.number)) return slot.number;
    }
  }

  // The text's number, the next one when it is new.
  std::uint32_t add(std::string_view text) {
    if ((offsets_.size() + 1) * 4 > slots_.size() * 3) grow();
    const auto hash = hashOf(text);
    std::size_t at = hash & mask();
    for (; slots_[at].number != kEmpty; at = (at + 1) & mask()) {
      if (slots_[at].hash == hash && text == textOf(slots_[at].number)) return slots_[at].number;
    }
    const auto number = static_cast<std::uint32_t>(offsets_.size() - 1);
    slots_[at] = Slot{hash, number};
    bytes_.append(text);
    offsets_.push_back(bytes_.size());
    return number;
  }

  // Valid until the next add.
  std::string_view textOf(std::uint32_t number) const {
    return std::string_view(bytes_).substr(offsets_[number],
                                           offsets_[number + 1] - offsets_[number]);
  }

  std::size_t size() const { return offsets_.size() - 1; }
  bool empty() const { return size() == 0; }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t number = kEmpty;
  };

  static std::uint32_t hashOf(std::string_view text) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(text));
  }
  std::size_t mask() const { return slots_.size() - 1; }

  void grow() {
    std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.number == kEmpty) continue;
      std::size_t at = slot.hash & mask();
      while (slots_[at].number != kEmpty) at = (at + 1) & mask();
      slots_[at] = slot;
    }
  }

  std::string bytes_;
  std::vector<std::size_t> offsets_ = {0};  // where each text starts, and the end
  std::vector<Slot> slots_;                 // a power of two, at most three quarters full
};

}  // namespace nodrel::codeintel
