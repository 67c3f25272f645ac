#include "testrun/registration.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "runner/checks/failure_log.hpp"
#include "runner/platform/exit_catch.hpp"
#include "runner/platform/forked_child.hpp"
#include "runner/registry/name_order.hpp"
#include "testrun/diagnostic.hpp"
#include "testrun/families.hpp"
#include "testrun/fd_write.hpp"
#include "testrun/records.hpp"

namespace testrun {

namespace {

// A registration that cannot become a test ends the program before anything is listed or run.
[[noreturn]] void refuse_registration(const detail::Registration& where, const std::string& name,
                                      const std::string& why) {
    (void)flush_stdio(stderr);
    (void)write_all_fd(kStderrFd, "error: bad registration of `" + name + "` (" + where.file + ":" +
                                      std::to_string(where.line) + "): " + why + "\n");
    exit_process(101);
}

bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// "outer::inner::" for the blocks around a test, outermost first. A path with a control
// character would break the test's name over lines in listings and reports: it is refused, as a
// row's label is.
std::string suite_prefix(const detail::Registration& where) {
    std::string prefix;
    for (const detail::Suite* suite = where.suite; suite != nullptr; suite = suite->outer) {
        if (has_control_character(suite->path)) {
            refuse_registration(
                where, where.name,
                "its suite path " + quoted_text(suite->path) + " holds a control character");
        }
        prefix.insert(0, std::string(suite->path) + "::");
    }
    return prefix;
}

}  // namespace

namespace detail {

std::size_t Registration::name_column() const noexcept {
#if defined(__clang__)
    // Counted back from the closing parenthesis. When the name and what follows it do not fit
    // before that, the invocation spans lines, and where the name stands cannot be known: the
    // column is then the first.
    const std::size_t after_name = suffix_length + std::strlen(name);
    return column > after_name ? column - after_name : 1;
#else
    return column + prefix_length;
#endif
}

}  // namespace detail

namespace {

void apply(TestDescriptor& desc, const TestAttribute& attribute) {
    using What = TestAttribute::What;
    switch (attribute.what) {
        case What::ShouldPanic:
            desc.should_panic = attribute.text == nullptr
                                    ? ShouldPanic{ShouldPanicMode::Yes, {}}
                                    : ShouldPanic{ShouldPanicMode::YesWithText, attribute.text};
            return;
        case What::Ignore:
            desc.ignore = true;
            if (attribute.text != nullptr) {
                desc.ignore_message = attribute.text;
            }
            return;
        case What::Kind:
            desc.kind = attribute.kind;
            return;
        case What::Serial:
            desc.serial = true;
            return;
    }
}

Location boundary_of(const detail::Registration& where) {
    return Location{where.file, static_cast<unsigned>(where.line),
                    static_cast<unsigned>(where.name_column())};
}

// The name's position, the kind, and what the attributes say.
void describe_place(TestDescriptor& desc, const detail::Registration& where) {
    desc.source_path = where.file;
    desc.start_line = where.line;
    desc.end_line = where.line;
    desc.start_col = where.name_column();
    desc.end_col = desc.start_col + std::strlen(where.name);
    desc.kind = TestKind::Unit;
    for (std::size_t i = 0; i < where.attribute_count; ++i) {
        apply(desc, where.attributes[i]);
    }
}

// Fills a new descriptor in place: the table is made of thousands of them. `where` lasts as long
// as the program: Registrar is the registration macro's, and its record is a constant in the
// program's image.
void describe(TestDescriptor& desc, const detail::Registration& where) {
    if (where.suite != nullptr) {
        desc.name.text = suite_prefix(where);
    }
    desc.name.text += where.name;
    describe_place(desc, where);
    if (where.test != nullptr) {
        // The wrapper holds only the record's address, small enough for the function object to
        // keep in place: every copy of the descriptor (one per run of the test) then allocates
        // nothing for it.
        desc.function.kind = TestFunctionKind::Test;
        desc.function.test = [record = &where] {
            detail::run_test_body(record->test, boundary_of(*record));
        };
    } else {
        // Benchmarks stay as they are: a non-fatal check there fails at once (add_failure).
        desc.function.kind = TestFunctionKind::Benchmark;
        desc.function.bench = where.bench;
    }
}

// ---- Families --------------------------------------------------------------------------------

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

// A typed test's types as written ("int, std::pair<int, long>"), split at the commas that stand
// outside every bracket. Angle brackets count only outside round, square and curly ones, where
// '<' and '>' may be operators.
std::vector<std::string> split_types(std::string_view list) {
    std::vector<std::string> types;
    int brackets = 0;
    int angles = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        const char c = i < list.size() ? list[i] : ',';
        if (c == '(' || c == '[' || c == '{') {
            ++brackets;
        } else if (c == ')' || c == ']' || c == '}') {
            --brackets;
        } else if (brackets == 0 && c == '<') {
            ++angles;
        } else if (brackets == 0 && c == '>') {
            --angles;
        } else if (c == ',' && brackets == 0 && angles == 0) {
            const std::string_view type = trimmed(list.substr(start, i - start));
            if (!type.empty() || i < list.size()) {
                types.emplace_back(type);
            }
            start = i + 1;
        }
    }
    return types;
}

// A table's cases and labels come from the program's code: an exit there is told with the table,
// and a process forked there ends once they are made. A typed test's come from its types.
std::optional<platform::ExitStretch> making_cases(const detail::Family& family,
                                                  const std::string& name) {
    if (family.types != nullptr) {
        return std::nullopt;
    }
    const detail::Registration& where = *family.where;
    return std::optional<platform::ExitStretch>(
        std::in_place, "while the cases of `" + name + "` (" + where.file + ":" +
                           std::to_string(where.line) + ") were made");
}

// The names of a family's tests after "name/": the cases are made here, once.
std::vector<std::string> row_names(const detail::Family& family, const std::string& name) {
    const detail::Registration& where = *family.where;
    std::vector<std::string> rows;
    std::optional<platform::ExitStretch> stretch = making_cases(family, name);
    const bool failed = !!catch_failure(
        [&] {
            const std::size_t count = family.count();
            if (family.types != nullptr) {
                rows = split_types(family.types);
                if (rows.size() != count) {
                    refuse_registration(where, name,
                                        "its types as written (\"" + std::string(family.types) +
                                            "\") are not " + std::to_string(count) + " names");
                }
                return;
            }
            rows.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                rows.push_back(family.label != nullptr ? family.label(i) : std::to_string(i));
            }
        },
        boundary_of(where));
    platform::end_if_forked_child(failed);
    stretch.reset();
    if (failed) {
        refuse_registration(where, name, "making its cases failed");
    }
    const char* const what = family.types != nullptr ? "type" : "row";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].empty()) {
            refuse_registration(
                where, name, std::string(what) + " " + std::to_string(i) + " has an empty label");
        }
        if (has_control_character(rows[i])) {
            refuse_registration(where, name,
                                "the label of " + std::string(what) + " " + std::to_string(i) +
                                    ", " + quoted_text(rows[i]) + ", holds a control character");
        }
    }
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rows[a] < rows[b]; });
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (rows[order[i - 1]] == rows[order[i]]) {
            refuse_registration(where, name,
                                family.types != nullptr
                                    ? "the type " + quoted_text(rows[order[i]]) + " is listed twice"
                                    : "rows " + std::to_string(order[i - 1]) + " and " +
                                          std::to_string(order[i]) + " have the same label " +
                                          quoted_text(rows[order[i]]));
        }
    }
    return rows;
}

