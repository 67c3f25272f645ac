#include "tool/vask/listener.hpp"

#include <cerrno>
#include <csignal>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tool/vask/den.hpp"
#include "tool/vask/error.hpp"
#include "tool/vask/fdio.hpp"
#include "tool/vask/mailbox.hpp"
#include "tool/vask/names.hpp"

namespace vask {

namespace fs = std::filesystem;

namespace {

// Set by the stop signals; a stop also writes a byte into the wake pipe, so that a listener
// waiting for its next pulse wakes at once rather than at the end of the pulse.
volatile std::sig_atomic_t stop_requested = 0;
// Set by SIGALRM, which bounds the last delivery round after a stop.
volatile std::sig_atomic_t time_is_up = 0;
int wake_pipe_write_end = -1;

extern "C" void on_stop_signal(int) {
    const int saved_errno = errno;
    stop_requested = 1;
    // A stop that lands between a delivery's last look at stop_requested and its blocking write
    // would leave that write waiting on a stalled reader for good: the alarm interrupts it.
    ::alarm(1);
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wake_pipe_write_end, &byte, 1);
    errno = saved_errno;
}

extern "C" void on_alarm(int) {
    time_is_up = 1;
}

// The handlers are installed without SA_RESTART: a write to a stalled reader is then cut short
// by a stop, instead of blocking the stop forever.
void install_handler(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

int make_wake_pipe() {
    int ends[2];
    if (::pipe(ends) != 0) {
        fail(system_message("cannot create a pipe", errno));
    }
    for (const int end : ends) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    wake_pipe_write_end = ends[1];
    return ends[0];
}

void drain(int fd) {
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

void prepare_folders(const Den& den, const ListenOptions& options) {
    std::error_code error;
    if (options.setup) {
        fs::create_directories(den.vaskden(), error);
    } else if (!fs::is_directory(den.vaskden())) {
        fail(den.vaskden().string() + " does not exist: start the listener with --setup");
    }
    if (!error) {
        fs::create_directories(den.listener_dir(options.listener_id), error);
    }
    if (error) {
        fail("cannot create the listener's folders: " + error.message());
    }
}

// Takes the lock that marks this listener as the running one of its id, and keeps its
// descriptor open for the rest of the process's life: the lock ends with the process, however
// it ends. (The descriptor must never be closed: closing any descriptor of the file would drop
// the lock.)
void take_listener_lock(const Den& den, std::string_view listener_id) {
    const fs::path lock = den.lock_path(listener_id);
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail(system_message("cannot open " + lock.string(), errno));
    }
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &request) != 0) {
        if (errno == EAGAIN || errno == EACCES) {
            fail("a listener with id " + std::string(listener_id) + " is already running");
        }
        fail(system_message("cannot lock " + lock.string(), errno));
    }
}

class Listener {
  public:
    Listener(Den den, ListenOptions options)
        : den_(std::move(den)), options_(std::move(options)), claimer_(claimer_name("stream")) {}

    // Announces the listener: first the session map, then info.json, so that whoever has read
    // info.json can already find the session.
    void announce() {
        session_id_ = random_hex(16);
        write_file_atomically(den_.session_path(session_id_), options_.listener_id);
        const nlohmann::json info{{"session_id", session_id_},
                                  {"listener_id", options_.listener_id},
                                  {"pid", ::getpid()},
                                  {"pulse_interval_ms", options_.pulse_interval_ms}};
        write_file_atomically(den_.info_path(options_.listener_id), info.dump());
    }

    void serve(int wake_fd) {
        for (;;) {
            deliver_pending();
            if (reader_gone_ || stop_requested) {
                return;
            }
            wait_for_pulse(wake_fd);
            if (reader_gone_ || stop_requested) {
                return;
            }
        }
    }

    // Withdraws the announcement first: a sender that still finds info.json after publishing
    // knows that the last round below will see its message.
    void retire() {
        ::unlink(den_.session_path(session_id_).c_str());
        ::unlink(den_.info_path(options_.listener_id).c_str());
        if (stop_requested && !reader_gone_) {
            // One last round for messages that arrived since the last pulse, bounded in case
            // the reader has stalled.
            ::alarm(1);
            deliver_pending();
            ::alarm(0);
        }
    }

  private:
    void deliver_pending() {
        claim_and_deliver(den_, options_.listener_id, claimer_,
                          [this](const Message& message) { return write_line(message); });
    }

    bool write_line(const Message& message) {
        if (time_is_up) {
            return false;
        }
        // A write blocked on a full pipe is interrupted by a stop signal (no SA_RESTART); while
        // stopping, an interrupted write is given up rather than retried.
        const int error = write_all(STDOUT_FILENO, delivery_line(message),
                                    [] { return stop_requested != 0 || time_is_up != 0; });
        if (error != 0 && error != EINTR) {
            reader_gone_ = true;  // EPIPE: the read end is closed (SIGPIPE is ignored)
        }
        return error == 0;
    }

    // Sleeps one pulse, or less when a stop arrives or standard output's reader goes away.
    // A pipe's write end reports POLLERR once its read end is closed, even when nothing is being
    // written; POLLHUP (a hung-up terminal or socket) and POLLNVAL (no standard output at all)
    // mean the same for a listener: nobody can receive what it delivers.
    void wait_for_pulse(int wake_fd) {
        pollfd watched[2] = {{wake_fd, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
        if (::poll(watched, 2, options_.pulse_interval_ms) > 0) {
            if ((watched[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                reader_gone_ = true;
            }
            drain(wake_fd);
        }
    }

    Den den_;
    ListenOptions options_;
    std::string claimer_;
    std::string session_id_;
    bool reader_gone_ = false;
};

}  // namespace

int run_listener(const ListenOptions& options) {
    require_valid_name("listener id", options.listener_id);
    Den den = Den::from_environment();
    prepare_folders(den, options);
    take_listener_lock(den, options.listener_id);

    ::signal(SIGPIPE, SIG_IGN);
    const int wake_fd = make_wake_pipe();
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        install_handler(signal_number, on_stop_signal);
    }
    install_handler(SIGALRM, on_alarm);

    Listener listener(std::move(den), options);
    listener.announce();
    listener.serve(wake_fd);
    listener.retire();
    return 0;
}

}  // namespace vask
