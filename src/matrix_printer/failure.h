// The failure of print_matrix: the user's sentence and whether the job may have reached Windows.
#pragma once

#include <string>

namespace ilvara::matrix {

enum class FailureCode { rejected, unknown };

struct PrintFailure {
  FailureCode code;
  std::string message;
  bool operator==(const PrintFailure&) const = default;
};

inline PrintFailure rejected(std::string message) { return {FailureCode::rejected, std::move(message)}; }
inline PrintFailure unknown(std::string message) { return {FailureCode::unknown, std::move(message)}; }

inline const char* code_name(FailureCode c) { return c == FailureCode::rejected ? "rejected" : "unknown"; }

}  // namespace ilvara::matrix
