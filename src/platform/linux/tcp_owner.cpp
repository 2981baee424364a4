/*
 * Decides whether the far end of a loopback connection belongs to the effective user by finding
 * that end's own row in the kernel's TCP tables. The connection's two addresses are turned into
 * the tables' hex notation, then a table is read whole and scanned row by row for that pair. The
 * IPv4 table comes first and the IPv6 one only when it gave no owner. An unreadable table, a
 * missing row or an unreadable uid all end as "not this user".
 */
#include "platform/linux/tcp_owner.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/loopback_tcp.hpp"
#include "platform/posix/native_handle.hpp"

namespace ql::platform {
namespace {

// Fills from the right, four bits at a time, so short values keep leading zeros: 0x1F90 with 4
// digits gives "1F90", 0x50 gives "0050".
std::string hex_word(std::uint32_t word, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, word >>= 4)
    out[static_cast<std::size_t>(i)] = kDigits[word & 0xF];
  return out;
}

std::string port_text(std::uint16_t port) {
  return ":" + hex_word(port, 4);
}

// Runs of blanks count as one separator, so no field is empty. The views point into `line`'s text,
// which must outlive them.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Lengths must match, so an IPv4 address never equals a longer IPv6 one.
bool same_hex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// Reads until the end instead of asking for a size, since files under /proc report a size of zero.
std::optional<std::string> read_table(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<std::uint32_t> tcp_table_owner(std::string_view table, std::string_view local,
                                             std::string_view remote) {
  // Columns: sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
  constexpr std::size_t kLocal = 1, kRemote = 2, kUid = 7;
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    const auto line = fields(table.substr(start, end - start));
    start = end + 1;
    // The length test comes first because it guards the indexing. The heading row passes it but
    // matches no address.
    if (line.size() <= kUid || !same_hex(line[kLocal], local) || !same_hex(line[kRemote], remote))
      continue;
    std::uint32_t uid = 0;
    const std::string_view text = line[kUid];
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
    // The whole field must be a number; a matching row with a bad uid ends the search.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

std::string tcp_table_address_v4(std::uint32_t address, std::uint16_t port) {
  return hex_word(address, 8) + port_text(port);
}

std::string tcp_table_address_v4_mapped(std::uint32_t address, std::uint16_t port) {
  // ::ffff:a.b.c.d as four 32-bit words read in the machine's byte order.
  std::uint8_t bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
  // The address is already in network order, so its bytes are copied unchanged.
  std::memcpy(bytes + 12, &address, 4);
  std::string out;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes + 4 * i, 4);
    out += hex_word(word, 8);
  }
  return out + port_text(port);
}

bool peer_is_this_user(const Socket& connection) {
  sockaddr_in local{}, peer{};
  socklen_t local_length = sizeof local, peer_length = sizeof peer;
  if (::getsockname(NativeHandle::fd(connection), reinterpret_cast<sockaddr*>(&local),
                    &local_length) != 0 ||
      ::getpeername(NativeHandle::fd(connection), reinterpret_cast<sockaddr*>(&peer),
                    &peer_length) != 0 ||
      local.sin_family != AF_INET || peer.sin_family != AF_INET)
    return false;
  // Ports arrive in network order, but the notation needs host order.
  const std::uint16_t local_port = ntohs(local.sin_port), peer_port = ntohs(peer.sin_port);
  // The peer's own entry: its local address is our remote one and the other way round.
  std::optional<std::uint32_t> owner;
  if (const auto v4 = read_table("/proc/net/tcp"))
    owner = tcp_table_owner(*v4, tcp_table_address_v4(peer.sin_addr.s_addr, peer_port),
                            tcp_table_address_v4(local.sin_addr.s_addr, local_port));
  if (!owner) {
    if (const auto v6 = read_table("/proc/net/tcp6"))
      owner = tcp_table_owner(*v6, tcp_table_address_v4_mapped(peer.sin_addr.s_addr, peer_port),
                              tcp_table_address_v4_mapped(local.sin_addr.s_addr, local_port));
  }
  return owner && *owner == static_cast<std::uint32_t>(::geteuid());
}

}  // namespace ql::platform
