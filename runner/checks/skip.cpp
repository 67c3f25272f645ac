#include "testrun/skip.hpp"

#include <exception>

#include "runner/checks/skip_signal.hpp"
#include "testrun/failure.hpp"

namespace testrun {

namespace {

thread_local constinit bool t_runs_test_body = false;

[[noreturn]] void skip_with(std::optional<std::string> reason, Location where) {
    if (!t_runs_test_body) {
        fail(kSkipOffTestThreadText, where);
    }
    // Thrown from a destructor while the thread unwinds, it would end the process with nothing
    // said; the failure reports itself before it does.
    if (std::uncaught_exceptions() != 0) {
        fail(kSkipWhileUnwindingText, where);
    }
    throw SkipSignal{std::move(reason), where};
}

}  // namespace

SkipPoint::SkipPoint() noexcept : previous_(t_runs_test_body) {
    t_runs_test_body = true;
}

SkipPoint::~SkipPoint() {
    t_runs_test_body = previous_;
}

void skip(Location where) {
    skip_with(std::nullopt, where);
}

void skip(const char* reason, Location where) {
    skip_with(reason == nullptr ? std::nullopt : std::optional<std::string>(reason), where);
}

void skip(const char* reason, std::size_t size, Location where) {
    skip_with(std::string(reason, size), where);
}

}  // namespace testrun
