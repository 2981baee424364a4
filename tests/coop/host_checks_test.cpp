/*
 * Tests the checks made before a player's machine hosts a co-op session, from the digests of the
 * game and co-op files to the texts handed to the hosted server and the log line written on
 * failure. The file checks share a fixture that writes real files to a temporary folder. Its
 * callbacks read the fixture's fields at call time, so a test first changes a field or a file and
 * then calls verify_host_runtime. The other tests feed tables of input to free functions and
 * compare the exact answer or error.
 */
#include "coop/host_checks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "install/install_state.hpp"
#include "install/verify.hpp"
#include "testing/support/temp_dir.hpp"

namespace ql::coop {
namespace {
namespace fs = std::filesystem;

// SHA-256 of the fixture files' contents.
constexpr char kGameSha[] = "6ca5cab77e702c787b4c14b3d3bf26bad43da606be6eed04ab0b9720120ae081";
constexpr char kServerSha[] = "b3eacd33433b31b5252351032c9b3e7a2e7aa7738d5decdf0dd6c62680853c06";
constexpr char kProxySha[] = "1241936d4dd3aad68fe7bfbdfe854b935926bc678fc72377e15166078916227a";
constexpr char kModuleSha[] = "120970d812836f19888625587a4606a5ad23cef31c8684e601771552548fc6b9";
constexpr char kRuntimeSha[] = "d92c6a81b2ff50096bcda80885427d1f59a25b5f483f7055523504925d16ab23";
constexpr char kKeySha[] = "2c70e12b7a0646f92279f427c7b38e7334d8e5389cff167a1dc30e73f826b683";
constexpr char kEmptySha[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

constexpr char kGameExe[] = "Quellmark-Win64-Shipping.exe";
// The fixture hands this text back from the game folder check, and the last refusal case expects
// it unaltered, so verify_host_runtime has to pass the refusal on without wrapping it.
constexpr char kGameFilesRefusal[] =
    "Co-op is blocked because these game files are not the official ones: x.pak. Delete the "
    "files that are not part of the game and use Verify and repair for changed game files, then "
    "press Play again.";

// Binary mode keeps the bytes exactly as given, which the digests above depend on. The stream is a
// temporary, so it is closed at the end of the statement and the bytes are on disk before a caller
// hashes the file.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Shifts only a to f and the other lower-case letters by plain arithmetic, whatever the locale, so
// 'b' becomes 'B' and digits stay as they are.
std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return text;
}

// A game folder holding the executable and the five co-op files, each with its own content, and
// the hashes that match them.
class HostRuntime : public ::testing::Test {
 public:
  // The texts written here must stay in step with the digest constants. The callbacks capture this
  // and read game_exe, coop and game_files_answer on each call, which is why a test can change
  // them after construction.
  HostRuntime() {
    write_file(folder / kGameExe, "game");
    write_file(folder / "InternalServer.exe", "server");
    write_file(folder / "winmm.dll", "proxy");
    write_file(folder / "VelmoraTransport.dll", "module");
    write_file(folder / "TransportRuntime.dll", "runtime");
    write_file(folder / "admission.pub", "key");
    env.game_executable = [this] { return game_exe; };
    env.coop_files = [this] { return coop; };
    // The environment only points at the install state, so two verifications in one test share
    // whatever the first one left there.
    env.install = &install;
    // Recording the folder lets a test tell whether the check ran, how often, and which path it
    // was given.
    env.check_coop_game_files = [this](const fs::path& exe_folder) {
      checked_folders.push_back(exe_folder);
      return game_files_answer;
    };
  }

  // The answer expected on success: the bare names in coop joined to the game folder. A file
  // renamed in one place must be renamed in the constructor, here and in coop.
  VerifiedHostRuntime full_paths() const {
    return {.game_exe = folder / kGameExe,
            .files = {.internal_server = folder / "InternalServer.exe",
                      .loader_proxy = folder / "winmm.dll",
                      .transport_module = folder / "VelmoraTransport.dll",
                      .transport_runtime = folder / "TransportRuntime.dll",
                      .admission_public_key = folder / "admission.pub"}};
  }

