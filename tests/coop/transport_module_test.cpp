/*
 * Drives one TransportModule through loading, sessions and unloading, against fake shared
 * libraries made for these tests. A test copies a fake variant into a temporary game folder,
 * writes a script that decides the fake's answers and calls the module. It then compares the
 * answers, and the journal in which the fake notes calls it received. Script and journal are found
 * through environment variables, so the fixture sets them before the first load. Where a refused
 * call has no journal line, the launcher's side turned it away before it reached the library.
 */
#include "coop/transport_module.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coop/transport_operations.hpp"
#include "testing/support/temp_dir.hpp"
#include "testing/support/test_clock.hpp"
#include "tests/coop/transport_test_files.hpp"

namespace ql::coop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kFakeTransportDir = QL_FAKE_TRANSPORT_DIR;
constexpr char kModuleName[] = "VelmoraTransport.dll";

using test::transport_file_bytes;
using test::transport_sha256;

fs::path variant_path(const std::string& variant) {
  return kFakeTransportDir / ("ql_fake_transport_" + variant + ".so");
}

// A game folder holding one fake module variant under the signed name, the launcher session's
// log folder, the fake's script and its journal of calls.
class TransportModuleTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so their paths can be used. The folders
  // must exist before a test writes into them: neither an ofstream nor copy_file creates a missing
  // folder.
  TransportModuleTest() {
    fs::create_directories(game_);
    fs::create_directories(logs_);
    ::setenv("QL_FAKE_TRANSPORT_SCRIPT", (temp_ / "script.txt").c_str(), 1);
    ::setenv("QL_FAKE_TRANSPORT_JOURNAL", (temp_ / "journal.txt").c_str(), 1);
  }
  ~TransportModuleTest() override {
    // A module still loaded writes its log line and journal entry during this call, so it comes
    // while the folders, the clock and the environment variables are still there.
    module_.shutdown_transport_module();
    ::unsetenv("QL_FAKE_TRANSPORT_SCRIPT");
    ::unsetenv("QL_FAKE_TRANSPORT_JOURNAL");
  }

  // Puts the variant in the game folder and answers the file to load with its own digest.
  TransportModuleFile install(const std::string& variant, const std::string& name = kModuleName) {
    // A new file each time: a library the system still holds is never written over.
    fs::remove(game_ / name);
    fs::copy_file(variant_path(variant), game_ / name);
    return {.game_folder = game_,
            .name = name,
            .sha256 = transport_sha256(transport_file_bytes(game_ / name))};
  }
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // next call. A second call replaces the whole script.
  void script(const std::string& text) { std::ofstream(temp_ / "script.txt") << text; }
  // A journal that does not exist yet reads as an empty list, which is how a test sees that no
  // library was initialised.
  std::vector<std::string> journal() const {
    std::vector<std::string> lines;
    std::ifstream in(temp_ / "journal.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::ifstream in(logs_ / "launcher.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  testing::TempDir temp_{"ql-transport"};
  fs::path game_ = temp_ / "game";
  fs::path logs_ = temp_ / "logs";
  testing::TestClock clock_;
  std::atomic<bool> closing_{false};
  // Empty unless a test sets it. The callback in module_ looks at it when called, so a hook set
  // after construction still runs.
  std::function<void()> after_check_;
  // Declared last so that it is destroyed first: it holds pointers to closing_ and clock_, and its
  // callbacks reach logs_ and after_check_ through this.
  TransportModule module_{TransportModuleEnv{
      .launcher_closing = &closing_,
      .session_log_folder = [this] { return std::optional(logs_); },
      .append_log =
          [](const fs::path& folder, std::string_view line) {
            std::ofstream(folder / "launcher.log", std::ios::app) << line << '\n';
          },
      .clock = &clock_,
      .after_check =
          [this] {
            if (after_check_) after_check_();
          }}};
};

TEST_F(TransportModuleTest, EachInterfaceVersionLoadsBindsAndShutsDown) {
  struct Case {
    std::string variant;
    std::uint32_t version;
  };
  for (const Case& c : {Case{"v1", 1}, Case{"v2", 2}, Case{"v3", 3}}) {
    SCOPED_TRACE(c.variant);
    fs::remove(temp_ / "journal.txt");
    fs::remove(logs_ / "launcher.log");
    script("peer_id 4242\nnetworking_ready 1\n");
    auto started = module_.load_transport_module(install(c.variant));
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, (TransportStartResult{.peer_id = 4242, .relay_ready = true}));
    const TransportModuleInfo info = module_.transport_module_info();
    EXPECT_TRUE(info.loaded);
    EXPECT_EQ(info.interface_version, c.version);
    EXPECT_EQ(module_.transport_peer_status(),
              (TransportPeerStatus{.loaded = true, .peer_id = 4242, .networking_ready = true}));
    auto ops = module_.ice_transport_ops();
    EXPECT_EQ(ops.has_value(), c.version != 1);
    if (c.version == 1) {
      EXPECT_EQ(ops.error(),
                "The installed co-op transport module is not the ICE transport. Repair the "
                "runtime.");
    }
    // Lets go of the operations before the shutdown, so that this round holds nothing of the
    // module when the unloading is logged.
    ops = {};

    module_.shutdown_transport_module();
    EXPECT_FALSE(module_.transport_module_info().loaded);
    EXPECT_EQ(journal(), (std::vector<std::string>{"Initialize", "Shutdown"}));
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(
        "co-op transport shutdown complete (native worker joined, module unloaded) elapsedMs="))
        << lines[0];
  }
  module_.shutdown_transport_module();
  EXPECT_EQ(log_lines().back(), "co-op transport shutdown: nothing loaded");
}

