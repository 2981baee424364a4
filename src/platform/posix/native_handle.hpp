// The descriptors inside platform::File, platform::Folder and the loopback sockets, for the POSIX
// implementations of the platform layer (POSIX only).
#pragma once

#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "platform/loopback_tcp.hpp"
#include "platform/posix/no_follow.hpp"

namespace ql::platform {

struct NativeHandle {
  // Takes ownership of the descriptor.
  static File file(UniqueFd fd) { return File(fd.release()); }
  static Folder folder(UniqueFd fd) { return Folder(fd.release()); }
  // The descriptor the handle holds (still owned by it); -1 for an empty handle.
  static int fd(const File& file) { return static_cast<int>(file.handle_); }
  static int fd(const Folder& folder) { return static_cast<int>(folder.handle_); }
  // Takes ownership of the socket descriptor (-1: an empty socket).
  static Socket socket(int fd) { return Socket(fd < 0 ? Socket::kNoHandle : fd); }
  static int fd(const Socket& socket) { return static_cast<int>(socket.handle_); }
  static int fd(const WakeEvent& event) { return static_cast<int>(event.handle_); }
};

}  // namespace ql::platform