  // Members are initialised in declaration order: folder is built from dir, and game_exe from
  // folder. Moving dir below them would make them read an unbuilt member.
  ql::testing::TempDir dir;
  fs::path folder = dir / "Win64";
  std::optional<fs::path> game_exe = folder / kGameExe;
  std::optional<CoopRuntimeFiles> coop = CoopRuntimeFiles{
      .internal_server = "InternalServer.exe",
      .loader_proxy = "winmm.dll",
      .transport_module = "VelmoraTransport.dll",
      .transport_runtime = "TransportRuntime.dll",
      .admission_public_key = "admission.pub",
  };
  // Filled by position with six strings, so a wrong order would still compile. The order is
  // executable, server, proxy, module, runtime, key.
  ArtifactHashes hashes{kGameSha, kServerSha, kProxySha, kModuleSha, kRuntimeSha, kKeySha};
  install::InstallState install;
  // A default-constructed expected<void> holds success, so the game folder passes unless a test
  // assigns an error.
  std::expected<void, std::string> game_files_answer;
  std::vector<fs::path> checked_folders;
  HostRuntimeEnv env;
};

TEST_F(HostRuntime, MatchingFilesAnswerTheirPathsAfterTheGameFolderCheck) {
  auto verified = verify_host_runtime(env, hashes);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(*verified, full_paths());
  // One entry means the check ran once, and its value shows that it received the executable's
  // folder rather than the executable's own path.
  EXPECT_EQ(checked_folders, std::vector<fs::path>{folder});
}

TEST_F(HostRuntime, UpperCaseDigestsMatch) {
  // The constants are in lower case, so this passes only if digests are compared without regard to
  // case.
  hashes = {upper(kGameSha),   upper(kServerSha),  upper(kProxySha),
            upper(kModuleSha), upper(kRuntimeSha), upper(kKeySha)};
  auto verified = verify_host_runtime(env, hashes);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(*verified, full_paths());
}

// The first verification gives the shared install state its chance to remember the executable's
// hash; the second must not answer from it.
TEST_F(HostRuntime, EveryVerificationReadsTheFilesAfresh) {
  const fs::path exe = folder / kGameExe;
  ASSERT_TRUE(verify_host_runtime(env, hashes));
  // Other bytes of the same length with the old last-write time: the file's identity is
  // unchanged, so only a fresh read sees the change.
  struct stat before {};
  ASSERT_EQ(::stat(exe.c_str(), &before), 0);
  {
    // Opening for both reading and writing does not truncate, so the four bytes are overwritten in
    // place and the length stays 4. The enclosing block closes the stream before the times are
    // restored, since a later flush would move the write time again.
    std::fstream file(exe, std::ios::binary | std::ios::in | std::ios::out);
    file.write("gamf", 4);
  }
  // utimensat takes the access time first and the modification time second.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, exe.c_str(), times, 0), 0);
  EXPECT_EQ(verify_host_runtime(env, hashes).error(),
            "Player-host runtime verification failed for Quellmark-Win64-Shipping.exe.");
}

// One way to spoil a good fixture, with the answer it must lead to. The name becomes part of the
// test's name, so it may hold only letters and digits and must be unique.
struct RefusalCase {
  std::string_view name;
  std::function<void(HostRuntime&)> change;
  std::string expected;
  // Set only where the failure comes from the game folder check itself; in the other cases that
  // check must not have run.
  bool game_folder_checked = false;
};

// Lets the test framework print a case by its name when it reports a parameter.
std::ostream& operator<<(std::ostream& out, const RefusalCase& c) {
  return out << c.name;
}

// HostRuntime is already a Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class HostRuntimeRefusal : public HostRuntime, public ::testing::WithParamInterface<RefusalCase> {};

// Each row starts from a fixture that would pass. The rows with two faults at once fix which of
// them is reported, and so the order of the checks.
const RefusalCase kRefusals[] = {
    {"NoGameExecutable", [](HostRuntime& t) { t.game_exe.reset(); },
     std::string(kLocateInstallationFirst)},
    {"ExecutableWithoutFolder", [](HostRuntime& t) { t.game_exe = kGameExe; },
     std::string(kInvalidInstallationPath)},
    {"CoopOff", [](HostRuntime& t) { t.coop.reset(); }, std::string(kCoopOffForLauncher)},
    {"MissingTransportRuntime",
     [](HostRuntime& t) { fs::remove(t.folder / "TransportRuntime.dll"); },
     std::string(kRuntimeArtifactMissing)},
    {"MissingFileBeforeItsBadDigest",
     [](HostRuntime& t) {
       // The same file is missing and has a malformed digest. The missing file is reported, so
       // presence is tested before the digest's form.
       fs::remove(t.folder / "VelmoraTransport.dll");
       t.hashes.transport_module = "not a digest";
     },
     std::string(kRuntimeArtifactMissing)},
    {"BadDigestBeforeALaterMissingFile",
     [](HostRuntime& t) {
       // The faults lie in two files. The server's malformed digest is reported although the key
       // file is missing, so files are handled one after another and not all tested for presence
       // first.
       t.hashes.internal_server = "not a digest";
       fs::remove(t.folder / "admission.pub");
     },
     std::string(kRuntimeHashPolicyInvalid)},
    {"EmptyTransportModuleEvenWithTheEmptyDigest",
     [](HostRuntime& t) {
       // The digest given next is the right one for an empty file, so comparing hashes would let
       // it through; the refusal must come from the file being empty.
       write_file(t.folder / "VelmoraTransport.dll", "");
       t.hashes.transport_module = kEmptySha;
     },
     std::string(kRuntimeArtifactNotRegular)},
    {"InternalServerIsAFolder",
     [](HostRuntime& t) {
       fs::remove(t.folder / "InternalServer.exe");
       fs::create_directory(t.folder / "InternalServer.exe");
     },
     std::string(kRuntimeArtifactNotRegular)},
    {"LoaderProxyIsALink",
     [](HostRuntime& t) {
       // The target holds the proxy's right bytes, so following the link would give a matching
       // hash. The refusal is for the link itself.
       write_file(t.dir / "elsewhere" / "winmm.dll", "proxy");
       fs::remove(t.folder / "winmm.dll");
       fs::create_symlink(t.dir / "elsewhere" / "winmm.dll", t.folder / "winmm.dll");
     },
     std::string(kRuntimeArtifactNotRegular)},
    {"GameExecutableIsALink",
     [](HostRuntime& t) {
       write_file(t.dir / "elsewhere" / kGameExe, "game");
       fs::remove(t.folder / kGameExe);
       fs::create_symlink(t.dir / "elsewhere" / kGameExe, t.folder / kGameExe);
     },
     std::string(kRuntimeArtifactNotRegular)},
    {"DigestOf63Characters", [](HostRuntime& t) { t.hashes.admission_public_key.pop_back(); },
     std::string(kRuntimeHashPolicyInvalid)},
    {"DigestOf65Characters", [](HostRuntime& t) { t.hashes.admission_public_key += "0"; },
     std::string(kRuntimeHashPolicyInvalid)},
    {"DigestWithANonHexDigit", [](HostRuntime& t) { t.hashes.winmm_proxy[10] = 'g'; },
     std::string(kRuntimeHashPolicyInvalid)},
    {"EmptyDigest", [](HostRuntime& t) { t.hashes.game_exe.clear(); },
     std::string(kRuntimeHashPolicyInvalid)},
    {"GameExecutableChanged", [](HostRuntime& t) { write_file(t.folder / kGameExe, "gamf"); },
     "Player-host runtime verification failed for Quellmark-Win64-Shipping.exe."},
    {"ServerAndProxyDigestsSwapped",
     [](HostRuntime& t) { std::swap(t.hashes.internal_server, t.hashes.winmm_proxy); },
     "Player-host runtime verification failed for InternalServer.exe."},
    {"AdmissionKeyDigestOfAnotherFile",
     [](HostRuntime& t) { t.hashes.admission_public_key = kRuntimeSha; },
     "Player-host runtime verification failed for admission.pub."},
    {"ChangedFileWhoseNameIsNotText",
     [](HostRuntime& t) {
       // These bytes are not valid UTF-8, so the sentence falls back to the word artifact in place
       // of the name. The content is not what the runtime's digest was made from, which is what
       // makes the check fail.
       write_file(t.folder / "\xff\xfe.dll", "other");
       t.coop->transport_runtime = "\xff\xfe.dll";
     },
     "Player-host runtime verification failed for artifact."},
    {"FileBehindALinkedFolderFailsItsHash",
     [](HostRuntime& t) {
       // The file is regular and its bytes match; only the folder above it is a link. This answers
       // the install code's kReparsePoint, unlike a link at the file's own place, which answers
       // kRuntimeArtifactNotRegular.
       write_file(t.dir / "real" / "TransportRuntime.dll", "runtime");
       fs::create_directory_symlink(t.dir / "real", t.folder / "linked");
       t.coop->transport_runtime = "linked/TransportRuntime.dll";
     },
     install::kReparsePoint},
    {"GameFolderRefused",
     [](HostRuntime& t) { t.game_files_answer = std::unexpected(kGameFilesRefusal); },
     kGameFilesRefusal, true},
};

TEST_P(HostRuntimeRefusal, AnswersTheFirstFailure) {
  GetParam().change(*this);
  auto verified = verify_host_runtime(env, hashes);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), GetParam().expected);
  // The game folder is checked only once every artifact passed.
  EXPECT_EQ(checked_folders.size(), GetParam().game_folder_checked ? 1u : 0u);
}

