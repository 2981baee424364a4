// The fake backend as a program, for end-to-end tests and the local sandbox. It writes the CA
// certificate to a file, prints where it listens and where the CA is, and serves until its
// standard input closes or it is stopped.
//
//   ql-fake-backend [--ca-out <file>] [--plain-http] [--port <port>] [--state-dir <folder>]
//                   [--game-manifest <file>] [--legal-versions <terms>,<privacy>]
//                   [--account <email>:<password>[:<name>]]... [--runtime-key <file>]
//                   [--launcher-update <version>] [--coop] [--coop-module <file>]
// The account routes (fake_accounts.hpp) and the Google and Discord routes (fake_providers.hpp)
// are served, with one account per --account that has
// accepted the current legal versions (one that the saved state already holds is left as it is).
//   --state-dir  keeps the CA (ca.pem, ca-key.pem) and the account store (accounts.json, saved
//                after every request) in the folder, so a restart serves the same accounts,
//                sessions and certificate authority.
//   --game-manifest  serves the file as GET /launcher/v1/game/<its file name>; the status then
//                names its changelist (the last number of the file name) as the supported build.
//   --legal-versions  the current Terms of Use and Privacy Policy versions a registration must
//                carry (as the launcher's web UI names them).
//   --runtime-key  signs a small runtime release (1.0.0: Velmora.dll and winmm.dll) with the
//                Ed25519 key in the file (made there when missing) and serves it on the dev, beta
//                and stable runtime feeds; the launcher trusts it when its runtime update key
//                setting is the printed public half.
//   --launcher-update  offers a launcher update of that version whose file carries no valid
//                signature, so the launcher shows the offer and refuses to install it.
//   --coop       the account policy turns co-op hunts on.
//   --coop-module  the co-op transport module (the fake one): signed into the runtime release
//                (with --runtime-key) as one more runtime file under its own file name, so Play
//                installs it beside the game like the other runtime files; implies --coop.
// Every e-mailed code is printed as a "mail:" line as it is sent.
//   prints:  url=https://127.0.0.1:<port>
//            localhost_url=https://localhost:<port>
//            http_url=http://localhost:<port>        (with --plain-http)
//            ca=<file>
//            runtime_public_key=<base64>                (with --runtime-key)
//            served: <path>                  (each launcher update request, with --launcher-update)
//            mail: <purpose> code for <email>: <code>
#include <cstdint>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "install/manifest_name.hpp"
#include "testing/fake_backend/fake_accounts.hpp"
#include "testing/fake_backend/fake_backend.hpp"
#include "testing/fake_backend/fake_providers.hpp"
#include "testing/fake_backend/fake_servers.hpp"
#include "testing/fake_backend/routes_runtime.hpp"
#include "testing/fake_backend/stop_signals.hpp"
#include "testing/fake_backend/tls_material.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_file(const fs::path& path, std::string_view text) {
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code error;
  fs::rename(temp, path, error);
  return !error;
}

// Saves the store after every request and prints each code as it is "mailed".
class AccountJournal {
 public:
  AccountJournal(ql::testing::FakeAccounts& accounts, fs::path file)
      : accounts_(accounts), file_(std::move(file)), mailed_(accounts.sent_codes().size()) {}

  ql::testing::RouteTable wrap(const ql::testing::RouteTable& table) {
    ql::testing::RouteTable wrapped;
    for (const auto& route : table) {
      wrapped.push_back({route.method, route.path,
                         [this, inner = route.handler](const ql::testing::LoggedRequest& request) {
                           auto reply = inner(request);
                           after_request();
                           return reply;
                         }});
    }
    return wrapped;
  }

  void after_request() {
    std::lock_guard lock(mutex_);
    const auto codes = accounts_.sent_codes();
    for (; mailed_ < codes.size(); ++mailed_) {
      const auto& code = codes[mailed_];
      std::cout << "mail: " << code.purpose << " code for " << code.email << ": " << code.code
                << std::endl;
    }
    if (!file_.empty() && !write_file(file_, accounts_.saved_state())) {
      std::cerr << "cannot save " << file_ << "\n";
    }
  }

