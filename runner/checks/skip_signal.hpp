#pragma once
// What testrun::skip unwinds a test's thread with, and where it may: only on a thread that runs a
// test's own body, whose runner catches it (runner/run/run_one).

#include <optional>
#include <string>

#include "testrun/location.hpp"

namespace testrun {

// Not a std::exception and not a Failure: neither the test's own handlers for those nor a
// boundary's take it for a failure.
struct SkipSignal {
    std::optional<std::string> reason;
    Location where;  // of the call to testrun::skip
};

// For its lifetime, this thread runs a test's body: testrun::skip ends the test here.
class SkipPoint {
  public:
    SkipPoint() noexcept;
    ~SkipPoint();
    SkipPoint(const SkipPoint&) = delete;
    SkipPoint& operator=(const SkipPoint&) = delete;

  private:
    bool previous_;
};

// The text of the failure that testrun::skip raises on a thread where no test body runs.
inline constexpr const char* kSkipOffTestThreadText =
    "testrun::skip called outside the test's own thread: only the thread that runs the test can "
    "skip it";
inline constexpr const char* kSkipWhileUnwindingText =
    "testrun::skip called while the thread unwinds: a test cannot skip from a destructor";

}  // namespace testrun
