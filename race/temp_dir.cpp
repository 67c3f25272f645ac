/*
 * Creates a uniquely named directory and enters it in the run registry; on release it ends the
 * processes that use the directory, deletes the tree and takes the entry out again. An empty path_
 * marks an object that owns nothing.
 */
#include "race/temp_dir.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "race/run_registry.hpp"

namespace race {

namespace {

std::filesystem::path temporary_location() {
    const char* tmpdir = std::getenv("TMPDIR");
    return (tmpdir != nullptr && *tmpdir != '\0') ? std::filesystem::path(tmpdir)
                                                  : std::filesystem::path("/tmp");
}

}  // namespace

testrun::Expected<TempDir, testrun::IoError> TempDir::create() {
    // Kept until the directory is both made and registered.
    const run_registry::Hold held;
    return create(held);
}

testrun::Expected<TempDir, testrun::IoError> TempDir::create(const run_registry::Hold& held) {
    std::string name_template = (temporary_location() / "race-home-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the path is built from the string only afterwards.
    if (::mkdtemp(name_template.data()) == nullptr) {
        return testrun::Unexpected(testrun::IoError::last_os_error());
    }
    std::filesystem::path path(name_template);
    run_registry::add_home(held, path);
    return TempDir(std::move(path));
}

// A moved-from path has no specified value, so the source is emptied explicitly; otherwise its
// destructor could delete the directory the new owner uses.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TempDir::~TempDir() {
    remove();
}

void TempDir::remove() noexcept {
    if (!path_.empty()) {
        // Whatever still runs with its environment in here would go on writing after the
        // removal.
        run_registry::end_processes_of_home(path_);
        remove_tree(path_);
        // The entry goes last, so the registry still knows the home while its tree is being
        // deleted.
        run_registry::remove_home(path_);
        path_.clear();
    }
}

}  // namespace race
