// Naming the samples of a run: the names of a sample's wells, a run's names
// by well, and a sample-names file read by the run's reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/readers/import_fixture.h"
#include "core/readers/text_file.h"
#include "core/support/named_pipe.h"
#include "core/readers/zkt_run.h"

namespace {

// Each test starts from a freshly imported run of three samples, built in SetUp from a generated
// data file, and works on that run through `run`.
class SampleNamesTest : public ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        // Three samples of four wells: A1-A4, B1-B4, C1-C4 (wells 1-4, 13-16,
        // 25-28).
        run = TRun::Import(WriteFile("data.csv", ZktDataFile(ZktPlateCurves(*ZktStdInstrument(), 3))),
                           Instrument(ZktStdInstrument()), nullptr);
    }

    // Gathers every sample's current name in plate order, so that a test can compare all three
    // names in one expectation.
    std::vector<std::wstring> SampleNames() const
    {
        std::vector<std::wstring> names;
        for (const PTSample& sample : run->samples)
            names.push_back(sample->name);
        return names;
    }

    PTRun run;
};

// Each case gives the names of a sample's wells, the name MatchSampleName chooses and whether it
// reports the wells as agreeing. Agreement is case-sensitive ("p12" against "P12"), and an empty
// well name breaks it. When every well is empty the sample falls back to its wells text "A1-A4",
// and a single well always agrees with itself.
TEST_F(SampleNamesTest, NameFromTheNamesOfTheWells)
{
    struct Case {
        std::vector<std::wstring> wells;
        std::wstring name;
        bool agree;
    };
    const std::vector<Case> cases = {
        {{L"P12", L"P12 IAC", L"P12", L"P12"}, L"P12", true},
        {{L"P12a", L"P12b", L"P12c", L"P12d"}, L"P12a", true},
        {{L"P1", L"P12", L"P12", L"P12"}, L"P1", true},
        {{L"P12", L"Q7", L"P12", L"P12"}, L"Q7", false},
        {{L"P1", L"", L"", L""}, L"P1", false},
        {{L"", L"P12", L"P1", L""}, L"P12", false},
        {{L"", L"", L"", L""}, L"A1-A4", false},
        {{L"p12", L"P12 IAC", L"P12", L"P12"}, L"p12", false},
        {{L"S1"}, L"S1", true},
    };
    // The first sample is reused for every case; only its name changes between cases.
    TSample& sample = *run->samples[0];
    for (const Case& c : cases) {
        // Reset before each case, so the name checked is the one this case produced and not one
        // left by the case before.
        sample.name = L"old";
        EXPECT_EQ(MatchSampleName(sample, c.wells), c.agree) << c.name;
        EXPECT_EQ(sample.name, c.name);
    }
}

TEST_F(SampleNamesTest, NamesByWellAndWarnings)
{
    // The list is indexed by well number minus one over a 96-well plate, so wells 1 to 4 are
    // indexes 0 to 3 and wells 13 to 16 are indexes 12 to 15.
    std::vector<std::wstring> names(96);
    for (int w = 1; w <= 4; ++w)
        names[w - 1] = L"S" + std::to_wstring(w);
    names[12] = L"P12";
    names[13] = L"Q7";
    names[14] = L"P12";
    names[15] = L"P12";
    std::wstringstream warnings;
    // The call reports success even though it warns about two samples.
    EXPECT_TRUE(run->ApplySampleNames(names, warnings));
    // S1 to S4 agree and name the first sample S1 without a warning. The odd Q7 in the second
    // sample gives it the name Q7 with a warning. The unnamed third sample keeps its wells text
    // and is warned about too.
    EXPECT_EQ(SampleNames(), (std::vector<std::wstring>{L"S1", L"Q7", L"C1-C4"}));
    EXPECT_EQ(warnings.str(),
              L"Sample Q7(B1-B4) - possibly incorrect name\n"
              L"Sample C1-C4(C1-C4) - possibly incorrect name\n");

    // A names list shorter than the plate names no well beyond it.
    std::wstringstream short_warnings;
    // Only wells 1 to 14 remain named, so the second sample sees P12 and Q7 in its first two wells
    // and nothing in the other two. The third sample's wells all lie past the list.
    names.resize(14);
    EXPECT_TRUE(run->ApplySampleNames(names, short_warnings));
    // With its last two wells unnamed, the second sample now takes P12 rather than Q7.
    EXPECT_EQ(SampleNames(), (std::vector<std::wstring>{L"S1", L"P12", L"C1-C4"}));
}

