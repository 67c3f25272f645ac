#include "runner/registry/name_order.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>

namespace testrun {

bool before_by_name(const TestDescriptor& a, const TestDescriptor& b) {
    return a.name.text < b.name.text;
}

namespace {

// Up to this many runs already in name order are merged rather than sorted afresh.
constexpr std::size_t kFewRuns = 64;

}  // namespace

// Tests come file by file, and the tests of a file are often in name order already: a table of
// a few such runs is merged run by run, which compares far less than a sort would.
std::vector<std::size_t> name_order(const std::vector<TestDescriptor>& table) {
    std::vector<std::size_t> order(table.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto before = [&table](std::size_t a, std::size_t b) {
        return before_by_name(table[a], table[b]);
    };
    std::vector<std::size_t> bounds{0};  // where each run starts, then the end
    for (std::size_t i = 1; i < table.size() && bounds.size() <= kFewRuns; ++i) {
        if (before(i, i - 1)) {
            bounds.push_back(i);
        }
    }
    if (bounds.size() > kFewRuns) {
        std::stable_sort(order.begin(), order.end(), before);
        return order;
    }
    bounds.push_back(table.size());
    // Neighbouring runs merge pairwise, earlier run first among equal names, until one is left.
    while (bounds.size() > 2) {
        std::vector<std::size_t> merged;
        std::size_t k = 0;
        for (; k + 2 < bounds.size(); k += 2) {
            const auto at = [&order](std::size_t i) {
                return order.begin() + static_cast<std::ptrdiff_t>(i);
            };
            std::inplace_merge(at(bounds[k]), at(bounds[k + 1]), at(bounds[k + 2]), before);
            merged.push_back(bounds[k]);
        }
        for (; k < bounds.size(); ++k) {
            merged.push_back(bounds[k]);
        }
        bounds = std::move(merged);
    }
    return order;
}

}  // namespace testrun
