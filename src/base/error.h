// Errors are values: a message with an optional source error, which may
// have a source of its own. Operations return Result<T>, which holds either
// the value or the Error; nothing below the top of a flow logs or throws.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace vandrell {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error source)
      : message_(std::move(message)), source_(std::make_shared<const Error>(std::move(source))) {}

  // The error's own message, without its sources.
  const std::string& message() const { return message_; }
  // The cause of this error, or nullptr.
  const Error* source() const { return source_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> source_;
};

// The error's message and those of all its sources, joined by ": ".
std::string error_chain(const Error& error);

// The system's text for the errno value `error_number` ("No such file or
// directory", "Is a directory", ...): the one way an errno becomes an
// Error.
Error os_error(int error_number);
// "what: " and the system's text for `error_number`, in one message.
Error os_error(const std::string& what, int error_number);
// "what: " and the text of `code`, as std::filesystem reports an errno.
Error os_error(const std::string& what, const std::error_code& code);

// What the exception in `thrown` (never null) says of itself: its what(),
// or "unbekannter Fehler". For the top of a flow that catches everything.
std::string exception_text(const std::exception_ptr& thrown);

// Either a T or an Error. Converts implicitly from both, so an operation
// can `return value;` or `return Error{"..."};`.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Success without a value.
struct Ok {};
using Status = Result<Ok>;

}  // namespace vandrell
