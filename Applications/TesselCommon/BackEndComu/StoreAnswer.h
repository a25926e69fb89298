#pragma once
// What the service's store answered to a question, or that it could not be
// read: a lock not had within its deadline (the service busy, or recovering
// stale locks as it starts) leaves the question unanswered, which is never
// the same as "none" or "nothing".
#include <optional>
#include <utility>

template <class T>
class StoreAnswer {
 public:
  static StoreAnswer Unread() { return StoreAnswer(); }
  explicit StoreAnswer(T value) : value_(std::move(value)) {}
  // The store's own form of an answer: none when it could not be read.
  static StoreAnswer Of(std::optional<T> read) {
    StoreAnswer answer;
    answer.value_ = std::move(read);
    return answer;
  }

  bool Read() const { return value_.has_value(); }
  // Only when Read() (throws std::bad_optional_access otherwise).
  const T& Value() const { return value_.value(); }

 private:
  StoreAnswer() = default;
  std::optional<T> value_;
};
