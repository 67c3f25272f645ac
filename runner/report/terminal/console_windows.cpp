// The console interface over the Windows console functions.
#ifdef _WIN32

#include <windows.h>

#include "runner/report/terminal/console_terminal.hpp"

namespace testrun::console {

namespace {

// The handle is asked for anew on each call, so a standard output redirected meanwhile is
// followed.
class StdoutConsole final : public Console {
  public:
    std::optional<Attributes> read_attributes() override {
        CONSOLE_SCREEN_BUFFER_INFO info;
        // Fails when standard output is a file or a pipe, and info is then not read.
        if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
            return std::nullopt;
        }
        return static_cast<Attributes>(info.wAttributes);
    }

    // A failed change is not told to the caller.
    void set_attributes(Attributes attributes) override {
        SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), attributes);
    }
};

}  // namespace

std::unique_ptr<Console> make_stdout_console() {
    return std::make_unique<StdoutConsole>();
}

}  // namespace testrun::console

#endif
