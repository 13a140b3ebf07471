// The README's key tables (the tables headed "Key | Type | Default | Rule |
// Meaning") against the key table: every key documented is a key, of the
// type documented, and every key is documented, once.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/key_table.hpp"

namespace {

// A row's cell `n` (0: the first), blanks around it dropped.
std::string cell_of_row(const std::string& row, int n) {
    std::size_t at = 0;
    for (int i = 0; i <= n && at != std::string::npos; ++i) at = row.find('|', at + (i > 0));
    if (at == std::string::npos) return "";
    const std::size_t end = row.find('|', at + 1);
    std::string cell = row.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    cell.erase(0, cell.find_first_not_of(' '));
    cell.erase(cell.find_last_not_of(' ') + 1);
    return cell;
}

// The keys of a row's first cell: "| `droplet_x`, `droplet_y` | ..." gives
// droplet_x and droplet_y.
std::vector<std::string> keys_of_row(const std::string& row) {
    std::vector<std::string> keys;
    const std::string cell = cell_of_row(row, 0);
    for (std::size_t at = cell.find('`'); at != std::string::npos;) {
        const std::size_t close = cell.find('`', at + 1);
        if (close == std::string::npos) break;
        keys.push_back(cell.substr(at + 1, close - at - 1));
        at = cell.find('`', close + 1);
    }
    return keys;
}

struct Documented {
    int line;
    std::string type;
    bool operator==(const Documented&) const = default;
};

// Every key of the README's key tables, with the line it is documented on
// and the type there.
std::multimap<std::string, Documented> documented_keys(std::istream& readme) {
    std::multimap<std::string, Documented> keys;
    std::string line;
    bool in_table = false;
    for (int number = 1; std::getline(readme, line); ++number) {
        if (line.rfind("| Key | Type | Default | Rule | Meaning |", 0) == 0) {
            in_table = true;
            continue;
        }
        if (line.rfind("|", 0) != 0) in_table = false;
        if (!in_table || line.rfind("| `", 0) != 0) continue;
        for (const std::string& key : keys_of_row(line))
            keys.emplace(key, Documented{number, cell_of_row(line, 1)});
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
    EXPECT_EQ(keys, (std::multimap<std::string, Documented>{{"nx0", {4, "integer"}},
                                                            {"droplet_x", {5, "number"}},
                                                            {"droplet_y", {5, "number"}},
                                                            {"droplet_z", {5, "number"}}}));
}

TEST(ReadmeKeys, DocumentEveryKeyOfTheTableOnce) {
    std::ifstream readme(KOVRAT_SOURCE_DIR "/README.md");
    ASSERT_TRUE(readme) << "README.md not found";
    const auto documented = documented_keys(readme);
    for (const auto& [name, where] : documented) {
        const Key* key = find_key(name);
        if (!key) {
            ADD_FAILURE() << "README.md line " << where.line << " documents " << name
                          << ", which is no key";
            continue;
        }
        EXPECT_EQ(where.type, key_type_name(key->type))
            << "README.md line " << where.line << ": the type of " << name;
    }
    for (const Key& key : key_table()) {
        const auto count = documented.count(key.name);
        EXPECT_EQ(count, 1u) << key.name << " is documented in " << count
                             << " rows of the README's key tables";
    }
}

}  // namespace
