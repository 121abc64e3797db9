/*
 * Gives forward-only reading over a pugixml tree that the constructor parses whole. The cursor is
 * mPos with mNode: before the root, at an element's start, at its end, just after its content was
 * read, or at the end of the document. The constructor stores problems instead of throwing them. A
 * document with a DTD is refused at the first read, while after a syntax fault the part that was
 * parsed stays readable and the exception comes when a read runs into the broken end.
 */
#include "platform/xml/XmlPullReader.h"

namespace Platform::Xml {

namespace {

// Text, comments and other non-element nodes are passed over. A null node gives a null result, so
// callers need no check of their own.
pugi::xml_node FirstChildElement(const pugi::xml_node& n) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) return c;
    }
    return {};
}

pugi::xml_node NextSiblingElement(const pugi::xml_node& n) {
    for (pugi::xml_node c = n.next_sibling(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) return c;
    }
    return {};
}

// The next element in document order after n's subtree.
pugi::xml_node NextAfterSubtree(pugi::xml_node n) {
    // Looks for a sibling and climbs one level when there is none. In <a><b/><c/></a>, b leads to
    // c; from c it climbs to a, then reaches the document and returns null.
    while (n) {
        if (pugi::xml_node s = NextSiblingElement(n)) return s;
        n = n.parent();
        if (n && n.type() == pugi::node_document) return {};
    }
    return {};
}

// The next element in document order, n's own children first.
pugi::xml_node NextInOrder(const pugi::xml_node& n) {
    if (pugi::xml_node c = FirstChildElement(n)) return c;
    return NextAfterSubtree(n);
}

// The next element in document order inside root's subtree, or none once the walk would
// leave it. Climbing stops at root, so a whole walk of the subtree visits each node a
// bounded number of times however deep the nesting goes.
pugi::xml_node NextInSubtree(pugi::xml_node n, const pugi::xml_node& root) {
    if (pugi::xml_node c = FirstChildElement(n)) return c;
    // When n is root itself and has no child elements the loop is not entered, so root's own
    // siblings are never returned.
    while (n && n != root) {
        if (pugi::xml_node s = NextSiblingElement(n)) return s;
        n = n.parent();
    }
    return {};
}

} // namespace

XmlPullReader::XmlPullReader(std::string_view bytes) {
    // pugixml drops the doctype unless parse_doctype is given, and the check below needs that
    // node. load_buffer copies the bytes, so the caller's buffer may go afterwards.
    const pugi::xml_parse_result result =
        mDoc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_auto);
    for (pugi::xml_node c = mDoc.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_doctype) mRefused = true;
    }
    // Tested before the parse result, so a document that has a DTD and is also malformed is
    // reported as refused.
    if (mRefused) {
        mFault = "DTD is prohibited in this XML document.";
        mDoc.reset();
        return;
    }
    if (!result) {
        mFaulted = true;
        mFault = std::string(result.description()) + " at offset " + std::to_string(result.offset);
        // Following the last children leads to where parsing stopped, and the elements on that
        // branch count as cut off. For <a><b>x</b><c> the walk ends at c, so c and a go into mOpen
        // while b can still be read normally.
        pugi::xml_node last = mDoc;
        while (last.last_child()) last = last.last_child();
        for (pugi::xml_node n = last; n && n.type() != pugi::node_document; n = n.parent()) {
            if (n.type() == pugi::node_element) mOpen.insert(n.internal_object());
        }
    }
}

void XmlPullReader::ThrowFault() const { throw XmlReadException(mFault); }

void XmlPullReader::RequireReadable() const {
    if (mRefused) ThrowFault();
}

bool XmlPullReader::IsOpen(const pugi::xml_node& node) const {
    return mFaulted && mOpen.count(node.internal_object()) != 0;
}

