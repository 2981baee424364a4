/*
 * Reads and writes the status of an account's deletion and sends the request that queries, starts
 * or withdraws it. deletion_request gives legal_status_request both read_deletion_body, for the
 * answer, and the unsupported view, for a backend without the service. The method chosen by the
 * caller decides what the call does.
 */
#include "auth/deletion.hpp"

#include "auth/legal_requests.hpp"
#include "backend/calls.hpp"

namespace ql::auth {
namespace {

using backend::Json;
using backend::OrderedJson;
using backend::RecordReader;

std::optional<DeletionRequest> request_from_json(const Json& value) {
  RecordReader r(value);
  DeletionRequest out{.requested_at = r.text("requestedAt"),
                      .scheduled_for = r.text("scheduledFor")};
  if (!r.ok()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<DeletionStatusView> read_deletion_body(std::string_view body) {
  return backend::read_strict(body, [](const Json& value) -> std::optional<DeletionStatusView> {
    RecordReader r(value);
    DeletionStatusView view{.supported = true};
    if (const Json* request = r.optional_object("request", backend::NullMeans::absent)) {
      view.request = request_from_json(*request);
      // Carries the nested reader's failure over, so that a malformed request is not shown as no
      // pending deletion.
      r.require(view.request.has_value());
    }
    // Null counts as absent too, so the answer {} reads as supported, with no request and a hold
    // of 30 days.
    view.hold_days =
        r.optional_u32("holdDays", backend::NullMeans::absent).value_or(kDefaultHoldDays);
    if (!r.ok()) return std::nullopt;
    return view;
  });
}

OrderedJson encode_deletion_status(const DeletionStatusView& view) {
  OrderedJson out = OrderedJson::object();
  out["supported"] = view.supported;
  out["holdDays"] = view.hold_days;
  out["request"] = view.request ? OrderedJson{{"requestedAt", view.request->requested_at},
                                              {"scheduledFor", view.request->scheduled_for}}
                                : OrderedJson(nullptr);
  return out;
}

std::expected<DeletionStatusView, std::string> deletion_request(
    Sessions& sessions, const backend::BackendTarget& target, backend::Method method,
    const std::optional<std::string>& confirm_username) {
  auto request = backend::make_request(method, "");
  // The body depends on the name alone and not on the method, so the caller must pair the name
  // with POST and leave it out otherwise.
  if (confirm_username) {
    backend::set_json_body(request, OrderedJson{{"confirmUsername", *confirm_username}});
  }
  return legal_status_request(sessions, target, std::move(request), "/launcher/v1/account/deletion",
                              {.fallback = kDeletionFallback}, deletion_not_supported(),
                              read_deletion_body);
}

}  // namespace ql::auth