// The last argument names each test after its row, so a failing case can be found or run by name
// instead of by index.
INSTANTIATE_TEST_SUITE_P(Cases, HostRuntimeRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
  std::string text;
  std::size_t limit;
  bool accepted;
};

TEST(BootstrapText, AcceptsOneToLimitBytesWithoutLineBreaksOrNul) {
  using namespace std::string_literals;
  // Limits are inclusive: 512 bytes pass for kBackendUrlLimit and 513 do not. Spaces, tabs, ? and
  // # pass, while a line feed, carriage return or NUL is refused wherever it stands. The s suffix
  // keeps the NUL in the string; without it the text would end at "nul" and be accepted.
  const TextCase cases[] = {
      {"x", 1, true},
      {std::string(512, 'u'), kBackendUrlLimit, true},
      {std::string(513, 'u'), kBackendUrlLimit, false},
      {std::string(4096, 'h'), kHuntTextLimit, true},
      {std::string(4097, 'h'), kHuntTextLimit, false},
      {"", 32, false},
      // Bytes, not characters: "é" is two bytes.
      {"\xc3\xa9", 2, true},
      {"\xc3\xa9", 1, false},
      {"https://backend.example/v1", 512, true},
      {"/Game/Maps/Arena with space?x=1#y", 64, true},
      {"tab\tinside", 32, true},
      {"line\nbreak", 32, false},
      {"carriage\rreturn", 32, false},
      {"\n", 32, false},
      {"trailing\r", 32, false},
      {"nul\0inside"s, 32, false},
      {"\0"s, 32, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.text << "\" limit " << c.limit);
    auto checked = check_bootstrap_text(c.text, c.limit);
    if (c.accepted) {
      // The assertion must come before the dereference, since reading the value of a failed
      // expected is undefined.
      ASSERT_TRUE(checked);
      EXPECT_EQ(*checked, c.text);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), kUnsafeBootstrapData);
    }
  }
}

