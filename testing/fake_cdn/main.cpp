// The fake content delivery network as a program, for the local sandbox and end-to-end runs:
// four HTTPS origins on 127.0.0.1 serving the chunk files of one folder below the cloud build
// path, until standard input closes or it is stopped.
//
//   ql-fake-cdn --root <chunk folder> [--prefix <path>] [--ports <p0>,<p1>,<p2>,<p3>]
//               [--state-dir <folder>] [--rate <bytes per second>]
//   --state-dir  takes the certificate authority kept in the folder (ca.pem, ca-key.pem; made
//                there when absent), the one the fake backend of the same folder uses.
//   --rate       what the four origins together send at most per second (no limit without it),
//                so that a download can be watched, paused and resumed.
//   prints:  origins=<origin 0>;<origin 1>;<origin 2>;<origin 3>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "install/epic_chunk.hpp"
#include "testing/fake_backend/stop_signals.hpp"
#include "testing/fake_backend/tls_material.hpp"
#include "testing/fake_cdn/fake_cdn.hpp"

int main(int argc, char** argv) try {
  ql::testing::StopSignals stop;  // before any server thread starts
  using ql::testing::FakeCdn;
  std::filesystem::path root, state_dir;
  std::string prefix = ql::install::kCloudBuildPath;
  std::array<int, FakeCdn::kOrigins> ports{};
  std::uint64_t rate = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--root" && has_value) {
      root = argv[++i];
    } else if (arg == "--prefix" && has_value) {
      prefix = argv[++i];
    } else if (arg == "--state-dir" && has_value) {
      state_dir = argv[++i];
    } else if (arg == "--rate" && has_value) {
      rate = std::stoull(argv[++i]);
    } else if (arg == "--ports" && has_value) {
      std::istringstream list(argv[++i]);
      std::string port;
      for (std::size_t n = 0; n < ports.size(); ++n) {
        if (!std::getline(list, port, ',')) {
          std::cerr << "--ports wants four ports separated by commas\n";
          return 2;
        }
        ports[n] = std::stoi(port);
      }
    } else {
      std::cerr << "usage: ql-fake-cdn --root <folder> [--prefix <path>] "
                   "[--ports <p0>,<p1>,<p2>,<p3>] [--state-dir <folder>] "
                   "[--rate <bytes per second>]\n";
      return 2;
    }
  }
  if (root.empty()) {
    std::cerr << "ql-fake-cdn: --root is required\n";
    return 2;
  }
  if (!state_dir.empty()) ql::testing::persist_ca_in(state_dir);
  FakeCdn cdn(root, prefix, 16, FakeCdn::Scheme::https, ports);
  cdn.set_total_rate(rate);
  const auto origins = cdn.origins();
  std::cout << "origins=" << origins[0] << ";" << origins[1] << ";" << origins[2] << ";"
            << origins[3] << std::endl;
  stop.wait();
  return 0;
} catch (const std::exception& e) {
  std::cerr << "ql-fake-cdn: " << e.what() << "\n";
  return 1;
}
