// Tests for the end-to-end checks of the run loop. Each group shares a name prefix, so that a
// check selects one group with a filter. Every thread the program starts is counted (the link
// wraps pthread_create), and with RUN_LOOP_FIXTURE_COUNT_THREADS set a successful run ends with
// "threads started: N" on standard error.

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "testrun/bencher.hpp"
#include "testrun/capture.hpp"
#include "testrun/entry.hpp"
#include "testrun/testrun.hpp"
#include "testrun/thread.hpp"

namespace {

std::atomic<int> g_threads_started{0};
const char* g_program = nullptr;

// Standard output replaced by a descriptor that cannot be written (closed, or a pipe without a
// reader) while alive; put back on the way out, also when a failure unwinds.
class UnwritableStdout {
  public:
    explicit UnwritableStdout(bool closed) : saved_(dup(STDOUT_FILENO)) {
        TR_CHECK(saved_ >= 0);
        int ends[2];
        TR_CHECK(pipe(ends) == 0);
        close(ends[0]);
        if (closed) {
            close(ends[1]);
            close(STDOUT_FILENO);
        } else {
            dup2(ends[1], STDOUT_FILENO);
            close(ends[1]);
        }
    }
    ~UnwritableStdout() {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    UnwritableStdout(const UnwritableStdout&) = delete;
    UnwritableStdout& operator=(const UnwritableStdout&) = delete;

  private:
    int saved_;
};

// Started as a child: exits 1 when it holds the file at `path` open (inherited), else 0.
int check_inherited_descriptors(const char* path) {
    struct stat file {};
    if (stat(path, &file) != 0) {
        std::fprintf(stderr, "no file at %s\n", path);
        return 2;
    }
    for (int fd = 3; fd < 1024; ++fd) {
        struct stat open_file {};
        if (fstat(fd, &open_file) == 0 && open_file.st_dev == file.st_dev &&
            open_file.st_ino == file.st_ino) {
            std::fprintf(stderr, "inherited the log file as descriptor %d\n", fd);
            return 1;
        }
    }
    return 0;
}

void print_from_a_started_thread(const std::string& text) {
    auto helper = testrun::unwrap(testrun::spawn_thread("helper", testrun::kDefaultStackSize,
                                                        [text] { std::cout << text << '\n'; }));
    TR_CHECK(!helper.join(), "the helper thread failed");
}

std::size_t own_stack_size() {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

}  // namespace

extern "C" {
int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*start)(void*), void* argument) {
    ++g_threads_started;
    return __real_pthread_create(thread, attributes, start, argument);
}
}

// Output through every channel a test has, from the test and from a thread it starts. No line
// is flushed: with capture off each must reach the console all the same, in order.
TR_TEST(capture_every_channel) {
    std::cout << "cout line\n";
    std::cerr << "cerr line\n";
    std::clog << "clog line\n";
    testrun::println("println line");
    testrun::eprintln("eprintln line");
    print_from_a_started_thread("helper thread line");
}

TR_TEST(capture_fails_after_printing) {
    std::cout << "before the check\n";
    print_from_a_started_thread("helper of the failing test");
    TR_CHECK_EQ(1 + 1, 3);
}

