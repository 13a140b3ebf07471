// The build's layers as docs/architecture.md documents them: its table of
// targets against the link graph CMake reports (cmake --graphviz on a fresh
// configuration of this source tree), and against the include lines of the
// sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path source = KOVRAT_SOURCE_DIR;

struct Target {
    int layer = -1;                  // -1: an external library's wrapper
    std::vector<std::string> files;  // folders end in "/"
    std::set<std::string> links;
};

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> backticked(const std::string& cell) {
    std::vector<std::string> names;
    static const std::regex name("`([^`]+)`");
    for (std::sregex_iterator m(cell.begin(), cell.end(), name), end; m != end; ++m)
        names.push_back((*m)[1]);
    return names;
}

// The table under "## Targets": | `target` | layer | files | links |.
std::map<std::string, Target> documented_targets() {
    std::istringstream doc(read(source / "docs/architecture.md"));
    std::map<std::string, Target> targets;
    bool in_section = false;
    for (std::string line; std::getline(doc, line);) {
        if (line.rfind("## ", 0) == 0) in_section = line == "## Targets";
        if (!in_section || line.rfind("| `", 0) != 0) continue;
        std::vector<std::string> cells;
        std::istringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
        if (cells.size() < 4) continue;
        Target t;
        const std::string layer = cells[1];
        t.layer = layer.find("external") != std::string::npos ? -1 : std::atoi(layer.c_str());
        t.files = backticked(cells[2]);
        for (const auto& l : backticked(cells[3])) t.links.insert(l);
        targets[backticked(cells[0]).at(0)] = t;
    }
    return targets;
}

// The project's targets and their direct links, from CMake's own graph.
std::map<std::string, std::set<std::string>> build_graph() {
    test_support::Scratch_dir dir;
    const fs::path build = dir.path() / "build";
    const std::string command = std::string("\"") + CMAKE_COMMAND + "\" -S \"" + source.string() +
                                "\" -B \"" + build.string() + "\" --graphviz=\"" +
                                (build / "graph.dot").string() +
                                "\" -DKOVRAT_TESTS=OFF -DKOVRAT_BENCH=OFF > \"" +
                                (dir.path() / "cmake.log").string() + "\" 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << read(dir.path() / "cmake.log");
    std::map<std::string, std::set<std::string>> graph;
    // Project targets are the nodes named neither by a path nor as Package::Target.
    const auto ours = [](const std::string& name) {
        return name.find("::") == std::string::npos && name.find('/') == std::string::npos;
    };
    std::istringstream dot(read(build / "graph.dot"));
    static const std::regex node(R"re(^\s*"node\d+" \[ label = "([^"]+)")re");
    static const std::regex edge(R"re(// (\S+) -> (\S+)\s*$)re");
    for (std::string line; std::getline(dot, line);) {
        std::smatch m;
        if (std::regex_search(line, m, edge)) {
            if (ours(m[1]) && ours(m[2])) graph[m[1]].insert(m[2]);
        } else if (std::regex_search(line, m, node) && ours(m[1])) {
            graph[m[1]];
        }
    }
    return graph;
}

// The target a file of the tree belongs to: an explicitly listed file wins
// over a folder. Empty when no target claims it.
std::string owner(const std::map<std::string, Target>& targets, const std::string& file) {
    std::string best;
    std::size_t best_length = 0;
    for (const auto& [name, t] : targets)
        for (const auto& f : t.files) {
            const bool folder = !f.empty() && f.back() == '/';
            const bool match = folder ? file.rfind(f, 0) == 0 : file == f;
            const std::size_t length = folder ? f.size() : f.size() + 1000;
            if (match && length > best_length) best = name, best_length = length;
        }
    return best;
}

std::set<std::string> reachable(const std::map<std::string, Target>& targets,
                                const std::string& from) {
    std::set<std::string> seen{from};
    std::vector<std::string> todo{from};
    while (!todo.empty()) {
        const std::string t = todo.back();
        todo.pop_back();
        const auto found = targets.find(t);
        if (found == targets.end()) continue;
        for (const auto& l : found->second.links)
            if (seen.insert(l).second) todo.push_back(l);
    }
    return seen;
}

TEST(Layers, TheBuildGraphIsTheDocumentedOne) {
    const auto targets = documented_targets();
    ASSERT_GE(targets.size(), 8u) << "the table of docs/architecture.md was not found";
    const auto graph = build_graph();
    ASSERT_FALSE(graph.empty());

    for (const auto& [name, links] : graph) {
        SCOPED_TRACE(name);
        const auto doc = targets.find(name);
        ASSERT_NE(doc, targets.end())
            << "target " << name << " is not in docs/architecture.md's table";
        EXPECT_EQ(links, doc->second.links) << "its links differ from the table's";
        for (const auto& l : links) {
            const auto to = targets.find(l);
            if (to == targets.end() || to->second.layer < 0 || doc->second.layer < 0) continue;
            EXPECT_LE(to->second.layer, doc->second.layer)
                << name << " (layer " << doc->second.layer << ") links " << l << " of layer "
                << to->second.layer << ", a later one";
        }
    }
    for (const auto& [name, t] : targets) {
        if (t.layer < 0) continue;
        EXPECT_TRUE(graph.count(name)) << name << " is in the table but the build has none";
    }
}

TEST(Layers, IncludesReachOnlyWhatTheirTargetLinks) {
    const auto targets = documented_targets();
    ASSERT_FALSE(targets.empty());
    static const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
    int files = 0;
    for (const char* folder : {"fileio", "config", "lbm", "core", "zel", "app", "runner"}) {
        if (!fs::exists(source / folder)) {
            ADD_FAILURE() << "no folder " << folder;
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(source / folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".hpp" && ext != ".h" && ext != ".cl") continue;
            const std::string file = fs::relative(entry.path(), source).generic_string();
            const std::string from = owner(targets, file);
            ASSERT_FALSE(from.empty()) << file << " belongs to no target of the table";
            const auto allowed = reachable(targets, from);
            ++files;
            std::istringstream text(read(entry.path()));
            int number = 0;
            for (std::string line; std::getline(text, line);) {
                ++number;
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                const std::string name = m[1];
                // The folder shows the layer an include reaches into; a
                // generated header too names the folder it is generated for
                // (lbm/opencl_kernels.hpp, in the build tree).
                const fs::path header(name);
                const std::string folder = header.begin()->generic_string();
                if (name.find('/') == std::string::npos || !fs::is_directory(source / folder)) {
                    ADD_FAILURE() << file << ":" << number << " includes \"" << name
                                  << "\" without a folder of the tree (\""
                                  << (fs::path(file).parent_path() / name).generic_string()
                                  << "\" if it is the neighbour)";
                    continue;
                }
                if (!fs::exists(source / header)) continue;  // generated, or a test's
                const std::string to = owner(targets, header.generic_string());
                EXPECT_TRUE(allowed.count(to))
                    << file << ":" << number << " includes " << name << " of " << to << ", which "
                    << from << " does not link";
            }
        }
    }
    EXPECT_GT(files, 50);
}

}  // namespace
