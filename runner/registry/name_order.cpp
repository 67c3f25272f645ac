#include "runner/registry/name_order.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string_view>

namespace testrun {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Where the run of digits that begins at `at` ends.
std::size_t digits_end(std::string_view text, std::size_t at) {
    while (at < text.size() && is_digit(text[at])) {
        ++at;
    }
    return at;
}

}  // namespace

// Bytewise, but for a number that follows a '/': the rows of a table (name/0, name/1, ...) come
// in their own order, name/2 before name/10. Such a number counts as one symbol, ordered among
// numbers by its value as written (fewer digits first, then bytewise) and placed among the other
// bytes where the digits stand, so that the order stays total.
bool before_by_name(const TestDescriptor& a, const TestDescriptor& b) {
    const std::string_view x = a.name.text;
    const std::string_view y = b.name.text;
    const auto [x_at, y_at] = std::mismatch(x.begin(), x.end(), y.begin(), y.end());
    const auto k = static_cast<std::size_t>(x_at - x.begin());
    if (k == x.size() || k == y.size()) {
        // One is the start of the other: a shorter number is also the smaller one.
        return x.size() < y.size();
    }
    std::size_t start = k;
    while (start > 0 && is_digit(x[start - 1])) {
        --start;
    }
    const bool in_number =
        start > 0 && x[start - 1] == '/' && (start < k || (is_digit(x[k]) && is_digit(y[k])));
    if (in_number) {
        const std::size_t x_digits = digits_end(x, k) - start;
        const std::size_t y_digits = digits_end(y, k) - start;
        if (x_digits != y_digits) {
            return x_digits < y_digits;
        }
    }
    return static_cast<unsigned char>(x[k]) < static_cast<unsigned char>(y[k]);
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
