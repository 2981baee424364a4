// The main of the tests that need a Secret Service: the process first re-runs itself under
// testing/support/with-secret-service.sh, so every run (each listed case under CTest, or the
// whole executable by hand) gets its own D-Bus session and unlocked keyring.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
constexpr const char* kInsideSession = "QL_INSIDE_SECRET_SERVICE_SESSION";
}

int main(int argc, char** argv) {
  if (std::getenv(kInsideSession) == nullptr) {
    setenv(kInsideSession, "1", 1);
    std::vector<char*> args;
    args.push_back(const_cast<char*>(QL_SECRET_SERVICE_WRAPPER));
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    ::execv(QL_SECRET_SERVICE_WRAPPER, args.data());
    std::fprintf(stderr, "cannot run %s: %s\n", QL_SECRET_SERVICE_WRAPPER, std::strerror(errno));
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
