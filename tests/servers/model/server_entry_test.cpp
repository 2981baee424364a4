/*
 * Checks how stored server records and the argument for a new server are read from JSON, and what
 * text they are written back as. Stored records start as text: read_text parses them and hands the
 * tree to read_stored_servers, while new-server cases pass a JSON value straight to
 * read_new_server. A reader answers with a value or an error string, and the tests compare those
 * strings in full, so their wording is part of the contract. Written records are compared as
 * dumped text, so key order counts as well.
 */
#include "servers/model/server_entry.hpp"

#include <gtest/gtest.h>

#include "core/strict_json.hpp"

namespace {

using namespace ql::servers;
using nlohmann::json;

// Repeated members have to survive the parse here: the duplicate cases below expect the reader's
// "duplicate field" message, which could not appear if the parser had already refused the text as
// "not JSON".
std::expected<StoredServers, std::string> read_text(std::string_view text) {
  auto document = ql::core::parse_strict_json(text, ql::core::RepeatedMember::poisoned);
  if (!document) return std::unexpected(std::string("not JSON"));
  return read_stored_servers(document->value);
}

TEST(ServerRecords, ReadEntriesAsObjectsOrArrays) {
  // The three entries use three accepted forms: an object, an array in field order, and a kind
  // written as an object with one null member. The array stops after realmName, so trailing
  // optional fields may be missing. An explicit null reads as absent, and the unknown "extra" is
  // ignored.
  const auto stored = read_text(R"({"version":1,"selectedId":"s-1","servers":[
      {"id":"s-1","kind":"local","name":"Home","backendUrl":"https://h.example","realmName":null,
       "extra":5},
      ["s-2","velmora_realm","Ember",null,"ember-hold"],
      {"id":"s-3","kind":{"local":null},"name":"Tagged"}]})");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->version, 1u);
  EXPECT_EQ(stored->selected_id, "s-1");
  ASSERT_EQ(stored->servers.size(), 3u);
  EXPECT_EQ(stored->servers[0], (ServerEntry{"s-1", ServerKind::local, "Home", "https://h.example",
                                             std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(stored->servers[1].kind, ServerKind::realm);
  EXPECT_EQ(stored->servers[1].realm_name, "ember-hold");
  EXPECT_EQ(stored->servers[2].kind, ServerKind::local);

  // Version and selectedId may both be missing; they then read as 0 and as no selection, not as an
  // error.
  const auto bare = read_text(R"({"servers":[]})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->version, 0u);
  EXPECT_EQ(bare->selected_id, std::nullopt);
}

TEST(ServerRecords, OneUnreadableEntryMakesTheFileUnreadable) {
  // Each text holds one defect. Kind names are case-sensitive, so "Local" is unknown, and a list
  // with a surplus fourth element is refused although its first three would fit.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"servers":[{"id":"a","kind":"Local","name":"x"}]})",
       "unknown variant `Local`, expected one of `official`, `velmora_realm`, `local`"},
      {R"({"servers":[{"id":"a","kind":"local"}]})", "missing field `name`"},
      {R"({"servers":[{"id":"a","kind":"local","name":"x","name":"y"}]})",
       "duplicate field `name`"},
      {R"({"servers":[{"id":5,"kind":"local","name":"x"}]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"servers":{}})", "invalid type: map, expected a sequence"},
      {R"({"servers":[],"servers":[]})", "duplicate field `servers`"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"([1,null,[],4])", "invalid length 4, expected struct StoredServers with 3 elements"},
      {R"("text")", "invalid type: string \"text\", expected struct StoredServers"},
  };
  for (const auto& [text, message] : cases) {
    const auto stored = read_text(text);
    // This must stop the test on success, because error() may not be called on a result that holds
    // a value.
    ASSERT_FALSE(stored) << text;
    EXPECT_EQ(stored.error(), message) << text;
  }
}

TEST(ServerRecords, NewServerFromTheCommandArgument) {
  // Three of the four elements are enough: the missing realmName reads as absent. The empty array
  // further down is refused, as is one with five elements.
  const auto array = read_new_server(json::array({"local", "Home", "https://h.example"}));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->kind, ServerKind::local);
  EXPECT_EQ(array->name, "Home");
  EXPECT_EQ(array->backend_url, "https://h.example");
  EXPECT_EQ(array->realm_name, std::nullopt);

  const auto object = read_new_server(json{{"kind", nullptr}, {"name", "x"}, {"other", 1}});
  ASSERT_TRUE(object);
  EXPECT_EQ(object->kind, std::nullopt);

  EXPECT_EQ(read_new_server(json::array()).error(),
            "invalid length 0, expected struct NewServer with 4 elements");
  EXPECT_EQ(read_new_server(json::array({"local", "a", "b", "c", "d"})).error(),
            "invalid length 5, expected struct NewServer with 4 elements");
  EXPECT_EQ(read_new_server(json{{"kind", "realm"}}).error(),
            "unknown variant `realm`, expected one of `official`, `velmora_realm`, `local`");
  EXPECT_EQ(read_new_server(json{{"name", 5}}).error(),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_new_server(nullptr).error(), "invalid type: null, expected struct NewServer");
}

TEST(ServerRecords, WriteKeysInFieldOrderLeavingAbsentOnesOut) {
  const ServerEntry local{"s-1",        ServerKind::local, "Home",      "https://h.example",
                          std::nullopt, std::nullopt,      std::nullopt};
  // An absent optional drops its key altogether; it is not written as null.
  EXPECT_EQ(write_server_entry(local).dump(),
            R"({"id":"s-1","kind":"local","name":"Home","backendUrl":"https://h.example"})");
  EXPECT_EQ(write_server_entry(official_server_entry("https://api.example", std::nullopt)).dump(),
            R"({"id":"official","kind":"official","name":"Quellmark: The Velmora",)"
            R"("backendUrl":"https://api.example"})");
  const ServerEntry full{"s-2",      ServerKind::realm,   "R", std::nullopt, "ember",
                         "/g/x.exe", "KEYKEYKEYKEYKEYKEY"};
  EXPECT_EQ(write_server_entry(full).dump(),
            R"({"id":"s-2","kind":"velmora_realm","name":"R","realmName":"ember",)"
            R"("gameExePath":"/g/x.exe","hostPublicKey":"KEYKEYKEYKEYKEYKEY"})");
  // An empty server list is still written, as [], unlike an absent optional field.
  EXPECT_EQ(write_stored_servers({1, "official", {}}).dump(),
            R"({"version":1,"selectedId":"official","servers":[]})");
}

}  // namespace
