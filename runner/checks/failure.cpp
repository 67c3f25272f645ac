#include "testrun/failure.hpp"

#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "runner/checks/failure_log.hpp"
#include "runner/checks/failure_reporting.hpp"
#include "runner/checks/skip_signal.hpp"
#include "runner/checks/thrown_text.hpp"
#include "runner/platform/crash_signals.hpp"
#include "runner/platform/process_end.hpp"

namespace testrun {

namespace {

// Shared with the failures the thread raised, which may be let go of on another thread, or
// after this one has ended.
using FlightCount = std::atomic<int>;
thread_local const std::shared_ptr<FlightCount> t_failures_in_flight =
    std::make_shared<FlightCount>(0);
thread_local bool t_in_reporter = false;
// How many catch_failure calls stand on this thread's stack: a failure raised under one is
// caught there, and counts only as far as that code says.
thread_local constinit int t_catching = 0;

class Catching {
  public:
    Catching() noexcept { ++t_catching; }
    ~Catching() { --t_catching; }
    Catching(const Catching&) = delete;
    Catching& operator=(const Catching&) = delete;
};

// Counts a failure as in flight for as long as it lives.
class InFlight {
  public:
    InFlight(std::shared_ptr<FlightCount> count, std::function<void()> when_over)
        : count_(std::move(count)), when_over_(std::move(when_over)) {
        ++*count_;
    }
    ~InFlight() {
        if (when_over_) {
            when_over_();
        }
        --*count_;
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

  private:
    std::shared_ptr<FlightCount> count_;
    std::function<void()> when_over_;
};

constexpr const char* kNonUnwindingLine = "thread caused non-unwinding panic. aborting.\n";

// A failure raised while this thread's reporter runs: nothing more can be composed safely.
[[noreturn]] void abort_failure_in_reporter(const FailurePayload& payload, Location where) {
    write_stderr(fmt::format(
        "panicked at {}:{}:{}:\n{}\nthread panicked while processing panic. "
        "aborting.\n",
        where.file, where.line, where.column, payload.is_text() ? payload.text() : std::string()));
    platform::fast_fail();
}

// What the reporter told of the report, for the failure's record.
ReportFacts report(const FailurePayload& payload, Location where, bool can_unwind,
                   bool no_backtrace) {
    ReportFacts facts;
    t_in_reporter = true;
    run_failure_reporter(FailureInfo{payload, where, can_unwind, no_backtrace, &facts});
    t_in_reporter = false;
    return facts;
}

FailureRecord record_of(FailureKind kind, const FailurePayload& payload, Location where,
                        ReportFacts&& facts) {
    FailureRecord record;
    record.kind = kind;
    record.message = payload.shown_text();
    record.message_is_text = payload.is_text();
    record.file = where.file != nullptr ? where.file : "";
    record.line = where.line;
    record.column = where.column;
    record.thread.name = std::move(facts.thread_name);
    record.thread.id = facts.thread_id;
    record.report = facts.place;
    return record;
}

// Keeps the failure's record in this thread's log, if it has one; see FailureLog::add.
void keep_record(FailureKind kind, const FailurePayload& payload, Location where,
                 ReportFacts&& facts, bool counts) {
    if (const FailureLogHandle log = current_failure_log()) {
        log->add(record_of(kind, payload, where, std::move(facts)), counts);
    }
}

// A run's crash watcher reports this end as the test's crash, with what it printed.
[[noreturn]] void abort_non_unwinding() {
    write_stderr(kNonUnwindingLine);
    platform::fast_fail_after_crash_report();
}

// Ends the process when a failure escaped through a boundary that cannot unwind (a noexcept
// function, a destructor) or an exception reached the top of a thread unhandled.
[[noreturn]] void on_terminate() {
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const Failure& failure) {
            // Already reported, into the capture if one was active.
            flush_capture_then_report(failure);
            abort_non_unwinding();
        } catch (...) {
            if (const std::optional<ThrownText> thrown = thrown_text()) {
                report(FailurePayload::text("terminate called: " + failure_text(*thrown)),
                       Location::current(), false, false);
                abort_non_unwinding();
            }
        }
    }
    report(FailurePayload::text("terminate called"), Location::current(), false, false);
    abort_non_unwinding();
}

const bool g_terminate_handler_installed = [] {
    std::set_terminate(on_terminate);
    return true;
}();

// Call inside a handler. A thrown text is the test's message, as a std::exception's what() is.
FailurePayload payload_of_foreign_exception() {
    if (const std::optional<ThrownText> thrown = thrown_text()) {
        return FailurePayload::text(failure_text(*thrown));
    }
    const std::type_info* type = abi::__cxa_current_exception_type();
    return FailurePayload::opaque(type != nullptr ? *type : typeid(void));
}

}  // namespace

