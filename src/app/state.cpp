/*
 * Creates the one shared ProcessState on first use and returns that same object afterwards.
 */
#include "app/state.hpp"

namespace ql::app {

ProcessState& process_state() {
  static ProcessState state;
  return state;
}

}  // namespace ql::app
