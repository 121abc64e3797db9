#include "support/DcmtkLoad.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace TestKit {

namespace {

LoadedShape Measure(DcmItem* root) {
    LoadedShape s;
    std::vector<std::pair<DcmItem*, uint32_t>> open{{root, 0}};
    while (!open.empty()) {
        auto [item, level] = open.back();
        open.pop_back();
        for (DcmObject* o = item->nextInContainer(nullptr); o; o = item->nextInContainer(o)) {
            ++s.Elements;
            s.Bytes += 8;
            if (o->ident() != EVR_SQ) {
                // Encapsulated pixel data keeps its undefined length: left out, not counted as 4 GiB.
                if (o->getLengthField() != DCM_UndefinedLength) s.Bytes += o->getLengthField();
                continue;
            }
            auto* sq = static_cast<DcmSequenceOfItems*>(o);
            s.Depth = std::max(s.Depth, level + 1);
            for (DcmObject* i = sq->nextInContainer(nullptr); i; i = sq->nextInContainer(i)) {
                ++s.Elements;
                s.Bytes += 8;
                open.emplace_back(static_cast<DcmItem*>(i), level + 1);
            }
        }
    }
    return s;
}

struct Job {
    std::span<const uint8_t> Bytes;
    E_TransferSyntax Xfer = EXS_Unknown;
    LoadedShape Result;
};

void* Run(void* arg) {
    auto* job = static_cast<Job*>(arg);
    DcmInputBufferStream in;
    if (!job->Bytes.empty()) in.setBuffer(job->Bytes.data(), static_cast<offile_off_t>(job->Bytes.size()));
    in.setEos();
    if (job->Xfer == EXS_Unknown) {
        DcmFileFormat ff;
        ff.transferInit();
        (void)ff.read(in);
        ff.transferEnd();
        const LoadedShape meta = Measure(ff.getMetaInfo());
        job->Result = Measure(ff.getDataset());
        job->Result.Depth = std::max(job->Result.Depth, meta.Depth);
        job->Result.Elements += meta.Elements;
        job->Result.Inflated = DcmXfer(ff.getDataset()->getOriginalXfer()).getStreamCompression() == ESC_zlib;
    } else {
        DcmDataset ds;
        ds.transferInit();
        (void)ds.read(in, job->Xfer);
        ds.transferEnd();
        job->Result = Measure(&ds);
        job->Result.Inflated = DcmXfer(job->Xfer).getStreamCompression() == ESC_zlib;
    }
    return nullptr;
}

void RunOn(Job& job, pthread_attr_t& attr) {
    pthread_t t;
    if (pthread_create(&t, &attr, Run, &job) != 0) {
        std::fprintf(stderr, "no thread for DCMTK's parse on a large stack\n");
        std::abort();
    }
    pthread_join(t, nullptr);
}

std::vector<uint8_t> Nest(uint32_t depth) {
    std::vector<uint8_t> b;
    auto u16 = [&](uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    };
    for (uint32_t i = 0; i < depth; ++i) {
        u16(0x0040); // (0040,A730), a sequence in DCMTK's dictionary, in implicit VR
        u16(0xA730);
        u32(0xFFFFFFFFu);
        u16(0xFFFE);
        u16(0xE000);
        u32(0xFFFFFFFFu);
    }
    return b;
}

// The stack one level of DCMTK's recursion takes in this build (sanitizers make frames
// larger), measured once: a nest of known depth parsed on a stack filled with a pattern.
size_t StackPerLevel() {
    static const size_t perLevel = [] {
        constexpr uint32_t kDepth = 2000;
        constexpr size_t kStack = 64u << 20;
        void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (stack == MAP_FAILED) std::abort();
        std::memset(stack, 0xA5, kStack);
        const std::vector<uint8_t> nest = Nest(kDepth);
        Job job{nest, EXS_LittleEndianImplicit, {}};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, stack, kStack);
        RunOn(job, attr);
        pthread_attr_destroy(&attr);
        const auto* bytes = static_cast<const uint8_t*>(stack);
        size_t untouched = 0;
        while (untouched + 4096 <= kStack && bytes[untouched + 4095] == 0xA5) untouched += 4096;
        ::munmap(stack, kStack);
        if (job.Result.Depth != kDepth) {
            std::fprintf(stderr, "the stack measurement's nest loaded %u levels, not %u\n", job.Result.Depth, kDepth);
            std::abort();
        }
        // Twice what one kind of level took, for the larger frames of other kinds.
        return 2 * (kStack - untouched) / kDepth + 1;
    }();
    return perLevel;
}

size_t StackFor(size_t bytes) { return (bytes / 16 + 1) * StackPerLevel() + (16u << 20); }

// The main thread's stack limit as it was when the process started (what its stack can grow
// to), when that was raised for the parse.
size_t gMainStack = 0;

} // namespace

void ProvideMainStack(char** argv, size_t maxBytes) {
    // At most 512 MiB: AddressSanitizer cannot set up a main thread whose stack may grow to a
    // gigabyte. Inputs that need more are parsed on a thread of their own.
    constexpr size_t kMost = 512u << 20;
    // Whole mebibytes: the sanitizer takes the limit for the stack's extent, and wants it aligned.
    const size_t want = std::min((StackFor(maxBytes) + (1u << 20) - 1) & ~size_t((1u << 20) - 1), kMost);
    rlimit limit{};
    if (::getrlimit(RLIMIT_STACK, &limit) != 0) return;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= want) {
        if (std::getenv("TALVANE_LARGE_MAIN_STACK")) gMainStack = limit.rlim_cur;
        return;
    }
    if (std::getenv("TALVANE_LARGE_MAIN_STACK")) return; // raised once already: not again
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < want) return;
    limit.rlim_cur = want;
    if (::setrlimit(RLIMIT_STACK, &limit) != 0) return;
    ::setenv("TALVANE_LARGE_MAIN_STACK", "1", 1);
    ::execv("/proc/self/exe", argv);
}

LoadedShape LoadOnLargeStack(std::span<const uint8_t> bytes, E_TransferSyntax xfer) {
    Job job{bytes, xfer, {}};
    const size_t stack = StackFor(bytes.size());
    if (gMainStack >= stack && ::gettid() == ::getpid()) {
        Run(&job);
        return job.Result;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    RunOn(job, attr);
    pthread_attr_destroy(&attr);
    return job.Result;
}

} // namespace TestKit
