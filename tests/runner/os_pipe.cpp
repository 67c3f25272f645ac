/*
 * Makes patterned bulk text and a background reader for pipe tests.
 */
#include "tests/runner/os_pipe.hpp"

std::string big_text() {
    std::string big(1 << 20, 'x');
    // Marks 997 bytes apart step nine letters: 'a', 'j', 's', 'b'.
    for (std::size_t i = 0; i < big.size(); i += 997) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    return big;
}

std::thread drain(int fd, std::string& received, std::function<void()> before) {
    // `received` is borrowed: keep it alive, and unread, until the thread is joined.
    return std::thread([fd, &received, before = std::move(before)] {
        if (before) {
            before();
        }
        char buffer[4096];
        for (long n; (n = read_fd(fd, buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
    });
}
