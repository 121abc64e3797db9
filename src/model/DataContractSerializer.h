#pragma once

#include "model/DataContractValue.h"

#include <pugixml.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TalWinRT {

// Writes and reads one record type in the data-contract XML form: a root element named
// after the type in the data-contract namespace of its code namespace, then one element per
// data member in ordinal order of the member names.
//
// Writing is byte-exact: UTF-8, no declaration, no indentation. Reading is tolerant, so that
// every file already written still loads: members arrive in document order and one is taken
// only when it comes after the last one taken; anything else is skipped with its content, and
// members without an element keep what the record's constructor gave them.
template <typename T>
class DataContractSerializer {
public:
    using Writer = std::function<void(std::string&, const std::string&, const T&)>;
    using Reader = std::function<void(T&, const pugi::xml_node&)>;

    struct Member {
        std::string name;
        Writer write;
        Reader read;
    };

    DataContractSerializer(std::string rootName, std::string codeNamespace)
        : mRootName(std::move(rootName)),
          mNamespace(std::string(DataContractXml::NamespaceBase) + codeNamespace) {}

    template <typename V>
    DataContractSerializer& Field(std::string name, V T::*field) {
        return Add(Member{std::move(name),
                          [field](std::string& out, const std::string& n, const T& r) {
                              DataContractValue<V>::Write(out, n, r.*field);
                          },
                          [field](T& r, const pugi::xml_node& e) { r.*field = DataContractValue<V>::Read(e); }});
    }

    // A member written only when it holds more than its type's default, as .NET writes one
    // marked not to emit its default: a member added to a form already on disk, so that a
    // record without it keeps the bytes it always had and older readers meet nothing new.
    template <typename V>
    DataContractSerializer& FieldUnlessDefault(std::string name, V T::*field) {
        return Add(Member{std::move(name),
                          [field](std::string& out, const std::string& n, const T& r) {
                              if (r.*field == V{}) return;
                              DataContractValue<V>::Write(out, n, r.*field);
                          },
                          [field](T& r, const pugi::xml_node& e) { r.*field = DataContractValue<V>::Read(e); }});
    }

    template <typename V, typename Get, typename Set>
    DataContractSerializer& Property(std::string name, Get get, Set set) {
        return Add(Member{std::move(name),
                          [get](std::string& out, const std::string& n, const T& r) {
                              DataContractValue<V>::Write(out, n, get(r));
                          },
                          [set](T& r, const pugi::xml_node& e) { set(r, DataContractValue<V>::Read(e)); }});
    }

    std::string Write(const T& record) const {
        std::string out;
        out.reserve(2048);
        out += '<';
        out += mRootName;
        out += " xmlns=\"";
        out += mNamespace;
        out += "\" xmlns:i=\"";
        out += DataContractXml::XsiNamespace;
        out += "\">";
        for (const auto& m : mMembers) {
            m.write(out, m.name, record);
        }
        out += "</";
        out += mRootName;
        out += '>';
        return out;
    }

    // Reads the document into a record made by the record's default constructor.
    T Read(std::string_view xml) const {
        T record;
        ReadInto(record, xml);
        return record;
    }

    void ReadInto(T& record, std::string_view xml) const {
        pugi::xml_document doc;
        const auto parsed = doc.load_buffer(xml.data(), xml.size(),
                                            pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_auto);
        if (!parsed) {
            throw DataContractError(std::string("The ") + mRootName + " document is not well-formed XML: " +
                                    parsed.description() + ".");
        }
        const pugi::xml_node root = doc.document_element();
        if (!root || DataContractXml::LocalName(root.name()) != mRootName ||
            DataContractXml::ElementNamespace(root) != mNamespace) {
            throw DataContractError("Expecting element '" + mRootName + "' from namespace '" + mNamespace +
                                    "', found '" + std::string(root ? root.name() : "") + "'.");
        }
        size_t next = 0; // index of the first member that may still be taken
        for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
                if (std::string_view(child.value()).find_first_not_of(" \t\r\n") != std::string_view::npos) {
                    throw DataContractError("Unexpected text in the " + mRootName + " element.");
                }
                continue;
            }
            if (child.type() != pugi::node_element) continue;
            if (DataContractXml::ElementNamespace(child) != mNamespace) continue;
            const std::string_view local = DataContractXml::LocalName(child.name());
            for (size_t i = next; i < mMembers.size(); ++i) {
                if (mMembers[i].name == local) {
                    try {
                        mMembers[i].read(record, child);
                    } catch (const DataContractError& e) {
                        throw DataContractError("Error reading member '" + mMembers[i].name + "' of " + mRootName +
                                                ": " + e.what());
                    }
                    next = i + 1;
                    break;
                }
            }
        }
    }

    const std::string& Namespace() const { return mNamespace; }

private:
    DataContractSerializer& Add(Member m) {
        // Ordinal order of the names is the order of the form, whatever order the table lists.
        const auto pos = std::upper_bound(mMembers.begin(), mMembers.end(), m.name,
                                          [](const std::string& n, const Member& x) { return n < x.name; });
        mMembers.insert(pos, std::move(m));
        return *this;
    }

    std::string mRootName;
    std::string mNamespace;
    std::vector<Member> mMembers;
};

} // namespace TalWinRT
