/*
 * Prices a DICOM export from the bytes read and the storage tier of each source, and turns the
 * figures into an alert. CreateDefaultCostPolicy supplies the rates, BuildCostEstimate applies
 * them to a manifest's summary and entries, and ApplyCostEstimate stores policy and estimate in
 * the manifest. ApplyCostEstimateToResult then copies the figures into the export result, which is
 * what the Slack message is built from, so that step has to come before the alert. The estimate is
 * worked out in Decimal and rounded at the end, while the message carries amounts as whole
 * ten-thousandths.
 */
#include "appcore/App.h"
#include "dicomhub/export/ExportService.h"
#include "platform/runtime/Text.h"

namespace Dicomhub::Export {

namespace PT = Platform::Runtime;

// The markup multiplies the internal cost, so with 5.0 an internal 0.20 becomes a charge of 1.00;
// a minimum of 0.0 then leaves that product as it is.
const Decimal ExportService::DefaultExportCostMarkupMultiplier = Decimal::Parse("5.0");
const Decimal ExportService::DefaultExportMinimumCustomerChargeUsd = Decimal::Parse("0.0");
const Decimal ExportService::DefaultExportEgressUsdPerGb = Decimal::Parse("0.087");
const Decimal ExportService::DecimalBytesPerGb = Decimal(1000000000);

namespace {

// NormalizeCostAccessTier recognises the first five by index, so a new tier must go before
// "unknown" and the loop bound there must grow with it. The two dictionary makers use all six.
constexpr const char* TierKeys[] = {"hot", "cool", "cold", "archive-standard", "archive-priority", "unknown"};

// An unset value gives an empty string, which matches no tier name and so takes the same path as
// an unrecognised one.
std::string TrimLower(const Text& value) {
    if (!value) return {};
    return PT::Text::ToLowerAscii(PT::Text::Trim(*value));
}

bool IsTier(std::string_view tier, std::string_view key) { return PT::Text::EqualsIgnoreCaseAscii(tier, key); }

} // namespace

VirtualDicomDirectoryCostPolicy ExportService::CreateDefaultCostPolicy() {
    VirtualDicomDirectoryCostPolicy p;
    p.SchemaVersion = "taluwp-dicom-export-cost-policy-v1";
    p.PolicyVersion = DicomExportCostPolicyVersion;
    p.PriceSnapshotId = DicomExportPriceSnapshotId;
    p.Currency = "USD";
    p.Region = "eastus";
    p.Redundancy = "LRS";
    // NormalizeCostAccessTier acts on this word only when it is archive-priority; with another
    // one, unrecognised tiers are counted as "unknown", which has no retrieval price.
    p.SourceTierAssumptionWhenUnknown = "archive-priority";
    p.EstimateMode = "actual-source-bytes-conservative-unknown-tier";
    p.MarkupMultiplier = DefaultExportCostMarkupMultiplier;
    p.MinimumCustomerChargeUsd = DefaultExportMinimumCustomerChargeUsd;
    p.EgressUsdPerGb = DefaultExportEgressUsdPerGb;
    p.HotReadOperationUsdPer10k = Decimal::Parse("0.004");
    p.CoolRetrievalUsdPerGb = Decimal::Parse("0.01");
    p.CoolReadOperationUsdPer10k = Decimal::Parse("0.01");
    p.ColdRetrievalUsdPerGb = Decimal::Parse("0.03");
    p.ColdReadOperationUsdPer10k = Decimal::Parse("0.10");
    p.ArchiveStandardRetrievalUsdPerGb = Decimal::Parse("0.02");
    p.ArchiveStandardReadOperationUsdPer10k = Decimal::Parse("5.00");
    p.ArchivePriorityRetrievalUsdPerGb = Decimal::Parse("0.10");
    p.ArchivePriorityReadOperationUsdPer10k = Decimal::Parse("50.00");
    p.FreeEgressPoolAppliedGb = Decimal(0);
    p.Notes = "Client-side policy estimate. Store raw/internal cost in diagnostics and Slack; show customer charge as "
              "the customer-facing number.";
    return p;
}

// Each tier starts at zero, so an estimate lists all six keys even when there are no entries.
TierMap<uint64_t> ExportService::CreateTierUlongDictionary() {
    TierMap<uint64_t> m;
    for (const char* key : TierKeys) m[key] = 0;
    return m;
}

TierMap<int32_t> ExportService::CreateTierIntDictionary() {
    TierMap<int32_t> m;
    for (const char* key : TierKeys) m[key] = 0;
    return m;
}

// Maps a raw tier to one of the keys in TierKeys. " Cool " becomes "cool" and a bare "archive"
// becomes "archive-standard". An empty or unrecognised value, the word "unknown" included, becomes
// "archive-priority" if the policy assumes so, and "unknown" otherwise or when the policy is null.
std::string ExportService::NormalizeCostAccessTier(const Text& accessTier, const VirtualDicomDirectoryCostPolicy* policy) {
    const std::string tier = TrimLower(accessTier);
    for (int i = 0; i < 5; ++i) {
        if (tier == TierKeys[i]) return tier;
    }
    if (tier == "archive") return "archive-standard";
    if (policy && TrimLower(policy->SourceTierAssumptionWhenUnknown) == "archive-priority") return "archive-priority";
    return "unknown";
}

// Hot and unknown tiers fall through to zero: their bytes carry no retrieval price here, though
// they still count towards egress.
Decimal ExportService::GetRetrievalUsdPerGb(std::string_view tier, const VirtualDicomDirectoryCostPolicy& policy) {
    if (IsTier(tier, "cool")) return policy.CoolRetrievalUsdPerGb;
    if (IsTier(tier, "cold")) return policy.ColdRetrievalUsdPerGb;
    if (IsTier(tier, "archive-standard")) return policy.ArchiveStandardRetrievalUsdPerGb;
    if (IsTier(tier, "archive-priority")) return policy.ArchivePriorityRetrievalUsdPerGb;
    return Decimal(0);
}

// Unlike the retrieval price, the fallback here is the hot rate, so a read from a hot or unknown
// tier still costs something.
Decimal ExportService::GetReadOperationUsdPer10k(std::string_view tier, const VirtualDicomDirectoryCostPolicy& policy) {
    if (IsTier(tier, "cool")) return policy.CoolReadOperationUsdPer10k;
    if (IsTier(tier, "cold")) return policy.ColdReadOperationUsdPer10k;
    if (IsTier(tier, "archive-standard")) return policy.ArchiveStandardReadOperationUsdPer10k;
    if (IsTier(tier, "archive-priority")) return policy.ArchivePriorityReadOperationUsdPer10k;
    return policy.HotReadOperationUsdPer10k;
}

// A GB is 10^9 bytes here, not 2^30: 1500000000 bytes give 1.5. Shifting the decimal point keeps
// the conversion free of binary fractions.
Decimal ExportService::BytesToDecimalGb(uint64_t bytes) {
    if (bytes == 0) return Decimal(0);
    return Decimal::FromUnsigned(bytes).DivideByPowerOfTen(9);
}

Decimal ExportService::RoundMoney(const Decimal& value) { return value.Round(4); }

VirtualDicomDirectoryCostEstimate ExportService::BuildCostEstimate(const VirtualDicomDirectoryManifestSummary* summary,
                                                                   const std::vector<ManifestEntryPtr>* entries,
                                                                   const VirtualDicomDirectoryCostPolicy* policy) {
    // Both fallback objects are locals of the whole method because the references s and p may be
    // bound to them until the return.
    const VirtualDicomDirectoryManifestSummary emptySummary;
    const VirtualDicomDirectoryCostPolicy defaultPolicy = policy ? VirtualDicomDirectoryCostPolicy{} : CreateDefaultCostPolicy();
    const auto& s = summary ? *summary : emptySummary;
    const auto& p = policy ? *policy : defaultPolicy;

    VirtualDicomDirectoryCostEstimate e;
    e.SchemaVersion = "taluwp-dicom-export-cost-estimate-v1";
    e.PolicyVersion = p.PolicyVersion;
    e.PriceSnapshotId = p.PriceSnapshotId;
    e.Currency = p.Currency;
    e.EstimateMode = p.EstimateMode;
    e.SourceTierAssumptionWhenUnknown = p.SourceTierAssumptionWhenUnknown;
    e.MarkupMultiplier = p.MarkupMultiplier;
    e.MinimumCustomerChargeUsd = p.MinimumCustomerChargeUsd;
    e.FreeEgressPoolAppliedGb = p.FreeEgressPoolAppliedGb;
    e.PackageBytesWritten = s.PackageBytesWritten;
    e.PackageDicomBytesWritten = s.PackageDicomBytesWritten;
    e.PackageOriginalBytesWritten = s.PackageOriginalBytesWritten;
    e.PackageCompatibilityDicomBytesWritten = s.PackageCompatibilityDicomBytesWritten;
    e.SourceBytesRead = s.SourceBytesRead;
    // This count comes from the summary, while the counts by tier below come from the entries, so
    // the two need not add up to the same number.
    e.SourceReadOperationCount = s.UniqueDicomFileCount;
    e.NativeDicomPassThroughCount = s.NativeDicomPassThroughCount;
    e.ConvertedToDicomCount = s.ConvertedToDicomCount;
    e.SourceBytesByAccessTier = CreateTierUlongDictionary();
    e.SourceReadOperationsByAccessTier = CreateTierIntDictionary();

    if (entries) {
        // Entries mostly repeat the tier of the one before: its normal form is taken again
        // rather than worked out for each of thousands of entries at every flush.
        const Text* lastRaw = nullptr;
        std::string tier;
        for (const auto& entry : *entries) {
            // An entry without a Dicom part has no source tier or bytes to price. The status of
            // the others is not looked at: each adds its bytes and one read.
            if (!entry || !entry->Dicom) continue;
            const Text& raw = entry->Dicom->SourceAccessTier;
            if (!lastRaw || raw != *lastRaw) tier = NormalizeCostAccessTier(raw, &p);
            // This points into the entry itself, so the entries must stay alive and unchanged for
            // the whole loop.
            lastRaw = &raw;
            e.SourceBytesByAccessTier[tier] += entry->Dicom->SourceBytesRead;
            e.SourceReadOperationsByAccessTier[tier] += 1;
        }
    }

    Decimal retrieval(0), readOps(0);
    for (const auto& [tier, bytes] : e.SourceBytesByAccessTier.Items) retrieval += BytesToDecimalGb(bytes) * GetRetrievalUsdPerGb(tier, p);
    // The rate is for 10000 operations, hence the shift by four places: 25000 cool reads at 0.01
    // cost 2.5 times 0.01, or 0.025.
    for (const auto& [tier, count] : e.SourceReadOperationsByAccessTier.Items)
        readOps += GetReadOperationUsdPer10k(tier, p) * Decimal(count).DivideByPowerOfTen(4);
    // Egress is charged on the summary's total of source bytes, not on the sums by tier. A free
    // pool larger than that total would give a negative amount and lower the other costs, so it is
    // cut off at zero.
    Decimal billableGb = BytesToDecimalGb(s.SourceBytesRead) - p.FreeEgressPoolAppliedGb;
    if (billableGb < Decimal(0)) billableGb = Decimal(0);
    const Decimal egress = billableGb * p.EgressUsdPerGb;
    const Decimal internal = retrieval + readOps + egress;
    // The minimum is applied after the markup and is not multiplied by it. With a minimum of 1.00,
    // an internal cost of 0.02 gives 0.10 and is then raised to 1.00.
    Decimal customer = internal * p.MarkupMultiplier;
    if (customer < p.MinimumCustomerChargeUsd) customer = p.MinimumCustomerChargeUsd;

    // Rounding waits until the sums are done, so small read costs are not lost on the way. The
    // rounded parts may therefore differ from the rounded total in the last place.
    e.EstimatedInternalAzureCostUsd = RoundMoney(internal);
    e.EstimatedCustomerChargeUsd = RoundMoney(customer);
    e.SourceRetrievalCostUsd = RoundMoney(retrieval);
    e.SourceReadOperationCostUsd = RoundMoney(readOps);
    e.SourceEgressCostUsd = RoundMoney(egress);
    return e;
}

// Fills in whatever the manifest lacks before pricing it. A summary already present is used as it
// stands, so a caller that has changed the entries must refresh it first.
void ExportService::ApplyCostEstimate(VirtualDicomDirectoryManifest* manifest) {
    if (!manifest) return;
    if (!manifest->Summary) {
        const std::vector<ManifestEntryPtr> none;
        manifest->Summary = BuildSummary(manifest->Entries ? &*manifest->Entries : &none);
    }
    // A policy already in the manifest is kept, so a package goes on being priced at the rates it
    // was started with; the estimate itself is replaced on each call.
    if (!manifest->CostPolicy) manifest->CostPolicy = CreateDefaultCostPolicy();
    const std::vector<ManifestEntryPtr> none;
    manifest->CostEstimate =
        BuildCostEstimate(&*manifest->Summary, manifest->Entries ? &*manifest->Entries : &none, &*manifest->CostPolicy);
}

// Also updates the manifest, as the estimate is made there first and then copied. A null result
// returns before the manifest is touched, and a null manifest leaves the result as it was.
void ExportService::ApplyCostEstimateToResult(VirtualDicomDirectoryExportResult* result,
                                              VirtualDicomDirectoryManifest* manifest) {
    if (!result) return;
    ApplyCostEstimate(manifest);
    if (!manifest || !manifest->CostEstimate) return;
    const auto& e = *manifest->CostEstimate;
    result->CostPolicyVersion = e.PolicyVersion;
    result->PriceSnapshotId = e.PriceSnapshotId;
    result->CostEstimateMode = e.EstimateMode;
    result->SourceTierAssumptionWhenUnknown = e.SourceTierAssumptionWhenUnknown;
    result->EstimatedInternalAzureCostUsd = e.EstimatedInternalAzureCostUsd;
    result->EstimatedCustomerChargeUsd = e.EstimatedCustomerChargeUsd;
    result->SourceRetrievalCostUsd = e.SourceRetrievalCostUsd;
    result->SourceReadOperationCostUsd = e.SourceReadOperationCostUsd;
    result->SourceEgressCostUsd = e.SourceEgressCostUsd;
    result->CostMarkupMultiplier = e.MarkupMultiplier;
    result->MinimumCustomerChargeUsd = e.MinimumCustomerChargeUsd;
    result->FreeEgressPoolAppliedGb = e.FreeEgressPoolAppliedGb;
    result->CostCurrency = e.Currency ? e.Currency : (manifest->CostPolicy ? manifest->CostPolicy->Currency : std::nullopt);
}

std::string ExportService::FormatMoneyInvariant(const Decimal& value) { return value.ToFixed(4); }

// Keeps the case of the value, unlike the normal form of a tier, since this is meant for display.
std::string ExportService::NormalizeDisplayToken(const Text& value) {
    if (PT::Text::IsBlank(value)) return "unknown";
    return std::string(PT::Text::Trim(*value));
}

namespace {

namespace Outbound = TalWinRT::Outbound;
using Outbound::FixedText;

// The word of the program that the value is, ignoring case and blanks; "unknown" for a
// blank value, "other" for one the program does not know.
template <size_t N>
FixedText Known(const std::optional<std::string>& value, const FixedText (&words)[N]) {
    if (PT::Text::IsBlank(value)) return "unknown";
    const std::string v = std::string(PT::Text::Trim(*value));
    // What is returned is the entry of the list, not the value, so the message carries the
    // program's own spelling and no free text from a manifest.
    for (const FixedText& w : words)
        if (PT::Text::EqualsIgnoreCaseAscii(v, w.View())) return w;
    return "other";
}

// "cancelled" is absent because the message builder returns before it looks up the status of such
// an export.
constexpr FixedText kStatuses[] = {"completed", "completed-with-limitations", "failed", "running", "pending"};
constexpr FixedText kSelectionModes[] = {"selected-patients", "all-patients", "date-range"};
constexpr FixedText kDicomDirStatuses[] = {"generated", "skipped", "failed"};
// Holds just the current version, so a manifest that kept another policy version is reported as
// "other".
constexpr FixedText kPolicies[] = {ExportService::DicomExportCostPolicyVersion};
constexpr FixedText kPriceSnapshots[] = {ExportService::DicomExportPriceSnapshotId};
// Has to stay the same as the EstimateMode set in CreateDefaultCostPolicy, or the message reports
// "other".
constexpr FixedText kEstimateModes[] = {"actual-source-bytes-conservative-unknown-tier"};
constexpr FixedText kTiers[] = {"hot", "cool", "cold", "archive-standard", "archive-priority"};

Outbound::Count Figure(FixedText name, int64_t value) { return {name, value}; }

// A figure to four places, as the estimate rounds it.
Outbound::Amount Money(FixedText name, const Decimal& value) {
    const Decimal rounded = value.Round(4);
    // The coefficient is brought to exactly four places: 0.97 held as 97 with scale 2 becomes
    // 9700. The 128-bit type leaves room for the multiplication, and the result is then held
    // within plus or minus INT64_MAX instead of wrapping.
    __int128 units = rounded.Coefficient();
    for (int s = rounded.Scale(); s < 4; ++s) units *= 10;
    for (int s = rounded.Scale(); s > 4; --s) units /= 10;
    const __int128 bound = INT64_MAX;
    return {name, static_cast<int64_t>(units > bound ? bound : units < -bound ? -bound : units)};
}

} // namespace

// Returns nothing for a null result, a blank batch id or a cancelled export, and the sender then
// stays silent. Words go through Known and amounts through Money.
std::optional<TalWinRT::OutboundEvent> ExportService::BuildDicomExportCostSlackMessage(
    const VirtualDicomDirectoryExportResult* result) {
    if (!result || PT::Text::IsBlank(result->BatchId)) return std::nullopt;
    if (result->Status && PT::Text::EqualsIgnoreCaseAscii(*result->Status, "cancelled")) return std::nullopt;
    const auto& r = *result;
    using Outbound::Fact;
    TalWinRT::OutboundEvent m("DICOM export cost estimate:", Fact{"messageType", "dicom-export-cost-estimate"},
                              Outbound::FileRef::Keyed("batchRef", r.BatchId.value_or("")),
                              Outbound::FileRef::Keyed("runRef", r.RunId.value_or("")),
                              Fact{"status", Known(r.Status, kStatuses)},
                              Fact{"selectionMode", Known(r.SelectionMode, kSelectionModes)});
    // The markup is a factor but goes through Money too, so 5.0 is carried as 50000
    // ten-thousandths.
    m.Add(Figure("discoveredPatients", r.DiscoveredPatientCount))
        .Add(Figure("patientsReady", r.HydratedPatientCount))
        .Add(Figure("dicomWritten", r.ExportedDicomCount))
        .Add(Figure("originals", r.ExportedOriginalCount))
        .Add(Figure("compatibilityDicomCopies", r.ExportedCompatibilityDicomCopyCount))
        .Add(Figure("packageBytes", r.PackageBytesWritten))
        .Add(Figure("compatibilityBytes", r.PackageCompatibilityDicomBytesWritten))
        .Add(Figure("sourceBytesRead", r.SourceBytesRead))
        .Add(Figure("convertedToDicom", r.ConvertedToDicomCount))
        .Add(Figure("nativeDicom", r.NativeDicomPassThroughCount))
        .Add(Fact{"dicomDirStatus", Known(r.DicomDirStatus, kDicomDirStatuses)})
        .Add(Figure("dicomDirRefs", r.DicomDirReferencedFileCount))
        .Add(Money("internalAzureCostUsd", r.EstimatedInternalAzureCostUsd))
        .Add(Money("customerChargeUsd", r.EstimatedCustomerChargeUsd))
        .Add(Money("markup", r.CostMarkupMultiplier))
        .Add(Fact{"policy", Known(r.CostPolicyVersion, kPolicies)})
        .Add(Fact{"priceSnapshot", Known(r.PriceSnapshotId, kPriceSnapshots)})
        .Add(Fact{"estimateMode", Known(r.CostEstimateMode, kEstimateModes)})
        .Add(Fact{"unknownTierAssumption", Known(r.SourceTierAssumptionWhenUnknown, kTiers)});
    return m;
}

// Reads the result alone, so ApplyCostEstimateToResult has to have filled it for the amounts to
// mean anything.
void ExportService::SendDicomExportCostSlackAlert(const VirtualDicomDirectoryExportResult* result) {
    // The alert is advisory; nothing about it may reach the export.
    try {
        if (auto message = BuildDicomExportCostSlackMessage(result))
            TalWinRT::App::LogSlack(*message, "DICOM export cost estimate", nullptr, ":moneybag:");
    } catch (...) {
    }
}

} // namespace Dicomhub::Export
