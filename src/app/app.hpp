// The application handle: what a command, the setup hook and the run-event handler work with.
// It is cheap to copy (references only) and lives as long as the process.
#pragma once

#include "config/settings.hpp"
#include "core/process_state.hpp"
#include "core/task_runtime.hpp"
#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "shell/shell.hpp"

namespace ql::app {

struct Services;

struct App {
  const config::Settings* settings;
  core::ProcessState* state;
  core::TaskRuntime* runtime;
  shell::Shell* shell;
  const platform::KnownFolders* folders;
  const platform::Clock* clock;
  // The neighbouring subsystems' hooks; null means default_services() (app/services.hpp).
  const Services* services = nullptr;
};

}  // namespace ql::app