TEST(BootstrapGameMode, WithoutAGameModeTheMapStandsAlone) {
  EXPECT_EQ(check_bootstrap_game_mode("/Game/Maps/Arena", std::nullopt).value(),
            "/Game/Maps/Arena");
}

TEST(BootstrapGameMode, AcceptsGameClassPathsAndRefusesTheRest) {
  using namespace std::string_literals;
  const std::string tail = "_C";
  // The prefix takes 6 bytes and the tail 2, so 504 letters make exactly 512. The row that goes
  // over drops the 6-byte prefix, leaving 506, and puts 7 bytes in front, giving 513.
  const std::string at_limit = "/Game/" + std::string(512 - 8, 'm') + tail;
  struct Case {
    std::string mode;
    bool accepted;
  };
  // The prefix /Game/ and the tail _C are both required in exact case, and nothing need stand
  // between them. Spaces, tabs, ? and # are refused here although plain bootstrap text may hold
  // them.
  const Case cases[] = {
      {"/Game/Modes/Hunt.Hunt_C", true},
      {"/Game/_C", true},
      {at_limit, true},
      {"/Game/m" + at_limit.substr(6), false},  // 513 bytes
      {"/Game/Modes/Hunt.Hunt", false},
      {"/Game/Modes/Hunt.Hunt_c", false},
      {"/Game/Modes/Hunt Mode_C", false},
      {"/Engine/Modes/Hunt_C", false},
      {"/game/Modes/Hunt_C", false},
      {"Game/Modes/Hunt_C", false},
      {"/Game/", false},
      {"", false},
      {"/Game/Modes/Hunt\t_C", false},
      {"/Game/Modes/Hunt\n_C", false},
      {"/Game/Modes/Hunt\r_C", false},
      {"/Game/Modes/Hunt\0_C"s, false},
      {"/Game/Modes/Hunt#_C", false},
      {"/Game/Modes/Hunt?x=1_C", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.mode << '"');
    // The map is the same good one in each row, so only the mode decides the answer. An accepted
    // mode is appended unchanged after ?game=.
    auto argument = check_bootstrap_game_mode("/Game/Maps/Arena", c.mode);
    if (c.accepted) {
      ASSERT_TRUE(argument);
      EXPECT_EQ(*argument, "/Game/Maps/Arena?game=" + c.mode);
    } else {
      ASSERT_FALSE(argument);
      EXPECT_EQ(argument.error(), kUnsafeGameMode);
    }
  }
}

