// A deliberately small vask that keeps the delivery contract except in the one way its
// VASK_FAULT_* definition names. The race check's own tests start it in place of the real tool
// to show that the check notices each fault (or, for a late stream, that it still passes).
//
// State, under $KDX_HOME/vaskden/<listener id>/:
//   info.json    {"session_id":"<listener id>"}: the session id is the listener id itself
//   stop         created by `stop`; the listener ends at its next pulse
//   <slot>       one message body; a slot is taken by renaming it to <slot>.<pid>, which only one
//                process can do, and then read
// `send` fills the slots of the fault's table; the listener takes `stream_slot`, a hook check
// `hook_slot`. The honest arrangement is one shared slot that both roads race for.
//
// Some faults are no delivery faults but ways real programs behave that the check must survive
// (a daemon, a helper left holding an output): those tools deliver exactly once.

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Fault {
    const char* send_slots[2] = {"message", nullptr};  // slots `send` fills with the body
    const char* stream_slot = "message";               // slot the listener delivers, or none
    const char* hook_slot = "message";                 // slot a hook check delivers, or none
    int stream_copies = 1;                    // how often the listener writes a message line
    bool stream_only_at_stop = false;         // the listener delivers only when told to stop
    std::chrono::milliseconds info_delay{0};  // wait before writing info.json
    bool honours_stop = true;
    int hook_exit_status = 0;
    bool garbage_line_first = false;  // an invalid UTF-8 line before each message line
    // A wait before the listener does anything at all, deaf to everything meanwhile.
    std::chrono::milliseconds start_delay{0};
    // The listener ignores SIGINT, SIGTERM, SIGHUP and a closed output, and leaves a child
    // behind that does the same: only SIGKILL ends either.
    bool stubborn = false;
    std::size_t stderr_bytes = 0;  // written by the listener to standard error as it starts
    int send_exit_status = 0;
    bool send_hangs = false;
    bool hook_hangs = false;
    // The listener starts a daemon that leaves its session and its parent and keeps writing
    // into the listener's directory, re-creating it when it is gone.
    enum class Daemon { None, Detached, HoldsStream } daemon = Daemon::None;
    // hook-check delivers and exits, leaving a helper in a session of its own that holds its
    // standard output and standard error open.
    bool hook_leaves_helper = false;
    // What the listener puts in the place of info.json.
    enum class Info { File, Fifo, DevZeroLink } info = Info::File;
};

#if defined(VASK_FAULT_BOTH_ROADS)
constexpr Fault fault{
    .send_slots = {"to_stream", "to_hook"}, .stream_slot = "to_stream", .hook_slot = "to_hook"};
#elif defined(VASK_FAULT_NEITHER)
constexpr Fault fault{.send_slots = {nullptr, nullptr}};
#elif defined(VASK_FAULT_TOKEN_TWICE)
constexpr Fault fault{.send_slots = {"to_stream", nullptr},
                      .stream_slot = "to_stream",
                      .hook_slot = nullptr,
                      .stream_copies = 2};
#elif defined(VASK_FAULT_LATE_STREAM)
constexpr Fault fault{.send_slots = {"to_stream", nullptr},
                      .stream_slot = "to_stream",
                      .hook_slot = nullptr,
                      .stream_only_at_stop = true};
#elif defined(VASK_FAULT_LATE_INFO)
constexpr Fault fault{.info_delay = std::chrono::milliseconds(1000)};
#elif defined(VASK_FAULT_IGNORES_STOP)
constexpr Fault fault{.send_slots = {"to_hook", nullptr},
                      .stream_slot = nullptr,
                      .hook_slot = "to_hook",
                      .honours_stop = false};
#elif defined(VASK_FAULT_HOOK_EXIT_NONZERO)
constexpr Fault fault{.send_slots = {"to_hook", nullptr},
                      .stream_slot = nullptr,
                      .hook_slot = "to_hook",
                      .hook_exit_status = 3};
#elif defined(VASK_FAULT_INVALID_UTF8)
constexpr Fault fault{.send_slots = {"to_stream", nullptr},
                      .stream_slot = "to_stream",
                      .hook_slot = nullptr,
                      .garbage_line_first = true};
#elif defined(VASK_FAULT_INVALID_UTF8_BOTH_ROADS)
constexpr Fault fault{.send_slots = {"to_stream", "to_hook"},
                      .stream_slot = "to_stream",
                      .hook_slot = "to_hook",
                      .garbage_line_first = true};
#elif defined(VASK_FAULT_SLOW_START)
constexpr Fault fault{.start_delay = std::chrono::milliseconds(1000)};
#elif defined(VASK_FAULT_STUBBORN)
constexpr Fault fault{
    .honours_stop = false, .stubborn = true, .stderr_bytes = 200, .send_exit_status = 2};
