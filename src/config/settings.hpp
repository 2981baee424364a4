// The launcher's build-time settings as one value handed to the core. The production build
// uses production_settings(); tests, benchmarks and the local sandbox build their own (a
// loopback backend, a test CA, a generated game manifest).
#pragma once

#include <string>

namespace ql::config {

struct BackendSettings {
  // "https://" and the official host, no path and no trailing slash.
  std::string official_url;
};

// Desktop shell.
struct ShellSettings {
  // The self-update's minisign public key: the standard base64 text of a minisign public-key
  // file (comment line and key line), 152 characters.
  std::string updater_pubkey;
};

struct Settings {
  BackendSettings backend;
  ShellSettings shell;
};

// The values fixed at build time from the CMake cache (see cmake/QlSettings.cmake).
Settings production_settings();

}  // namespace ql::config
