/*
 * Builds the paths of the tool's state, replaces files in one step and asks who holds a listener's
 * lock. Each listener path goes through listener_dir, so the id is checked there before it becomes
 * part of a path. Whether a listener runs is judged by the lock and not by the lock file's
 * presence, since the system drops a process's locks when it ends but leaves the file.
 */
#include "tool/vask/den.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "tool/vask/error.hpp"
#include "tool/vask/fdio.hpp"
#include "tool/vask/names.hpp"

namespace vask {

namespace fs = std::filesystem;

Den Den::from_environment() {
    // A variable set to an empty string counts as unset. KDX_HOME is taken as it stands, while
    // HOME gets a folder added: HOME=/h/u leads to /h/u/.kdx.
    if (const char* kdx_home = std::getenv("KDX_HOME"); kdx_home != nullptr && *kdx_home != 0) {
        return Den(kdx_home);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) {
        return Den(fs::path(home) / ".kdx");
    }
    fail("no data home: set KDX_HOME (or HOME)");
}

fs::path Den::listener_dir(std::string_view listener_id) const {
    require_valid_name("listener id", listener_id);
    return vaskden() / listener_id;
}

fs::path Den::info_path(std::string_view listener_id) const {
    return listener_dir(listener_id) / "info.json";
}

fs::path Den::lock_path(std::string_view listener_id) const {
    return listener_dir(listener_id) / "lock";
}

Shelf Den::inbox(std::string_view listener_id) const {
    // Shelf keeps only a view of the prefix, so it must be a literal or other text that outlives
    // the shelf.
    return {listener_dir(listener_id), "in."};
}

Shelf Den::claimed(std::string_view listener_id) const {
    return {listener_dir(listener_id), "claimed."};
}

Shelf Den::delivering(std::string_view listener_id) const {
    return {listener_dir(listener_id), "delivering."};
}

fs::path Den::staged(std::string_view listener_id, std::string_view name) const {
    // The leading dot keeps a staged file out of the shelves, as no shelf prefix begins with one:
    // the name "a1" gives ".staged-a1".
    return listener_dir(listener_id) / (".staged-" + std::string(name));
}

fs::path Den::session_path(std::string_view session_id) const {
    require_valid_name("session id", session_id);
    return home_ / ("vask-session." + std::string(session_id));
}

void write_file_atomically(const fs::path& target, std::string_view content) {
    // The random part keeps two writers of the same target from sharing a temporary file.
    const fs::path temporary =
        target.parent_path() / ("." + target.filename().string() + "." + random_hex(8) + ".tmp");
    // O_EXCL makes the open fail if the name exists, rather than write into another writer's file.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail(system_message("cannot create " + temporary.string(), errno));
    }
    const int write_error = write_all(fd, content);
    // close() can report a write error that write() did not, so the rename needs both to succeed.
    const int close_error = ::close(fd) == 0 ? 0 : errno;
    if (write_error != 0 || close_error != 0) {
        ::unlink(temporary.c_str());
        fail(system_message("cannot write " + temporary.string(),
                            write_error != 0 ? write_error : close_error));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        // unlink() may overwrite errno, so the rename's error is saved first.
        const int err = errno;
        ::unlink(temporary.c_str());
        fail(system_message("cannot put " + target.string() + " in place", err));
    }
}

std::optional<pid_t> running_listener(const Den& den, std::string_view listener_id) {
    const fs::path lock = den.lock_path(listener_id);
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing lock file is an ordinary "not running"; other errors fail, so that they are
        // not mistaken for that answer.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        fail(system_message("cannot open " + lock.string(), errno));
    }
    // F_GETLK only reports the lock a write lock would conflict with; it takes nothing. Closing
    // this descriptor drops only this process's locks (it has none), never the listener's.
    struct flock query {};
    // A write lock conflicts with read and write locks alike. l_start and l_len stay zero, which
    // covers the whole file.
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    const int status = ::fcntl(fd, F_GETLK, &query);
    const int err = errno;
    ::close(fd);
    if (status != 0) {
        fail(system_message("cannot query " + lock.string(), err));
    }
    // A process's own locks never conflict with its query, so a listener asking about itself would
    // get nothing, and the close above would release its lock.
    if (query.l_type == F_UNLCK) {
        return std::nullopt;
    }
    return query.l_pid;
}

}  // namespace vask
