// The handles inside platform::File, platform::Folder and the loopback sockets, for the Windows
// implementations of the platform layer (Windows only).
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "platform/loopback_tcp.hpp"
#include "platform/windows/file_io.hpp"

namespace ql::platform {

// Closes the handle inside a File or Folder.
inline void close_native_handle(std::intptr_t handle) {
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}

struct NativeHandle {
  // Takes ownership of the handle.
  static File file(UniqueHandle handle) {
    return File(reinterpret_cast<std::intptr_t>(handle.release()));
  }
  static Folder folder(UniqueHandle handle) {
    return Folder(reinterpret_cast<std::intptr_t>(handle.release()));
  }
  // The handle the object holds (still owned by it); INVALID_HANDLE_VALUE for an empty one.
  static HANDLE handle(const File& file) { return reinterpret_cast<HANDLE>(file.handle_); }
  static HANDLE handle(const Folder& folder) { return reinterpret_cast<HANDLE>(folder.handle_); }
  // Sockets as Winsock's SOCKET numbers (INVALID_SOCKET, all bits set, is the empty socket);
  // winsock2.h stays out of this header, which windows.h may precede.
  static Socket socket(std::uintptr_t s) { return Socket(static_cast<std::intptr_t>(s)); }
  static std::uintptr_t socket_of(const Socket& socket) {
    return static_cast<std::uintptr_t>(socket.handle_);
  }
  static std::uintptr_t socket_of(const WakeEvent& event) {
    return static_cast<std::uintptr_t>(event.handle_);
  }
  static void set(WakeEvent& event, std::uintptr_t s) {
    event.handle_ = static_cast<std::intptr_t>(s);
  }
};

}  // namespace ql::platform
