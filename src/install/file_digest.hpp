// SHA-1 of an open game file, read in blocks, for the install's checks of the files on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "install/manifest_cursor.hpp"
#include "platform/file.hpp"

namespace ql::install {

// SHA-1 of what is left to read of the open `file`, read in blocks of `buffer`'s size.
// `after_block(n)` (when given) is called after each block of n bytes is hashed and stops the
// reading by answering false. None when stopped or when a read fails.
std::optional<Sha1> sha1_of_open_file(const platform::File& file, std::span<std::uint8_t> buffer,
                                      const std::function<bool(std::size_t)>& after_block = {});

}  // namespace ql::install
