// The desktop shell's folder dialog as the install commands ask for it: one folder, with a
// title. The composition root wires the shell's native dialog; tests hand in a fake.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ql::install {

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Blocks until the player closes the dialog: the chosen folder, or none when cancelled.
  virtual std::optional<std::filesystem::path> pick_folder(std::string_view title) = 0;
};

}  // namespace ql::install
