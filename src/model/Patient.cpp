#include "model/Patient.h"

#include "model/DateTimeOffsetValue.h"
#include "model/ModelSupport.h"
#include "platform/runtime/Formats.h"
#include "shell/core/App.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

namespace TalWinRT {

namespace {
bool IsBlank(const std::optional<std::string>& s) {
    return !s || std::all_of(s->begin(), s->end(), [](unsigned char c) { return std::isspace(c); });
}
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}
std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}
} // namespace

Patient::Patient() : id(ModelSupport::NewRecordId().ToString()) {
    const auto location = App::aLocationId.Get();
    const auto parsed = location ? Platform::Runtime::Guid::TryParse(*location) : std::nullopt;
    if (!parsed) throw std::invalid_argument("A patient needs the current location id, which is not set.");
    LocationId = *parsed;
}

std::string Patient::ToString() const {
    std::string out = Lastname.value_or("") + ", " + Firstname.value_or("");
    if (MiddleInitial && !MiddleInitial->empty()) out += " " + *MiddleInitial;
    if (DOB != 0) out += "    " + GetShortDOBString();
    out += "    " + EMRId.value_or("");
    return out;
}

std::string Patient::LastFirstToString() const {
    if (IsBlank(Lastname) || IsBlank(Firstname)) return "No Patient Assigned";
    return *Lastname + ", " + *Firstname;
}

std::string Patient::LastFirstMiddleToString() const {
    std::string out = Lastname.value_or("") + ", " + Firstname.value_or("");
    if (MiddleInitial && !MiddleInitial->empty()) out += " " + *MiddleInitial;
    return out;
}

std::string Patient::GetShortDOBString() const {
    try {
        using Platform::Runtime::DateTime;
        const DateTime dob =
            DateTime(621355968000000000LL, Platform::Runtime::DateTimeKind::Utc).AddMilliseconds(static_cast<double>(DOB));
        return Platform::Runtime::Formats::Format(dob, "MM/dd/yyyy");
    } catch (const std::exception&) {
        return {};
    }
}

std::string Patient::PatientInitials() const {
    std::string out;
    if (!IsBlank(Firstname)) out += Trim(*Firstname).substr(0, 1);
    if (!IsBlank(Lastname)) out += Trim(*Lastname).substr(0, 1);
    return out.empty() ? "?" : Upper(out);
}

std::string Patient::ModalityCode() const {
    if (IsBlank(ModalityName)) return {};
    const std::string name = Upper(Trim(*ModalityName));
    const auto has = [&name](const char* s) { return name.find(s) != std::string::npos; };
    if (has("OPHTH") || has("OCT") || has("TOMOGRAPHY")) return "OPHTH";
    if (has("DERM") || has("PHOTO")) return "DERM";
    if (has("WOUND")) return "WND";
    std::vector<std::string> pieces;
    std::string current;
    for (const char c : name) {
        if (c == ' ' || c == '-' || c == '_') {
            if (!current.empty()) pieces.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) pieces.push_back(current);
    if (pieces.size() == 1) return pieces[0].substr(0, 5);
    std::string code;
    for (const auto& p : pieces) {
        if (code.size() == 5) break;
        code += p[0];
    }
    return code;
}

const JsonBinder<Patient>& Patient::JsonBinding() {
    static const JsonBinder<Patient> binder = JsonBinder<Patient>()
                                                  .Field("id", &Patient::id)
                                                  .Field("tenantid", &Patient::TenantId)
                                                  .Field("locationid", &Patient::LocationId)
                                                  .Field("lastname", &Patient::Lastname)
                                                  .Field("firstname", &Patient::Firstname)
                                                  .Field("middleinitial", &Patient::MiddleInitial)
                                                  .Field("dob", &Patient::DOB)
                                                  .Field("emrid", &Patient::EMRId)
                                                  .Field("createdat", &Patient::CreatedAt)
                                                  .Field("hidden", &Patient::IsHidden)
                                                  .Field("gender", &Patient::Gender)
                                                  .Field("lastcapturedate", &Patient::LastCaptureDate)
                                                  .Field("lastcreated", &Patient::LastCreated)
                                                  .Field("modalitycount", &Patient::ModalityCount)
                                                  .Field("modalityname", &Patient::ModalityName);
    return binder;
}

} // namespace TalWinRT