// Two tests that print in turns while both run, each from its own thread and a helper.
TR_TEST(interleave_first) {
    for (int i = 0; i < 5; ++i) {
        testrun::println("first {}", i);
        print_from_a_started_thread("first helper " + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TR_TEST(interleave_second) {
    for (int i = 0; i < 5; ++i) {
        testrun::println("second {}", i);
        print_from_a_started_thread("second helper " + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TR_TEST(outcome_fails) {
    TR_FAIL("this test fails");
}

TR_TEST(outcome_ignored_plain, testrun::ignore()) {
    TR_FAIL("an ignored test never runs");
}

TR_TEST(outcome_ignored_with_reason, testrun::ignore("not today")) {
    TR_FAIL("an ignored test never runs");
}

TR_TEST(outcome_passes) {}

// Its output ends without a line feed, so the note is glued to that line.
TR_TEST(outcome_returns_instead_of_failing, testrun::should_panic()) {
    testrun::print("partial line");
}

TR_TEST(fail_fast_1_fails) {
    TR_FAIL("first failure");
}

TR_TEST(fail_fast_2_passes) {}

TR_TEST(fail_fast_3_passes) {}

TR_TEST(order_alpha) {}
TR_TEST(order_bravo) {}
TR_TEST(order_charlie) {}
TR_TEST(order_delta) {}
TR_TEST(order_echo) {}
TR_TEST(order_foxtrot) {}
TR_TEST(order_golf) {}
TR_TEST(order_hotel) {}

// A name longer than the 15 bytes the operating system keeps of a thread's name. It may run on
// the platform's smallest stack, where formatting under the address sanitizer would not fit:
// the lines are put together plainly.
TR_TEST(worker_thread_describes_itself) {
    char os_name[16] = {};
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    testrun::print("runner name: " + testrun::current_thread_name().value_or("<none>") + "\n" +
                   "os name: " + os_name + "\n" +
                   "stack size: " + std::to_string(own_stack_size()) + "\n" +
                   "platform minimum: " + std::to_string(PTHREAD_STACK_MIN) + "\n");
}

// Big enough to fill any pipe several times over.
TR_TEST(big_output) {
    const std::string filler(60, '.');
    for (int i = 0; i < 20000; ++i) {
        testrun::println("line {:05} {}", i, filler);
    }
    for (int i = 0; i < 20000; ++i) {
        std::cout << "cout " << i << ' ' << filler << '\n';
    }
}

// Run with capture off. Each fails by printing; the last shows that std::cout works again.
TR_TEST(broken_stdout_1_println_to_pipe_without_reader) {
    const UnwritableStdout broken(/*closed=*/false);
    testrun::println("never shown");
}

TR_TEST(broken_stdout_2_cout_to_closed_descriptor) {
    const UnwritableStdout broken(/*closed=*/true);
    std::cout << "never shown" << std::endl;
}

TR_TEST(broken_stdout_3_cout_again) {
    std::cout << "cout works again\n";
    TR_CHECK(std::cout.good());
}

// A write of the test's own to a pipe without a reader ends the program by SIGPIPE at once, as
// it would without the runner: the runner holds the signal back only for its own writes.
void write_to_pipe_without_reader() {
    int ends[2];
    TR_CHECK(pipe(ends) == 0);
    close(ends[0]);
    const ssize_t written = write(ends[1], "x", 1);
    TR_FAIL("the write returned {}", written);
}

TR_TEST(pipe_signal_from_a_test) {
    write_to_pipe_without_reader();
}

TR_BENCH(pipe_signal_bench, bencher) {
    bencher.iter([] {});
    write_to_pipe_without_reader();
}

// A program that a test starts must not get the log file: run with --logfile and
// RUN_LOOP_FIXTURE_LOG naming the same file.
TR_TEST(log_file_not_inherited) {
    const char* log = std::getenv("RUN_LOOP_FIXTURE_LOG");
    TR_CHECK(log != nullptr, "RUN_LOOP_FIXTURE_LOG is not set");
    std::vector<std::string> environment{std::string("RUN_LOOP_FIXTURE_CHECK_FDS=") + log};
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(g_program), nullptr};
    pid_t child = 0;
    TR_CHECK_EQ(posix_spawn(&child, g_program, nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    TR_CHECK_EQ(waitpid(child, &status, 0), child);
    TR_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the child ended with status {}",
             status);
}

TR_BENCH(bench_group_a_benchmark, bencher) {
    int counter = 0;
    bencher.iter([&counter] { ++counter; });
}

TR_TEST(bench_group_b_test) {}

int main(int, char** argv) {
    if (const char* path = std::getenv("RUN_LOOP_FIXTURE_CHECK_FDS")) {
        return check_inherited_descriptors(path);
    }
    g_program = argv[0];
    testrun::test_main_static(testrun::registered_tests_in_place());
    if (std::getenv("RUN_LOOP_FIXTURE_COUNT_THREADS") != nullptr) {
        std::fprintf(stderr, "threads started: %d\n", g_threads_started.load());
    }
}
