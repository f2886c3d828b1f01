// The table of outcomes: every outcome's word, counter and totals, and the
// totals that the printers make of it.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "compare/compare_internal.h"

namespace {

// The totals of OUTCOMES, each with the first key or label its printer
// writes before the outcomes' own.
constexpr TotalsPlace OutcomeRow::*COLUMNS[] = {&OutcomeRow::Report, &OutcomeRow::Summary,
                                                &OutcomeRow::Accepted, &OutcomeRow::AcceptedJson};

TEST(Outcomes, EveryRowIsItsOutcomesAndItsWordFitsTheReport) {
    std::set<std::string> words;
    for (size_t i = 0; i < OUTCOMES.size(); ++i) {
        const OutcomeRow& row = OUTCOMES[i];
        const Outcome outcome = static_cast<Outcome>(i);
        EXPECT_EQ(row.Of, outcome);
        EXPECT_EQ(ReasonOf(outcome), row.Word);
        if (outcome == Outcome::Same) {
            EXPECT_EQ(row.Word, nullptr) << "an equal file has no report line";
            continue;
        }
        ASSERT_NE(row.Word, nullptr) << i;
        // The report line is "%-12.12s: name": a longer word would be cut.
        EXPECT_LE(std::strlen(row.Word), 12u) << row.Word;
        EXPECT_TRUE(words.insert(row.Word).second) << row.Word << " twice";
    }
}

TEST(Outcomes, EveryCounterHasOneTotalWithALabelAndAKey) {
    const CompareCounts counts;
    std::set<const LiveCount*> withTotal; // the counters, as those of counts
    std::set<std::string> labels = {
        "  Files on Disk: ", "    TOTAL FILES: ", "       Accepted: ", "Diff Cmd Errors: "};
    std::set<std::string> keys = {"files_on_disk", "total_files", "accepted", "diff_cmd_errors"};
    for (const OutcomeRow& row : OUTCOMES) {
        if (!row.Label) {
            EXPECT_EQ(row.JsonKey, nullptr) << row.Word;
            for (const auto column : COLUMNS)
                EXPECT_EQ((row.*column).Place, 0) << row.Word << ": a total without a label";
            continue;
        }
        EXPECT_TRUE(withTotal.insert(&(counts.*row.Counter)).second)
            << row.Label << ": a counter twice";
        // The colons of the totals block stand one under the other.
        EXPECT_EQ(std::strlen(row.Label), 17u) << row.Label;
        EXPECT_STREQ(row.Label + 15, ": ") << row.Label;
        EXPECT_TRUE(labels.insert(row.Label).second) << row.Label << " twice";
        ASSERT_NE(row.JsonKey, nullptr) << row.Label;
        EXPECT_TRUE(keys.insert(row.JsonKey).second) << row.JsonKey << " twice";
    }
    // An outcome without a total of its own is counted in another's.
    for (const OutcomeRow& row : OUTCOMES)
        EXPECT_EQ(withTotal.count(&(counts.*row.Counter)), 1u) << (row.Word ? row.Word : "Same");
}

TEST(Outcomes, PlacesAreOneOrderInEachTotals) {
    for (const auto column : COLUMNS) {
        std::set<unsigned> places;
        for (const OutcomeRow& row : OUTCOMES) {
            const TotalsPlace& place = row.*column;
            if (place.Place == 0)
                continue;
            EXPECT_TRUE(places.insert(place.Place).second) << "place " << int(place.Place);
            if (column == &OutcomeRow::Summary) {
                EXPECT_NE(place.Place, SUMMARY_DIFF_CMD_ERRORS) << row.JsonKey;
            }
            // A /J summary's keys are chosen before the walk, for the
            // record an interrupt writes: no count can decide them.
            if (column == &OutcomeRow::Summary || column == &OutcomeRow::AcceptedJson) {
                EXPECT_NE(place.When, Shown::WhenCounted) << row.JsonKey;
            }
        }
    }
}

std::vector<std::string> KeysOf(const std::vector<JsonTotal>& totals) {
    std::vector<std::string> keys;
    for (const JsonTotal& total : totals)
        keys.emplace_back(total.Key);
    return keys;
}

struct SummaryCase {
    const char* what;
    TotalsKind kind;
    bool modeTotals, ignoreDeleted;
    std::vector<std::string> keys;
};

void PrintTo(const SummaryCase& c, std::ostream* os) {
    *os << c.what;
}

class SummaryKeys : public testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryKeys, InTheirOrder) {
    const SummaryCase& c = GetParam();
    CompareRun run;
    run.ModeTotals = c.modeTotals;
    run.IgnoreDeleted = c.ignoreDeleted;
    EXPECT_EQ(KeysOf(JsonSummaryTotals(run, c.kind)), c.keys);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SummaryKeys,
    testing::Values(SummaryCase{"re-scan",
                                TotalsKind::Rescan,
                                false,
                                false,
                                {"files_on_disk", "same", "different", "maybe_different", "new",
                                 "deleted", "diff_cmd_errors"}},
                    SummaryCase{"re-scan under /- keeps deleted",
                                TotalsKind::Rescan,
                                false,
                                true,
                                {"files_on_disk", "same", "different", "maybe_different", "new",
                                 "deleted", "diff_cmd_errors"}},
                    SummaryCase{"re-scan of /S blocks",
                                TotalsKind::Rescan,
                                true,
                                false,
                                {"files_on_disk", "same", "different", "maybe_different", "new",
                                 "deleted", "diff_cmd_errors", "mode_differs"}},
                    SummaryCase{"listed files only",
                                TotalsKind::ListedFilesOnly,
                                false,
                                false,
                                {"total_files", "same", "different", "maybe_different", "deleted",
                                 "diff_cmd_errors"}},
                    SummaryCase{"listed files only of /S blocks",
                                TotalsKind::ListedFilesOnly,
                                true,
                                true,
                                {"total_files", "same", "different", "maybe_different", "deleted",
                                 "diff_cmd_errors", "mode_differs"}}));

TEST(AcceptedTotals, EveryOutcomeIsInTheSumAndModeDiffersShowsWhenCounted) {
    CompareCounts counts;
    for (const Outcome outcome : {Outcome::NewFile, Outcome::TimeDiffers, Outcome::CantAccess,
                                  Outcome::Deleted, Outcome::Different})
        CountOutcome(counts, outcome);
    const std::vector<JsonTotal> totals = AcceptedJsonTotals(counts);
    EXPECT_EQ(KeysOf(totals),
              (std::vector<std::string>{"accepted", "new", "different", "maybe_different",
                                        "mode_differs", "deleted"}));
    EXPECT_EQ(JsonTotalsNow(totals)[0].second, 5);
    EXPECT_EQ(AcceptedTotalsBlock(counts, 5), "\n       Accepted: 5\n            New: 1\n"
                                              "      Different: 2\nMaybe Different: 1\n"
                                              "        Deleted: 1\n");
    CountOutcome(counts, Outcome::ModeDiffers);
    EXPECT_EQ(JsonTotalsNow(AcceptedJsonTotals(counts))[0].second, 6);
    EXPECT_EQ(AcceptedTotalsBlock(counts, 6), "\n       Accepted: 6\n            New: 1\n"
                                              "      Different: 2\nMaybe Different: 1\n"
                                              "        Deleted: 1\n   Mode Differs: 1\n");
}

} // namespace
