// A test program for the process-edges suite: code of the program that ends the process before
// the first test or after the last one, tests whose forked children return, fail or crash, and a
// test that moves to another folder.
//
// PROCESS_EDGES_EXIT names where the program calls exit(0): "set_up" or "tear_down" (of the
// environment), "set_up_thread" (on a thread the set-up starts and joins), "table" (while the
// table's cases are made). PROCESS_EDGES_FOLDER names the folder the moving test goes to.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "testrun/capture.hpp"
#include "testrun/families.hpp"
#include "testrun/test_environment.hpp"
#include "testrun/testrun.hpp"
#include "testrun/thread.hpp"

namespace {

void exit_if_asked(const char* where) {
    const char* asked = std::getenv("PROCESS_EDGES_EXIT");
    if (asked != nullptr && std::string(asked) == where) {
        std::exit(0);
    }
}

struct Workshop {
    void set_up() {
        exit_if_asked("set_up");
        std::thread([] { exit_if_asked("set_up_thread"); }).join();
    }
    void tear_down() { exit_if_asked("tear_down"); }
};

std::vector<int> sizes() {
    exit_if_asked("table");
    return {1, 2, 3};
}

}  // namespace

TR_ENVIRONMENT(Workshop);

TR_TEST_EACH(sized, sizes(), row) {
    TR_CHECK_GT(row, 0);
}

TR_TEST(passes) {}

TR_TEST(moves_to_another_folder) {
    const char* folder = std::getenv("PROCESS_EDGES_FOLDER");
    TR_CHECK(folder != nullptr);
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
}

#if !defined(_WIN32)

namespace {

// What became of the child: its exit status, or 1000 plus the signal that ended it.
int ending_of(pid_t child) {
    int status = 0;
    TR_CHECK_EQ(waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// Forks; the child runs `child_part` and returns from the test as the test's own code would
// (the runner must end it there); the parent gets the child's ending.
template <class ChildPart>
int fork_and_return(const ChildPart& child_part) {
    const pid_t child = fork();
    TR_CHECK_NE(child, -1);
    if (child == 0) {
        child_part();
        return -1;
    }
    return ending_of(child);
}

}  // namespace

TR_TEST(fork_child_returns) {
    testrun::println("before the fork");
    const int ending = fork_and_return([] { testrun::println("in the child"); });
    if (ending != -1) {
        TR_CHECK_EQ(ending, 0);
    }
}

TR_TEST(fork_child_fails_a_check) {
    const int ending = fork_and_return([] { TR_CHECK(1 + 1 == 3, "the child's own check"); });
    if (ending != -1) {
        TR_CHECK_EQ(ending, 101);
    }
}

TR_TEST(fork_child_fails_a_non_fatal_check) {
    const int ending = fork_and_return([] {
        TR_EXPECT_EQ(2 + 2, 5);
        TR_EXPECT(false);
    });
    if (ending != -1) {
        TR_CHECK_EQ(ending, 101);
    }
}

TR_TEST(fork_child_crashes) {
    const int ending = fork_and_return([] {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    });
    if (ending != -1) {
        TR_CHECK_EQ(ending, 1000 + SIGSEGV);
    }
}

TR_TEST(fork_child_of_a_helper_thread_crashes) {
    int ending = 0;
    std::thread([&] {
        const pid_t child = fork();
        if (child == 0) {
            volatile int* volatile nowhere = nullptr;
            *nowhere = 1;
        }
        ending = ending_of(child);
    }).join();
    TR_CHECK_EQ(ending, 1000 + SIGSEGV);
}

// A child forked on a thread the test started ends where that thread's own code ends: 0 when
// it returned, 101 when a check failed in it; never through the parent's exit handlers.
template <class StartThread>
void check_helper_thread_children(const StartThread& start_thread) {
    struct Case {
        bool fails;
        int expected;
    };
    for (const Case& c : {Case{false, 0}, Case{true, 101}}) {
        int ending = 0;
        start_thread([&] {
            const pid_t child = fork();
            if (child == 0) {
                TR_CHECK(!c.fails, "the helper's child fails");
                return;
            }
            ending = ending_of(child);
        });
        TR_CHECK_EQ(ending, c.expected);
    }
}

pid_t g_parent = 0;

TR_TEST(fork_children_of_helper_threads_end_with_their_thread) {
    g_parent = getpid();
    std::atexit([] {
        if (getpid() != g_parent) {
            constexpr char kLine[] = "an exit handler of the parent ran in a child\n";
            (void)!write(2, kLine, sizeof kLine - 1);
        }
    });
    check_helper_thread_children([](const auto& body) { std::thread(body).join(); });
    check_helper_thread_children([](const auto& body) {
        auto thread = testrun::spawn_thread("helper", 1 << 20, [&] { body(); });
        TR_CHECK(thread.has_value());
        thread->join();
    });
}

// Children whose checks fail while another test reports failures of its own: a child must not
// wait for the failure reporter's lock, which the other test's thread may hold at the fork.
TR_TEST(forks_while_another_test_reports) {
    for (int i = 0; i < 200; ++i) {
        const int ending = fork_and_return([] { TR_CHECK(false, "the child fails"); });
        if (ending == -1) {
            return;
        }
        TR_CHECK_EQ(ending, 101);
    }
}

TR_TEST(reports_many_failures, testrun::ignore("fails on purpose")) {
    for (int i = 0; i < 20000; ++i) {
        TR_EXPECT(i < 0, "failure {}", i);
    }
}

// Its exit handlers run, as exit runs them anywhere; the runner's reports stay the parent's.
TR_TEST(fork_child_calls_exit) {
    const int ending = fork_and_return([] {
        std::atexit([] {
            constexpr char kLine[] = "the child's own exit handler\n";
            (void)!write(2, kLine, sizeof kLine - 1);
        });
        std::exit(7);
    });
    TR_CHECK_EQ(ending, 7);
}

#endif