void XmlPullReader::StopAtEndOf(const pugi::xml_node& parent) {
    // If the end of the parent was never parsed, the name sought might have come later, so the
    // fault is thrown instead of reporting that it was not found.
    if (IsOpen(parent) || (mFaulted && (!parent || parent.type() == pugi::node_document))) ThrowFault();
    if (!parent || parent.type() == pugi::node_document) {
        mPos = Pos::Eof;
        mNode = {};
    } else {
        mPos = Pos::End;
        mNode = parent;
    }
}

void XmlPullReader::MoveToContent() {
    RequireReadable();
    // Does nothing once reading has begun, so it can be called again without losing the position.
    if (mPos != Pos::Initial) return;
    pugi::xml_node root = FirstChildElement(mDoc);
    if (!root) {
        // With no root element, a syntax fault is the better explanation and takes precedence over
        // the missing root.
        if (mFaulted) ThrowFault();
        throw XmlReadException("Root element is missing.");
    }
    mPos = Pos::Start;
    mNode = root;
}

bool XmlPullReader::ReadToDescendant(std::string_view name) {
    RequireReadable();
    if (mPos == Pos::Initial) MoveToContent();
    // Only an element's start has descendants left to read; from any other position the answer is
    // false and the cursor stays.
    if (mPos != Pos::Start) return false;
    for (pugi::xml_node n = NextInSubtree(mNode, mNode); n; n = NextInSubtree(n, mNode)) {
        if (name == n.name()) {
            mNode = n;
            return true;
        }
    }
    // A failed search uses up the element: the cursor is now at its end, and ReadToNextSibling can
    // go on from there.
    StopAtEndOf(mNode);
    return false;
}

bool XmlPullReader::ReadToFollowing(std::string_view name) {
    RequireReadable();
    pugi::xml_node n;
    // From a start the search enters the element's children; from an end, or after its content was
    // read, it skips them. At the beginning the root itself can match.
    switch (mPos) {
        case Pos::Initial: n = FirstChildElement(mDoc); break;
        case Pos::Start: n = NextInOrder(mNode); break;
        case Pos::End:
        case Pos::After: n = NextAfterSubtree(mNode); break;
        case Pos::Eof: return false;
    }
    for (; n; n = NextInOrder(n)) {
        if (name == n.name()) {
            mPos = Pos::Start;
            mNode = n;
            return true;
        }
    }
    // By now the whole parsed part has been searched, so a stored fault is what comes next.
    if (mFaulted) ThrowFault();
    mPos = Pos::Eof;
    mNode = {};
    return false;
}

bool XmlPullReader::ReadToNextSibling(std::string_view name) {
    RequireReadable();
    if (mPos == Pos::Initial || mPos == Pos::Eof) return false;
    for (pugi::xml_node s = NextSiblingElement(mNode); s; s = NextSiblingElement(s)) {
        if (name == s.name()) {
            mPos = Pos::Start;
            mNode = s;
            return true;
        }
    }
    // After a failure the cursor is at the parent's end, so another call would search the parent's
    // siblings.
    StopAtEndOf(mNode.parent());
    return false;
}

std::string XmlPullReader::ReadElementContentAsString() {
    RequireReadable();
    if (mPos != Pos::Start) {
        throw XmlReadException("The ReadElementContentAsString method is not supported on this node: the reader is "
                               "not positioned on an element.");
    }
    if (FirstChildElement(mNode)) {
        throw XmlReadException(std::string("ReadElementContentAsString method is not supported on node type "
                                           "Element: element '") + mNode.name() + "' holds elements.");
    }
    // Text of a cut-off element may be incomplete, so it is not returned.
    if (IsOpen(mNode)) ThrowFault();
    std::string text;
    for (pugi::xml_node c = mNode.first_child(); c; c = c.next_sibling()) {
        // Text and CDATA pieces are joined and comments left out: a<!--x-->b gives "ab". An
        // element without text gives an empty string.
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    }
    // mNode stays on the element, but a second read of its content now throws, and ReadToFollowing
    // continues behind it.
    mPos = Pos::After;
    return text;
}

} // namespace Platform::Xml
