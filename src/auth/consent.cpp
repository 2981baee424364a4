/*
 * Turns the backend's consent status from JSON into a view and back into JSON, and sends the
 * request that reads or accepts it. consent_request passes read_consent_body to
 * legal_status_request as the reader of the answer, next to the view that stands for a backend
 * without the service. A nested record that does not read makes the whole answer unreadable, so a
 * caller gets either a complete view or none.
 */
#include "auth/consent.hpp"

#include "auth/legal_requests.hpp"
#include "backend/calls.hpp"

namespace ql::auth {
namespace {

using backend::Json;
using backend::OrderedJson;
using backend::RecordReader;

std::optional<LegalRequirements> requirements_from_json(const Json& value) {
  RecordReader r(value);
  LegalRequirements out{.terms_version = r.text("termsVersion"),
                        .privacy_version = r.text("privacyVersion"),
                        .minimum_age = r.u32("minimumAge")};
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<ConsentRecord> record_from_json(const Json& value) {
  RecordReader r(value);
  // A null ageConfirmed or acceptedAt counts as absent, so a record with both versions and
  // "acceptedAt": null still reads, with false and an empty time.
  ConsentRecord out{
      .terms_version = r.text("termsVersion"),
      .privacy_version = r.text("privacyVersion"),
      .age_confirmed = r.boolean_or("ageConfirmed", false, backend::NullMeans::absent),
      .accepted_at =
          r.optional_text("acceptedAt", backend::NullMeans::absent).value_or(std::string())};
  if (!r.ok()) return std::nullopt;
  return out;
}

OrderedJson write_requirements(const LegalRequirements& v) {
  return {{"termsVersion", v.terms_version},
          {"privacyVersion", v.privacy_version},
          {"minimumAge", v.minimum_age}};
}

OrderedJson write_record(const ConsentRecord& v) {
  return {{"termsVersion", v.terms_version},
          {"privacyVersion", v.privacy_version},
          {"ageConfirmed", v.age_confirmed},
          {"acceptedAt", v.accepted_at}};
}

}  // namespace

std::optional<ConsentStatusView> read_consent_body(std::string_view body) {
  return backend::read_strict(body, [](const Json& value) -> std::optional<ConsentStatusView> {
    RecordReader r(value);
    ConsentStatusView view{.supported = true};
    if (const Json* required = r.object("required")) {
      view.required = requirements_from_json(*required);
      // The nested record has a reader of its own, so its failure must be carried over to this
      // one; otherwise a malformed "required" would look like a missing one.
      r.require(view.required.has_value());
    }
    if (const Json* accepted = r.optional_object("accepted", backend::NullMeans::absent)) {
      view.accepted = record_from_json(*accepted);
      r.require(view.accepted.has_value());
    }
    // The view starts with up_to_date true, so the answer's own value has to replace that default
    // before the view is handed out.
    view.up_to_date = r.boolean("upToDate");
    if (!r.ok()) return std::nullopt;
    return view;
  });
}

OrderedJson encode_consent_status(const ConsentStatusView& view) {
  OrderedJson out = OrderedJson::object();
  out["supported"] = view.supported;
  out["required"] = view.required ? write_requirements(*view.required) : OrderedJson(nullptr);
  out["accepted"] = view.accepted ? write_record(*view.accepted) : OrderedJson(nullptr);
  out["upToDate"] = view.up_to_date;
  return out;
}

std::expected<ConsentStatusView, std::string> consent_request(
    Sessions& sessions, const backend::BackendTarget& target,
    const std::optional<ConsentInput>& input) {
  // The presence of an input picks both the method and the body, so a POST from here has its body
  // set.
  auto request = backend::make_request(input ? backend::Method::post : backend::Method::get, "");
  if (input) backend::set_json_body(request, write_consent_input(*input));
  return legal_status_request(
      sessions, target, std::move(request), "/launcher/v1/account/consent",
      {.fallback = kConsentFallback, .validation_failed = kConsentUpdateLauncher},
      consent_not_supported(), read_consent_body);
}

}  // namespace ql::auth