TEST_F(TransportModuleTest, RefusedModulesGiveTheirSentenceAndStayUnloaded) {
  struct Case {
    std::string variant;
    std::string sentence;
  };
  // The rows fail at different points: an interface number outside 1 to 3, an export that the
  // module's version needs but lacks, and a failed initialisation. The last two rows show that a
  // text from the module itself replaces the general sentence.
  const std::vector<Case> cases = {
      {"abi4",
       "The co-op transport module speaks interface version 4; this launcher speaks 1 to 3. "
       "Repair the runtime or update the launcher."},
      {"v2_no_peer_event",
       "The co-op transport module is missing export VelmoraTransport_ReadPeerEvent. Repair the "
       "runtime."},
      {"v3_no_start_host",
       "The co-op transport module is missing export VelmoraTransport_StartHost. Repair the "
       "runtime."},
      {"init_fails", "The co-op connection could not start."},
      {"init_message", "The relay refused this PC."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    auto started = module_.load_transport_module(install(c.variant));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.sentence);
    EXPECT_FALSE(module_.transport_module_info().loaded);
  }
  // A failed load leaves nothing behind: the next load of a good module goes through.
  EXPECT_TRUE(module_.load_transport_module(install("v1")));
}

TEST_F(TransportModuleTest, OnlyTheSignedBytesAreEverLoaded) {
  // No file at the path.
  auto missing = module_.load_transport_module(
      {.game_folder = game_, .name = kModuleName, .sha256 = std::string(64, 'a')});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "The co-op transport module is missing. Repairing the runtime is required.");

  // Bytes that differ from the signed digest are never initialised.
  TransportModuleFile file = install("v2");
  // Both files are good variants, so the version 2 bytes under the version 3 digest are the one
  // reason to refuse.
  TransportModuleFile forged = file;
  forged.sha256 = transport_sha256(transport_file_bytes(variant_path("v3")));
  auto refused = module_.load_transport_module(forged);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Windows could not load the verified co-op transport module.");
  EXPECT_TRUE(journal().empty());

  // A name from outside that leaves the game folder is refused before anything is opened.
  for (const std::string name : {"../VelmoraTransport.dll", "/tmp/VelmoraTransport.dll",
                                 "sub/../../VelmoraTransport.dll", "C:\\x.dll"}) {
    // The digest belongs to the installed file and the test puts nothing at these paths, yet the
    // sentence is not the one for a missing file. The name alone decides.
    SCOPED_TRACE(name);
    auto outside =
        module_.load_transport_module({.game_folder = game_, .name = name, .sha256 = file.sha256});
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), "Windows could not load the verified co-op transport module.");
  }
  EXPECT_TRUE(journal().empty());

  // A file put in the place of the checked one after the check is not what gets loaded: the
  // checked (version 2) file is, through its open descriptor.
  after_check_ = [this] {
    // Copying straight onto the module's name would overwrite the bytes of the file that was
    // checked. Writing swap.tmp and renaming it puts a different file behind the name and leaves
    // the opened one as it was.
    fs::copy_file(variant_path("v3"), game_ / "swap.tmp");
    fs::rename(game_ / "swap.tmp", game_ / kModuleName);
  };
  auto swapped = module_.load_transport_module(file);
  ASSERT_TRUE(swapped) << swapped.error();
  EXPECT_EQ(module_.transport_module_info().interface_version, 2u);
  EXPECT_EQ(transport_sha256(transport_file_bytes(game_ / kModuleName)),
            transport_sha256(transport_file_bytes(variant_path("v3"))));
}