TEST(TrialsWeek, ReadsThreeDigitsAfterADifficulty) {
  // The week stays text, so 042 keeps its leading zero. Exactly three digits must end the name:
  // +42 has three characters and would pass a number parser, yet it is refused. Easy, Hard and
  // Elite are accepted in that spelling, Normal is not, and nothing may precede the prefix.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"Arena_MatchmakerHunt_Elite_042", "042"},
      {"Arena_MatchmakerHunt_Easy_000", "000"},
      {"Arena_MatchmakerHunt_Hard_917", "917"},
      {"Arena_MatchmakerHunt_Easy_42", std::nullopt},
      {"Arena_MatchmakerHunt_Easy_0421", std::nullopt},
      {"Arena_MatchmakerHunt_Normal_042", std::nullopt},
      {"Arena_MatchmakerHunt_elite_042", std::nullopt},
      {"Arena_MatchmakerHunt_Elite_04a", std::nullopt},
      {"Arena_MatchmakerHunt_Elite_+42", std::nullopt},
      {"Arena_MatchmakerHunt_Elite_", std::nullopt},
      {"Arena_MatchmakerHunt_042", std::nullopt},
      {"Arena_MatchmakerHuntElite_042", std::nullopt},
      {"XArena_MatchmakerHunt_Elite_042", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [hunt, week] : cases) {
    EXPECT_EQ(trials_week_of(hunt), week) << hunt;
  }
}

