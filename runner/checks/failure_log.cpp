/*
 * Collects the messages of non-fatal failures in a log held per thread, and decides from that log
 * how a test body ends. run_test_body puts a log in place, runs the body and then turns a log with
 * entries into one failure that counts them. failures_of runs code under a log and an output
 * capture of its own, so its failures come back as data and stay out of the surrounding test's
 * log. Both swap thread state through scope objects, which put the previous handles back even when
 * an exception leaves.
 */
#include "runner/checks/failure_log.hpp"

#include <mutex>
#include <utility>

#include "runner/checks/skip_signal.hpp"
#include "runner/platform/thread_slot.hpp"
#include "testrun/capture.hpp"

namespace testrun {

namespace {

thread_local constinit ThreadSlot<FailureLogHandle> t_failure_log;
thread_local constinit ThreadSlot<FailureLogHandle> t_offered_log;

// Puts a log in place for a scope and puts the previous one back at its end.
class LogScope {
  public:
    explicit LogScope(FailureLogHandle log) : previous_(set_current_failure_log(std::move(log))) {}
    ~LogScope() { set_current_failure_log(std::move(previous_)); }
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

  private:
    FailureLogHandle previous_;
};

class CaptureSwap {
  public:
    explicit CaptureSwap(CaptureHandle capture)
        : previous_(set_current_capture(std::move(capture))) {}
    ~CaptureSwap() { set_current_capture(std::move(previous_)); }
    CaptureSwap(const CaptureSwap&) = delete;
    CaptureSwap& operator=(const CaptureSwap&) = delete;

  private:
    CaptureHandle previous_;
};

}  // namespace

void FailureLog::add(std::string message) {
    const std::lock_guard<std::mutex> hold(lock_);
    messages_.push_back(std::move(message));
}

std::vector<std::string> FailureLog::messages() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return messages_;
}

std::size_t FailureLog::size() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return messages_.size();
}

void add_logged_failure(FailureLog& log, std::string message) {
    log.add(std::move(message));
}

FailureLogHandle current_failure_log() {
    return t_failure_log.get();
}

FailureLogHandle set_current_failure_log(FailureLogHandle log) {
    return t_failure_log.exchange(std::move(log));
}

FailureLogHandle offer_log_to_next_body(FailureLogHandle log) {
    return t_offered_log.exchange(std::move(log));
}

namespace detail {

void run_test_body(const std::function<void()>& body, Location boundary) {
    // Taking the offer also clears it, so a body nested inside this one finds none and makes its
    // own log.
    FailureLogHandle log = t_offered_log.exchange(nullptr);
    if (!log) {
        log = std::make_shared<FailureLog>();
    }
    const LogScope scope(log);
    try {
        short_backtrace_boundary(body);
    } catch (const Failure&) {
        if (log->size() == 0) {
            throw;
        }
    } catch (const SkipSignal&) {
        // A check that failed before the skip fails the test all the same.
        if (log->size() == 0) {
            throw;
        }
    } catch (...) {
        if (log->size() == 0) {
            throw;
        }
        // Rethrows the exception being handled inside catch_failure, whose own handlers report it.
        // The returned payload is dropped because the failure thrown below takes its place.
        catch_failure([] { throw; }, boundary);
    }
    if (const std::size_t failed = log->size(); failed > 0) {
        // Thrown directly rather than through fail, which would report it. Two logged messages
        // give "2 non-fatal checks failed".
        throw Failure(FailurePayload::failed_checks(failed), boundary);
    }
}

}  // namespace detail

CaughtFailures failures_of(const std::function<void()>& body) {
    const auto capture = std::make_shared<OutputCapture>();
    const auto log = std::make_shared<FailureLog>();
    std::optional<FailurePayload> ended;
    {
        // A skip passes through catch_failure and leaves this function; the two scopes still
        // restore the previous log and capture.
        const CaptureSwap quiet(capture);
        const LogScope scope(log);
        ended = catch_failure(body);
    }
    CaughtFailures caught;
    caught.messages = log->messages();
    if (ended) {
        // The failure that ended the body goes last: a logged "a" followed by a fatal "b" gives
        // {"a", "b"}, and failure_message returns "a".
        caught.messages.push_back(ended->shown_text());
        caught.ended = true;
    }
    caught.reports = capture->contents();
    return caught;
}

std::optional<std::string> failure_message(const std::function<void()>& body) {
    CaughtFailures caught = failures_of(body);
    if (caught.messages.empty()) {
        return std::nullopt;
    }
    return std::move(caught.messages.front());
}

}  // namespace testrun
