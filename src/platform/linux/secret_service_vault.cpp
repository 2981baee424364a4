#include "platform/linux/secret_service_vault.hpp"

#include <libsecret/secret.h>

#include <cerrno>
#include <memory>

namespace ql::platform {
namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      kSecretSchemaName,
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &schema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The Secret Service's failure as a value. Its messages name D-Bus objects and attributes,
// never the secret.
OsError from_gerror(GError* raw, const char* what) {
  ErrorPtr error(raw);
  if (!error) return OsError{EIO, std::string(what) + " failed without a reason"};
  std::string text = error->message != nullptr && *error->message != '\0'
                         ? error->message
                         : std::string(what) + " failed";
  return OsError{error->code, "Secret Service: " + text};
}

// The attributes as NUL-terminated texts; a name or user holding NUL cannot be an attribute.
struct Attributes {
  std::string service;
  std::string user;
};

[[nodiscard]] std::expected<Attributes, OsError> attributes(std::string_view service,
                                                            std::string_view user) {
  if (service.find('\0') != std::string_view::npos || user.find('\0') != std::string_view::npos) {
    return std::unexpected(OsError{EINVAL, "Secret Service: a service or user name holds NUL"});
  }
  return Attributes{std::string(service), std::string(user)};
}

// The failure says that no Secret Service can be reached at all: no session bus to connect to
// (any failure to get the bus is an I/O error), or a bus where nobody provides the service.
bool no_secret_service(const GError* error) {
  if (error->domain == G_IO_ERROR) return true;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      return true;
    default:
      return false;
  }
}

bool is_plain_text(std::string_view secret) {
  return secret.find('\0') == std::string_view::npos &&
         g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr);
}

}  // namespace

std::expected<std::optional<std::string>, OsError> SecretServiceVault::read(
    std::string_view service, std::string_view user) {
  auto names = attributes(service, user);
  if (!names) return std::unexpected(names.error());
  GError* error = nullptr;
  ValuePtr value(secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "service",
                                                    names->service.c_str(), "user",
                                                    names->user.c_str(), nullptr));
  if (error != nullptr) return std::unexpected(from_gerror(error, "reading the item"));
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(bytes, length));
}

std::expected<void, OsError> SecretServiceVault::write(std::string_view service,
                                                       std::string_view user,
                                                       std::string_view secret) {
  auto names = attributes(service, user);
  if (!names) return std::unexpected(names.error());
  // The item's label, as the keyring's own tools show it: "<user>.<service>".
  const std::string label = names->user + "." + names->service;
  ValuePtr value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                       is_plain_text(secret) ? "text/plain" : "application/octet-stream"));
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &error,
      "service", names->service.c_str(), "user", names->user.c_str(), nullptr);
  if (error != nullptr || !stored) return std::unexpected(from_gerror(error, "storing the item"));
  return {};
}

std::expected<void, OsError> SecretServiceVault::remove(std::string_view service,
                                                        std::string_view user) {
  auto names = attributes(service, user);
  if (!names) return std::unexpected(names.error());
  GError* error = nullptr;
  // FALSE without an error means that no item matched: already removed.
  secret_password_clear_sync(credential_schema(), nullptr, &error, "service",
                             names->service.c_str(), "user", names->user.c_str(), nullptr);
  // Where no Secret Service runs, nothing can be stored in it: there is nothing to remove.
  if (error != nullptr && no_secret_service(error)) {
    g_error_free(error);
    return {};
  }
  if (error != nullptr) return std::unexpected(from_gerror(error, "removing the item"));
  return {};
}

}  // namespace ql::platform
