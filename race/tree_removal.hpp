#pragma once
// Removing a directory tree with as few descriptors as it can: one per directory level, and none
// of the caller's at all when it has none left to spare (a forked child with an empty descriptor
// table does the work then).

namespace race {

// Removes `path` with everything below it, in one pass: 0, or the first error met (an errno
// value; a tree that is already gone is no error). Allocates nothing and makes only
// async-signal-safe calls, so that it can also run in a child forked from a threaded process.
int remove_tree_once(const char* path) noexcept;

// The same in a forked child that first closes every descriptor it inherited. The caller makes
// sure that no one else reaps the child meanwhile (no wait for any child of the process).
int remove_tree_in_child(const char* path) noexcept;

}  // namespace race
