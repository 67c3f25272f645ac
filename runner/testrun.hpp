#pragma once
// Everything a test program needs: registration, checks, printing, threads and locks.

#include "runner/capture/capture.hpp"
#include "runner/failure/checks.hpp"
#include "runner/records/registration.hpp"
#include "runner/run/bencher.hpp"
#include "runner/run/entry.hpp"
#include "runner/thread/poison_mutex.hpp"
#include "runner/thread/thread.hpp"
