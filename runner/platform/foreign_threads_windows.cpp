#include "runner/platform/foreign_threads.hpp"

namespace testrun::platform {

// Threads started around the runner are not seen as they start on Windows, where the thread
// library is linked into the program: nothing is handed on to them.
void hand_on_to_foreign_threads(const ForeignThreadHeritage&) noexcept {}

}  // namespace testrun::platform