#elif defined(VASK_FAULT_NOISY_STDERR)
constexpr Fault fault{.stderr_bytes = 100 * 1000};
#elif defined(VASK_FAULT_HOOK_HANGS)
constexpr Fault fault{.hook_hangs = true};
#elif defined(VASK_FAULT_SEND_HANGS)
constexpr Fault fault{.send_hangs = true};
#elif defined(VASK_FAULT_DAEMON_LISTENER)
constexpr Fault fault{.daemon = Fault::Daemon::Detached};
#elif defined(VASK_FAULT_DAEMON_HOLDS_STREAM)
constexpr Fault fault{.daemon = Fault::Daemon::HoldsStream};
#elif defined(VASK_FAULT_HOOK_LEAVES_HELPER)
constexpr Fault fault{.hook_leaves_helper = true};
#elif defined(VASK_FAULT_INFO_FIFO)
constexpr Fault fault{.info = Fault::Info::Fifo};
#elif defined(VASK_FAULT_INFO_DEV_ZERO)
constexpr Fault fault{.info = Fault::Info::DevZeroLink};
#else
#error "define one VASK_FAULT_* to choose the fault"
#endif

[[noreturn]] void refuse(const std::string& message) {
    std::cerr << "faulty vask: " << message << "\n";
    std::exit(1);
}

// Ids arrive from the command line or the environment and become path components.
bool is_safe_id(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\") == std::string::npos;
}

std::string checked_id(const char* id) {
    if (!is_safe_id(id)) {
        refuse("bad id \"" + std::string(id) + "\"");
    }
    return id;
}

fs::path listener_dir(const std::string& id) {
    const char* kdx_home = std::getenv("KDX_HOME");
    if (kdx_home == nullptr) {
        refuse("KDX_HOME is not set");
    }
    return fs::path(kdx_home) / "vaskden" / id;
}

std::string read_all(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_whole_file(const fs::path& path, const std::string& content) {
    const fs::path temporary = path.string() + ".tmp" + std::to_string(::getpid());
    std::ofstream(temporary, std::ios::binary) << content;
    fs::rename(temporary, path);
}

// The body in `slot`, which this process alone now holds; empty when the slot was empty or
// another process took it first.
std::string take_slot(const fs::path& dir, const char* slot) {
    if (slot == nullptr) {
        return {};
    }
    const fs::path taken = dir / (std::string(slot) + "." + std::to_string(::getpid()));
    if (::rename((dir / slot).c_str(), taken.c_str()) != 0) {
        return {};
    }
    std::ifstream in(taken, std::ios::binary);
    std::string body = read_all(in);
    fs::remove(taken);
    return body;
}

bool write_out(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) {
            return false;
        }
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    return true;
}

bool deliver_on_stream(const std::string& body) {
    bool written = true;
    if (fault.garbage_line_first) {
        written = write_out("\xff\xfe\n");
    }
    for (int copy = 0; copy < fault.stream_copies && written; ++copy) {
        written = write_out("message: " + body + "\n");
    }
    return written;
}

// POLLERR on standard output: its pipe has no reader any more.
bool reader_gone(std::chrono::milliseconds wait) {
    pollfd out{STDOUT_FILENO, 0, 0};
    return ::poll(&out, 1, static_cast<int>(wait.count())) > 0;
}

void hang() {
    for (;;) {
        ::pause();
    }
}

void ignore_stop_signals() {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(signal_number, SIG_IGN);
    }
}