// A descriptor for each of the family's tests, all at the family's position.
void add_family(std::vector<TestDescriptor>& table, const detail::Family& family) {
    const detail::Registration& where = *family.where;
    const std::string name = suite_prefix(where) + where.name;
    const std::vector<std::string> rows = row_names(family, name);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        TestDescriptor& desc = table.emplace_back();
        desc.name.text = name + '/' + rows[i];
        describe_place(desc, where);
        desc.function.kind = TestFunctionKind::Test;
        // Small enough to be kept in place, as a plain test's.
        desc.function.test = [record = &family, i] {
            detail::run_test_body([record, i] { record->run(i); }, boundary_of(*record->where));
        };
    }
}

// A test's record or a family's.
struct Pending {
    const detail::Registration* test;
    const detail::Family* family;
};

// Registrations only note their record, which lasts as long as the program; the descriptors
// are made from the records when the table is first asked for, into a table of the right
// size. Made one by one before main, the table would be moved whole each time it grew, and a
// program with thousands of tests would spend much of its start-up on those moves and on the
// pages they touch.
struct Registry {
    std::mutex lock;
    std::vector<Pending> pending;       // noted, not yet in the table
    std::vector<TestDescriptor> table;  // in name order once sorted
};

Registry& registry() {
    static Registry tests;
    return tests;
}

