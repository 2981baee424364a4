// A public release repository and the launcher's update, as the fake release hosts serve them.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "testing/fake_backend/fake_backend.hpp"

namespace ql::testing {
namespace {

// No text gives a 404 with a JSON message, while an empty text is still a file and gives 200. The
// content type is replaced because Reply::json is used only to fill in the reply.
Reply text_or_404(const std::optional<std::string>& text) {
  if (!text) return Reply::json(404, R"({"message":"Not Found"})");
  Reply reply = Reply::json(200, *text);
  reply.content_type = "application/octet-stream";
  return reply;
}

}  // namespace

// The handlers hold copies made here, so later changes to `releases` do not show in the answers.
RouteTable public_release_routes(const FakePublicReleases& releases) {
  const std::string download = "/" + releases.repository + "/releases/download/";
  RouteTable routes;
  routes.push_back(
      {"GET", download + "launcher-v" + releases.launcher_version + "/INSTALLED-SHA256SUMS",
       [sums = releases.installed_sha256sums](const LoggedRequest&) { return text_or_404(sums); }});
  nlohmann::json list = nlohmann::json::array();
  for (const auto& release : releases.releases) {
    // A draft is listed with its flag and gets its checksum route like the others; leaving drafts
    // out is up to the reader of the list.
    list.push_back({{"tag_name", release.tag}, {"draft", release.draft}});
    routes.push_back(
        {"GET", download + release.tag + "/SHA256SUMS",
         [sums = release.sha256sums](const LoggedRequest&) { return text_or_404(sums); }});
  }
  // Dumped after the loop, so that the list holds all releases; with none it is [].
  routes.push_back({"GET", "/repos/" + releases.repository + "/releases",
                    [body = list.dump()](const LoggedRequest&) { return Reply::json(200, body); }});
  return routes;
}

RouteTable launcher_update_routes(const std::string& check_path, std::string offer,
                                  const std::string& file_path, std::string file) {
  // An empty offer means no update and gives 204; otherwise the offer is sent unchanged as the
  // JSON body.
  return {{"GET", check_path,
           [offer = std::move(offer)](const LoggedRequest&) {
             return offer.empty() ? Reply::json(204, "") : Reply::json(200, offer);
           }},
          {"GET", file_path, [file = std::move(file)](const LoggedRequest&) {
             Reply reply = Reply::json(200, file);
             reply.content_type = "application/octet-stream";
             return reply;
           }}};
}

}  // namespace ql::testing
