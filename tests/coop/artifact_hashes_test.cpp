/*
 * Checks the record of artifact hashes and the helper that logs a failed bootstrap stage. The
 * record must keep its JSON key order and read back equal, and the files beside the game must be
 * hashed in a fixed order, with a failure returned as the error. A lambda replaces the real
 * hashing and a recording log collects lines, so no test touches the disk.
 */
#include "coop/artifact_hashes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ql::coop {
namespace {

namespace fs = std::filesystem;

class StageLinesLog final : public RedactedSessionLog {
 public:
  void write_redacted_log_line(std::string_view source, std::string_view message) override {
    lines.push_back(std::string(source) + ": " + std::string(message));
  }
  std::vector<std::string> lines;
};

TEST(ArtifactHashes, TheRecordKeepsItsKeyOrderAndReadsBack) {
  // Six different values, so that two fields swapped in writing or reading would show.
  const ArtifactHashes hashes{.game_exe = "g",
                              .internal_server = "i",
                              .winmm_proxy = "w",
                              .transport_module = "m",
                              .transport_runtime = "r",
                              .admission_public_key = "a"};
  const core::OrderedJson written = write_artifact_hashes(hashes);
  EXPECT_EQ(written.dump(),
            R"({"gameExe":"g","internalServer":"i","winmmProxy":"w","transportModule":"m",)"
            R"("transportRuntime":"r","admissionPublicKey":"a"})");
  EXPECT_EQ(read_artifact_hashes(core::Json::parse(written.dump())), hashes);
}

TEST(ArtifactHashes, TheLauncherHashesTheGameAndTheSetBesideIt) {
  // Module and runtime name the same file here, yet it is hashed once for each field, so
  // "/g/T.dll" is asked for twice below.
  const CoopFileSet set{.transport_module = "T.dll",
                        .transport_runtime = "T.dll",
                        .admission_key = "key.pub",
                        .internal_server = "Server.exe",
                        .udp_proxy = "winmm.dll",
                        .signed_artifacts = {}};
  std::vector<std::string> asked;
  const auto hash = [&asked](const fs::path& path) -> std::expected<std::string, std::string> {
    asked.push_back(path.generic_string());
    // The key is the last file asked for, so its failure still lets the test see all six paths.
    if (path.filename() == "key.pub") return std::unexpected("The key cannot be read.");
    return "h-" + path.filename().string();
  };
  EXPECT_EQ(local_artifact_hashes("/g/Game.exe", set, hash).error(), "The key cannot be read.");
  // generic_string gives forward slashes on Windows too, so these paths compare equal on each
  // platform.
  EXPECT_EQ(asked, (std::vector<std::string>{"/g/Game.exe", "/g/Server.exe", "/g/winmm.dll",
                                             "/g/T.dll", "/g/T.dll", "/g/key.pub"}));
  CoopFileSet readable = set;
  readable.admission_key = "admission.pub";
  auto hashes = local_artifact_hashes("/g/Game.exe", readable, hash);
  ASSERT_TRUE(hashes);
  EXPECT_EQ(hashes->transport_runtime, "h-T.dll");
  EXPECT_EQ(hashes->admission_public_key, "h-admission.pub");
}

TEST(ArtifactHashes, AFailedStageLeavesItsLineBeforeTheFailure) {
  StageLinesLog log;
  const std::expected<int, std::string> good = 1;
  // A good result passes through unchanged and writes nothing; the failed one below keeps its
  // error text, which does not appear in the log line.
  EXPECT_EQ(with_bootstrap_stage(good, BootstrapStage::host_config,
                                 kReasonCapabilityFileWriteFailed, log),
            good);
  EXPECT_TRUE(log.lines.empty());
  const std::expected<void, std::string> failed = std::unexpected("disk full");
  EXPECT_EQ(with_bootstrap_stage(failed, BootstrapStage::transport_config,
                                 kReasonTransportConfigInvalid, log)
                .error(),
            "disk full");
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"launcher: p2p host bootstrap failed stage=transport_config "
                                      "reason=transport_config_invalid"}));
}

}  // namespace
}  // namespace ql::coop