TEST_F(TransportModuleTest, ASecondLoadAnswersTheFirstModuleAndClosingRefusesLoads) {
  script("peer_id 0\nnetworking_ready 0\n");
  auto first = module_.load_transport_module(install("v1"));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (TransportStartResult{.peer_id = std::nullopt, .relay_ready = false}));
  // Neither this folder nor this digest could be loaded, so success shows that the arguments do
  // not matter while a module is loaded.
  auto second = module_.load_transport_module(
      {.game_folder = temp_ / "elsewhere", .name = "other.dll", .sha256 = "00"});
  ASSERT_TRUE(second);
  EXPECT_EQ(module_.transport_module_info().interface_version, 1u);
  EXPECT_EQ(journal(), (std::vector<std::string>{"Initialize"}));

  module_.shutdown_transport_module();
  closing_ = true;
  auto refused = module_.load_transport_module(install("v1"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The launcher is closing; the co-op connection will not start.");
}

TEST_F(TransportModuleTest, InterfaceOneRunsItsOnlySessionUnderTheModule) {
  EXPECT_EQ(module_.start_host_connection("a", "b", "c", "d").error(),
            "The co-op connection is not running. Start Quellmark again.");
  EXPECT_EQ(module_.wait_transport_ready(1s).error(), "The co-op connection is not running.");

  // The fake reads \s as a blank. Waits are used up in order: 0 becomes a timeout, 1 is ready with
  // its text, and -5 and 3 are failures, the last without a text. The start failure applies once,
  // so a later start succeeds.
  script(
      "start_fail \\s\\sThe relay is full.\\s\n"
      "wait 0\n"
      "wait 1 \\sreadyLine=1\\s\n"
      "wait -5 relay lost\n"
      "wait 3\n"
      "last_result -5\n"
      "diagnostic first line\n"
      "diagnostic \\s\\s\n"
      "diagnostic never read\n");
  ASSERT_TRUE(module_.load_transport_module(install("v1")));
  EXPECT_EQ(module_.start_host_connection("a", "b", "c", "d").error(), "The relay is full.");
  // The explicit length 3 keeps the NUL inside the string. The journal has no StartHost line for
  // this path, so it was refused before the library.
  EXPECT_EQ(module_.start_host_connection(fs::path(std::string("a\0b", 3)), "b", "c", "d").error(),
            "A co-op session path contains an invalid NUL character.");
  ASSERT_TRUE(module_.start_host_connection("/g/key", "/s/bridge.conf", "/s/cap", "/s/ticket"));
  EXPECT_TRUE(module_.transport_session_running());

  EXPECT_EQ(module_.wait_transport_ready(90s).error(),
            "The co-op connection timed out before it was ready.");
  EXPECT_EQ(module_.wait_transport_ready(90s).value(), "readyLine=1");
  EXPECT_EQ(module_.wait_transport_ready(90s).error(),
            "The co-op connection failed before it was ready (relay lost; code -5).");
  // Sixty days are 5184000000 ms, more than 32 bits hold, so the journal shows the wait capped at
  // 4294967295. The scripted wait gives 3 but the sentence says -5, the value of last_result.
  EXPECT_EQ(module_.wait_transport_ready(std::chrono::hours(24 * 60)).error(),
            "The co-op connection failed before it was ready (code -5).");
  // A line of white space only ends the read.
  EXPECT_EQ(module_.read_transport_diagnostics(), (std::vector<std::string>{"first line"}));

  module_.stop_transport_session();
  EXPECT_FALSE(module_.transport_session_running());
  const auto calls = journal();
  EXPECT_EQ(calls,
            (std::vector<std::string>{"Initialize", "StartHost a|b|c|d",
                                      "StartHost /g/key|/s/bridge.conf|/s/cap|/s/ticket",
                                      "WaitReady 90000", "WaitReady 90000", "WaitReady 90000",
                                      "WaitReady 4294967295", "StopSession"}));
}

TEST_F(TransportModuleTest, InterfaceTwoNumbersItsOneSessionByGeneration) {
  ASSERT_TRUE(module_.load_transport_module(install("v2")));
  EXPECT_EQ(start_ice_host(module_, "k", "b", "c", std::nullopt, "t").error(),
            "This co-op transport module cannot host a session without the host's own client. "
            "Update the runtime.");
  EXPECT_EQ(start_ice_host(module_, "k", "b", "c", fs::path("tk"), "t").value(), 1);
  EXPECT_EQ(start_ice_join(module_, "1", "2", "3", "4").error(),
            "A co-op session is already running.");
  // Generation 1 ends here and the next session gets 2. The number is not used again, so a late
  // call for 1 cannot touch the new session.
  EXPECT_TRUE(stop_ice_session(module_, 1));
  EXPECT_EQ(start_ice_join(module_, "1", "2", "3", "4").value(), 2);

  // The first generation is no longer current.
  EXPECT_EQ(wait_ice_ready(module_, 1, 90s).error(),
            "The co-op connection failed before it was ready (code -1).");
  // A generation that is no longer current answers -1. The single WaitReady in the journal belongs
  // to generation 2, so the stale wait above did not reach the library.
  EXPECT_EQ(ice_last_result(module_, 1), -1);
  EXPECT_FALSE(stop_ice_session(module_, 1));
  EXPECT_FALSE(submit_ice_signal(module_, 2, "acct", "offer", std::string("a\0b", 3)));
  EXPECT_TRUE(submit_ice_signal(module_, 2, "acct", "offer", "sdp"));
  auto ready = wait_ice_ready(module_, 2, 90s);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->kind, IceReady::Kind::ready);

  // With version 2, adding a hub peer answers false and removing one has no effect; neither leaves
  // a line in the journal.
  EXPECT_FALSE(add_hub_peer(module_, 2, "acct", 9, "key"));
  remove_hub_peer(module_, 2, "acct");
  EXPECT_EQ(journal(),
            (std::vector<std::string>{"Initialize", "StartHostV2 k|b|c|tk|t", "StopSession",
                                      "StartJoinV2 1|2|3|4", "SubmitSignal acct|offer|sdp",
                                      "WaitReady 90000"}));
}

