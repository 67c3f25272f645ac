#pragma once
// Where the tool keeps its state under the data home (KDX_HOME, else $HOME/.kdx):
//
//   vaskden/<listener id>/info.json          what the running listener tells others: session
//                                            id, pid
//   vaskden/<listener id>/lock               write-locked (fcntl) by the running listener, and
//                                            only by it
//   vaskden/<listener id>/in.<name>          a published message, waiting for a deliverer (the
//                                            inbox)
//   vaskden/<listener id>/claimed.<name>.<c> a message taken out of the inbox by claimer <c>, not
//                                            yet being written out
//   vaskden/<listener id>/delivering.<...>   a message whose claimer is writing it out
//   vaskden/<listener id>/.staged-<name>     a message still being written, not yet published
//   vask-session.<session id>                the listener id of a session, for hook checks
//
// The inbox and the other shelves are sets of names in the listener's folder, and the session
// map is files in the data home, rather than folders of their own: every folder costs its
// creation and its removal, which on some file systems is what a run mostly waits for. The
// session map lives beside vaskden/, not in it, so that no listener id can collide with it.
// Every name joined into these paths is checked first (names.hpp), so none can leave its folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace vask {

// One stage of a listener's messages: the entries of its folder whose names begin with `prefix`.
struct Shelf {
    std::filesystem::path folder;
    std::string_view prefix;

    std::filesystem::path entry(std::string_view name) const {
        return folder / (std::string(prefix) + std::string(name));
    }
};

class Den {
  public:
    explicit Den(std::filesystem::path home) : home_(std::move(home)) {}

    // The data home named by the environment; fails when neither KDX_HOME nor HOME is set.
    static Den from_environment();

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path vaskden() const { return home_ / "vaskden"; }

    // Each of these refuses (usage error) an invalid id.
    std::filesystem::path listener_dir(std::string_view listener_id) const;
    std::filesystem::path info_path(std::string_view listener_id) const;
    std::filesystem::path lock_path(std::string_view listener_id) const;
    Shelf inbox(std::string_view listener_id) const;
    Shelf claimed(std::string_view listener_id) const;
    Shelf delivering(std::string_view listener_id) const;
    // Where a message of the fresh entry name `name` is written before it is published.
    std::filesystem::path staged(std::string_view listener_id, std::string_view name) const;
    std::filesystem::path session_path(std::string_view session_id) const;

  private:
    std::filesystem::path home_;
};

// Replaces `target` so that a reader sees either no file or the whole new one, never a part:
// the content goes to a temporary file in the same folder first, then rename(2) puts it in place.
void write_file_atomically(const std::filesystem::path& target, std::string_view content);

// The pid of the process that holds `listener_id`'s lock, that is the running listener of that
// id; nothing when none holds it. Asking takes no lock, so it never disturbs a starting listener.
std::optional<pid_t> running_listener(const Den& den, std::string_view listener_id);

}  // namespace vask
