// What every part of the engine shares: its one error type and the size of a
// sheet.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace cleavora::engine {

// Every failure of the engine; its message is what an error report shows.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Rows 1..1048576, columns 1..16384 (A..XFD).
inline constexpr int32_t kMaxRows = 1048576;
inline constexpr int32_t kMaxColumns = 16384;

}  // namespace cleavora::engine
