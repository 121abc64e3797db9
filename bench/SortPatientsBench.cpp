// The patient page's sort of 20,000 patients ("Saved", newest first; the unsaved ones by
// name) beside a bare std::stable_sort of the same patients on the same en-US collator keys
// in the same run. The line after Google Benchmark's output gives the ratio; the goal is 1.5.
#include "pages/selectpatient/SelectPatientPage.h"

#include "appcore/App.h"
#include "model/DateTimeUtils.h"
#include "platform/runtime/Guid.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using TalWinRT::Patient;
using TalWinRT::SelectPatientPage;

constexpr int kPatients = 20000;
std::map<std::string, double> gSeconds;

std::shared_ptr<SelectPatientPage::PatientCollection> MakePatients() {
    std::mt19937 random(47);
    static const char* const kLast[] = {"Smith", "smith", "Ørsted", "Müller", "Nguyen", "O'Brien", "de la Cruz", "Zhang"};
    std::vector<SelectPatientPage::PatientPtr> rows;
    for (int i = 0; i < kPatients; ++i) {
        auto p = std::make_shared<Patient>();
        p->Lastname = std::string(kLast[random() % 8]) + std::to_string(random() % 500);
        p->Firstname = "First" + std::to_string(random() % 900);
        // One in five never saved; the others within a year, many on the same day.
        if (random() % 5 != 0) {
            const int64_t millis = 1'700'000'000'000 + static_cast<int64_t>(random() % 365) * 86'400'000;
            p->LastCreated = TalWinRT::DateTimeUtils::ConvertMillisToDateTimeOffset(millis);
            p->LastCaptureDate = millis - static_cast<int64_t>(random() % 3600) * 1000;
        }
        rows.push_back(std::move(p));
    }
    return std::make_shared<SelectPatientPage::PatientCollection>(std::move(rows));
}

void Record(const char* name, benchmark::State& state, std::chrono::steady_clock::duration spent) {
    gSeconds[name] = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
}

void BM_SortPatients(benchmark::State& state) {
    const auto patients = MakePatients();
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto sorted = SelectPatientPage::SortPatients(patients, SelectPatientPage::SortSaved, false);
        spent += std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(sorted);
    }
    Record("SortPatients", state, spent);
}

// The floor: the same keys (instant, capture time, collator keys of both names) and one
// stable sort over them, without the collection or the split into keyed and unkeyed rows.
void BM_BareStableSort(benchmark::State& state) {
    const auto patients = MakePatients();
    const QCollator collator{QLocale(QLocale::English, QLocale::UnitedStates)};
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        struct Keyed {
            const Patient* p;
            bool keyed;
            int64_t created, capture;
            QCollatorSortKey last, first;
        };
        std::vector<Keyed> rows;
        rows.reserve(kPatients);
        for (const auto& p : patients->Snapshot()) {
            const bool keyed = !(p->LastCreated == Platform::Runtime::DateTimeOffset::MinValue());
            rows.push_back({p.get(), keyed, p->LastCreated.UtcTicks(), p->LastCaptureDate,
                            collator.sortKey(QString::fromStdString(*p->Lastname)),
                            collator.sortKey(QString::fromStdString(*p->Firstname))});
        }
        std::stable_sort(rows.begin(), rows.end(), [](const Keyed& a, const Keyed& b) {
            if (a.keyed != b.keyed) return a.keyed;
            if (a.keyed && a.created != b.created) return a.created > b.created;
            if (a.keyed && a.capture != b.capture) return a.capture > b.capture;
            const int last = a.last.compare(b.last);
            if (last != 0) return last < 0;
            return a.first.compare(b.first) < 0;
        });
        spent += std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(rows);
    }
    Record("BareStableSort", state, spent);
}

BENCHMARK(BM_SortPatients)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareStableSort)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    // New patients take the current location.
    TalWinRT::App::aLocationId = Platform::Runtime::Guid::NewGuid().ToString();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gSeconds.count("SortPatients") && gSeconds.count("BareStableSort")) {
        const double ratio = gSeconds["SortPatients"] / gSeconds["BareStableSort"];
        std::printf("%s\n", fmt::format("SortPatients / bare stable_sort: {:.2f} (goal 1.50 or less)", ratio).c_str());
    }
    return 0;
}
