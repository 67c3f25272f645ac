#pragma once
// Set-up and tear-down once for the whole program, around all of its tests:
//
//   struct Warehouse {
//       Warehouse();          // made on the main thread before the first test starts
//       void set_up();        // optional: called next
//       void tear_down();     // optional: called after the last test has ended
//       ~Warehouse();         // then the object goes
//   };
//   TR_ENVIRONMENT(Warehouse);
//
// at file scope (or in a namespace). The type needs a default constructor; set_up and tear_down
// are called when it has them. The program's environments are set up in the order they were
// registered and torn down in the reverse order. Registration follows static initialisation:
// within a file in the order of the lines, across files in an order the language leaves
// unspecified. They are made only when the run has a test or benchmark to run: not for --list
// or --help, nor when the filters select nothing that runs.
//
// A check that fails (or an exception) in a constructor or set_up is reported as on any thread
// outside a test; no test runs, the environments already set up are torn down, and the program
// ends with the status of a failed run (101). A failure in tear_down, which comes after the
// run's report, makes the run fail too; the other environments are torn down all the same. A
// run that a crash, an exit or a time limit ends, or that --fail-fast leaves with tests still
// running, ends without tear-down.

#include <cstddef>
#include <type_traits>
#include <utility>

namespace testrun {
namespace detail {

// A TR_ENVIRONMENT's record, constant in the program's image.
struct EnvironmentRegistration {
    const char* name;  // the type as the macro was given it
    const char* file;
    std::size_t line;
    void* (*set_up)();         // makes the object and sets it up; returns it
    void (*tear_down)(void*);  // tears it down and destroys it
};

// Adds the environment to the program's list.
struct EnvironmentRegistrar {
    explicit EnvironmentRegistrar(const EnvironmentRegistration& registration);
};

template <class T, class = void>
struct has_set_up : std::false_type {};
template <class T>
struct has_set_up<T, std::void_t<decltype(std::declval<T&>().set_up())>> : std::true_type {};

template <class T, class = void>
struct has_tear_down : std::false_type {};
template <class T>
struct has_tear_down<T, std::void_t<decltype(std::declval<T&>().tear_down())>> : std::true_type {};

// Destroys the object it holds, however the scope is left.
template <class T>
struct EnvironmentOwner {
    T* object;
    ~EnvironmentOwner() { delete object; }
};

template <class T>
void* set_up_environment() {
    EnvironmentOwner<T> owner{new T()};
    if constexpr (has_set_up<T>::value) {
        owner.object->set_up();
    }
    return std::exchange(owner.object, nullptr);
}

template <class T>
void tear_down_environment(void* object) {
    EnvironmentOwner<T> owner{static_cast<T*>(object)};
    if constexpr (has_tear_down<T>::value) {
        owner.object->tear_down();
    }
}

}  // namespace detail
}  // namespace testrun

#define TR_DETAIL_ENVIRONMENT_NAME_(prefix, id) prefix##id
#define TR_DETAIL_ENVIRONMENT_NAME(prefix, id) TR_DETAIL_ENVIRONMENT_NAME_(prefix, id)

#define TR_DETAIL_ENVIRONMENT(Type, id)                                                     \
    static constexpr ::testrun::detail::EnvironmentRegistration TR_DETAIL_ENVIRONMENT_NAME( \
        tr_environment_, id){#Type, __FILE__, __LINE__,                                     \
                             &::testrun::detail::set_up_environment<Type>,                  \
                             &::testrun::detail::tear_down_environment<Type>};              \
    static const ::testrun::detail::EnvironmentRegistrar TR_DETAIL_ENVIRONMENT_NAME(        \
        tr_environment_registrar_, id)(TR_DETAIL_ENVIRONMENT_NAME(tr_environment_, id))

#define TR_ENVIRONMENT(Type) TR_DETAIL_ENVIRONMENT(Type, __COUNTER__)
