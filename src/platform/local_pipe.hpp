// Local pipes between the launcher and processes it starts. Windows: named pipes with an SDDL
// descriptor. Linux: Unix domain sockets in a 0700 folder under $XDG_RUNTIME_DIR with the peer
// checked by SO_PEERCRED.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "platform/os_error.hpp"

namespace ql::platform {

class PipeConnection {
 public:
  virtual ~PipeConnection() = default;
  virtual std::expected<std::size_t, OsError> read(std::span<std::byte> out) = 0;
  virtual std::expected<void, OsError> write_all(std::span<const std::byte> data) = 0;
};

class PipeServer {
 public:
  virtual ~PipeServer() = default;
  virtual std::string name() const = 0;
  virtual std::expected<std::unique_ptr<PipeConnection>, OsError> accept(
      std::chrono::milliseconds timeout) = 0;
};

}  // namespace ql::platform
