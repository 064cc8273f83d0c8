// Nullable<T>: a value that may be given as JSON null or left out, told apart from a list that
// may merely be absent (std::optional<std::vector<T>>), whose schema does not admit null.
#pragma once

#include <optional>

namespace larkhold::util {

template <typename T>
struct Nullable : std::optional<T> {
  using std::optional<T>::optional;
  using std::optional<T>::operator=;
};

}  // namespace larkhold::util
