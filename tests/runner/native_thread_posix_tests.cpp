// What the runner learns about its threads from the system, without asking it each time.

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "testrun/testrun.hpp"
#include "testrun/thread.hpp"

namespace {

std::uint64_t kernel_thread_id() {
    return static_cast<std::uint64_t>(syscall(SYS_gettid));
}

}  // namespace

TR_TEST(thread_ids_are_the_kernels_on_the_test_thread_and_on_threads_it_starts) {
    TR_CHECK_EQ(testrun::current_thread_id(), kernel_thread_id());
    TR_CHECK(!testrun::is_main_thread());
    std::uint64_t seen = 0;
    std::uint64_t kernel = 1;
    auto started = testrun::spawn_thread("id_probe", 64 * 1024, [&] {
        seen = testrun::current_thread_id();
        kernel = kernel_thread_id();
    });
    TR_CHECK(started.has_value());
    started.value().join();
    TR_CHECK_EQ(seen, kernel);
}
