// Runs a libFuzzer-style entry point without libFuzzer, so that it builds with GCC: every
// seed once, then mutations of the seeds (bit and byte changes, the delimiters and lengths
// DICOM and XML are made of, cuts, repeats, splices) for a bounded number of inputs or
// seconds. Deterministic for a given --seed, so a failure found in CI is found again. An
// entry point with a mutator of its own (libFuzzer's LLVMFuzzerCustomMutator) has it called
// for every input instead, and its calls of LLVMFuzzerMutate get these byte mutations, as
// under libFuzzer.
//
//   fuzz_<name> [--runs N] [--max-seconds S] [--max-len BYTES] [--seed K] FILE|FOLDER...
//
// An input that crashes or trips a sanitizer ends the process as it would under libFuzzer;
// the input is written to "crash-input" in the working folder first, to be run again alone:
//   fuzz_<name> crash-input
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
    __attribute__((weak));
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

std::vector<uint8_t> ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Written before each mutated input runs, so that a crash leaves it behind.
void Keep(const std::vector<uint8_t>& input) {
    std::ofstream out("crash-input", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
}

const std::vector<std::vector<uint8_t>> kTokens = {
    {0xFE, 0xFF, 0x00, 0xE0}, {0xFE, 0xFF, 0x0D, 0xE0}, {0xFE, 0xFF, 0xDD, 0xE0}, {0xFF, 0xFF, 0xFF, 0xFF},
    {'S', 'Q', 0, 0},         {'U', 'N', 0, 0},         {'O', 'B', 0, 0},         {0xE0, 0x7F, 0x10, 0x00},
    {0x00, 0x00, 0x00, 0x80}, {0xFF, 0x4F, 0xFF, 0x51}, {'<', 'a', '>'},          {'<', '/', 'a', '>'},
    {'p', 'x', 0, 0},         {'O', 'X', 0, 0},         {0x02, 0x00, 0x00, 0x00}, {0x00, 0x02, 0x00, 0x00},
    {'&', 'a', 'm', 'p', ';'}, {'<', '!', '['},          {'\n'},                   {'_', '-'},
    {0x00},                   {0xFF},
};

void Mutate(std::vector<uint8_t>& b, std::mt19937_64& rng, const std::vector<std::vector<uint8_t>>& seeds,
            size_t maxLen) {
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        const size_t n = b.size();
        switch (rng() % 8) {
            case 0: // flip a bit
                if (n) b[rng() % n] ^= uint8_t(1u << (rng() % 8));
                break;
            case 1: // set a byte
                if (n) b[rng() % n] = uint8_t(rng());
                break;
            case 2: { // write a token over
                const auto& t = kTokens[rng() % kTokens.size()];
                if (n >= t.size()) std::copy(t.begin(), t.end(), b.begin() + static_cast<long>(rng() % (n - t.size() + 1)));
                break;
            }
            case 3: { // insert a token
                const auto& t = kTokens[rng() % kTokens.size()];
                b.insert(b.begin() + static_cast<long>(n ? rng() % (n + 1) : 0), t.begin(), t.end());
                break;
            }
            case 4: { // cut a range
                if (!n) break;
                const size_t at = rng() % n;
                const size_t len = 1 + rng() % std::min<size_t>(n - at, 64);
                b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + len));
                break;
            }
            case 5: { // repeat a range
                if (!n) break;
                const size_t at = rng() % n;
                const size_t len = 1 + rng() % std::min<size_t>(n - at, 64);
                const std::vector<uint8_t> part(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + len));
                const size_t times = 1 + rng() % 8;
                for (size_t k = 0; k < times; ++k) b.insert(b.begin() + static_cast<long>(at), part.begin(), part.end());
                break;
            }
            case 6: // truncate
                if (n) b.resize(rng() % n);
                break;
            case 7: { // splice another seed's tail
                const auto& other = seeds[rng() % seeds.size()];
                if (other.empty()) break;
                const size_t from = rng() % other.size();
                b.resize(n ? rng() % n : 0);
                b.insert(b.end(), other.begin() + static_cast<long>(from), other.end());
                break;
            }
        }
    }
    if (b.size() > maxLen) b.resize(maxLen);
}

// What LLVMFuzzerMutate draws on: the run's generator and seeds.
std::mt19937_64 gRng;
const std::vector<std::vector<uint8_t>>* gSeeds = nullptr;

} // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize) {
    std::vector<uint8_t> b(data, data + size);
    Mutate(b, gRng, *gSeeds, maxSize);
    std::copy(b.begin(), b.end(), data);
    return b.size();
}

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    uint64_t runs = 1000;
    double maxSeconds = 5;
    size_t maxLen = 1 << 20;
    uint64_t seed = 1;
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--runs") runs = std::stoull(next());
        else if (a == "--max-seconds") maxSeconds = std::stod(next());
        else if (a == "--max-len") maxLen = std::stoull(next());
        else if (a == "--seed") seed = std::stoull(next());
        else inputs.emplace_back(a);
    }
    std::vector<std::vector<uint8_t>> seeds;
    for (const auto& in : inputs) {
        std::error_code ec;
        if (std::filesystem::is_directory(in, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto& e : std::filesystem::directory_iterator(in)) files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) seeds.push_back(ReadAll(f));
        } else {
            seeds.push_back(ReadAll(in));
        }
    }
    if (seeds.empty()) seeds.emplace_back();
    // Every seed as it is, whatever its size.
    for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());

    gRng.seed(seed);
    gSeeds = &seeds;
    // The room an entry point's own mutator writes into, allocated once.
    std::vector<uint8_t> room(LLVMFuzzerCustomMutator ? maxLen : 0);
    const auto start = std::chrono::steady_clock::now();
    uint64_t done = 0;
    for (; done < runs; ++done) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > maxSeconds) break;
        std::vector<uint8_t> input = seeds[done % seeds.size()];
        if (LLVMFuzzerCustomMutator) {
            const size_t size = std::min(input.size(), maxLen);
            std::copy(input.begin(), input.begin() + static_cast<long>(size), room.begin());
            const size_t mutated = LLVMFuzzerCustomMutator(room.data(), size, room.size(), static_cast<unsigned>(gRng()));
            input.assign(room.begin(), room.begin() + static_cast<long>(mutated));
        } else {
            Mutate(input, gRng, seeds, maxLen);
        }
        Keep(input);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::remove("crash-input");
    std::cout << seeds.size() << " seeds and " << done << " mutated inputs ran\n";
    return 0;
}
