#include "runner/checks/failure_log.hpp"

#include <cxxabi.h>

#include <mutex>
#include <optional>
#include <utility>

#include "runner/checks/skip_signal.hpp"
#include "runner/platform/thread_slot.hpp"
#include "testrun/capture.hpp"

namespace testrun {

namespace {

thread_local constinit ThreadSlot<FailureLogHandle> t_failure_log;
thread_local constinit ThreadSlot<FailureLogHandle> t_offered_log;
thread_local constinit bool t_counts_raised_failures = false;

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

// Closes a log of a scope's own as the scope ends, at the latest, handing its late failures on
// to the log the thread had before the scope; with `records_too`, its records as well.
class OwnLogEnd {
  public:
    OwnLogEnd(FailureLogHandle log, bool records_too)
        : log_(std::move(log)), enclosing_(t_failure_log.get()), records_too_(records_too) {}
    ~OwnLogEnd() { close(); }
    OwnLogEnd(const OwnLogEnd&) = delete;
    OwnLogEnd& operator=(const OwnLogEnd&) = delete;

    // Closes the log (once); the count of failures it took, which no longer changes.
    std::size_t close() {
        if (!closed_) {
            log_->close_into(std::move(enclosing_), records_too_);
            closed_ = true;
        }
        return log_->size();
    }

  private:
    FailureLogHandle log_;
    FailureLogHandle enclosing_;
    bool records_too_;
    bool closed_ = false;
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

void FailureLog::add(FailureRecord record, bool counts) {
    std::shared_ptr<FailureLog> enclosing;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (test_thread_ != 0 && record.thread.id == test_thread_) {
            record.thread.runs_test = true;
        }
        if (!closed_) {
            if (counts) {
                messages_.push_back(record.message);
            }
            records_.push_back(std::move(record));
            return;
        }
        enclosing = enclosing_;
    }
    if (counts) {
        late(std::move(record));
    } else if (enclosing) {
        enclosing->add(std::move(record), false);
    }
}

void FailureLog::add(std::string message) {
    FailureRecord record;
    record.message = std::move(message);
    add(std::move(record), true);
}

bool FailureLog::closed() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return closed_;
}

void FailureLog::set_test_thread(std::uint64_t thread_id) {
    const std::lock_guard<std::mutex> hold(lock_);
    test_thread_ = thread_id;
}

void FailureLog::close_into(std::shared_ptr<FailureLog> enclosing, bool records_too) {
    std::vector<FailureRecord> handed_on;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
        enclosing_ = std::move(enclosing);
        if (records_too && enclosing_) {
            handed_on = std::exchange(records_, {});
        }
    }
    // What counted here counts in the end of this log's body (FailurePayload::failed_checks);
    // the enclosing log takes them as records only.
    for (FailureRecord& record : handed_on) {
        enclosing_->add(std::move(record), false);
    }
}

// enclosing_ no longer changes once the log is closed, and only a closed log calls late().
void FailureLog::late(FailureRecord record) {
    if (enclosing_) {
        enclosing_->add(std::move(record), true);
    }
}

std::vector<std::string> FailureLog::messages() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return messages_;
}

std::size_t FailureLog::size() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return messages_.size();
}

std::vector<FailureRecord> FailureLog::records() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return records_;
}

void count_raised_failures() noexcept {
    t_counts_raised_failures = true;
}

bool detail::counts_raised_failures() noexcept {
    return t_counts_raised_failures;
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

TESTRUN_CATCHES_FORCED_UNWIND
void run_test_body(const std::function<void()>& body, Location boundary) {
    FailureLogHandle log = t_offered_log.exchange(nullptr);
    // A log of the body's own ends with it, and failures of the threads it started that come
    // later fail whatever runs the body. An offered log is closed by whoever offered it.
    std::optional<OwnLogEnd> own_end;
    if (!log) {
        log = std::make_shared<FailureLog>();
        // The records of a body's own log are those of the test it runs in.
        own_end.emplace(log, true);
    }
    const auto failed = [&] { return own_end ? own_end->close() : log->size(); };
    const LogScope scope(log);
    try {
        short_backtrace_boundary(body);
    } catch (const abi::__forced_unwind&) {
        throw;  // pthread_exit or a cancellation: the thread ends, and its runner tells
    } catch (const Failure&) {
        if (failed() == 0) {
            throw;
        }
    } catch (const SkipSignal&) {
        // A check that failed before the skip fails the test all the same.
        if (failed() == 0) {
            throw;
        }
    } catch (...) {
        if (failed() == 0) {
            throw;
        }
        catch_failure([] { throw; }, boundary);
    }
    if (const std::size_t count = failed(); count > 0) {
        throw Failure(FailurePayload::failed_checks(count), boundary);
    }
}

}  // namespace detail

CaughtFailures failures_of(const std::function<void()>& body) {
    const auto capture = std::make_shared<OutputCapture>();
    const auto log = std::make_shared<FailureLog>();
    std::optional<FailurePayload> ended;
    {
        // What it caught is not the running test's.
        const OwnLogEnd log_end(log, false);
        const CaptureSwap quiet(capture);
        const LogScope scope(log);
        ended = catch_failure(body);
    }
    CaughtFailures caught;
    caught.messages = log->messages();
    if (ended) {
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
