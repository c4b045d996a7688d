// The "ZKT4100/4100 Fast" workbook reader, through TRun::Import on the
// workbook fixtures.
#include "core/readers/zktx_run.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/readers/text_file.h"
#include "core/readers/workbook_fixture.h"

namespace {

class ZktxRunTest : public WorkbookImportTest {
protected:
    // The built-in standard instrument of the model with one well a sample:
    // 96 samples, the four targets of the fixtures.
    static PTStdInstrument ZktxStdInstrument()
    {
        PTStdInstrument std_instrument = Db()->GetStdInstrumentByRowid(13);
        EXPECT_EQ(std_instrument->model->model, imZKT4100);
        return std_instrument;
    }
};

TEST_F(ZktxRunTest, FullPlateFillsEveryCurveAndNamesEveryWell)
{
    PTStdInstrument std_instrument = ZktxStdInstrument();
    const TPlateLayout& layout = *std_instrument->layout;
    ASSERT_EQ(layout.GetSampleCount(), 96);
    PTRun run = ImportFixture("zktx_full_plate.xls", std_instrument);

    ASSERT_NE(dynamic_cast<TZKTXRun*>(run.get()), nullptr);
    EXPECT_TRUE(run->DataFileHasSampleNames());
    ASSERT_EQ(run->samples.size(), 96u);
    for (int n = 1; n <= 96; ++n) {
        const TSample& sample = *run->samples[n - 1];
        EXPECT_EQ(sample.plate_sample_no, n);
        EXPECT_EQ(sample.name, L"PROCESSED");
        const int well = GeneratorWell(layout, layout.SampleFirstWell(n));
        ASSERT_EQ(sample.targets.size(), 4u);
        for (const auto& target : sample.targets) {
            const int m = ChannelIndex(target->std_instrument_target->channel);
            ASSERT_GE(m, 0);
            ASSERT_EQ(target->values.size(), 40u);
            for (int k = 0; k < 40; ++k)
                ASSERT_EQ(target->values[k], GeneratorReading(well, m, k)) << n << " " << m << " " << k;
        }
    }
    EXPECT_EQ(ReaderLog(), L"");

    // The sample-names step reads the same workbook: the names collected
    // while the data were read, numbers as their text.
    std::wstringstream warnings;
    EXPECT_TRUE(run->ApplySampleNamesFile(WorkbookFixtureW("zktx_full_plate.xls"), warnings, nullptr));
    EXPECT_EQ(warnings.str(), L"");
    for (int n = 1; n <= 96; ++n)
        EXPECT_EQ(run->samples[n - 1]->name, GeneratorName(GeneratorWell(layout, layout.SampleFirstWell(n))));
}

// Rows 0 to 7 are not read; a row without target is skipped; values land in
// row order whatever the cycle column says; a negative value is stored as
// 0; a text value may have a decimal comma; sheets of other names, one
// differing only in letter case among them, are logged and not read.
TEST_F(ZktxRunTest, KeptQuirks)
{
    PTStdInstrument std_instrument = ZktxStdInstrument();
    const std::wstring path = WorkbookFixtureW("zktx_quirks.xls");
    PTRun run = TRun::Import(path, Instrument(std_instrument), nullptr);
    ASSERT_EQ(run->samples.size(), 3u);
    const TPlateLayout& layout = *std_instrument->layout;
    for (int n = 1; n <= 3; ++n) {
        const TSample& sample = *run->samples[n - 1];
        const int well = GeneratorWell(layout, layout.SampleFirstWell(sample.plate_sample_no));
        ASSERT_EQ(well, n);
        for (const auto& target : sample.targets) {
            const int m = ChannelIndex(target->std_instrument_target->channel);
            ASSERT_EQ(target->values.size(), 40u);
            for (int k = 0; k < 40; ++k) {
                const double expected = (n == 1 && m == 0 && k == 0) ? 0.0 : GeneratorReading(well, m, k);
                ASSERT_EQ(target->values[k], expected) << n << " " << m << " " << k;
            }
        }
    }
    EXPECT_EQ(ReaderLog(), L"WARINING: Unknown sheet \"Run Information\"in the data file \"" + path +
                         L"\nWARINING: Unknown sheet \"sample setup\"in the data file \"" + path + L"\n");

    // No "Sample Setup" sheet: an empty name for every well.
    std::vector<std::wstring> names = {L"left over"};
    std::wstringstream warnings;
    TTextBytesReader stream("");
    EXPECT_FALSE(run->ReadSampleNames(stream, 0, nullptr, names, warnings));
    EXPECT_EQ(names, std::vector<std::wstring>(96));
}

TEST_F(ZktxRunTest, MalformedWorkbooksAreRefused)
{
    PTStdInstrument std_instrument = ZktxStdInstrument();
    struct Case {
        const char* file;
        std::string error;
        std::wstring log;
    };
    const std::vector<Case> cases = {
        {"zktx_no_amplification_data.xls", "No valid samples read from the data file", L""},
        {"zktx_setup_empty_well.xls", "Invalid well ID", L""},
        {"zktx_setup_unknown_well.xls", "Invalid well ID", L""},
        {"zktx_data_unknown_well.xls", "Invalid well", L"Row 53 cannot determine well \n"},
        {"zktx_data_unknown_target.xls", "Cannot find match for channel \"ROX\" and well 1", L""},
        {"zktx_data_bad_value.xls", "Incorrect data format", L""},
        {"zktx_data_empty_value.xls", "Incorrect data format", L""},
        {"zktx_short_curve.xls", "Malformed data: Inconsistent number of cycles", L""},
    };
    for (const Case& c : cases) {
        ClearLog();
        EXPECT_EQ(ImportError(c.file, std_instrument), c.error) << c.file;
        EXPECT_EQ(ReaderLog(), c.log) << c.file;
    }
}

TEST_F(ZktxRunTest, FilesThatAreNoWorkbookDoNotOpen)
{
    PTStdInstrument std_instrument = ZktxStdInstrument();
    for (const char* file :
         {"not_a_workbook.xls", "empty.xls", "workbook.xlsx", "password_protected.xls", "missing.xls"}) {
        ClearLog();
        EXPECT_EQ(ImportError(file, std_instrument), "Cannot open file for import") << file;
        EXPECT_EQ(ReaderLog(), L"ERROR: Cannot open file  \"" + WorkbookFixtureW(file) + L"\"\n") << file;
    }
}

}  // namespace
