#pragma once
// The workbook fixtures of tests/fixtures/workbooks (written by
// make_workbooks.py there) and what their generator put into them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/catalogue/plate_layout.h"
#include "core/catalogue/std_kit.h"
#include "core/readers/import_fixture.h"
#include "vcl/text_encoding.h"

// A workbook an import refuses: the error and the log it leaves.
struct TWorkbookRefusal {
    const char* file;
    std::string error;
    std::wstring log;
};

// The full path of a workbook fixture.
inline std::string WorkbookFixture(const std::string& name)
{
    return std::string(SORBEL_FIXTURES_DIR) + "/workbooks/" + name;
}
inline std::wstring WorkbookFixtureW(const std::string& name)
{
    return FromUtf8(WorkbookFixture(name).c_str());
}

// The targets of the fixtures, in the order of their channel index.
inline const char* const WorkbookChannels[4] = {"S.aga", "IAC", "M.bov", "S.aur"};

inline int ChannelIndex(const std::wstring& channel)
{
    for (int m = 0; m < 4; ++m)
        if (channel == FromUtf8(WorkbookChannels[m]))
            return m;
    return -1;
}

// The generator's well number: row-wise, from 1 for A1 to 96 for H12.
inline int GeneratorWell(const TPlateLayout& layout, int well)
{
    int row = 0, column = 0;
    layout.WellToRowColumn(well, row, column);
    return (row - 1) * 12 + column;
}

inline std::string GeneratorLabel(int generator_well)
{
    return std::string(1, static_cast<char>('A' + (generator_well - 1) / 12)) +
           std::to_string((generator_well - 1) % 12 + 1);
}

// The reading of cycle index k of channel index m in a generator well.
inline double GeneratorReading(int generator_well, int m, int k)
{
    return generator_well + m / 100.0 + k / 10000.0;
}

// The sample name the generator wrote for a generator well.
inline std::wstring GeneratorName(int generator_well)
{
    if (generator_well == 95)
        return L"12345";
    if (generator_well == 94)
        return L"2.5";
    return L"Probe " + FromUtf8(GeneratorLabel(generator_well).c_str()) + L" \u2013 Kuh";
}

class WorkbookImportTest : public ImportTest {
protected:
    // A built-in standard instrument with one well a sample (96 samples, the
    // four targets of the fixtures), expected to be of `model`.
    static PTStdInstrument BuiltInStdInstrument(int rowid, TInstrumentModelId model)
    {
        PTStdInstrument std_instrument = Db()->GetStdInstrumentByRowid(rowid);
        EXPECT_EQ(std_instrument->model->model, model);
        return std_instrument;
    }
    PTRun ImportFixture(const std::string& name, const PTStdInstrument& std_instrument)
    {
        return TRun::Import(WorkbookFixtureW(name), Instrument(std_instrument), nullptr);
    }
    std::string ImportError(const std::string& name, const PTStdInstrument& std_instrument)
    {
        return ErrorOf([&] { ImportFixture(name, std_instrument); });
    }
    // The log without the lines of the channel look-up, which lists the
    // channel-target map the first time an instrument uses it.
    std::wstring ReaderLog() const
    {
        std::wistringstream in(Log());
        std::wstring line, out;
        while (std::getline(in, line))
            if (line.rfind(L"Creating channel-target map", 0) != 0 && line.rfind(L"map[", 0) != 0)
                out += line + L"\n";
        return out;
    }

    // A full-plate fixture, read by a `TReader`, fills 96 samples named
    // "PROCESSED", every curve the generator's 40 readings, and logs
    // nothing. The sample-names step reads the same workbook: the names
    // collected while the data were read, numbers as their text.
    template <class TReader>
    void ExpectFullPlate(const std::string& file, const PTStdInstrument& std_instrument)
    {
        const TPlateLayout& layout = *std_instrument->layout;
        ASSERT_EQ(layout.GetSampleCount(), 96);
        PTRun run = ImportFixture(file, std_instrument);

        ASSERT_NE(dynamic_cast<TReader*>(run.get()), nullptr);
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

        std::wstringstream warnings;
        EXPECT_TRUE(run->ApplySampleNamesFile(WorkbookFixtureW(file), warnings, nullptr));
        EXPECT_EQ(warnings.str(), L"");
        for (int n = 1; n <= 96; ++n)
            EXPECT_EQ(run->samples[n - 1]->name, GeneratorName(GeneratorWell(layout, layout.SampleFirstWell(n))));
    }

    // Each workbook's import fails with its error and leaves its log.
    void ExpectRefusals(const std::vector<TWorkbookRefusal>& cases, const PTStdInstrument& std_instrument)
    {
        for (const TWorkbookRefusal& c : cases) {
            ClearLog();
            EXPECT_EQ(ImportError(c.file, std_instrument), c.error) << c.file;
            EXPECT_EQ(ReaderLog(), c.log) << c.file;
        }
    }

    // Files that are no workbook, or none the reader can open, and a missing
    // file: "Cannot open file for import", the path in the log.
    void ExpectNoWorkbookDoesNotOpen(const PTStdInstrument& std_instrument)
    {
        for (const char* file :
             {"not_a_workbook.xls", "empty.xls", "workbook.xlsx", "password_protected.xls", "missing.xls"}) {
            ClearLog();
            EXPECT_EQ(ImportError(file, std_instrument), "Cannot open file for import") << file;
            EXPECT_EQ(ReaderLog(), L"ERROR: Cannot open file  \"" + WorkbookFixtureW(file) + L"\"\n") << file;
        }
    }
};
