// The launcher's side of ArtifactHashes and the bootstrap stage lines: the record written as the
// host presence report carries it (six keys in a fixed order), the launcher's own digests of the
// game executable and the co-op files of an on switch decision, and the wrapper that writes a
// failed stage's line before handing the failure on.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "coop/coop_switch.hpp"
#include "coop/host_checks.hpp"
#include "coop/session_records.hpp"
#include "core/strict_json.hpp"

namespace ql::coop {

// {"gameExe", "internalServer", "winmmProxy", "transportModule", "transportRuntime",
// "admissionPublicKey"}, in this order, each a string.
core::OrderedJson write_artifact_hashes(const ArtifactHashes& hashes);

// The digests of the game executable and of the set's five co-op files beside it (the transport
// runtime is the module's file where the set names none of its own); the first file that cannot
// be hashed gives its sentence.
[[nodiscard]] std::expected<ArtifactHashes, std::string> local_artifact_hashes(
    const std::filesystem::path& game_exe, const CoopFileSet& files,
    const std::function<std::expected<std::string, std::string>(const std::filesystem::path&)>&
        hash);

// The same result; a failure first leaves "p2p host bootstrap failed stage=<stage>
// reason=<reason>" in the session log.
template <class Result>
Result with_bootstrap_stage(Result result, BootstrapStage stage, std::string_view reason,
                            RedactedSessionLog& log) {
  if (!result) log_bootstrap_failure(log, stage, reason);
  return result;
}

}  // namespace ql::coop