// A descriptor that passes the checks, with a different value in each field so that swapped lines
// would show. The completion mode is set because it is checked too, though no line is written for
// it.
CoopSessionDescriptor bridge_descriptor() {
  CoopSessionDescriptor d;
  d.key_id = "key-7";
  d.session_id = "5f0c2a4e-9b1d-4c3e-8a7f-112233445566";
  d.party_id = "party-3";
  // The largest 64-bit unsigned value; rendered as signed it would come out as -1. The generation
  // and the port below are likewise the largest 32-bit and 16-bit values.
  d.party_revision = 18446744073709551615u;
  d.hunt_definition_id = "hunt-def-5";
  d.zodud_completion_mode = "STRICT";
  d.generation = 4294967295u;
  d.build = 123456;
  d.bridge_protocol = 3;
  d.virtual_port = 65535;
  d.host_peer_id = "76561198000000001";
  d.bridge_instance_id = "bridge-11";
  d.metadata_nonce = "nonce-13";
  return d;
}

TEST(BridgeHeader, RendersTheTwelveLinesInOrder) {
  EXPECT_EQ(render_bridge_header(bridge_descriptor()).value(),
            "key_id=key-7\n"
            "session_id=5f0c2a4e-9b1d-4c3e-8a7f-112233445566\n"
            "party_id=party-3\n"
            "party_revision=18446744073709551615\n"
            "hunt_definition_id=hunt-def-5\n"
            "generation=4294967295\n"
            "build=123456\n"
            "bridge_protocol=3\n"
            "virtual_port=65535\n"
            "host_peer_id=76561198000000001\n"
            "bridge_instance_id=bridge-11\n"
            "metadata_nonce=nonce-13\n");
}

struct HeaderField {
  std::string_view key;  // its line's key; empty for the one checked but not written
  // A pointer to member, so one test body can overwrite and read whichever field the row names.
  std::string CoopSessionDescriptor::*member;
  std::size_t limit;
};

std::ostream& operator<<(std::ostream& out, const HeaderField& f) {
  return out << f.limit;
}

class BridgeHeaderField : public ::testing::TestWithParam<HeaderField> {};

