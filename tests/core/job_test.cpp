// The job type: how each outcome of the work ends the job, stops before and during the work,
// the result seen by a waiter on another thread, progress read while the work writes it, and the
// stoppable wait the work uses.
#include "core/job.hpp"
#include "core/wait_unless_stopped.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace ql::core {
namespace {

using namespace std::chrono_literals;

// Atomic because the work adds to the counters on one thread while a test reads them through
// `progress()` on another, with no lock between them.
struct Counters {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
};

using CountJob = Job<int, Counters>;

TEST(Job, EachOutcomeOfTheWorkEndsTheJobInItsState) {
  // `result` is empty for a job that leaves no answer (stopped); otherwise it holds the value or
  // the error text the job must report.
  struct Case {
    const char* name;
    std::function<JobOutcome<int>()> work;
    JobState end;
    std::optional<std::expected<int, std::string>> result;
  };
  // Throwing an int gives the job no `what()` to read, so the last row expects failure with an
  // empty error text, while the `runtime_error` row expects its message.
  const Case cases[] = {
      {"value", [] { return JobOutcome<int>(7); }, JobState::succeeded, 7},
      {"stopped", [] { return JobOutcome<int>(std::nullopt); }, JobState::stopped, std::nullopt},
      {"sentence", [] { return JobOutcome<int>(std::unexpected("The disk is full.")); },
       JobState::failed, std::unexpected("The disk is full.")},
      {"exception", []() -> JobOutcome<int> { throw std::runtime_error("bad manifest"); },
       JobState::failed, std::unexpected("bad manifest")},
      {"foreign exception", []() -> JobOutcome<int> { throw 42; }, JobState::failed,
       std::unexpected("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountJob job;
    EXPECT_EQ(job.state(), JobState::inactive);
    // Starts at a state the work must not see, so work that is never called fails the check below.
    JobState seen_inside = JobState::inactive;
    const auto end = job.run([&](std::stop_token stop, Counters&) {
      seen_inside = job.state();
      EXPECT_FALSE(stop.stop_requested());
      return c.work();
    });
    EXPECT_EQ(seen_inside, JobState::running);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(job.state(), c.end);
    EXPECT_EQ(job.result(), c.result);
    // The error is read from the expected result only in failed rows: the stopped row has no
    // result and the value row holds no error, so reading one there would be undefined.
    EXPECT_EQ(job.error(), c.end == JobState::failed ? std::optional<std::string>(c.result->error())
                                                     : std::nullopt);
    // An ended job neither runs again nor changes state on a stop request.
    bool ran_again = false;
    // In the value row a repeat would also end `succeeded`, so the flag and the kept result, 7 and
    // not 1, are what would give it away.
    EXPECT_EQ(job.run([&](std::stop_token, Counters&) {
      ran_again = true;
      return JobOutcome<int>(1);
    }),
              c.end);
    EXPECT_FALSE(ran_again);
    EXPECT_EQ(job.request_stop(), c.end);
    EXPECT_EQ(job.result(), c.result);
  }
}

TEST(Job, WorkWithoutAValueEndsByItsCompletion) {
  Job<void, Counters> finished;
  EXPECT_EQ(finished.run(
                [](std::stop_token, Counters&) { return JobOutcome<void>(Completion::finished); }),
            JobState::succeeded);
  // Two layers: the optional is filled once the work has finished, and the `expected<void>` inside
  // tells success from failure. The assertion ends the test before an empty optional could be
  // dereferenced.
  ASSERT_TRUE(finished.result());
  EXPECT_TRUE(finished.result()->has_value());

  Job<void, Counters> stopped;
  EXPECT_EQ(
      stopped.run([](std::stop_token, Counters&) { return JobOutcome<void>(Completion::stopped); }),
      JobState::stopped);
  EXPECT_FALSE(stopped.result());
}

TEST(Job, StopBeforeStartEndsTheJobWithoutRunningTheWork) {
  CountJob job;
  EXPECT_EQ(job.request_stop(), JobState::stopped);
  EXPECT_TRUE(job.stop_token().stop_requested());
  bool ran = false;
  EXPECT_EQ(job.run([&](std::stop_token, Counters&) {
    ran = true;
    return JobOutcome<int>(1);
  }),
            JobState::stopped);
  EXPECT_FALSE(ran);
  EXPECT_EQ(job.wait(), JobState::stopped);
  EXPECT_FALSE(job.result());
}

// The work waits on its stop token; a stop request from another thread makes the job stopping
// and wakes the work, which then ends it stopped.
TEST(Job, StopWhileRunningWakesTheWorkAndEndsItStopped) {
  CountJob job;
  std::promise<void> waiting;
  // Declared after the job and the promise, so that its destructor joins the thread before the
  // objects it refers to are destroyed.
  std::jthread runner([&] {
    job.run([&](std::stop_token stop, Counters&) -> JobOutcome<int> {
      waiting.set_value();
      // True means the whole hour passed and would end the job `succeeded` with 1; false means the
      // stop cut the wait short, and the empty outcome ends it `stopped`.
      if (wait_unless_stopped(std::chrono::hours(1), stop)) return 1;
      return std::nullopt;
    });
  });
  // Without this wait the request could reach the job before `run` does, which is the case of the
  // test above, where the work is never called.
  waiting.get_future().wait();
  const auto after_request = job.request_stop();
  // Both answers are right: the woken work may already have ended the job by the time the state is
  // reported.
  EXPECT_TRUE(after_request == JobState::stopping || after_request == JobState::stopped);
  EXPECT_EQ(job.wait(), JobState::stopped);
  EXPECT_FALSE(job.result());
}

// A stop request only asks: work that finishes anyway ends the job succeeded or failed.
TEST(Job, WorkThatAnswersAfterAStopRequestKeepsItsOutcome) {
  for (const bool fail : {false, true}) {
    CountJob job;
    std::promise<void> asked;
    std::promise<void> stop_requested;
    std::jthread runner([&] {
      job.run([&](std::stop_token stop, Counters&) -> JobOutcome<int> {
        asked.set_value();
        // Holds the work inside the job until the request has been made, so the outcome it returns
        // is certain to come after the stop.
        stop_requested.get_future().wait();
        EXPECT_TRUE(stop.stop_requested());
        if (fail) return std::unexpected("Couldn't write the file.");
        return 5;
      });
    });
    asked.get_future().wait();
    // Exactly `stopping`, unlike in the test above: the work can't end before the promise on the
    // next line is set.
    EXPECT_EQ(job.request_stop(), JobState::stopping);
    stop_requested.set_value();
    EXPECT_EQ(job.wait(), fail ? JobState::failed : JobState::succeeded);
    using Result = std::expected<int, std::string>;
    const Result expected = fail ? Result(std::unexpected("Couldn't write the file.")) : Result(5);
    EXPECT_EQ(job.result(), expected);
  }
}

TEST(Job, AWaiterOnAnotherThreadSeesTheEndStateWithItsResult) {
  CountJob job;
  std::promise<void> release;
  // The async policy forces a separate thread; a deferred call would only start waiting inside
  // `seen.get()`, on the test's own thread.
  std::future<std::pair<JobState, std::optional<std::expected<int, std::string>>>> seen =
      std::async(std::launch::async, [&] {
        const auto end = job.wait();
        // Read straight after the wait, with no further synchronisation: the end state must not
        // become visible before the result is in place.
        return std::pair(end, job.result());
      });
  std::jthread runner([&] {
    job.run([&](std::stop_token, Counters&) -> JobOutcome<int> {
      release.get_future().wait();
      return 42;
    });
  });
  release.set_value();
  const auto [end, result] = seen.get();
  EXPECT_EQ(end, JobState::succeeded);
  EXPECT_EQ(result, 42);
}

TEST(Job, AWaitEndsWhenItsOwnTokenStopsBeforeTheJobEnds) {
  CountJob job;
  std::stop_source give_up;
  // Nothing ever runs this job, so only the waiter's own token can end the wait, which then
  // answers the unchanged state. The stop may come before or during the wait.
  std::jthread waiter([&] { EXPECT_EQ(job.wait(give_up.get_token()), JobState::inactive); });
  give_up.request_stop();
  waiter.join();
  EXPECT_EQ(job.state(), JobState::inactive);
}

// The reader sees the counters grow without taking a lock (ThreadSanitizer checks the rest).
TEST(Job, ProgressIsReadFromAnotherThreadWhileTheWorkWritesIt) {
  constexpr std::uint64_t kSteps = 20'000;
  CountJob job;
  std::jthread runner([&] {
    job.run([](std::stop_token, Counters& progress) -> JobOutcome<int> {
      progress.total.store(kSteps);
      for (std::uint64_t i = 0; i < kSteps; ++i) progress.done.fetch_add(1);
      return 0;
    });
  });
  std::uint64_t last = 0;
  // The loop may begin before the job runs, when `done` is still 0, and may miss any number of
  // steps; it relies only on the count never falling.
  while (!job_ended(job.state())) {
    const auto done = job.progress().done.load();
    EXPECT_GE(done, last);
    EXPECT_LE(done, kSteps);
    last = done;
  }
  // Seeing an end state must also make the work's last writes visible, so the full 20000 is
  // required here and not merely a late value.
  EXPECT_EQ(job.progress().done.load(), kSteps);
  EXPECT_EQ(job.progress().total.load(), kSteps);
}

TEST(WaitUnlessStopped, WaitsOutItsTimeOrEndsAtTheStopRequest) {
  // A default-made token has no stop source and can never be stopped, so the wait runs its full
  // millisecond and answers true.
  EXPECT_TRUE(wait_unless_stopped(1ms, std::stop_token()));
  std::stop_source already;
  already.request_stop();
  EXPECT_FALSE(wait_unless_stopped(std::chrono::hours(1), already.get_token()));

  // An hour-long wait stopped from another thread returns (the test's time-out is the guard).
  std::stop_source stop;
  std::promise<void> started;
  auto waited = std::async(std::launch::async, [&] {
    started.set_value();
    return wait_unless_stopped(std::chrono::hours(1), stop.get_token());
  });
  // The promise is set just before the wait is entered, so the stop can land shortly before it or
  // during it; both must answer false.
  started.get_future().wait();
  stop.request_stop();
  EXPECT_FALSE(waited.get());
}

}  // namespace
}  // namespace ql::core
