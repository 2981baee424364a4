// Backend answers are read strictly; a member that an answer repeats is poisoned, so a record
// that reads it is unreadable and a record that skips it is unaffected.
#pragma once

#include <optional>
#include <string_view>

#include "core/record_reader.hpp"
#include "core/strict_json.hpp"

namespace ql::backend {

using core::Json;
using core::json_u32;
using core::NullMeans;
using core::OrderedJson;
using core::read_strict;
using core::RecordForm;
using core::RecordReader;
using core::StrictDocument;

inline std::optional<StrictDocument> parse_strict_json(std::string_view text) {
  return core::parse_strict_json(text, core::RepeatedMember::poisoned);
}

}  // namespace ql::backend