TEST_F(TransportModuleTest, InterfaceThreeRunsSessionsByHandle) {
  script("wait -5 \\s\\sice failed\\s\n");
  ASSERT_TRUE(module_.load_transport_module(install("v3")));
  EXPECT_EQ(start_ice_host(module_, "k", "b", "c", std::nullopt, "t").value(), 1);
  EXPECT_EQ(start_ice_join(module_, "1", "2", "3", "4").value(), 2);
  script("");
  // The wait is scripted as -5 but the sentence says code 0: the number is the module's last
  // result, which no script line sets here.
  EXPECT_EQ(wait_ice_ready(module_, 2, 90s).error(),
            "The co-op connection failed before it was ready (ice failed; code 0).");
  // The largest unsigned 64-bit value; the journal shows that it arrives whole, not as -1.
  EXPECT_TRUE(add_hub_peer(module_, 2, "acct", 18446744073709551615ull, "key"));
  remove_hub_peer(module_, 2, "acct");
  EXPECT_TRUE(stop_ice_session(module_, 2));
  EXPECT_EQ(journal(),
            (std::vector<std::string>{"Initialize", "HostOpen k|b|c|(null)|t", "JoinOpen 1|2|3|4",
                                      "WaitReadyH 2", "WaitReady 90000",
                                      "AddPeerH 2 acct|18446744073709551615|key",
                                      "RemovePeerH 2 acct|not_expected", "StopSessionH 2"}));
}

