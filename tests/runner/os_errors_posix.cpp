/*
 * Supplies the shared error examples as fixed pairs of errno constant and message, without asking
 * the system.
 */
#include <cerrno>

#include "tests/runner/os_errors.hpp"

namespace os_errors {

// glibc's words.
Example not_found() {
    return {ENOENT, "No such file or directory"};
}

Example permission_denied() {
    return {EACCES, "Permission denied"};
}

Example storage_full() {
    return {ENOSPC, "No space left on device"};
}

}  // namespace os_errors
