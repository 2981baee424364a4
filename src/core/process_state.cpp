/*
 * Creates one ProcessState on the first call and returns that same object afterwards.
 */
#include "core/process_state.hpp"

namespace ql::core {

ProcessState& process_state() {
  static ProcessState state;
  return state;
}

}  // namespace ql::core