// Writes `count` bytes of text to standard error, in lines.
void write_stderr_noise(std::size_t count) {
    std::string noise;
    while (noise.size() < count) {
        noise += "faulty vask: listener noise on standard error, line " +
                 std::to_string(noise.size()) + "\n";
    }
    noise.resize(count);
    std::size_t done = 0;
    while (done < noise.size()) {
        const ssize_t n = ::write(STDERR_FILENO, noise.data() + done, noise.size() - done);
        if (n < 0 && errno != EINTR) {
            return;
        }
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

// Forks a process that leaves this one's session and group and lives on without it; it returns
// in that process, and the caller goes on in its own.
bool became_detached_helper() {
    const pid_t first = ::fork();
    if (first != 0) {
        if (first > 0) {
            ::waitpid(first, nullptr, 0);
        }
        return false;
    }
    ::setsid();
    if (::fork() != 0) {
        ::_exit(0);  // the helper's parent is gone at once: it has no parent but a reaper
    }
    return true;
}

void put_standard_streams_on_null() {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) {
        ::dup2(null, fd);
    }
}

[[noreturn]] void keep_writing_into(const fs::path& dir) {
    for (;;) {
        std::error_code ignored;
        fs::create_directories(dir, ignored);
        std::ofstream(dir / "daemon_heartbeat") << ::getpid() << "\n";
        std::this_thread::sleep_for(5ms);
    }
}

void write_info(const fs::path& dir, const std::string& id) {
    const fs::path info = dir / "info.json";
    switch (fault.info) {
        case Fault::Info::File:
            write_whole_file(info, "{\"session_id\":\"" + id + "\"}");
            break;
        case Fault::Info::Fifo:
            ::mkfifo(info.c_str(), 0600);
            break;
        case Fault::Info::DevZeroLink:
            fs::create_symlink("/dev/zero", info);
            break;
    }
}

int listen(const std::string& id, std::chrono::milliseconds pulse) {
    ::signal(SIGPIPE, SIG_IGN);
    if (fault.stubborn) {
        ignore_stop_signals();
        if (::fork() == 0) {
            hang();  // a descendant that keeps the listener's pipes and environment
        }
    }
    if (fault.start_delay.count() > 0) {
        std::this_thread::sleep_for(fault.start_delay);
    }
    write_stderr_noise(fault.stderr_bytes);
    const fs::path dir = listener_dir(id);
    fs::create_directories(dir);
    fs::remove(dir / "stop");
    if (reader_gone(fault.info_delay)) {
        return 0;
    }
    if (fault.daemon != Fault::Daemon::None && became_detached_helper()) {
        if (fault.daemon == Fault::Daemon::Detached) {
            put_standard_streams_on_null();
        }
        keep_writing_into(dir);
    }
    write_info(dir, id);
    for (;;) {
        if (fault.honours_stop && fs::exists(dir / "stop")) {
            if (fault.stream_only_at_stop) {
                const std::string body = take_slot(dir, fault.stream_slot);
                if (!body.empty()) {
                    deliver_on_stream(body);
                }
            }
            fs::remove(dir / "info.json");  // tells `stop` that the listener is ending
            return 0;
        }
        if (!fault.stream_only_at_stop) {
            const std::string body = take_slot(dir, fault.stream_slot);
            if (!body.empty() && !deliver_on_stream(body)) {
                return 0;
            }
        }
        if (reader_gone(pulse) && !fault.stubborn) {
            return 0;
        }
    }
}

int send(const std::string& id) {
    if (fault.send_hangs) {
        hang();
    }
    const fs::path dir = listener_dir(id);
    if (!fs::exists(dir / "info.json")) {
        refuse("no listener " + id);
    }
    std::string body = read_all(std::cin);
    if (!body.empty() && body.back() == '\n') {
        body.pop_back();
    }
    if (body.empty()) {
        refuse("empty message");
    }
    if (fault.send_exit_status != 0) {
        std::cerr << "faulty vask: send refused\n";
        return fault.send_exit_status;
    }
    for (const char* slot : fault.send_slots) {
        if (slot != nullptr) {
            write_whole_file(dir / slot, body);
        }
    }
    return 0;
}

int hook_check() {
    if (fault.hook_hangs) {
        hang();
    }
    read_all(std::cin);  // the payload: the session id also comes in VASK_SESSION_ID
    const char* session = std::getenv("VASK_SESSION_ID");
    if (session != nullptr && is_safe_id(session) && std::getenv("KDX_HOME") != nullptr) {
        const std::string body = take_slot(listener_dir(session), fault.hook_slot);
        if (!body.empty()) {
            std::cout << "message: " << body << "\n";
        }
    }
    std::cout.flush();  // before a fork, or the helper would write it a second time
    if (fault.hook_leaves_helper && became_detached_helper()) {
        hang();
    }
    return fault.hook_exit_status;
}

int stop(const std::string& id) {
    if (!fault.honours_stop) {
        return 0;
    }
    const fs::path dir = listener_dir(id);
    if (!fs::exists(dir / "info.json")) {
        refuse("no listener " + id);
    }
    std::ofstream(dir / "stop") << "";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (fs::exists(dir / "info.json") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "poll" && argc == 7) {
            return listen(checked_id(argv[2]), std::chrono::milliseconds(std::atoi(argv[6])));
        }
        if (command == "send" && argc == 4) {
            return send(checked_id(argv[2]));
        }
        if (command == "hook-check") {
            return hook_check();
        }
        if (command == "stop" && argc == 3) {
            return stop(checked_id(argv[2]));
        }
    } catch (const std::exception& error) {
        refuse(error.what());
    }
    refuse(
        "usage: poll ID listen --setup --pulse-interval MS | send ID SENDER | hook-check | "
        "stop ID");
}
