// The XML pull reader with the moves the sidecar parsers make.
#include "FuzzInput.h"

#include "platform/xml/XmlPullReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        Platform::Xml::XmlPullReader r(Fuzz::AsText(data, size));
        r.MoveToContent();
        // The cap of 64 rounds keeps a long run of matching elements from holding up one input.
        for (int i = 0; i < 64 && r.ReadToFollowing("a"); ++i) {
            if (r.ReadToDescendant("b")) (void)r.ReadElementContentAsString();
            if (!r.ReadToNextSibling("a")) break;
            (void)r.ReadElementContentAsString();
        }
    } catch (const std::exception&) {
    }
    try {
        // A fresh reader starts at the top again, and it runs even when the moves above ended in
        // an exception.
        Platform::Xml::XmlPullReader r(Fuzz::AsText(data, size));
        while (r.ReadToFollowing("PatientName")) (void)r.ReadElementContentAsString();
    } catch (const std::exception&) {
    }
    return 0;
}
