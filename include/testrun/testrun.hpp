#pragma once
// What a test file needs: registration, checks and skipping at run time (testrun/skip.hpp). Each
// costs a test file little to compile; the rest of the runner's surface has headers of its own
// (see docs/authoring.md): threads (testrun/thread.hpp), locks (testrun/poison_mutex.hpp),
// printing and output capture (testrun/capture.hpp), failures and their catching
// (testrun/failure.hpp), renderings (testrun/diagnostic.hpp), benchmarks (testrun/bencher.hpp),
// fixture tests, tables of cases and typed tests (testrun/families.hpp), set-up for the whole
// program (testrun/test_environment.hpp) and the entry (testrun/entry.hpp).

#include "testrun/checks.hpp"
#include "testrun/registration.hpp"
#include "testrun/skip.hpp"
