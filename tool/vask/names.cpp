/*
 * Checks names against a fixed set of characters and turns bytes from /dev/urandom into hex text.
 * The check has a yes-or-no form and a form that raises a usage error, which rests on the first
 * and quotes the refused name in printable form. Nothing is kept between calls.
 */
#include "tool/vask/names.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "tool/vask/error.hpp"

namespace vask {

namespace {

// Plain ranges keep the answer independent of the locale and refuse "/", NUL and bytes above 0x7f.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

// Printable form of a refused name for a message: control bytes and the like are shown as "?",
// and a long name is cut, so that the message stays one short line.
std::string printable(std::string_view name) {
    std::string shown;
    for (const char c : name.substr(0, max_name_length)) {
        shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    if (name.size() > max_name_length) {
        shown += "...";
    }
    return shown;
}

}  // namespace

bool is_valid_name(std::string_view name) {
    if (name.empty() || name.size() > max_name_length || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        if (!is_name_char(c)) {
            return false;
        }
    }
    return true;
}

void require_valid_name(std::string_view what, std::string_view name) {
    if (!is_valid_name(name)) {
        fail_usage("invalid " + std::string(what) + " \"" + printable(name) +
                   "\": use 1 to 128 characters from A-Z a-z 0-9 _ . - (not \".\" or \"..\")");
    }
}

std::string random_hex(std::size_t bytes) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(system_message("cannot open /dev/urandom", errno));
    }
    std::string raw(bytes, '\0');
    std::size_t have = 0;
    // A read may return fewer bytes than asked for, so each one continues at `have`; an
    // interrupted read is retried.
    while (have < bytes) {
        const ssize_t got = ::read(fd, raw.data() + have, bytes - have);
        if (got > 0) {
            have += static_cast<std::size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            // End of file sets no errno, so EIO stands in; the value is saved first because close
            // may change errno.
            const int err = got == 0 ? EIO : errno;
            ::close(fd);
            fail(system_message("cannot read /dev/urandom", err));
        }
    }
    ::close(fd);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : raw) {
        // A negative char would give a negative index; as unsigned, 0xaf yields "a" then "f".
        const auto byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}

}  // namespace vask
