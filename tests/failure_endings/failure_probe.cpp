// Ends in one of the ways a failure can end a process, chosen by the first argument.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "runner/failure_report/reporter.hpp"
#include "runner/platform/stack_guard.hpp"
#include "testrun/capture.hpp"
#include "testrun/failure.hpp"
#include "testrun/testrun.hpp"
#include "tests/failure_endings/deep_recursion.hpp"
#include "tests/failure_endings/system_modes.hpp"

using failure_probe::recurse;
using failure_probe::run_on_thread;

namespace {

struct FailsWhenDestroyed {
    ~FailsWhenDestroyed() noexcept(false) { TR_FAIL("second failure while unwinding"); }
};

void fail_in_noexcept() noexcept {
    TR_FAIL("failure inside a noexcept function");
}

// Its own frame, so that a backtrace has a function of this program to name.
[[gnu::noinline]] void fail_in_named_function() {
    TR_FAIL("with frames");
}

// One line through one of the program's printing roads, on the main thread with the standard
// streams redirected as during a run.
std::function<void()> print_through(std::function<void()> write_line) {
    return [write_line] {
        testrun::run_main_thread([&] {
            const testrun::StandardStreamCapture streams;
            write_line();
        });
    };
}

// With FAILURE_PROBE_FAIL_BEFORE_MAIN set, a check fails while the program's static objects are
// made, before the library's own have been: its report must still be the whole one. The probe
// then ends at once.
[[maybe_unused]] const bool g_failed_before_main = [] {
    if (std::getenv("FAILURE_PROBE_FAIL_BEFORE_MAIN") != nullptr) {
        (void)testrun::catch_failure([] { TR_CHECK_EQ(1, 2, "before main"); });
        std::_Exit(0);
    }
    return false;
}();

const std::map<std::string_view, std::function<void()>> kModes = {
    {"main-failure",
     [] { testrun::run_main_thread([] { TR_CHECK_EQ(1, 2, "on the main thread"); }); }},
    {"overflow-main", [] { recurse(0); }},
    {"overflow-thread", [] { run_on_thread("deep_recursion", [] { recurse(0); }); }},
    {"overflow-foreign-thread", [] { std::thread([] { recurse(0); }).join(); }},
    // Threads that ended before, joined or let go, leave their signal stacks for later ones.
    {"overflow-thread-after-others",
     [] {
         for (int i = 0; i < 8; ++i) {
             run_on_thread("joined", [] {});
             static_cast<void>(testrun::spawn_thread("let_go", testrun::kDefaultStackSize, [] {}));
         }
         run_on_thread("deep_recursion", [] { recurse(0); });
     }},
    {"non-unwinding",
     [] {
         testrun::set_current_capture(std::make_shared<testrun::OutputCapture>());
         testrun::print("printed by the test\n");
         testrun::catch_failure([] {
             FailsWhenDestroyed guard;
             TR_FAIL("first failure");
         });
     }},
    {"noexcept-boundary",
     [] {
         testrun::set_current_capture(std::make_shared<testrun::OutputCapture>());
         testrun::print("printed by the test\n");
         testrun::catch_failure([] { fail_in_noexcept(); });
     }},
    {"reporter-failure",
     [] {
         testrun::set_failure_reporter(
             [](const testrun::FailureInfo&) { TR_FAIL("inside the reporter"); });
         testrun::catch_failure([] { TR_FAIL("outer failure"); });
     }},
    {"two-threads-fail",
     [] {
         run_on_thread("first", [] { TR_FAIL("one"); });
         run_on_thread("second", [] { TR_FAIL("two"); });
     }},
    {"short-backtrace", [] { testrun::catch_failure(fail_in_named_function); }},
    {"caught-then-fail",
     [] {
         try {
             TR_FAIL("caught by the code under test");
         } catch (const testrun::Failure&) {
         }
         testrun::catch_failure([] { TR_FAIL("a later failure"); });
     }},
    {"print-println", print_through([] { testrun::println("a line"); })},
    {"print-cout", print_through([] { std::cout << "a line" << std::endl; })},
    {"print-eprintln", print_through([] { testrun::eprintln("a line"); })},
    {"print-cerr", print_through([] { std::cerr << "a line\n"; })},
    {"print-clog", print_through([] { std::clog << "a line\n"
                                                << std::flush; })},
    {"out-of-memory",
     [] {
         volatile std::size_t huge = std::size_t{1} << 62;
         char* p = new char[huge];
         std::printf("%p\n", static_cast<void*>(p));
     }},
    {"out-of-memory-aligned",
     [] {
         volatile std::size_t huge = std::size_t{1} << 62;
         void* p = ::operator new (huge, std::align_val_t{64});
         std::printf("%p\n", p);
     }},
};

}  // namespace

int main(int argc, char** argv) {
    const testrun::platform::ThreadStackGuard overflow_guard;
    const failure_probe::Modes& system_modes = failure_probe::system_modes();
    if (argc == 2 && kModes.count(argv[1]) != 0) {
        kModes.at(argv[1])();
    } else if (argc == 2 && system_modes.count(argv[1]) != 0) {
        system_modes.at(argv[1])();
    } else {
        std::fprintf(stderr, "usage: failure_probe MODE\n");
        return 2;
    }
    return 0;
}