TEST_F(SampleNamesTest, NamesFile)
{
    // Rows pair a well number with its name, for the twelve wells of the three samples.
    std::vector<std::pair<int, std::string>> rows;
    for (int w : {1, 2, 3, 4, 13, 14, 15, 16, 25, 26, 27, 28})
        rows.push_back({w, w <= 4 ? "Cow 1" : w <= 16 ? "Cow 2 IAC" : "Cow 3"});
    // Row 4 is well 13, the second sample's first well. "Cow 2" there with "Cow 2 IAC" in the
    // other three wells agrees, as the IAC suffix did in the case table, so no warning is written.
    rows[4].second = "Cow 2";
    std::wstringstream warnings;
    RecordingProgress progress;
    EXPECT_TRUE(run->ApplySampleNamesFile(WriteFile("names.txt", ZktNamesFile(rows)), warnings, &progress));
    EXPECT_EQ(warnings.str(), L"");
    EXPECT_EQ(SampleNames(), (std::vector<std::wstring>{L"Cow 1", L"Cow 2", L"Cow 3"}));
    // Progress reports the reading step first and the applying step last, with "position 100" just
    // before the applying step.
    ASSERT_GE(progress.calls.size(), 3u);
    EXPECT_EQ(progress.calls.front(), L"step Reading sample file 1/2");
    EXPECT_EQ(progress.calls[progress.calls.size() - 2], L"position 100");
    EXPECT_EQ(progress.calls.back(), L"step Appying sample names 2/2");

    // The same file again, without progress: each reading starts afresh.
    std::wstringstream again;
    // The second call gets the same names, so nothing held over from the first reading changes the
    // result; a null progress is accepted.
    EXPECT_TRUE(run->ApplySampleNamesFile(WPath("names.txt"), again, nullptr));
    EXPECT_EQ(SampleNames(), (std::vector<std::wstring>{L"Cow 1", L"Cow 2", L"Cow 3"}));
}

// Each of these files yields no names, yet the applying step still runs. The call returns false,
// every sample falls back to its wells text with a warning, and both progress steps are reported.
TEST_F(SampleNamesTest, NamesFileThatGivesNoNames)
{
    // The warning line for every sample, named by its wells text, that follows any failure to get
    // names.
    const std::wstring all_unnamed = L"Sample A1-A4(A1-A4) - possibly incorrect name\n"
                                     L"Sample B1-B4(B1-B4) - possibly incorrect name\n"
                                     L"Sample C1-C4(C1-C4) - possibly incorrect name\n";
    const std::wstring missing = WPath("missing.txt");
    const std::wstring huge = WriteFile("huge.txt", "");
    // Resizing makes the file one byte past MaxTextFileSize without writing its contents.
    std::filesystem::resize_file(Path("huge.txt"), MaxTextFileSize + 1);
    struct Case {
        const char* what;
        std::wstring path;
        std::wstring warnings;
    };
    const std::vector<Case> cases = {
        // The path, then why on a line of its own; the sample lines follow.
        {"missing file", missing,
         L"Cannot open sample names file " + missing + L"\nReason: the file does not exist\n" + all_unnamed},
        {"empty file", WriteFile("empty.txt", ""), all_unnamed},
        {"file of another kind", WriteFile("other.txt", "Well,Sample\r\n"), L"Unknown file type\n" + all_unnamed},
        {"device", L"/dev/zero",
         L"Cannot open sample names file /dev/zero\nReason: " + std::wstring(DeviceFileText) + L"\n" + all_unnamed},
        {"file past the size limit", huge,
         L"Cannot open sample names file " + huge + L"\nReason: " + TooLargeFileText + L"\n" + all_unnamed},
    };
    // A fresh stream and a fresh progress recorder for each case, so the warnings and calls seen
    // belong to that case alone.
    for (const Case& c : cases) {
        std::wstringstream warnings;
        RecordingProgress progress;
        EXPECT_FALSE(run->ApplySampleNamesFile(c.path, warnings, &progress)) << c.what;
        EXPECT_EQ(warnings.str(), c.warnings) << c.what;
        EXPECT_EQ(SampleNames(), (std::vector<std::wstring>{L"A1-A4", L"B1-B4", L"C1-C4"})) << c.what;
        EXPECT_EQ(progress.calls, (std::vector<std::wstring>{L"step Reading sample file 1/2",
                                                             L"step Appying sample names 2/2"}))
            << c.what;
    }
}

