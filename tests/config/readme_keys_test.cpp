// The README's key tables (the tables headed "Key | Type | Default | Rule |
// Meaning") against the key table: every key documented is a key, every key
// is documented, once.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/key_table.hpp"

namespace {

// The keys of a row's first cell: "| `droplet_x`, `droplet_y` | ..." gives
// droplet_x and droplet_y.
std::vector<std::string> keys_of_row(const std::string& row) {
    std::vector<std::string> keys;
    const std::size_t end = row.find('|', 1);
    const std::string cell = row.substr(1, end == std::string::npos ? end : end - 1);
    for (std::size_t at = cell.find('`'); at != std::string::npos;) {
        const std::size_t close = cell.find('`', at + 1);
        if (close == std::string::npos) break;
        keys.push_back(cell.substr(at + 1, close - at - 1));
        at = cell.find('`', close + 1);
    }
    return keys;
}

// Every key of the README's key tables, with the line it is documented on.
std::multimap<std::string, int> documented_keys(std::istream& readme) {
    std::multimap<std::string, int> keys;
    std::string line;
    bool in_table = false;
    for (int number = 1; std::getline(readme, line); ++number) {
        if (line.rfind("| Key | Type | Default | Rule | Meaning |", 0) == 0) {
            in_table = true;
            continue;
        }
        if (line.rfind("|", 0) != 0) in_table = false;
        if (!in_table || line.rfind("| `", 0) != 0) continue;
        for (const std::string& key : keys_of_row(line)) keys.emplace(key, number);
    }
    return keys;
}

TEST(ReadmeKeys, RowsGiveTheirKeys) {
    std::istringstream readme(
        "| `step` | not a key table |\n"
        "| Key | Type | Default | Rule | Meaning |\n"
        "|---|---|---|---|---|\n"
        "| `nx0` | integer | 256 | ≥ 1 | `ny0` in the meaning is no key of the row |\n"
        "| `droplet_x`, `droplet_y`, `droplet_z` | number | the centre | | its centre |\n"
        "\n"
        "| `view` | after the table |\n");
    const auto keys = documented_keys(readme);
    EXPECT_EQ(keys, (std::multimap<std::string, int>{
                        {"nx0", 4}, {"droplet_x", 5}, {"droplet_y", 5}, {"droplet_z", 5}}));
}

TEST(ReadmeKeys, DocumentEveryKeyOfTheTableOnce) {
    std::ifstream readme(KOVRAT_SOURCE_DIR "/README.md");
    ASSERT_TRUE(readme) << "README.md not found";
    const auto documented = documented_keys(readme);
    for (const auto& [key, line] : documented)
        EXPECT_NE(find_key(key), nullptr)
            << "README.md line " << line << " documents " << key << ", which is no key";
    for (const Key& key : key_table()) {
        const auto count = documented.count(key.name);
        EXPECT_EQ(count, 1u) << key.name << " is documented in " << count
                             << " rows of the README's key tables";
    }
}

}  // namespace
