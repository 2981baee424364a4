// A temporary user's known folders: the roaming and the local application data folders are
// "roaming" and "local" inside a temporary folder of their own (neither is created), removed with
// everything in them when the object ends. A test may replace `folders`, e.g. by unknown ones.
#pragma once

#include <filesystem>
#include <string_view>

#include "testing/fake_shell/fixed_folders.hpp"
#include "testing/support/temp_dir.hpp"

namespace ql::testing {

struct TempUserFolders {
  explicit TempUserFolders(std::string_view prefix = "ql-user") : root(prefix) {}

  std::filesystem::path roaming() const { return root / "roaming"; }
  std::filesystem::path local() const { return root / "local"; }

  TempDir root;
  FixedFolders folders{roaming(), local()};
};

}  // namespace ql::testing