int failures_in_flight() noexcept {
    return t_failures_in_flight->load();
}

FailurePayload FailurePayload::text(std::string message) {
    FailurePayload payload;
    payload.text_ = std::move(message);
    return payload;
}

FailurePayload FailurePayload::opaque(const std::type_info& type) {
    FailurePayload payload;
    payload.type_ = &type;
    return payload;
}

FailurePayload FailurePayload::failed_checks(std::size_t count) {
    FailurePayload payload =
        text(fmt::format("{} non-fatal check{} failed", count, count == 1 ? "" : "s"));
    payload.failed_checks_ = count;
    return payload;
}

const std::string& FailurePayload::shown_text() const noexcept {
    static const std::string placeholder = kOpaquePayloadText;
    return is_text() ? text_ : placeholder;
}

void fail(std::string message, Location where) {
    fail(FailurePayload::text(std::move(message)), where);
}

namespace {

[[noreturn]] void raise_failure(FailurePayload payload, Location where, bool no_backtrace,
                                std::function<void()> when_over) {
    (void)g_terminate_handler_installed;
    if (t_in_reporter) {
        abort_failure_in_reporter(payload, where);
    }
    auto in_flight = std::make_shared<const InFlight>(t_failures_in_flight, std::move(when_over));
    // Throwing while the thread unwinds from another failure would end it in std::terminate
    // with nothing said, so such a failure reports and aborts here.
    const bool can_unwind = std::uncaught_exceptions() == 0;
    ReportFacts facts = report(payload, where, can_unwind, no_backtrace);
    if (!can_unwind) {
        abort_non_unwinding();
    }
    keep_record(FailureKind::FatalCheck, payload, where, std::move(facts),
                t_catching == 0 && detail::counts_raised_failures());
    throw Failure(std::move(payload), where, std::move(in_flight));
}

}  // namespace

void fail(FailurePayload payload, Location where, bool no_backtrace) {
    raise_failure(std::move(payload), where, no_backtrace, nullptr);
}

void fail_then(std::string message, Location where, std::function<void()> when_over) {
    raise_failure(FailurePayload::text(std::move(message)), where, false, std::move(when_over));
}

void add_failure(std::string message, Location where) {
    const FailureLogHandle log = current_failure_log();
    if (!log) {
        fail(std::move(message), where);
    }
    (void)g_terminate_handler_installed;
    const FailurePayload payload = FailurePayload::text(std::move(message));
    if (t_in_reporter) {
        abort_failure_in_reporter(payload, where);
    }
    ReportFacts facts;
    {
        // In flight while reported, so that one raised while another failure is handled counts
        // as the second, as a fatal one would. Nothing unwinds, so this may run in clean-up too.
        const InFlight reported(t_failures_in_flight, nullptr);
        facts = report(payload, where, true, false);
    }
    log->add(record_of(FailureKind::NonFatalCheck, payload, where, std::move(facts)), true);
}

namespace detail {

[[gnu::noinline]] void short_backtrace_boundary(const std::function<void()>& body) {
    body();
    asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
}

}  // namespace detail

TESTRUN_CATCHES_FORCED_UNWIND
std::optional<FailurePayload> catch_failure(const std::function<void()>& body, Location boundary) {
    const Catching catching;
    try {
        detail::short_backtrace_boundary(body);
        return std::nullopt;
    } catch (const Failure& failure) {
        return failure.payload();
    } catch (const SkipSignal&) {
        // Only the test's runner ends a skipped test: failures_of, say, lets it through.
        throw;
    } catch (const abi::__forced_unwind&) {
        // pthread_exit or a cancellation, which must go on to the thread's end.
        throw;
    } catch (...) {
        FailurePayload payload = payload_of_foreign_exception();
        keep_record(FailureKind::Thrown, payload, boundary, report(payload, boundary, true, false),
                    false);
        return payload;
    }
}

void add_thread_failure(const FailureLogHandle& log, Location boundary) {
    try {
        throw;
    } catch (const SkipSignal&) {
        throw;
    } catch (...) {
        const FailurePayload payload = payload_of_foreign_exception();
        ReportFacts facts = report(payload, boundary, true, false);
        if (log) {
            log->add(record_of(FailureKind::Thrown, payload, boundary, std::move(facts)), true);
        }
    }
}

void exit_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void run_main_thread(const std::function<void()>& body) {
    if (catch_failure(body)) {
        exit_process(101);
    }
}

}  // namespace testrun
