#pragma once
// Ending a running test as ignored, when it finds out only as it runs that it cannot tell
// anything here (a missing tool, a platform without the feature):
//
//   testrun::skip("no network");   the test ends at once, reported as ignored with the reason
//   testrun::skip();               ... without one
//
// The test's thread unwinds with an object of the runner's own, neither a std::exception nor a
// failure: a `catch (const std::exception&)` in the code under test lets it through, and the
// destructors on the way run. A `catch (...)` that does not rethrow stops it, as it would stop a
// failed check. A non-fatal check that failed before the skip still fails the test. Called on
// another thread than the test's own (one the test started, the program's main thread outside a
// test) or from a destructor while the thread unwinds, it fails at `where` instead, saying so.

#include <cstddef>

#include "testrun/location.hpp"

namespace testrun {

[[noreturn]] void skip(Location where = Location::current());
[[noreturn]] void skip(const char* reason, Location where = Location::current());
[[noreturn]] void skip(const char* reason, std::size_t size, Location where);

// The same from a std::string or a std::string_view.
template <class Text>
[[noreturn]] auto skip(const Text& reason, Location where = Location::current())
    -> decltype(reason.data(), reason.size(), void()) {
    skip(reason.data(), static_cast<std::size_t>(reason.size()), where);
}

}  // namespace testrun
