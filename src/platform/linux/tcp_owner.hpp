// Who owns the other end of a loopback TCP connection, from the kernel's TCP tables
// (/proc/net/tcp and /proc/net/tcp6): the peer's socket is the entry whose local address is our
// connection's remote address and whose remote address is our local one; its "uid" column is
// the owner. Addresses are written as the kernel prints them: each 32-bit word of the address in
// the machine's own byte order as eight upper-case hex digits, ":", the port as four.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ql::platform {

// The uid of the entry with `local` and `remote` (kernel notation) in a table's text; none when
// no entry matches or the table does not read.
std::optional<std::uint32_t> tcp_table_owner(std::string_view table, std::string_view local,
                                             std::string_view remote);

// The kernel notation of an IPv4 address (network byte order, as in sin_addr.s_addr) and port
// (host order), for /proc/net/tcp, and of the same address as an IPv4-mapped IPv6 address, for
// /proc/net/tcp6 (where a dual-stack client's connection to 127.0.0.1 is listed).
std::string tcp_table_address_v4(std::uint32_t address, std::uint16_t port);
std::string tcp_table_address_v4_mapped(std::uint32_t address, std::uint16_t port);

}  // namespace ql::platform
