#include "core/job.hpp"

#include <condition_variable>
#include <mutex>

namespace ql::core {}  // namespace ql::core
