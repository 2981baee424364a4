// The fake backend as a separate program: it prints its addresses and CA file, serves the
// launcher's client, and ends when its standard input closes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "backend/calls.hpp"
#include "backend/clients.hpp"
#include "backend/records.hpp"
#include "testing/support/temp_dir.hpp"

namespace ql::backend {
namespace {

TEST(FakeBackendProgram, PrintsItsAddressAndCaAndServesUntilStdinCloses) {
  ::ql::testing::TempDir dir;
  const std::string ca_path = (dir / "ca.pem").string();
  // Index 0 is the read end and index 1 the write end. The child closes its copy of to_child[1],
  // because while it held a write end of its own standard input it could never see that input end.
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_child[1], STDOUT_FILENO);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::execl(QL_FAKE_BACKEND_PROGRAM, QL_FAKE_BACKEND_PROGRAM, "--ca-out", ca_path.c_str(),
            "--plain-http", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);

  std::map<std::string, std::string> printed;
  FILE* out = ::fdopen(from_child[0], "r");
  ASSERT_NE(out, nullptr);
  char line[512];
  // Reading stops at the "ca" line, so the program has to print both addresses before it. If the
  // child dies or cannot be started, fgets meets end of file and the checks below fail instead of
  // hanging.
  while (!printed.contains("ca") && std::fgets(line, sizeof line, out) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Splitting at the first '=' keeps a later '=' inside the value.
    auto eq = text.find('=');
    if (eq != std::string::npos) printed[text.substr(0, eq)] = text.substr(eq + 1);
  }
  ASSERT_EQ(printed["ca"], ca_path);
  ASSERT_TRUE(printed["url"].starts_with("https://127.0.0.1:"));
  ASSERT_TRUE(printed["http_url"].starts_with("http://localhost:"));

  config::BackendSettings settings;
  settings.official_url = printed["url"];
  std::ifstream ca(ca_path);
  settings.extra_ca_pem.assign(std::istreambuf_iterator<char>(ca), {});
  {
    // The inner block destroys the client before the server is told to stop.
    auto client = BackendClient::build(client_options(settings, 0));
    ASSERT_TRUE(client);
    auto sent =
        client->send(make_request(Method::get, settings.official_url + "/launcher/v1/status"));
    ASSERT_TRUE(sent);
    EXPECT_TRUE(read_native_server_status(sent->body).has_value()) << sent->body;
  }

  ::close(to_child[1]);
  // Closing the write end just above is the child's signal to leave, so it must come before this
  // wait, which would otherwise block for good. An exit code of 127 would mean that execl failed.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::fclose(out);
}

}  // namespace
}  // namespace ql::backend
