#include "model/ModelSupport.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace TalWinRT {

namespace {
std::mutex gLookupMutex;
std::shared_ptr<const ModelSupport::DeviceLookup> gLookup;

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
} // namespace

Platform::Runtime::Guid ModelSupport::NewRecordId() {
    std::array<uint8_t, 16> bytes{};
    if (RAND_bytes(bytes.data(), 10) != 1) throw std::runtime_error("No random bytes for a record id.");
    // Milliseconds since 0001-01-01, big-endian; its low six bytes end the id.
    using namespace std::chrono;
    constexpr int64_t epochOffsetMillis = 62135596800000;
    const int64_t millis =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + epochOffsetMillis;
    for (int i = 0; i < 6; ++i) {
        bytes[15 - i] = static_cast<uint8_t>((millis >> (8 * i)) & 0xFF);
    }
    // Guid keeps the bytes of the text form; the platform's layout reads the first three
    // groups little-endian, so the random bytes are laid out the same way.
    std::reverse(bytes.begin(), bytes.begin() + 4);
    std::swap(bytes[4], bytes[5]);
    std::swap(bytes[6], bytes[7]);
    return Platform::Runtime::Guid(bytes);
}

int64_t ModelSupport::CurrentMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string ModelSupport::FileNamePart(const std::string& fileName, const std::string& key) {
    const std::string base = std::filesystem::path(fileName).stem().string();
    if (std::all_of(base.begin(), base.end(), [](unsigned char c) { return std::isspace(c); })) return {};
    const std::string wanted = Lower(key);
    std::string result;
    size_t start = 0;
    bool takeNext = false;
    while (true) {
        const size_t end = base.find('_', start);
        const std::string part = base.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (takeNext) result = part;
        takeNext = Lower(part) == wanted;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

void ModelSupport::SetDeviceLookup(DeviceLookup lookup) {
    std::lock_guard lock(gLookupMutex);
    gLookup = lookup ? std::make_shared<const DeviceLookup>(std::move(lookup)) : nullptr;
}

bool ModelSupport::IsDeviceLoaded(const Platform::Runtime::Guid& deviceId) {
    std::shared_ptr<const DeviceLookup> lookup;
    {
        std::lock_guard lock(gLookupMutex);
        lookup = gLookup;
    }
    return lookup && (*lookup)(deviceId);
}

} // namespace TalWinRT
