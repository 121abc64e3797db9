#pragma once

#include <pugixml.hpp>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Platform::Xml {

class XmlReadException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A forward-only reader over a device's XML export with the moves the sidecar parsers are
// written in. The document is parsed up front (encoding from the byte-order mark or the
// declaration, Latin-1 included), but a fault behaves as it would in a stream: the moves
// work on what parsed before it and throw once they would read past it. A document type
// declaration is refused outright, so no entity beyond XML's own is ever expanded.
//
// Unlike a plain stream reader, a sibling move made right after reading an element's text
// also considers the element that follows without white space in between, so one-line
// exports read the same as indented ones.
class XmlPullReader {
public:
    explicit XmlPullReader(std::string_view bytes);

    // To the root element; throws when the document has none or was refused.
    void MoveToContent();
    // To the next element of that name inside the current element; when there is none the
    // reader stops at the current element's end. False without moving when the reader is
    // not on an element.
    bool ReadToDescendant(std::string_view name);
    // To the next element of that name anywhere later in the document (from the start, the
    // root itself counts); at the end of the document when there is none.
    bool ReadToFollowing(std::string_view name);
    // To the next element of that name with the same parent; at the parent's end when there
    // is none.
    bool ReadToNextSibling(std::string_view name);
    // The text of the current element, after which the reader is past its end. Throws when
    // the reader is not on an element or the element holds elements.
    std::string ReadElementContentAsString();

private:
    enum class Pos { Initial, Start, End, After, Eof };

    void RequireReadable() const;
    [[noreturn]] void ThrowFault() const;
    bool IsOpen(const pugi::xml_node& node) const;
    void StopAtEndOf(const pugi::xml_node& parent);

    pugi::xml_document mDoc;
    bool mRefused = false;
    bool mFaulted = false;
    std::string mFault;
    // Elements whose end the parser never reached (the ancestors of the last parsed node).
    std::set<pugi::xml_node_struct*> mOpen;
    Pos mPos = Pos::Initial;
    pugi::xml_node mNode;
};

} // namespace Platform::Xml
