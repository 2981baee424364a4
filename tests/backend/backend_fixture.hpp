// A fake backend and the settings and shared clients of a launcher that talks to it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "backend/clients.hpp"
#include "config/settings.hpp"
#include "testing/fake_backend/fake_backend.hpp"

namespace ql::backend {

class BackendFixture : public ::testing::Test {
 protected:
  static config::BackendSettings settings_for(const ::ql::testing::FakeBackend& fake) {
    config::BackendSettings s;
    s.official_url = fake.url();
    s.extra_ca_pem = ::ql::testing::FakeBackend::ca_pem();
    return s;
  }

  // A client of its own with short time-outs (official redirect rule when `redirects` > 0).
  BackendClient short_client(std::chrono::milliseconds header, std::chrono::milliseconds body,
                             int redirects = 0) const {
    ClientOptions o = client_options(settings, redirects);
    o.header_timeout = header;
    o.body_timeout = body;
    auto built = BackendClient::build(o);
    EXPECT_TRUE(built.has_value());
    return *built;
  }

  BackendClient official() {
    auto c = get_official_client(state, settings);
    EXPECT_TRUE(c.has_value());
    return *c;
  }
  BackendClient custom() {
    auto c = get_backend_client(state, settings, BackendTarget::custom_server("box", fake.url()));
    EXPECT_TRUE(c.has_value());
    return *c;
  }

  // Declared first so that it is destroyed last, after the clients closed their connections.
  ::ql::testing::FakeBackend fake{{.plain_http = true}};
  config::BackendSettings settings = settings_for(fake);
  BackendClients state;  // the clients this launcher shares
};

}  // namespace ql::backend
