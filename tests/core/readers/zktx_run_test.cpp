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
    static PTStdInstrument ZktxStdInstrument() { return BuiltInStdInstrument(13, imZKT4100); }
};

TEST_F(ZktxRunTest, FullPlateFillsEveryCurveAndNamesEveryWell)
{
    ExpectFullPlate<TZKTXRun>("zktx_full_plate.xls", ZktxStdInstrument());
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
    const std::vector<TWorkbookRefusal> cases = {
        {"zktx_no_amplification_data.xls", "No valid samples read from the data file", L""},
        {"zktx_setup_empty_well.xls", "Invalid well ID", L""},
        {"zktx_setup_unknown_well.xls", "Invalid well ID", L""},
        {"zktx_data_unknown_well.xls", "Invalid well", L"Row 53 cannot determine well \n"},
        {"zktx_data_unknown_target.xls",
         "Cannot find match for channel \"ROX\" and well 1\n"
         "Instrument model: ZKT4100/4100 Fast, kit: Cardo-3. Channels expected for this kit: S.aga, IAC, M.bov, S.aur.",
         L""},
        {"zktx_data_bad_value.xls", "Incorrect data format", L""},
        {"zktx_data_empty_value.xls", "Incorrect data format", L""},
        {"zktx_short_curve.xls", "Malformed data: Inconsistent number of cycles", L""},
    };
    ExpectRefusals(cases, std_instrument);
}

TEST_F(ZktxRunTest, FilesThatAreNoWorkbookDoNotOpen)
{
    ExpectNoWorkbookDoesNotOpen(ZktxStdInstrument());
}

// A plate's workbook in each form that real files take imports with every
// reading and name exact.
TEST_F(ZktxRunTest, WorkbooksAsRealFilesHoldThemImportExactly)
{
    for (const TWorkbookForm& form : RealWorkbookForms()) {
        SCOPED_TRACE(form.what);
        ClearLog();
        ExpectFullPlateAt<TZKTXRun>(WriteFile("plate.xls", XlsFile(ZktxPlateSheets(AllWells()), form.options)),
                                    ZktxStdInstrument());
    }
}

TEST_F(ZktxRunTest, EncryptedAndDamagedWorkbooksDoNotOpen)
{
    ExpectDamagedDoNotOpen(ZktxPlateSheets({1, 2, 3}), ZktxStdInstrument());
}

}  // namespace
