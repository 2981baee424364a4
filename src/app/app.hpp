// The application handle: what the setup hook, the run-event handler and the dispatcher work
// with. It is cheap to copy (references and the shell's pointer); the composition root (run)
// owns everything it refers to and keeps it alive until the event loop has ended and every owned
// thread has been joined.
#pragma once

#include "commands/command.hpp"
#include "shell/shell.hpp"

namespace ql::app {

struct Hooks;
class LifecycleThreads;

struct App {
  // The subsystems' owners with the settings, the clock and the folders: the commands' context,
  // built once by the composition root and shared as it is.
  const commands::Context& context;
  // Null until the shell is built and again once it is gone.
  shell::Shell* shell = nullptr;
  // The neighbouring subsystems' interfaces the lifecycle hooks call (app/hooks.hpp).
  const Hooks& hooks;
  // The window-rebuild thread (app/lifecycle.hpp).
  LifecycleThreads& threads;
};

}  // namespace ql::app
