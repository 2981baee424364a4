// Loading a module and finding its exports. Windows: LoadLibraryExW/GetProcAddress.
// Linux: dlopen(RTLD_NOW | RTLD_LOCAL)/dlsym.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/os_error.hpp"

namespace ql::platform {

class DynamicModule {
 public:
  virtual ~DynamicModule() = default;
  // The export's address, or null when the module has none of that name.
  virtual void* symbol(std::string_view name) const = 0;
};

std::expected<std::unique_ptr<DynamicModule>, std::string> load_module(
    const std::filesystem::path& path);

}  // namespace ql::platform
