// Fuzz target for the strict JSON readers of backend answers and stored records: no input may
// crash them, and every record that reads must read back equal from what its writer writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/deactivation.hpp"
#include "backend/error_answer.hpp"
#include "backend/records.hpp"
#include "backend/session_metadata.hpp"

namespace {

template <class Record, class Read>
void round_trip(const Record& record, Read read) {
  auto again = read(ql::backend::write_compact(record));
  if (!again || !(*again == record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ql::backend;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto policy = read_native_policy(text)) round_trip(*policy, read_native_policy);
  if (auto status = read_native_server_status(text)) {
    round_trip(*status, read_native_server_status);
  }
  (void)read_stored_session_metadata(text);

  Response answer;
  answer.status = 400;
  answer.body = std::string(text);
  const std::string sentence = error_from_response(answer, "Fallback.");
  if (sentence.empty()) std::abort();
  if (auto code = read_error_code(text)) (void)backend_error_message(400, *code, "Fallback.");
  if (size <= 64) (void)deletion_day(text);
  return 0;
}
