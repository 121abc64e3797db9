#pragma once

#include "platform/runtime/Guid.h"

#include <pugixml.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace TalWinRT {

// A data-contract document that cannot be read into its record.
class DataContractError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace DataContractXml {
inline constexpr const char* NamespaceBase = "http://schemas.datacontract.org/2004/07/";
inline constexpr const char* XsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// Appends text with the escapes the files have always carried.
void AppendEscaped(std::string& out, std::string_view text);
// Shortest text that reads back to the same double, in the XML Schema lexical form.
std::string FormatDouble(double value);

// Namespace of an element's or attribute's prefix (the default namespace for none),
// found on the node or its ancestors; empty when undeclared.
std::string ResolveNamespace(const pugi::xml_node& node, std::string_view prefix);
// Local part and namespace of an element's name.
std::string_view LocalName(const char* qualifiedName);
std::string ElementNamespace(const pugi::xml_node& element);
// True when the element carries nil="true" (or "1") in the XML Schema instance namespace.
bool IsNil(const pugi::xml_node& element);
// The element's character content; an element with child elements is an error.
std::string SimpleContent(const pugi::xml_node& element);
// Opens and closes a member element.
void AppendEmpty(std::string& out, std::string_view name);
void AppendNil(std::string& out, std::string_view name);
void AppendSimple(std::string& out, std::string_view name, std::string_view text);

bool ParseBool(const std::string& text);
int64_t ParseInteger(const std::string& text, int64_t min, int64_t max);
double ParseDouble(const std::string& text);
Platform::Runtime::Guid ParseGuid(const std::string& text);
} // namespace DataContractXml

// How one member type is written as a member element and read back from one.
template <typename V>
struct DataContractValue;

template <>
struct DataContractValue<std::string> {
    static void Write(std::string& out, std::string_view name, const std::string& v) {
        if (v.empty()) {
            DataContractXml::AppendEmpty(out, name);
        } else {
            DataContractXml::AppendSimple(out, name, v);
        }
    }
    static std::string Read(const pugi::xml_node& e) { return DataContractXml::SimpleContent(e); }
};

template <>
struct DataContractValue<bool> {
    static void Write(std::string& out, std::string_view name, bool v) {
        DataContractXml::AppendSimple(out, name, v ? "true" : "false");
    }
    static bool Read(const pugi::xml_node& e) { return DataContractXml::ParseBool(DataContractXml::SimpleContent(e)); }
};

template <>
struct DataContractValue<int32_t> {
    static void Write(std::string& out, std::string_view name, int32_t v) {
        DataContractXml::AppendSimple(out, name, std::to_string(v));
    }
    static int32_t Read(const pugi::xml_node& e) {
        return static_cast<int32_t>(
            DataContractXml::ParseInteger(DataContractXml::SimpleContent(e), INT32_MIN, INT32_MAX));
    }
};

template <>
struct DataContractValue<int64_t> {
    static void Write(std::string& out, std::string_view name, int64_t v) {
        DataContractXml::AppendSimple(out, name, std::to_string(v));
    }
    static int64_t Read(const pugi::xml_node& e) {
        return DataContractXml::ParseInteger(DataContractXml::SimpleContent(e), INT64_MIN, INT64_MAX);
    }
};

template <>
struct DataContractValue<double> {
    static void Write(std::string& out, std::string_view name, double v) {
        DataContractXml::AppendSimple(out, name, DataContractXml::FormatDouble(v));
    }
    static double Read(const pugi::xml_node& e) { return DataContractXml::ParseDouble(DataContractXml::SimpleContent(e)); }
};

template <>
struct DataContractValue<Platform::Runtime::Guid> {
    static void Write(std::string& out, std::string_view name, const Platform::Runtime::Guid& v) {
        DataContractXml::AppendSimple(out, name, v.ToString());
    }
    static Platform::Runtime::Guid Read(const pugi::xml_node& e) {
        return DataContractXml::ParseGuid(DataContractXml::SimpleContent(e));
    }
};

// Null texts and absent values are empty elements marked nil.
template <typename V>
struct DataContractValue<std::optional<V>> {
    static void Write(std::string& out, std::string_view name, const std::optional<V>& v) {
        if (v) {
            DataContractValue<V>::Write(out, name, *v);
        } else {
            DataContractXml::AppendNil(out, name);
        }
    }
    static std::optional<V> Read(const pugi::xml_node& e) {
        if (DataContractXml::IsNil(e)) return std::nullopt;
        return DataContractValue<V>::Read(e);
    }
};

} // namespace TalWinRT
