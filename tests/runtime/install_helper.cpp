// Runs one runtime install in a child process and stops it with SIGKILL at a chosen file
// operation, for the crash tests of the staged swap.
//   install_helper <folder> <manifest file> <download folder> <public key> <official url>
// QL_RUNTIME_KILL_AT=<n>[:half] kills at the n-th file operation (counting from 0); ":half"
// first writes half of the bytes when that operation is a write.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/runtime_install.hpp"
#include "tests/runtime/install_support.hpp"

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  ql::testing::StoppingFileOps::Stop stop;
  if (const char* at = std::getenv("QL_RUNTIME_KILL_AT")) {
    const std::string text = at;
    stop.at = std::stoi(text);
    stop.kill = true;
    stop.half_write = text.ends_with(":half");
  }
  ql::testing::StoppingFileOps ops(stop);
  const auto manifest = ql::runtime::read_runtime_manifest(ql::testing::read_text(argv[2]));
  if (!manifest) return 3;
  ql::runtime::RuntimeInstallEnv env;
  env.official_url = argv[5];
  env.public_key = argv[4];
  env.ops = &ops;
  env.hash = ql::testing::fresh_file_hasher();
  env.game_or_server_running = [](const std::filesystem::path&) {
    return std::expected<bool, std::string>(false);
  };
  env.download = ql::testing::folder_downloads(argv[3]);
  const auto status = ql::runtime::install_runtime_release(argv[1], *manifest, env);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  return 0;
}