TEST_F(TransportModuleTest, ModuleTextsAreReadWithinTheirBuffers) {
  const std::string long_data(5000, 'x');
  script(
      "signal \\s\\sacct-1\\s|\\sanswer\\s|\\s\\sdata kept\\s\n"
      "signal acct-2|candidate|" +
      long_data +
      "\n"
      "signal_failure\n"
      "peer_event \\sjoined bad\\xff\\xfebytes\n"
      "peer_event \\s\n"
      "peer_event not read\n"
      "diagnostic d1\n");
  ASSERT_TRUE(module_.load_transport_module(install("v3")));
  ASSERT_EQ(start_ice_host(module_, "k", "b", "c", fs::path("tk"), "t").value(), 1);

  const auto signals = module_.read_ice_signals(1);
  // The read ends at the signal_failure line but keeps the two signals before it.
  ASSERT_EQ(signals.size(), 2u);
  EXPECT_EQ(signals[0],
            (TransportSignal{.to_account_id = "acct-1", .kind = "answer", .data = "  data kept "}));
  EXPECT_EQ(signals[1].data, std::string(4097, 'x'));
  // The module failure ended the first read; nothing is left after it.
  EXPECT_TRUE(module_.read_ice_signals(1).empty());
  // The bytes ff and fe are not valid UTF-8, and each becomes one replacement character. The blank
  // second event ends the read, so the third is not returned. The literal is split because the b
  // of "bytes" would count as another hex digit.
  EXPECT_EQ(module_.read_ice_peer_events(1),
            (std::vector<std::string>{"joined bad\xEF\xBF\xBD\xEF\xBF\xBD"
                                      "bytes"}));
  EXPECT_EQ(module_.read_ice_diagnostics(1), (std::vector<std::string>{"d1"}));
}

TEST(TransportModuleTexts, TrimmingAndNulRules) {
  // The length 14 takes in the NUL and the tail. The text is cut at the NUL and trimmed at both
  // ends; the inner blank stays.
  EXPECT_EQ(read_module_text(std::string("  a b \t\n\0 tail", 14)), "a b");
  EXPECT_EQ(read_module_text("\xE2\x80\x83wide\xE2\x80\x83"), "wide");
  EXPECT_EQ(read_module_raw_text(std::string(" a \0b", 5)), " a ");
  EXPECT_EQ(read_module_text("abc"), "abc");
  EXPECT_EQ(read_module_text("\xC3"), "\xEF\xBF\xBD");
  // Outgoing values follow a stricter rule than incoming texts: a NUL is an error even at the end,
  // not a place to cut.
  EXPECT_EQ(value_to_module_text(std::string("v\0", 2)).error(),
            "A co-op session value contains a NUL character.");
  EXPECT_EQ(value_to_module_text("v").value(), "v");
}

// Shutting down while a call runs inside the module leaves the library loaded until that call
// has returned, and a new load waits until the library is gone.
TEST_F(TransportModuleTest, UnloadingWaitsForTheCallsInProgress) {
  script("wait_blocks\n");
  const TransportModuleFile file = install("v3");
  ASSERT_TRUE(module_.load_transport_module(file));
  ASSERT_EQ(start_ice_join(module_, "1", "2", "3", "4").value(), 1);

  std::promise<void> entered;
  auto waiting = std::async(std::launch::async, [this, &entered] {
    auto ops = module_.ice_transport_ops();
    entered.set_value();
    return (*ops)->wait_ready(1, 90000);
  });
  // The promise is set before the wait begins, so it is not enough. The journal holds Initialize
  // and JoinOpen by now, and a third line shows that the wait has reached the library.
  entered.get_future().wait();
  // Give the wait a moment to enter the module before the shutdown.
  while (journal().size() < 3) std::this_thread::sleep_for(1ms);

  module_.shutdown_transport_module();
  EXPECT_FALSE(module_.transport_module_info().loaded);
  auto reload =
      std::async(std::launch::async, [this, &file] { return module_.load_transport_module(file); });
  // The load runs in its own thread because it blocks: the wait still inside the old library holds
  // it back.
  EXPECT_EQ(reload.wait_for(200ms), std::future_status::timeout);

  // The library is still mapped: end the blocked wait through it.
  void* same = ::dlopen((game_ / kModuleName).c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a handle just for a library that is already mapped, so a non-null result
  // proves that it still is. It also adds a reference, which must be closed again or the library
  // would stay mapped.
  ASSERT_NE(same, nullptr);
  auto stop = reinterpret_cast<void (*)()>(::dlsym(same, "VelmoraTransport_StopSession"));
  ASSERT_NE(stop, nullptr);
  stop();
  ::dlclose(same);

  const ReadyOutcome outcome = waiting.get();
  EXPECT_EQ(outcome.kind, ReadyOutcome::Kind::failed);
  EXPECT_EQ(outcome.text, "stopped");
  auto reloaded = reload.get();
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_TRUE(module_.transport_module_info().loaded);
}

}  // namespace
}  // namespace ql::coop
