#pragma once
// One error convention for the whole project: a message plus a chain of causes,
// carried in Result<T> and turned into the "Error: ..." report at program exit.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quor {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::vector<std::string> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}

  // "<strerror text> (os error N)"; keeps the number for callers that branch on it.
  static Error os(int errnum);
  // The same text as os(), with `context` in front and the OS error as its cause.
  static Error os(int errnum, std::string context);

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }
  int os_code() const { return os_code_; }

  // A new error whose message is `context` and whose first cause is this error.
  Error context(std::string context) const&;
  Error context(std::string context) &&;
  // Appends a cause below the existing ones.
  Error& with_cause(std::string cause) {
    causes_.push_back(std::move(cause));
    return *this;
  }

 private:
  std::string message_;
  std::vector<std::string> causes_;
  int os_code_ = 0;
};

// Text of an OS error number: "<strerror text> (os error N)".
std::string os_error_text(int errnum);

// The report a failed program prints: "Error: msg", and when there are causes a
// blank line, "Caused by:" and the causes (one: indented by four; several:
// index right-aligned in five columns and ": "). Ends with a line feed.
std::string error_report(const Error& error);

template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
  return Failure<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  template <class F>
  Result(Failure<F> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F>
  Result(Failure<F> f) : e_(E(std::move(f.error))), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  E e_{};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace quor
