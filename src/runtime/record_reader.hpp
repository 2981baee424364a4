// Reading the members of one JSON object into a record, on top of the backend's strict parse
// (one value, valid UTF-8, a repeated member poisoned). The first problem, in the order the
// members are asked for, fails the reader and is kept as a description ("missing field
// `sha256`", "duplicate field `url`", "invalid type: null, expected a string"); later calls
// answer defaults, so a record reader asks for every member and checks ok() once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backend/strict_json.hpp"

namespace ql::runtime {

using Json = backend::Json;

class RecordReader {
 public:
  // Fails unless `value` is an object; the description names `type_name` ("struct ExtraFile").
  RecordReader(const Json& value, std::string_view type_name);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  std::string text(std::string_view key);
  bool boolean(std::string_view key);
  std::uint32_t u32(std::string_view key);
  std::uint64_t u64(std::string_view key);
  // A JSON array, or an object; nullptr when failed, or when absent and `required` is false.
  const Json* array(std::string_view key, bool required);
  const Json* object(std::string_view key);

  // Folds a nested record's failure into this one.
  void fail(std::string description) {
    if (ok()) error_ = std::move(description);
  }

 private:
  const Json* member(std::string_view key, bool required);
  std::uint64_t integer(std::string_view key, std::uint64_t max, std::string_view expected);

  const Json* object_ = nullptr;
  std::string error_;
};

// Depth of the deepest array or object nesting of `value` (a scalar is 0), counted without
// recursion.
std::size_t json_depth(const Json& value);

}  // namespace ql::runtime
