#pragma once
// Everything a test program needs: registration, checks, printing, threads and locks.

#include "testrun/bencher.hpp"
#include "testrun/capture.hpp"
#include "testrun/checks.hpp"
#include "testrun/entry.hpp"
#include "testrun/poison_mutex.hpp"
#include "testrun/registration.hpp"
#include "testrun/thread.hpp"