TEST_P(BridgeHeaderField, IsCheckedAgainstItsLimitAndLineBreaks) {
  using namespace std::string_literals;
  const HeaderField& field = GetParam();
  CoopSessionDescriptor d = bridge_descriptor();
  // Exactly at the limit, which must still pass. The other fields keep their good values, so the
  // result depends on this field alone.
  d.*field.member = std::string(field.limit, 'a');
  auto header = render_bridge_header(d);
  ASSERT_TRUE(header);
  if (!field.key.empty()) {
    EXPECT_NE(header->find(std::string(field.key) + "=" + d.*field.member + "\n"),
              std::string::npos);
  }
  // One byte too many, then an empty text, then a line feed, a carriage return and a NUL. The last
  // three are 3 bytes long and fit the smallest limit, 20, so only their content can get them
  // refused.
  for (const std::string& unsafe :
       {std::string(field.limit + 1, 'a'), ""s, "a\nb"s, "a\rb"s, "a\0b"s}) {
    d.*field.member = unsafe;
    auto refused = render_bridge_header(d);
    ASSERT_FALSE(refused) << field.limit;
    EXPECT_EQ(refused.error(), kUnsafeBootstrapData);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, BridgeHeaderField,
    ::testing::Values(
        HeaderField{"key_id", &CoopSessionDescriptor::key_id, 32},
        HeaderField{"session_id", &CoopSessionDescriptor::session_id, 36},
        HeaderField{"party_id", &CoopSessionDescriptor::party_id, 192},
        HeaderField{"hunt_definition_id", &CoopSessionDescriptor::hunt_definition_id, 128},
        HeaderField{"", &CoopSessionDescriptor::zodud_completion_mode, 32},
        HeaderField{"host_peer_id", &CoopSessionDescriptor::host_peer_id, 20},
        HeaderField{"bridge_instance_id", &CoopSessionDescriptor::bridge_instance_id, 96},
        HeaderField{"metadata_nonce", &CoopSessionDescriptor::metadata_nonce, 64}),
    [](const auto& info) {
      // A test name cannot be empty, so the field without a key is named here by hand.
      return info.param.key.empty() ? std::string("zodud_completion_mode")
                                    : std::string(info.param.key);
    });

class RecordingLog final : public RedactedSessionLog {
 public:
  void write_redacted_log_line(std::string_view source, std::string_view message) override {
    // Copies both views into strings, because the caller's text may be gone by the time a test
    // reads the entries.
    lines.emplace_back(std::string(source), std::string(message));
  }
  std::vector<std::pair<std::string, std::string>> lines;
};

TEST(BootstrapFailureLog, WritesOneLauncherLinePerFailure) {
  // The stage is written as its enumerator is spelled. Reasons built by a helper carry a detail
  // after a semicolon, so spawn_failed_reason(5) ends the line with spawn_failed; win32_error=5.
  const std::tuple<BootstrapStage, std::string, std::string_view> cases[] = {
      {BootstrapStage::host_config, std::string(kReasonCommonConfigInvalid),
       "p2p host bootstrap failed stage=host_config reason=common_config_invalid"},
      {BootstrapStage::ready_pipe_create, std::string(kReasonPipeCreateFailed),
       "p2p host bootstrap failed stage=ready_pipe_create reason=pipe_create_failed"},
      {BootstrapStage::runtime_policy, std::string(kReasonPolicyFetchFailed),
       "p2p host bootstrap failed stage=runtime_policy reason=policy_fetch_failed"},
      {BootstrapStage::transport_config, std::string(kReasonTransportConfigInvalid),
       "p2p host bootstrap failed stage=transport_config reason=transport_config_invalid"},
      {BootstrapStage::internal_server_spawn, spawn_failed_reason(5),
       "p2p host bootstrap failed stage=internal_server_spawn reason=spawn_failed; "
       "win32_error=5"},
      {BootstrapStage::internal_server_supervisor, assign_process_failed_reason("job refused"),
       "p2p host bootstrap failed stage=internal_server_supervisor reason=assign_process_failed; "
       "job refused"},
      {BootstrapStage::internal_server_ready_pipe,
       ready_pipe_failed_reason("port_mismatch", "RUNNING"),
       "p2p host bootstrap failed stage=internal_server_ready_pipe reason=port_mismatch; RUNNING"},
      {BootstrapStage::internal_server_ready_pipe, ready_pipe_timeout_reason("EXITED"),
       "p2p host bootstrap failed stage=internal_server_ready_pipe reason=ready_pipe_timeout; "
       "EXITED"},
      {BootstrapStage::transport, std::string(kReasonTransportNotLoaded),
       "p2p host bootstrap failed stage=transport reason=transport_not_loaded"},
      {BootstrapStage::transport_host_start, std::string(kReasonTransportStartFailed),
       "p2p host bootstrap failed stage=transport_host_start reason=transport_start_failed"},
      {BootstrapStage::transport_host_ready, std::string(kReasonUnexpectedReadinessState),
       "p2p host bootstrap failed stage=transport_host_ready reason=unexpected_readiness_state"},
  };
  for (const auto& [stage, reason, line] : cases) {
    // A new log for each row, so a size of 1 below means this failure wrote exactly one line.
    RecordingLog log;
    log_bootstrap_failure(log, stage, reason);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, "launcher");
    EXPECT_EQ(log.lines[0].second, line);
  }
}

}  // namespace
}  // namespace ql::coop