// Puts the descriptor that belongs at position i there, for every i, by following each cycle of
// the permutation: every descriptor moves once, and no second table is made.
void permute(std::vector<TestDescriptor>& table, std::vector<std::size_t> order) {
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) {
            continue;
        }
        TestDescriptor held = std::move(table[start]);
        std::size_t at = start;
        while (order[at] != start) {
            const std::size_t from = order[at];
            table[at] = std::move(table[from]);
            order[at] = at;
            at = from;
        }
        table[at] = std::move(held);
        order[at] = at;
    }
}

// The table with every noted registration in it, in name order. Tests registered in name
// order (as the tests of one file often are) need no sorting.
std::vector<TestDescriptor>& sorted_table(Registry& tests) {
    if (tests.pending.empty()) {
        return tests.table;
    }
    tests.table.reserve(tests.table.size() + tests.pending.size());
    for (const Pending& noted : tests.pending) {
        if (noted.family != nullptr) {
            add_family(tests.table, *noted.family);
        } else {
            describe(tests.table.emplace_back(), *noted.test);
        }
    }
    tests.pending.clear();
    tests.pending.shrink_to_fit();
    if (!std::is_sorted(tests.table.begin(), tests.table.end(), before_by_name)) {
        permute(tests.table, name_order(tests.table));
    }
    return tests.table;
}

}  // namespace

std::vector<TestDescriptor> registered_tests() {
    Registry& tests = registry();
    const std::lock_guard<std::mutex> hold(tests.lock);
    return sorted_table(tests);
}

std::span<const TestDescriptor> registered_tests_in_place() {
    Registry& tests = registry();
    const std::lock_guard<std::mutex> hold(tests.lock);
    return sorted_table(tests);
}

namespace detail {

const char* lasting_text(const char* data, std::size_t size) {
    // Attributes are made once per test, before main; their texts stay for the program's life.
    static std::mutex guard;
    static std::deque<std::string> texts;
    const std::lock_guard<std::mutex> hold(guard);
    return texts.emplace_back(data, size).c_str();
}

Registrar::Registrar(const Registration& registration) {
    Registry& tests = registry();
    const std::lock_guard<std::mutex> hold(tests.lock);
    tests.pending.push_back(Pending{&registration, nullptr});
}

FamilyRegistrar::FamilyRegistrar(const Family& family) {
    Registry& tests = registry();
    const std::lock_guard<std::mutex> hold(tests.lock);
    tests.pending.push_back(Pending{nullptr, &family});
}

namespace {

// How the first of a fixture test's steps that did not return ended: a failure (already
// reported), or an exception that the test's boundary reports and judges. The failure itself
// is let go of at once, so that later steps fail, and are reported, as on their own. A step that
// ends the thread (pthread_exit, a cancellation) has the steps after it run first, as the
// thread unwinds, and the unwinding then goes on.
class FirstEnding {
  public:
    TESTRUN_CATCHES_FORCED_UNWIND
    void run(void (*step)(void*), void* test, void (*then)(void*, const FixtureSteps&),
             const FixtureSteps& steps) {
        try {
            short_backtrace_boundary([step, test] { step(test); });
        } catch (const Failure& failure) {
            if (!ended()) {
                failure_.emplace(failure.payload(), failure.location());
            }
        } catch (const abi::__forced_unwind&) {
            if (then != nullptr) {
                then(test, steps);
            }
            throw;
        } catch (...) {
            if (!ended()) {
                other_ = std::current_exception();
            }
        }
    }
    bool ended() const noexcept { return failure_.has_value() || other_ != nullptr; }
    void pass_on() {
        if (failure_) {
            throw Failure(std::move(*failure_));
        }
        if (other_) {
            std::rethrow_exception(other_);
        }
    }

  private:
    std::optional<Failure> failure_;
    std::exception_ptr other_;
};

// The steps after a set-up or a body that ended the thread; their own endings are the thread's
// end's business no more.
void destroy_after_thread_end(void* test, const FixtureSteps& steps) {
    FirstEnding().run(steps.destroy, test, nullptr, steps);
}

void tear_down_after_thread_end(void* test, const FixtureSteps& steps) {
    FirstEnding().run(steps.tear_down, test, destroy_after_thread_end, steps);
    destroy_after_thread_end(test, steps);
}

}  // namespace

void run_fixture_steps(void* test, const FixtureSteps& steps) {
    FirstEnding ending;
    ending.run(steps.set_up, test, tear_down_after_thread_end, steps);
    if (!ending.ended()) {
        ending.run(steps.body, test, tear_down_after_thread_end, steps);
    }
    ending.run(steps.tear_down, test, destroy_after_thread_end, steps);
    ending.run(steps.destroy, test, nullptr, steps);
    ending.pass_on();
}

}  // namespace detail
}  // namespace testrun
