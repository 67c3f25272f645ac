// The second example of docs/authoring.md: a fixture, a table of cases and a typed test. Every
// test here passes.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "testrun/families.hpp"
#include "testrun/testrun.hpp"

namespace shop {

// The code under test: a shelf of a fixed number of places, each holding one item.
template <class Item>
class Shelf {
  public:
    explicit Shelf(std::size_t places) : places_(places) {}
    bool put(const Item& item) {
        if (items_.size() == places_) {
            return false;
        }
        items_.push_back(item);
        return true;
    }
    std::size_t free_places() const { return places_ - items_.size(); }

  private:
    std::size_t places_;
    std::vector<Item> items_;
};

// Prices in cents, with 10% off from 10 items on.
int price(int unit_cents, int count) {
    const int full = unit_cents * count;
    return count >= 10 ? full - full / 10 : full;
}

}  // namespace shop

// Each test gets a shelf of its own, with two places taken.
class StockedShelf {
  protected:
    void set_up() {
        shelf.put("bolt");
        shelf.put("nut");
    }
    void tear_down() { TR_CHECK(shelf.free_places() <= 3, "the shelf grew"); }

    shop::Shelf<std::string> shelf{3};
};

TR_SUITE("shop") {
    TR_TEST_F(StockedShelf, takes_one_more_item) {
        TR_CHECK(shelf.put("washer"));
        TR_CHECK(!shelf.put("screw"));
    }

    TR_TEST_F(StockedShelf, has_one_free_place) {
        TR_CHECK_EQ(shelf.free_places(), 1u);
    }

    struct Order {
        const char* label;
        int unit_cents;
        int count;
        int cents;
    };
    const Order kOrders[] = {
        {"one bolt", 30, 1, 30},
        {"nine bolts", 30, 9, 270},
        {"ten bolts, 10% off", 30, 10, 270},
    };

    TR_TEST_EACH(prices, kOrders, order) {
        TR_CHECK_EQ(shop::price(order.unit_cents, order.count), order.cents);
    }

    // Rows without a label are named by their position.
    TR_TEST_EACH(free_of_charge, (std::vector<int>{0, 0, 0}), unit_cents) {
        TR_CHECK_EQ(shop::price(unit_cents, 12), 0);
    }

    TR_TEST_TYPES(shelves_hold_any_item, Item, int, std::string, std::pair<int, long>) {
        shop::Shelf<Item> shelf(1);
        TR_CHECK(shelf.put(Item{}));
        TR_CHECK(!shelf.put(Item{}));
    }
}
