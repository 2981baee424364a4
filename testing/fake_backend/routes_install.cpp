// The game manifest of the installation: GET /launcher/v1/game/<manifest file name>.
#include <string>
#include <utility>

#include "testing/fake_backend/fake_backend.hpp"

namespace ql::testing {

RouteTable install_routes(const std::string& manifest_file_name, std::string manifest) {
  return {{"GET", "/launcher/v1/game/" + manifest_file_name,
           [manifest = std::move(manifest)](const LoggedRequest&) {
             Reply reply = Reply::json(200, manifest);
             reply.content_type = "application/octet-stream";
             return reply;
           }}};
}

}  // namespace ql::testing
