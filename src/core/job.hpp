// One long-running piece of work (an install, a repair, a download of runtime files, a
// self-update, a log upload): its state, its progress, the stop token its work watches and its
// typed result. Whoever owns the thread calls run(); any thread may read the state, the progress
// and the result, ask the work to stop, or wait for its end.
//
//   inactive --run--> running --request_stop--> stopping
//   inactive --request_stop--> stopped (the work never runs)
//   running or stopping --the work answers--> succeeded, failed or stopped
//
// A stop request only asks: work that finishes or fails after it still ends succeeded or
// failed. Progress is a record of atomics chosen by the kind of job, written by the work and
// read without locks by snapshots, so every job shows the same outer shape (state, progress,
// error) to the UI.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

namespace ql::core {

enum class JobState : std::uint8_t {
  inactive,
  running,
  stopping,  // running, asked to stop
  succeeded,
  failed,
  stopped,
};

// Running or stopping: the work has not answered yet.
constexpr bool job_active(JobState state) {
  return state == JobState::running || state == JobState::stopping;
}
constexpr bool job_ended(JobState state) {
  return state == JobState::succeeded || state == JobState::failed || state == JobState::stopped;
}

// How stoppable work without a value ended when it did not fail.
enum class Completion : std::uint8_t { finished, stopped };

// What a job's work answers: for work with a value, the value, or none when its stop token ended
// it early; for work without one, a Completion; either way a sentence when it failed.
template <class T>
struct JobOutcomeOf {
  using type = std::expected<std::optional<T>, std::string>;
};
template <>
struct JobOutcomeOf<void> {
  using type = std::expected<Completion, std::string>;
};
template <class T>
using JobOutcome = typename JobOutcomeOf<T>::type;

// T: the value of work that succeeded (void for none). Progress: a default-constructible record
// the work updates, readable from other threads (atomics, or members behind their own locks).
template <class T, class Progress>
class Job {
 public:
  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  JobState state() const { return state_.load(std::memory_order_acquire); }
  Progress& progress() { return progress_; }
  const Progress& progress() const { return progress_; }
  std::stop_token stop_token() const { return stop_.get_token(); }

  // Raises the stop token whatever the state; a running job becomes stopping, a job that has not
  // started ends stopped without running, an ended job stays as it is. Answers the state after.
  JobState request_stop() {
    {
      std::lock_guard guard(lock_);
      auto state = state_.load(std::memory_order_relaxed);
      if (state == JobState::running) {
        state_.store(JobState::stopping, std::memory_order_release);
      } else if (state == JobState::inactive) {
        state_.store(JobState::stopped, std::memory_order_release);
      }
    }
    ended_.notify_all();
    stop_.request_stop();
    return state();
  }

  // Runs the work on the calling thread: body(std::stop_token, Progress&) answers a
  // JobOutcome<T>. Runs it only once, and not at all after a stop request came first; answers
  // the end state. An exception from the work ends the job failed with its text (empty for one
  // that is not a std::exception).
  template <class Body>
  JobState run(Body&& body) {
    {
      std::lock_guard guard(lock_);
      if (state_.load(std::memory_order_relaxed) != JobState::inactive) return state();
      state_.store(JobState::running, std::memory_order_release);
    }
    static_assert(std::is_invocable_r_v<JobOutcome<T>, Body&, std::stop_token, Progress&>,
                  "a job's work takes (std::stop_token, Progress&) and answers a JobOutcome<T>");
    JobOutcome<T> outcome = std::unexpected(std::string());
    try {
      outcome = std::invoke(body, stop_.get_token(), progress_);
    } catch (const std::exception& error) {
      outcome = std::unexpected(std::string(error.what()));
    } catch (...) {
      outcome = std::unexpected(std::string());  // no text to give; the job still ends
    }
    return finish(std::move(outcome));
  }

  // Blocks until the job has ended or `until` is stopped; answers the state then.
  JobState wait(std::stop_token until = {}) const {
    std::unique_lock lock(lock_);
    ended_.wait(lock, until, [this] { return job_ended(state_.load(std::memory_order_relaxed)); });
    return state_.load(std::memory_order_relaxed);
  }

  // The value (succeeded) or the sentence (failed); none while active, after a stop, or never
  // started.
  std::optional<std::expected<T, std::string>> result() const {
    std::lock_guard guard(lock_);
    return result_;
  }

  // The sentence of a failed job.
  std::optional<std::string> error() const {
    std::lock_guard guard(lock_);
    if (!result_ || result_->has_value()) return std::nullopt;
    return result_->error();
  }

 private:
  JobState finish(JobOutcome<T>&& outcome) {
    JobState end = JobState::failed;
    {
      std::lock_guard guard(lock_);
      if (!outcome) {
        result_.emplace(std::unexpect, std::move(outcome.error()));
      } else if constexpr (std::is_void_v<T>) {
        if (*outcome == Completion::finished) {
          end = JobState::succeeded;
          result_.emplace();
        } else {
          end = JobState::stopped;
        }
      } else if (*outcome) {
        end = JobState::succeeded;
        result_.emplace(std::move(**outcome));
      } else {
        end = JobState::stopped;
      }
      // The result is in place before the end state shows, so a reader that sees the end state
      // also sees its result.
      state_.store(end, std::memory_order_release);
    }
    ended_.notify_all();
    return end;
  }

  std::atomic<JobState> state_{JobState::inactive};
  Progress progress_{};
  std::stop_source stop_;
  mutable std::mutex lock_;  // the result and every change of state
  mutable std::condition_variable_any ended_;
  std::optional<std::expected<T, std::string>> result_;
};

}  // namespace ql::core
