#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace LaunchTest {

// The messages of one category in a diagnostics log, in order (the "message=" field up to
// " user=").
inline std::vector<std::string> Messages(const std::filesystem::path& log, const std::string& category) {
    std::vector<std::string> out;
    std::ifstream in(log);
    const std::string key = "] category=" + category + " message=";
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(key);
        if (at == std::string::npos) continue;
        const auto start = at + key.size();
        const auto end = line.find(" user=", start);
        out.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    return out;
}

} // namespace LaunchTest

namespace LaunchTest {

// Every entry of a diagnostics log as "category|message", in order.
inline std::vector<std::string> Entries(const std::filesystem::path& log) {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("] category=");
        if (at == std::string::npos) continue;
        const auto start = at + std::string("] category=").size();
        const auto message = line.find(" message=", start);
        if (message == std::string::npos) continue;
        const auto end = line.find(" user=", message);
        out.push_back(line.substr(start, message - start) + "|" +
                      line.substr(message + 9, end == std::string::npos ? std::string::npos : end - message - 9));
    }
    return out;
}

} // namespace LaunchTest
