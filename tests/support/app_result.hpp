#pragma once
// Comparing results in tests: the error of an AppResult, if any, so that an unexpected success
// fails the expectation instead of reading an error that is not there; and errors printed in
// their debug form.
#include <optional>
#include <ostream>

#include "util/app_error.hpp"

namespace tarvo {

inline void PrintTo(const AppError& error, std::ostream* out) { *out << error.debug(); }

namespace testing {

template <typename T>
std::optional<AppError> error_of(const AppResult<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// The same for results whose failure carries its AppError as `error` beside other details.
template <typename T, typename Failure>
  requires requires(const Failure& failure) { AppError(failure.error); }
std::optional<AppError> error_of(const std::expected<T, Failure>& result) {
  if (result) return std::nullopt;
  return result.error().error;
}

}  // namespace testing
}  // namespace tarvo
