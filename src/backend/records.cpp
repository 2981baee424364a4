/*
 * Turns backend JSON into the shared policy and status records, and the records back into JSON.
 * The text readers pass the body to read_strict with the matching value reader, which fills a
 * record member by member and gives it out only if the RecordReader is still ok at the end. Nested
 * objects get a reader of their own, whose outcome must be carried to the outer one by hand. The
 * writers build ordered objects, so the order of their assignments is the order of the output.
 */
#include "backend/records.hpp"

namespace ql::backend {

namespace {

std::optional<NativeOfficialPlay> official_play_from_json(const Json& value) {
  RecordReader r(value);
  NativeOfficialPlay out;
  // A missing member means that play is available, the same default as in the record.
  out.available = r.boolean_or("available", true);
  out.message = r.optional_text("message", NullMeans::absent);
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<NativeSignInProviders> sign_in_from_json(const Json& value) {
  RecordReader r(value);
  NativeSignInProviders out;
  out.discord = r.boolean_or("discord", true);
  out.google = r.boolean_or("google", false);
  if (!r.ok()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<NativePolicy> native_policy_from_json(const Json& value) {
  RecordReader r(value);
  NativePolicy out;
  out.policy_version = r.text("policyVersion");
  out.roles = r.text_array("roles");
  out.channel = r.text("channel");
  out.managed_feature_ids = r.text_array("managedFeatureIds");
  // The nested reader keeps its own failure state. Without the require call, a bad "auto" would
  // leave the policy readable with auto_upload unset by the answer.
  if (const Json* log_upload = r.object("logUpload")) {
    RecordReader lr(*log_upload);
    out.log_upload.auto_upload = lr.boolean("auto");
    r.require(lr.ok());
  }
  out.zodud_enforcement = r.text("zodudEnforcement");
  out.diagnostics_profile = r.text("diagnosticsProfile");
  // The only policy member with a fallback here: an answer without it reads as false.
  out.coop_hunts = r.boolean_or("coopHunts", false);
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<NativeServerStatus> native_server_status_from_json(const Json& value) {
  RecordReader r(value);
  NativeServerStatus out;
  out.online = r.boolean("online");
  out.supported_build_changelist = r.u32("supportedBuildChangelist");
  // An absent object leaves the field empty, but one that is present and malformed makes the whole
  // status unreadable. An empty field therefore never hides a bad record.
  if (const Json* play = r.optional_object("officialPlay", NullMeans::absent)) {
    out.official_play = official_play_from_json(*play);
    r.require(out.official_play.has_value());
  }
  if (const Json* sign_in = r.optional_object("signIn", NullMeans::absent)) {
    out.sign_in = sign_in_from_json(*sign_in);
    r.require(out.sign_in.has_value());
  }
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<NativePolicy> read_native_policy(std::string_view body) {
  return read_strict(body, native_policy_from_json);
}

std::optional<NativeServerStatus> read_native_server_status(std::string_view body) {
  return read_strict(body, native_server_status_from_json);
}

OrderedJson to_json(const NativeLogUpload& v) {
  OrderedJson j = OrderedJson::object();
  j["auto"] = v.auto_upload;
  return j;
}

OrderedJson to_json(const NativePolicy& v) {
  OrderedJson j = OrderedJson::object();
  j["policyVersion"] = v.policy_version;
  j["roles"] = v.roles;
  j["channel"] = v.channel;
  j["managedFeatureIds"] = v.managed_feature_ids;
  j["logUpload"] = to_json(v.log_upload);
  j["zodudEnforcement"] = v.zodud_enforcement;
  j["diagnosticsProfile"] = v.diagnostics_profile;
  j["coopHunts"] = v.coop_hunts;
  return j;
}

OrderedJson to_json(const NativeOfficialPlay& v) {
  OrderedJson j = OrderedJson::object();
  j["available"] = v.available;
  // An absent message is left out rather than written as null, which fits how the reader treats a
  // missing one.
  if (v.message) j["message"] = *v.message;
  return j;
}

OrderedJson to_json(const NativeSignInProviders& v) {
  OrderedJson j = OrderedJson::object();
  j["discord"] = v.discord;
  j["google"] = v.google;
  return j;
}

OrderedJson to_json(const NativeServerStatus& v) {
  OrderedJson j = OrderedJson::object();
  j["online"] = v.online;
  j["supportedBuildChangelist"] = v.supported_build_changelist;
  // Both nested records are written only when present, so a status read without them does not gain
  // default values on the way out.
  if (v.official_play) j["officialPlay"] = to_json(*v.official_play);
  if (v.sign_in) j["signIn"] = to_json(*v.sign_in);
  return j;
}

}  // namespace ql::backend
