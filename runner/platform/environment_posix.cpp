#include <cstdlib>
#include <utility>

#include "runner/platform/environment.hpp"

namespace testrun::platform {

namespace {

// The process's arguments, as the C runtime handed them to the program: glibc passes argc and
// argv to the functions of .init_array, so they can be read without `main` handing them on.
int g_argc = 0;
char** g_argv = nullptr;

void remember_arguments(int argc, char** argv, char**) {
    g_argc = argc;
    g_argv = argv;
}

[[gnu::used,
  gnu::section(".init_array")]] void (*const g_remember_arguments)(int, char**,
                                                                   char**) = remember_arguments;

}  // namespace

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> environment_variable_unchecked(const char* name) {
    return environment_variable(name);
}

std::optional<std::filesystem::path> environment_path(const char* name) {
    if (std::optional<std::string> bytes = environment_variable(name)) {
        // A path made from a narrow string keeps its bytes here: POSIX paths are bytes.
        return std::filesystem::path(std::move(*bytes));
    }
    return std::nullopt;
}

std::vector<std::string> process_arguments() {
    std::vector<std::string> args;
    for (int i = 0; i < g_argc; ++i) {
        args.emplace_back(g_argv[i]);
    }
    return args;
}

}  // namespace testrun::platform