 private:
  ql::testing::FakeAccounts& accounts_;
  fs::path file_;
  std::mutex mutex_;
  std::size_t mailed_;
};

int usage() {
  std::cerr
      << "usage: ql-fake-backend [--ca-out <file>] [--plain-http] [--port <port>] "
         "[--state-dir <folder>] [--game-manifest <file>] [--legal-versions <terms>,<privacy>] "
         "[--account <email>:<password>[:<name>]]... [--runtime-key <file>] "
         "[--launcher-update <version>] [--coop] [--coop-module <file>]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) try {
  ql::testing::StopSignals stop;  // before any server thread starts
  fs::path ca_out, state_dir, game_manifest, runtime_key, coop_module;
  bool coop = false;
  std::string launcher_update;
  ql::testing::FakeBackend::Options options;
  ql::testing::FakeAccounts::Options account_options;
  std::vector<ql::testing::FakeAccount> seeded;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--ca-out" && has_value) {
      ca_out = argv[++i];
    } else if (arg == "--plain-http") {
      options.plain_http = true;
    } else if (arg == "--port" && has_value) {
      options.port = std::stoi(argv[++i]);
    } else if (arg == "--state-dir" && has_value) {
      state_dir = argv[++i];
    } else if (arg == "--game-manifest" && has_value) {
      game_manifest = argv[++i];
    } else if (arg == "--runtime-key" && has_value) {
      runtime_key = argv[++i];
    } else if (arg == "--launcher-update" && has_value) {
      launcher_update = argv[++i];
    } else if (arg == "--coop") {
      coop = true;
    } else if (arg == "--coop-module" && has_value) {
      coop_module = argv[++i];
      coop = true;
    } else if (arg == "--legal-versions" && has_value) {
      const std::string versions = argv[++i];
      const auto comma = versions.find(',');
      if (comma == std::string::npos) return usage();
      account_options.terms_version = versions.substr(0, comma);
      account_options.privacy_version = versions.substr(comma + 1);
    } else if (arg == "--account" && has_value) {
      // <email>:<password>[:<name>]
      const std::string spec = argv[++i];
      const auto first = spec.find(':');
      const auto second = spec.find(':', first == std::string::npos ? first : first + 1);
      if (first == std::string::npos) {
        std::cerr << "--account wants <email>:<password>[:<name>]\n";
        return 2;
      }
      seeded.push_back(
          {.email = spec.substr(0, first),
           .password =
               spec.substr(first + 1, second == std::string::npos ? second : second - first - 1),
           .display_name = second == std::string::npos ? "" : spec.substr(second + 1)});
    } else {
      return usage();
    }
  }

  // The official server supports the build whose manifest it serves.
  if (!game_manifest.empty()) {
    nlohmann::json status = nlohmann::json::parse(account_options.status_body);
    status["supportedBuildChangelist"] =
        ql::install::changelist_from_manifest_name(game_manifest.filename().string());
    account_options.status_body = status.dump();
  }
  if (coop) {
    nlohmann::json policy = nlohmann::json::parse(account_options.policy_body);
    policy["coopHunts"] = true;
    account_options.policy_body = policy.dump();
  }
  ql::testing::FakeAccounts accounts(account_options);
  fs::path accounts_file;
  if (!state_dir.empty()) {
    fs::create_directories(state_dir);
    ql::testing::persist_ca_in(state_dir);
    accounts_file = state_dir / "accounts.json";
    if (fs::exists(accounts_file)) accounts.restore_state(read_file(accounts_file));
    if (ca_out.empty()) ca_out = state_dir / "ca.pem";
  }
  // Seeded accounts have accepted the current Terms of Use and Privacy Policy.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char accepted_at[32];
  std::strftime(accepted_at, sizeof accepted_at, "%Y-%m-%dT%H:%M:%SZ", &utc);
  for (auto& account : seeded) {
    if (accounts.account(account.email)) continue;
    account.consent = ql::testing::ConsentOnRecord{
        account_options.terms_version, account_options.privacy_version, true, accepted_at};
    accounts.add_account(std::move(account));
  }
  if (ca_out.empty()) {
    ca_out =
        fs::temp_directory_path() / ("ql-fake-backend-ca-" + std::to_string(::getpid()) + ".pem");
  }

  ql::testing::FakeBackend fake(options);
  AccountJournal journal(accounts, accounts_file);
  fake.add_routes(journal.wrap(accounts.routes()));
  ql::testing::FakeProviders providers(accounts);
  fake.add_routes(journal.wrap(providers.routes()));
  fake.add_routes(ql::testing::launch_routes());
  const ql::testing::FakeServers servers;  // realm directory, presence and notices
  fake.add_routes(servers.routes());
  fake.add_routes(ql::testing::realm_hosting_routes(accounts, ""));  // no realm hosted yet
  journal.after_request();  // the seeded accounts are saved before the first request
  if (!game_manifest.empty()) {
    const std::string bytes = read_file(game_manifest);
    if (bytes.empty()) {
      std::cerr << "cannot read " << game_manifest << "\n";
      return 1;
    }
    ql::testing::Reply reply = ql::testing::Reply::json(200, bytes);
    reply.content_type = "application/octet-stream";
    fake.set("GET", "/launcher/v1/game/" + game_manifest.filename().string(), reply);
  }
  // The runtime feeds, with the signed release when a key is given.
  ql::testing::RuntimeReleases releases(fake.url());
  std::optional<ql::testing::RuntimeKeyFile> key;
  if (!runtime_key.empty()) {
    key.emplace(runtime_key);
    ql::testing::RuntimeReleaseContent release = ql::testing::small_runtime_release("1.0.0");
    if (!coop_module.empty()) {
      const std::string bytes = read_file(coop_module);
      if (bytes.empty()) {
        std::cerr << "cannot read " << coop_module << "\n";
        return 1;
      }
      release.extras.push_back(
          {coop_module.filename().string(), std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    }
    for (const char* channel : {"dev", "beta", "stable"}) {
      releases.publish(channel, release, key->signer());
    }
  }
  fake.add_routes(releases.routes());
  if (!launcher_update.empty()) {
    const std::string file_path = "/launcher/v1/update-files/quellmark-launcher-" + launcher_update;
    const nlohmann::json offer = {
        {"version", launcher_update},
        {"notes", "Faster start-up and a clearer download screen.\nMore notes."},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"url", fake.url() + file_path},
        {"signature", "dW50cnVzdGVkIGNvbW1lbnQ6IG5vdCBzaWduZWQK"}};  // no minisign signature
    ql::testing::RouteTable routes = ql::testing::launcher_update_routes(
        "/launcher/v1/updates/*", offer.dump(), file_path, "not a launcher");
    for (auto& route : routes) {
      route.handler = [inner = route.handler](const ql::testing::LoggedRequest& request) {
        std::cout << "served: " << request.path << std::endl;
        return inner(request);
      };
    }
    fake.add_routes(routes);
  }
  if (!fs::exists(ca_out) || read_file(ca_out) != ql::testing::FakeBackend::ca_pem()) {
    if (!write_file(ca_out, ql::testing::FakeBackend::ca_pem())) {
      std::cerr << "cannot write " << ca_out << "\n";
      return 1;
    }
  }
  std::cout << "url=" << fake.url() << "\n"
            << "localhost_url=" << fake.localhost_url() << "\n";
  if (options.plain_http) std::cout << "http_url=" << fake.http_url() << "\n";
  std::cout << "ca=" << ca_out.string() << "\n";
  if (key) std::cout << "runtime_public_key=" << key->public_key_base64() << "\n";
  std::cout << std::flush;

  stop.wait();
  return 0;
} catch (const std::exception& e) {
  std::cerr << "ql-fake-backend: " << e.what() << "\n";
  return 1;
}
