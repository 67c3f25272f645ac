// The second example of docs/authoring.md: what reaches past one test. A warehouse started once
// for the whole program, a test that skips itself where the machine lacks what it needs, and a
// test that needs the process to itself.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "testrun/test_environment.hpp"
#include "testrun/testrun.hpp"

namespace warehouse {

// The code under test: a store of items that is slow to open, so the tests share one.
class Store {
  public:
    Store() : items_{{"bolt", 12}, {"nut", 30}} {}
    int count(const std::string& item) const {
        const auto found = items_.find(item);
        return found == items_.end() ? 0 : found->second;
    }
    // Writes "item count" lines to `file`, relative to the working directory.
    void export_to(const std::string& file) const {
        std::ofstream out(file);
        for (const auto& [item, count] : items_) {
            out << item << ' ' << count << '\n';
        }
    }

  private:
    std::map<std::string, int> items_;
};

Store* g_store = nullptr;  // open while the tests run

// Opened before the first test starts, closed after the last has ended.
struct OpenStore {
    void set_up() {
        store = std::make_unique<Store>();
        g_store = store.get();
    }
    void tear_down() { g_store = nullptr; }

    std::unique_ptr<Store> store;
};

}  // namespace warehouse

TR_ENVIRONMENT(warehouse::OpenStore);

TR_TEST(the_store_is_open_for_every_test) {
    TR_CHECK(warehouse::g_store != nullptr);
    TR_CHECK_EQ(warehouse::g_store->count("bolt"), 12);
}

TR_TEST(restocking_from_the_supplier) {
    const char* supplier = std::getenv("WAREHOUSE_SUPPLIER");
    if (supplier == nullptr) {
        testrun::skip("WAREHOUSE_SUPPLIER is not set");
    }
    TR_CHECK(std::string(supplier).size() > 0);
}

// Moves the working directory, which every thread of the process shares: no other test may run
// meanwhile.
TR_TEST(exports_into_the_working_directory, testrun::serial()) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    warehouse::g_store->export_to("warehouse_export.txt");
    const bool written = std::filesystem::exists("warehouse_export.txt");
    std::filesystem::remove("warehouse_export.txt");
    std::filesystem::current_path(before);
    TR_CHECK(written);
}
