// The one way a function says it failed: a Status is ok, or it carries one line of text that
// reads "what: detail" and says why. A Result<T> is a T or the Status that says why there is
// none. Values, never exceptions: a caller checks `ok()` and hands the status on as it is,
//
//   Status s = doSomething();
//   if (!s.ok()) return s;
//
// An OS error number becomes a Status once, in the platform file where the call is made.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tll {

class Status {
 public:
  Status() = default;  // ok

  static Status Ok() { return Status(); }
  // "what: detail", or `what` alone when there is no detail.
  static Status Error(std::string_view what, std::string_view detail = {}) {
    std::string text(what);
    if (!detail.empty()) {
      text += ": ";
      text += detail;
    }
    return Status(std::move(text));
  }

  bool ok() const { return !text_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The line that says why; empty when ok.
  const std::string& text() const {
    static const std::string kNone;
    return text_ ? *text_ : kNone;
  }
  // The same failure with what it happened to put in front: "context: text".
  Status within(std::string_view context) const { return ok() ? *this : Error(context, *text_); }

  bool operator==(const Status&) const = default;

 private:
  explicit Status(std::string text) : text_(std::move(text)) {}
  std::optional<std::string> text_;
};

// A value, or the Status that says why there is none. Built from either; never from an ok
// Status (such a Result holds a T made by default, as if the caller had passed one).
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}         // NOLINT: a value is a Result
  Result(Status status) : status_(std::move(status)) {  // NOLINT: so is a failure
    if (status_.ok()) value_.emplace();
  }

  bool ok() const { return status_.ok(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return status_; }

  // The value; only when ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace tll
