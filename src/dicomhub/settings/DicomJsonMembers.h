#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// Reads the members of one stored settings object the way the stored files have always
// been read: names match exactly or else ignoring case, a missing or null member keeps the
// constructor's value, numbers and switches written as text are accepted. Anything that
// cannot stand for the member's type throws nlohmann::json::type_error, which makes the
// whole stored list read as empty.
class DicomJsonMembers {
public:
    explicit DicomJsonMembers(const nlohmann::json& object);

    void Read(const char* name, std::optional<std::string>& target) const;
    void Read(const char* name, int32_t& target) const;
    void Read(const char* name, bool& target) const;
    void Read(const char* name, std::vector<std::string>& target) const;

    static nlohmann::ordered_json Text(const std::optional<std::string>& value);
    static nlohmann::ordered_json Texts(const std::vector<std::string>& values);
    // Compact, UTF-8 as is; bytes that are not UTF-8 become U+FFFD rather than failing the save.
    static std::string Dump(const nlohmann::ordered_json& value);

private:
    const nlohmann::json* Find(const char* name) const;
    const nlohmann::json& mObject;
};

} // namespace TalWinRT