// A pipe that gives more names than any names file holds is read no further
// than the size limit, and the names of its first part are not used.
TEST_F(SampleNamesTest, PipePastTheSizeLimitNamesNothing)
{
    // A valid names file with one name per sample, padded with repeated rows until it is longer
    // than MaxTextFileSize.
    std::string flood = ZktNamesFile({{1, "A"}, {13, "B"}, {25, "C"}});
    while (flood.size() <= MaxTextFileSize)
        flood += "1\tA\tFAM\tUnknown\t0\r\n";
    // A pipe gives no size before it is read, so the limit is found while reading. The warning
    // therefore reads "Cannot read" here, where the oversized disk file gave "Cannot open".
    TNamedPipe pipe(Path("flood.txt"), flood);
    std::wstringstream warnings;
    EXPECT_FALSE(run->ApplySampleNamesFile(WPath("flood.txt"), warnings, nullptr));
    EXPECT_EQ(warnings.str(), L"Cannot read sample names file " + WPath("flood.txt") + L"\nReason: " +
                                  TooLargeFileText + L"\nSample A1-A4(A1-A4) - possibly incorrect name\n"
                                  L"Sample B1-B4(B1-B4) - possibly incorrect name\n"
                                  L"Sample C1-C4(C1-C4) - possibly incorrect name\n");
    // Even the three valid names at the head of the pipe are dropped.
    EXPECT_EQ(SampleNames(), (std::vector<std::wstring>{L"A1-A4", L"B1-B4", L"C1-C4"}));
}

// Unlike the failures above, a reader error is thrown as an exception rather than written as a
// warning, and it leaves every name as it was.
TEST_F(SampleNamesTest, ReaderFailureNamesNothing)
{
    for (const PTSample& sample : run->samples)
        sample->name = L"kept";
    // The trailing "End of table" line after a valid row is what makes the reader fail with
    // "Incorrect data format".
    const std::wstring path = WriteFile("names.txt", ZktNamesFile({{1, "A"}}) + "End of table\r\n");
    std::wstringstream warnings;
    // ErrorOf catches the exception and returns its message for comparison.
    EXPECT_EQ(ErrorOf([&] { run->ApplySampleNamesFile(path, warnings, nullptr); }), "Incorrect data format");
    EXPECT_EQ(SampleNames(), (std::vector<std::wstring>{L"kept", L"kept", L"kept"}));

    // A stored run has no reader for a names file.
    TRun stored(InvalidRowId, L"stored", 0, -1, 0, run->instrument);
    // The call throws "Should not be called" before it opens the file.
    EXPECT_EQ(ErrorOf([&] { stored.ApplySampleNamesFile(path, warnings, nullptr); }), "Should not be called");
}

}  // namespace
