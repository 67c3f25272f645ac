#include "race/tree_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "race/signal_mask.hpp"

namespace race {

namespace {

// Deeper than any tree the tool makes in a home; it bounds the stack the removal takes.
constexpr int kMaxDepth = 32;

int remove_entries(int directory, int depth) noexcept;

// Removes the entry `name` of `directory`, a directory with everything in it or anything else.
int remove_entry(int directory, const char* name, int depth) noexcept {
    if (::unlinkat(directory, name, 0) == 0 || errno == ENOENT) {
        return 0;
    }
    if (errno != EISDIR) {
        return errno;
    }
    if (depth >= kMaxDepth) {
        return ELOOP;
    }
    const int inner = ::openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) {
        return errno == ENOENT ? 0 : errno;
    }
    int error = remove_entries(inner, depth + 1);
    ::close(inner);
    if (::unlinkat(directory, name, AT_REMOVEDIR) != 0 && errno != ENOENT && error == 0) {
        error = errno;
    }
    return error;
}

bool is_dot_or_dot_dot(const char* name) noexcept {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Entries removed while the directory is being read may or may not show up again; those that
// do are already gone, and whatever a pass misses is left to the caller's next pass.
int remove_entries(int directory, int depth) noexcept {
    alignas(dirent64) char buffer[2048];
    int first_error = 0;
    for (;;) {
        const ssize_t got = ::getdents64(directory, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return first_error != 0 ? first_error : errno;
        }
        if (got == 0) {
            return first_error;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (is_dot_or_dot_dot(entry->d_name)) {
                continue;
            }
            if (const int error = remove_entry(directory, entry->d_name, depth);
                error != 0 && first_error == 0) {
                first_error = error;
            }
        }
    }
}

}  // namespace

int remove_tree_once(const char* path) noexcept {
    const int top = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) {
        return errno == ENOENT ? 0 : errno;
    }
    int error = remove_entries(top, 0);
    ::close(top);
    if (::rmdir(path) != 0 && errno != ENOENT && error == 0) {
        error = errno;
    }
    return error;
}

int remove_tree_in_child(const char* path) noexcept {
    pid_t child = -1;
    int fork_error = 0;
    {
        // No handler of the check may run in the child.
        const AllSignalsBlocked quiet;
        child = ::fork();
        if (child == 0) {
            ::close_range(0, ~0U, 0);
            ::_exit(remove_tree_once(path));
        }
        fork_error = errno;
    }
    if (child < 0) {
        return fork_error;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : ECANCELED;
}

}  // namespace race
