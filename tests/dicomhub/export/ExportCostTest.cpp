/*
 * Fixes the figures, rounding and wording of the export cost estimate by comparing exact text. The
 * path under test runs from a policy, a manifest summary and its entries through
 * BuildCostEstimate. From there ApplyCostEstimate puts the figures into a manifest, and
 * ApplyCostEstimateToResult puts them into a result that the alert line reads. Decimals remember
 * the scale they were written with, so ToString output is compared where the scale matters and
 * plain equality where just the amount does. Each test builds its own policies and entries, and
 * sets policy fields before the estimate is computed.
 */
#include "appcore/OutboundText.h"
#include "dicomhub/export/ExportService.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace Dicomhub::Export;

namespace {

Decimal D(const char* text) { return Decimal::Parse(text); }

// Tier is optional text: std::nullopt stands for a source whose access tier was not recorded,
// which is a different input from the word "unknown", though both can end in the same price.
ManifestEntryPtr DicomEntry(Text tier, uint64_t bytes) {
    auto e = std::make_shared<VirtualDicomDirectoryManifestEntry>();
    e->Status = "exported";
    e->Dicom = VirtualDicomDirectoryDicomEntry{};
    e->Dicom->SourceAccessTier = std::move(tier);
    e->Dicom->SourceBytesRead = bytes;
    return e;
}

std::string JsonOf(VirtualDicomDirectoryCostEstimate& e) { return PackageJson::Write(RecordJson::ToJson(e), false); }

} // namespace

