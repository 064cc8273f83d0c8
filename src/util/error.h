// Error values that reach the client word for word, and Result<T>, a value or an Error.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace larkhold::util {

// A one-line message, built outward by prefixes ("validating tool output: ..."), optionally
// carrying a JSON-RPC error code. The outermost code given wins; otherwise the inner one is kept.
class Error {
 public:
  explicit Error(std::string message, std::optional<int> rpc_code = {})
      : message_(std::move(message)), rpc_code_(rpc_code) {}

  // "prefix: message"
  Error wrap(std::string_view prefix, std::optional<int> rpc_code = {}) const {
    std::string text;
    text.reserve(prefix.size() + 2 + message_.size());
    text.append(prefix).append(": ").append(message_);
    return Error(std::move(text), rpc_code ? rpc_code : rpc_code_);
  }

  const std::string& message() const { return message_; }
  std::optional<int> rpcCode() const { return rpc_code_; }

 private:
  std::string message_;
  std::optional<int> rpc_code_;
};

// The text a call's context gives once it has been cancelled. Clients see it in the error
// result of a cancelled tool call, so it stays fixed.
inline constexpr std::string_view kCanceledMessage = "context canceled";
inline Error canceledError() { return Error(std::string(kCanceledMessage)); }

// A T or an Error. Shaped like std::expected so it can be swapped for it later.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // REQUIRES: has_value()
  T& value() & {
    assert(has_value());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // REQUIRES: !has_value()
  const Error& error() const {
    assert(!has_value());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, Error> v_;
};

// Success or an Error, for operations with nothing to return.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  // REQUIRES: !has_value()
  const Error& error() const {
    assert(error_.has_value());
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace larkhold::util
