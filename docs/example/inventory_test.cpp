// The example of docs/authoring.md: a small piece of code under test and a test file that uses
// each check form. Some of its tests fail on purpose, so that the guide can show real reports.

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "testrun/capture.hpp"
#include "testrun/failure.hpp"
#include "testrun/testrun.hpp"

namespace inventory {

// The code under test: a stock of items by name.
class Stock {
  public:
    void add(const std::string& item, int count) {
        if (count <= 0) {
            throw std::invalid_argument("count must be positive, got " + std::to_string(count));
        }
        items_[item] += count;
    }
    int take(const std::string& item, int count) {
        const auto found = items_.find(item);
        if (found == items_.end()) {
            throw std::out_of_range("no " + item + " in stock");
        }
        const int taken = std::min(count, found->second);
        found->second -= taken;
        return taken;
    }
    int count(const std::string& item) const {
        const auto found = items_.find(item);
        return found == items_.end() ? 0 : found->second;
    }
    std::map<std::string, int> items() const { return items_; }

  private:
    std::map<std::string, int> items_;
};

enum class Unit { Piece, Box };

}  // namespace inventory

using inventory::Stock;

TR_SUITE("inventory::stock") {
    TR_TEST(adding_counts_up) {
        Stock stock;
        stock.add("bolt", 3);
        stock.add("bolt", 2);
        TR_CHECK_EQ(stock.count("bolt"), 5);
        TR_CHECK_NE(stock.count("nut"), 5);
    }

    TR_TEST(bad_counts_are_refused) {
        Stock stock;
        TR_CHECK_THROWS(stock.add("bolt", 0), std::invalid_argument);
        TR_CHECK_THROWS_WITH(stock.add("bolt", -2), std::invalid_argument, "got -2");
    }

    // Every bad row of the table is reported, not only the first.
    TR_TEST(taking_never_goes_below_zero) {
        struct Row {
            int in_stock;
            int wanted;
            int taken;
        };
        const Row rows[] = {{5, 2, 2}, {5, 7, 5}, {0, 1, 0}, {3, 3, 2}, {4, 9, 9}};
        for (const Row& row : rows) {
            Stock stock;
            if (row.in_stock > 0) {
                stock.add("nut", row.in_stock);
            } else {
                stock.add("nut", 1);
                stock.take("nut", 1);
            }
            TR_EXPECT_EQ(stock.take("nut", row.wanted), row.taken, "{} in stock, {} wanted",
                         row.in_stock, row.wanted);
        }
    }
}

TR_SUITE("inventory::reports") {
    TR_TEST(listing_shows_every_item) {
        Stock stock;
        stock.add("bolt", 1);
        stock.add("nut", 2);
        TR_EXPECT_EQ(stock.items(), (std::map<std::string, int>{{"bolt", 1}, {"nut", 3}}));
        TR_EXPECT_EQ(inventory::Unit::Piece, inventory::Unit::Box);
        testrun::println("listed {} items", stock.items().size());
    }
}

TR_TEST(missing_item_fails_with_its_name) {
    Stock stock;
    TR_CHECK_FAILS_WITH(TR_CHECK_EQ(stock.count("washer"), 1), "left: 0");
    TR_CHECK_MATCHES(testrun::failure_message([&] { stock.take("washer", 1); }).value_or(""),
                     "^no washer in stock$");
}

// Broken over lines by clang-format: listings still show the name's own line and column (g++).
TR_TEST(taking_an_item_that_was_never_stocked_fails_with_its_name,
        testrun::should_panic("no washer in stock")) {
    Stock stock;
    stock.take("washer", 1);
}

TR_TEST(restocking_over_the_network, testrun::ignore("needs the warehouse service")) {}