TEST(ExportDecimal, ArithmeticKeepsTheScaleItWasWrittenWith) {
    struct Case { std::string got, want; };
    // The strings carry the scale rules. A sum takes the wider scale (0.1 + 0.250 gives 0.350), a
    // product adds the scales (0.10 * 2.5 gives 0.250), and a division by a power of ten drops
    // trailing zeros (3000000000 by 10^9 gives 3). Round sends a tie away from zero, so 0.00005
    // becomes 0.0001 and -0.00005 becomes -0.0001. It does not pad either: 0.250 rounded to 4
    // places stays 0.250, while ToFixed(4) writes 0.2500.
    const Case cases[] = {
        {D("0.10").ToString(), "0.10"},
        {D("5.0").ToJsonText(), "5.0"},
        {D("5").ToJsonText(), "5.0"},
        {D("-0.5").ToString(), "-0.5"},
        {D("1.5e-3").ToString(), "0.0015"},
        {(D("0.1") + D("0.250")).ToString(), "0.350"},
        {(D("0.10") * D("2.5")).ToString(), "0.250"},
        {(D("1") - D("1.00")).ToString(), "0.00"},
        {Decimal(2500000000).DivideByPowerOfTen(9).ToString(), "2.5"},
        {Decimal(3000000000).DivideByPowerOfTen(9).ToString(), "3"},
        {Decimal(1).DivideByPowerOfTen(4).ToString(), "0.0001"},
        {D("0.00005").Round(4).ToString(), "0.0001"},
        {D("-0.00005").Round(4).ToString(), "-0.0001"},
        {D("0.000049").Round(4).ToString(), "0.0000"},
        {D("0.250").Round(4).ToString(), "0.250"},
        {D("2.3625000").Round(4).ToString(), "2.3625"},
        {D("0.25").ToFixed(4), "0.2500"},
        {D("5.0").ToTrimmed(4), "5"},
        {D("1.23456").ToTrimmed(4), "1.2346"},
        {D("12345678901234567890.12345678").ToString(), "12345678901234567890.12345678"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    // Equality goes by value and ignores scale, which is why the table above compares text.
    EXPECT_EQ(D("5.0"), D("5"));
    EXPECT_LT(D("-0.01"), Decimal(0));

    // The square needs about 70 digits before the decimal point. Rounding can give up fraction
    // digits but not whole ones, so this product has to throw.
    const Decimal huge = D("99999999999999999999999999999999999");
    EXPECT_THROW(huge * huge, DecimalOverflow);
    // A price policy with many decimals: products are rounded to 28 places, half to even,
    // and further when the coefficient would not fit, instead of failing the flush.
    const struct {
        // In units of the 28th place, 25 * 0.1 is 2.5 and goes to 2, while 35 * 0.1 is 3.5 and
        // goes to 4, so both ties end on an even digit. The product by 3 would need 11 whole and
        // 28 fraction digits, 39 in all; it keeps 27 places and so 38 digits. The last row shows
        // that parsing rounds in the same way, with a carry into the whole part.
        Decimal got;
        const char* want;
    } rounded[] = {
        {D("0.1") * D("0.0000000000000000000000000001"), "0.0000000000000000000000000000"},
        {D("0.0000000000000000000000000025") * D("0.1"), "0.0000000000000000000000000002"},
        {D("0.0000000000000000000000000035") * D("0.1"), "0.0000000000000000000000000004"},
        {D("-0.0000000000000000000000000035") * D("0.1"), "-0.0000000000000000000000000004"},
        {D("0.00000000000000000000000000251") * D("1"), "0.0000000000000000000000000025"},
        {D("0.1234567890123456789012345678") * D("0.1234567890123456789012345678"), "0.0152415787532388367504953515"},
        {D("12345678901.1234567890123456789012345678") * D("3"), "37037036703.370370367037037036703703703"},
        {D("0.99999999999999999999999999995"), "1.0000000000000000000000000000"},
    };
    for (const auto& r : rounded) EXPECT_EQ(r.got.ToString(), r.want);
    // A comma is not taken as a decimal separator, and an exponent mark needs digits after it. Bad
    // text throws instead of turning into zero, which would price a package at nothing.
    for (const char* bad : {"", "-", "1.2.3", "1e", "abc", "1,5"}) EXPECT_THROW(D(bad), std::invalid_argument) << bad;
}

TEST(ExportCostPolicy, DefaultsAreFreshRecordsAndTierMapsKeepTheirOrder) {
    auto a = ExportService::CreateDefaultCostPolicy();
    auto b = ExportService::CreateDefaultCostPolicy();
    // If both calls handed out one shared record, this change would show up in b and leak into
    // later estimates.
    a.MarkupMultiplier = D("7.5");
    a.Notes = "changed";
    EXPECT_EQ(b.MarkupMultiplier.ToString(), "5.0");
    EXPECT_EQ(b.Notes->substr(0, 31), "Client-side policy estimate. St");

    auto bytes = ExportService::CreateTierUlongDictionary();
    auto ops = ExportService::CreateTierIntDictionary();
    // Keys are found without regard to case, although they are stored and written in lower case.
    ASSERT_NE(bytes.Find("ARCHIVE-Priority"), nullptr);
    const std::vector<std::string> order{"hot", "cool", "cold", "archive-standard", "archive-priority", "unknown"};
    std::vector<std::string> seen;
    for (auto& [k, v] : ops.Items) {
        seen.push_back(k);
        EXPECT_EQ(v, 0);
    }
    EXPECT_EQ(seen, order);
    // Summary, entries and policy may all be null. The estimate then still lists the six tiers
    // with zero, in the fixed order, so the written member has the same shape for an empty
    // package.
    auto estimate = ExportService::BuildCostEstimate(nullptr, nullptr, nullptr);
    EXPECT_NE(JsonOf(estimate).find("\"SourceBytesByAccessTier\":{\"hot\":0,\"cool\":0,\"cold\":0,\"archive-standard\":0,"
                                    "\"archive-priority\":0,\"unknown\":0}"),
              std::string::npos);
}

TEST(ExportCostEstimate, DefaultPolicyPricesAnUnknownTierAsArchivePriority) {
    VirtualDicomDirectoryManifestSummary summary;
    summary.SourceBytesRead = 2500000000;
    summary.UniqueDicomFileCount = 1;
    // The null entry and the entry with nothing filled in must be passed over: the
    // archive-priority tier below counts exactly one read, the one of the first entry.
    std::vector<ManifestEntryPtr> entries{DicomEntry(std::nullopt, 2500000000), nullptr,
                                          std::make_shared<VirtualDicomDirectoryManifestEntry>()};
    auto policy = ExportService::CreateDefaultCostPolicy();
    auto e = ExportService::BuildCostEstimate(&summary, &entries, &policy);

    EXPECT_EQ(*e.SourceBytesByAccessTier.Find("archive-priority"), 2500000000u);
    EXPECT_EQ(*e.SourceReadOperationsByAccessTier.Find("archive-priority"), 1);
    EXPECT_EQ(*e.SourceReadOperationsByAccessTier.Find("unknown"), 0);
    const std::string json = JsonOf(e);
    // 2500000000 bytes are 2.5 GB. Retrieval is 2.5 * 0.10 = 0.250, egress 2.5 * 0.087 = 0.2175
    // and the single read 0.0050, together 0.4725. The markup of 5.0 makes that 2.3625. The JSON
    // numbers keep their scale, so 0.250 and 0.0050 are expected with their last zero.
    for (const char* member : {"\"SourceRetrievalCostUsd\":0.250", "\"SourceReadOperationCostUsd\":0.0050",
                               "\"SourceEgressCostUsd\":0.2175", "\"EstimatedInternalAzureCostUsd\":0.4725",
                               "\"EstimatedCustomerChargeUsd\":2.3625", "\"MarkupMultiplier\":5.0",
                               "\"SourceReadOperationCount\":1"})
        EXPECT_NE(json.find(member), std::string::npos) << member << "\n" << json;

    // The same figures reach the result and the alert line.
    auto manifest = ExportService::CreateNewManifest("vde-1", {}, false, false, false, {});
    manifest->Entries = entries;
    manifest->Summary = summary;
    VirtualDicomDirectoryExportResult result;
    result.BatchId = "vde-1";
    result.RunId = "run-1";
    result.Status = "completed";
    result.SourceBytesRead = 2500000000;
    // The costs come from the manifest's summary and entries, so these must be in place before the
    // call. The alert is built from the result afterwards and needs no manifest.
    ExportService::ApplyCostEstimateToResult(&result, manifest.get());
    EXPECT_EQ(result.EstimatedInternalAzureCostUsd.ToString(), "0.4725");
    EXPECT_EQ(result.CostCurrency, "USD");
    // The batch and run by keyed references: a batch may be named by the user.
    const auto alert = ExportService::BuildDicomExportCostSlackMessage(&result);
    // The alert is optional, and a failure has to stop the test here because the next check
    // dereferences it.
    ASSERT_TRUE(alert);
    EXPECT_EQ(
        alert->Text(),
        "DICOM export cost estimate: messageType=dicom-export-cost-estimate batchRef=" +
            TalWinRT::OutboundText::FileReference("vde-1") +
            " runRef=" + TalWinRT::OutboundText::FileReference("run-1") +
            " status=completed selectionMode=unknown "
            "discoveredPatients=0 patientsReady=0 dicomWritten=0 originals=0 compatibilityDicomCopies=0 packageBytes=0 "
            "compatibilityBytes=0 sourceBytesRead=2500000000 convertedToDicom=0 nativeDicom=0 dicomDirStatus=unknown "
            "dicomDirRefs=0 internalAzureCostUsd=0.4725 customerChargeUsd=2.3625 markup=5 "
            "policy=taluwp-dicom-export-cost-policy-20260609-v1 priceSnapshot=azure-retail-eastus-lrs-20260609 "
            "estimateMode=actual-source-bytes-conservative-unknown-tier unknownTierAssumption=archive-priority");
    // A state the program does not know is "other", whatever text it holds.
    result.Status = "Quillfeather Ysolde";
    EXPECT_NE(ExportService::BuildDicomExportCostSlackMessage(&result)->Text().find(" status=other "),
              std::string::npos);
    result.Status = "Cancelled";
    EXPECT_FALSE(ExportService::BuildDicomExportCostSlackMessage(&result));
    // The status goes back to a reportable one, so that the blank batch ID alone must suppress the
    // alert.
    result.Status = "completed";
    result.BatchId = "  ";
    EXPECT_FALSE(ExportService::BuildDicomExportCostSlackMessage(&result));
}

TEST(ExportCostEstimate, TierNormalisation) {
    auto archivePriority = ExportService::CreateDefaultCostPolicy();
    auto cool = archivePriority;
    cool.SourceTierAssumptionWhenUnknown = "cool";
    struct Case { Text tier; const VirtualDicomDirectoryCostPolicy* policy; const char* want; };
    // Labels are trimmed and compared without case, and a bare "archive" means the standard kind.
    // A missing or "unknown" label turns into archive-priority when the policy assumes that tier.
    // With the "cool" assumption it stays "unknown", and a label outside the known set, such as
    // "premium", gives "unknown" even with no policy at all.
    const Case cases[] = {
        {"  ArChIvE ", &archivePriority, "archive-standard"},
        {"ARCHIVE-PRIORITY", &cool, "archive-priority"},
        {" Hot", &cool, "hot"},
        {std::nullopt, &archivePriority, "archive-priority"},
        {"unknown", &archivePriority, "archive-priority"},
        {std::nullopt, &cool, "unknown"},
        {"premium", nullptr, "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExportService::NormalizeCostAccessTier(c.tier, c.policy), c.want) << c.tier.value_or("(none)");

    // Under a "cool" assumption an unlabelled source costs no retrieval and reads at the hot rate.
    std::vector<ManifestEntryPtr> entries{DicomEntry(std::nullopt, 1000000000)};
    auto e = ExportService::BuildCostEstimate(nullptr, &entries, &cool);
    EXPECT_EQ(*e.SourceBytesByAccessTier.Find("unknown"), 1000000000u);
    EXPECT_EQ(e.SourceRetrievalCostUsd, Decimal(0));
    EXPECT_EQ(e.SourceReadOperationCostUsd.ToString(), "0.0000"); // 0.004 per 10k for one read
}

TEST(ExportCostEstimate, RoundingFloorsAndMinimums) {
    // An empty package costs the minimum charge.
    auto withMinimum = ExportService::CreateDefaultCostPolicy();
    // The internal cost is 0, and 0 times the markup is still 0, so the charge is lifted to 1.50.
    // The minimum acts on the customer charge and leaves the internal cost alone.
    withMinimum.MinimumCustomerChargeUsd = D("1.50");
    auto empty = ExportService::BuildCostEstimate(nullptr, nullptr, &withMinimum);
    EXPECT_EQ(empty.EstimatedInternalAzureCostUsd, Decimal(0));
    EXPECT_EQ(empty.EstimatedCustomerChargeUsd.ToString(), "1.50");

    // A free egress pool above the bytes read never makes egress negative.
    auto pool = ExportService::CreateDefaultCostPolicy();
    pool.FreeEgressPoolAppliedGb = D("10");
    VirtualDicomDirectoryManifestSummary summary;
    summary.SourceBytesRead = 2500000000;
    // 2.5 GB read less a pool of 10 GB would be -7.5 GB; the billable amount stops at zero, so the
    // pool cannot pay for retrieval or reads.
    EXPECT_EQ(ExportService::BuildCostEstimate(&summary, nullptr, &pool).SourceEgressCostUsd, Decimal(0));

    // Three parts of 0.00004 each round to nothing; their unrounded sum rounds to 0.0001.
    auto tiny = ExportService::CreateDefaultCostPolicy();
    // 1000000 bytes are 0.001 GB. Retrieval is 0.001 * 0.04, the one read is 0.4 / 10000, and
    // egress is 0.001 * 0.04 again: 0.00004 each. The sum of 0.00012 rounds to 0.0001, whereas
    // adding the three rounded parts would give 0. The markup of 1 lets the same figure appear as
    // the charge.
    tiny.CoolRetrievalUsdPerGb = D("0.04");
    tiny.CoolReadOperationUsdPer10k = D("0.4");
    tiny.EgressUsdPerGb = D("0.04");
    tiny.MarkupMultiplier = D("1");
    summary.SourceBytesRead = 1000000;
    std::vector<ManifestEntryPtr> entries{DicomEntry("cool", 1000000)};
    auto e = ExportService::BuildCostEstimate(&summary, &entries, &tiny);
    EXPECT_EQ(e.SourceRetrievalCostUsd.ToString(), "0.0000");
    EXPECT_EQ(e.SourceReadOperationCostUsd.ToString(), "0.0000");
    EXPECT_EQ(e.SourceEgressCostUsd.ToString(), "0.0000");
    EXPECT_EQ(e.EstimatedInternalAzureCostUsd.ToString(), "0.0001");
    EXPECT_EQ(ExportService::FormatMoneyInvariant(e.EstimatedCustomerChargeUsd), "0.0001");

    // A stored rate of 28 decimals times gigabytes of 9 decimals still prices the package.
    auto fine = ExportService::CreateDefaultCostPolicy();
    // The exact product has 28 + 9 = 37 decimals. It is rounded on the way instead of overflowing,
    // and 0.087 * 2.500000001 still comes to 0.2175 at four places.
    fine.EgressUsdPerGb = D("0.0870000000000000000000000001");
    summary.SourceBytesRead = 2500000001;
    VirtualDicomDirectoryCostEstimate priced;
    EXPECT_NO_THROW(priced = ExportService::BuildCostEstimate(&summary, nullptr, &fine));
    EXPECT_EQ(priced.SourceEgressCostUsd.ToString(), "0.2175");
}

TEST(ExportCostEstimate, StoredPolicyIsKeptAndDecimalsSurviveTheFile) {
    auto m = ExportService::CreateNewManifest("vde-old", {}, false, false, false, {});
    // A version and a rate that differ from the defaults show whether the policy stored in the
    // manifest is used or silently replaced by a fresh default one.
    m->CostPolicy->PolicyVersion = "taluwp-dicom-export-cost-policy-20250101-v1";
    m->CostPolicy->ArchivePriorityRetrievalUsdPerGb = D("0.2000000000000000000000000001");
    m->Entries->push_back(DicomEntry("unknown", 5000000000));
    ExportService::ApplyCostEstimate(m.get());
    TestKit::TempDir dir;
    ExportService::WriteJsonFileAsync(StorageFolder(dir.Path()), "manifest.json", *m);

    auto back = ExportService::TryReadManifestAsync(StorageFolder(dir.Path()));
    ASSERT_TRUE(back && back->CostPolicy && back->CostEstimate);
    EXPECT_EQ(back->CostPolicy->ArchivePriorityRetrievalUsdPerGb.ToString(), "0.2000000000000000000000000001");
    EXPECT_EQ(back->CostPolicy->ColdReadOperationUsdPer10k.ToString(), "0.10");
    // Without this reset the checks below could pass on the estimate read from the file. Now it
    // must be computed again from the stored policy: 5 GB at a rate a hair above 0.2 gives 1.0000.
    back->CostEstimate.reset();
    ExportService::ApplyCostEstimate(back.get());
    EXPECT_EQ(back->CostEstimate->PolicyVersion, "taluwp-dicom-export-cost-policy-20250101-v1");
    EXPECT_EQ(back->CostEstimate->SourceRetrievalCostUsd.ToString(), "1.0000");
    EXPECT_EQ(PackageJson::Write(RecordJson::ToJson(*back->CostPolicy), true),
              PackageJson::Write(RecordJson::ToJson(*m->CostPolicy), true));

    // A cost member that is not a number makes the manifest unreadable rather than half read.
    std::string text = PackageJson::Write(RecordJson::ToJson(*m), true);
    // The 23 characters are the member as the indented writer puts it, from its opening quote to
    // the last digit. Should the format or the default markup change, find returns npos and
    // replace throws, so the test cannot pass on unaltered text.
    text.replace(text.find("\"MarkupMultiplier\": 5.0"), 23, "\"MarkupMultiplier\": \"5.0\"");
    EXPECT_EQ(ExportService::ParseManifest(text), nullptr);
}
