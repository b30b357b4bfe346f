// The JSONTestSuite parsing cases, one JSON text per file; the prefix of a
// file's name says what a parser must do with it: y_ accept, n_ reject,
// i_ either.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace bridge::wiretest {

struct SuiteFile {
    std::string name;  // file name, "y_object_basic.json"
    std::string bytes;
    char verdict() const { return name.empty() ? '?' : name[0]; }
};

inline void PrintTo(const SuiteFile& file, std::ostream* stream) { *stream << file.name; }

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Every case file, in name order; the prefixes filter them.
inline std::vector<SuiteFile> suiteFiles(const std::string& prefixes = "yni") {
    std::vector<SuiteFile> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(JSON_TEST_SUITE_DIR, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".json" || prefixes.find(name[0]) == std::string::npos) continue;
        files.push_back({name, readFile(entry.path())});
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return files;
}

// A test name from the file name: letters, digits and '_' stay, every other
// byte is written as _x and its hex value, so "1.0e+" and "1_0e_" differ.
inline std::string suiteTestName(const testing::TestParamInfo<SuiteFile>& info) {
    std::string name;
    const std::string stem = info.param.name.substr(0, info.param.name.size() - 5);
    for (unsigned char c : stem) {
        if (std::isalnum(c) || c == '_') {
            name += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "_x%02x", c);
            name += escape;
        }
    }
    return name;
}

}  // namespace bridge::wiretest
