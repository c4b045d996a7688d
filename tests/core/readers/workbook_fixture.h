#pragma once
// The workbook fixtures of tests/fixtures/workbooks (written by
// make_workbooks.py there) and what their generator put into them; the
// forms of workbooks that xls_writer.h writes as real files hold them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/catalogue/plate_layout.h"
#include "core/catalogue/std_kit.h"
#include "core/readers/import_fixture.h"
#include "core/readers/xls_writer.h"
#include "core/platform/text_encoding.h"

// A workbook an import refuses: the error and the log it leaves.
struct TWorkbookRefusal {
    const char* file;
    std::string error;
    std::wstring log;
};

// A form of a workbook file and the options that write it.
struct TWorkbookForm {
    const char* what;
    TXlsOptions options;
};

// The forms in which instrument software and spreadsheet programs write a
// plate's workbook.
inline std::vector<TWorkbookForm> RealWorkbookForms()
{
    std::vector<TWorkbookForm> forms(4);
    forms[0].what = "instrument software: a short DIMENSION, an embedded chart, summary streams";
    forms[0].options.short_dimension = true;
    forms[0].options.embedded_chart = true;
    forms[0].options.summary_streams = true;
    forms[1].what = "a spreadsheet program: shared strings over CONTINUE records, RK and MULRK, formulas, padding";
    forms[1].options.sst_record_limit = 200;
    forms[1].options.rk_numbers = true;
    forms[1].options.formula_every = 5;
    forms[1].options.pad_stream_to = 1 << 20;
    forms[1].options.scattered_sectors = true;
    forms[2].what = "texts as LABEL records in two bytes a character, every cell a formula";
    forms[2].options.label_records = true;
    forms[2].options.wide_strings = true;
    forms[2].options.formula_every = 1;
    forms[3].what = "all of these";
    forms[3].options = forms[1].options;
    forms[3].options.short_dimension = true;
    forms[3].options.embedded_chart = true;
    forms[3].options.summary_streams = true;
    forms[3].options.wide_strings = true;
    return forms;
}

// Every well of a plate, 1 to 96.
inline std::vector<int> AllWells()
{
    std::vector<int> wells;
    for (int well = 1; well <= 96; ++well)
        wells.push_back(well);
    return wells;
}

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
    PTRun ImportFile(const std::wstring& path, const PTStdInstrument& std_instrument)
    {
        return TRun::Import(path, Instrument(std_instrument), nullptr);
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
        ExpectFullPlateAt<TReader>(WorkbookFixtureW(file), std_instrument);
    }
    template <class TReader>
    void ExpectFullPlateAt(const std::wstring& path, const PTStdInstrument& std_instrument)
    {
        const TPlateLayout& layout = *std_instrument->layout;
        ASSERT_EQ(layout.GetSampleCount(), 96);
        PTRun run = ImportFile(path, std_instrument);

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
        EXPECT_TRUE(run->ApplySampleNamesFile(path, warnings, nullptr));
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
    // file: "Cannot open file for import" with the reason under it, and the
    // path and the reason in the log.
    void ExpectNoWorkbookDoesNotOpen(const PTStdInstrument& std_instrument)
    {
        struct Case {
            const char* file;
            const wchar_t* reason;
            std::string shown;
        };
        const std::string save_as_xls =
            " Open it in Excel, save it as an Excel 97-2003 workbook (.xls) and import that file.";
        const Case cases[] = {
            {"not_a_workbook.xls", L"not an Excel 97-2003 workbook (no compound document)",
             "The file is not an Excel 97-2003 workbook (no compound document)."},
            {"empty.xls", L"not an Excel 97-2003 workbook (the file is empty)",
             "The file is not an Excel 97-2003 workbook (the file is empty)."},
            {"workbook.xlsx", L"an Excel 2007 or later workbook (.xlsx), which is not read",
             "The file is an Excel 2007 or later workbook (.xlsx)." + save_as_xls},
            {"password_protected.xls", L"the workbook is encrypted (password-protected)",
             "The workbook is encrypted (password-protected). Open it in Excel, remove the password, save it and "
             "import it again."},
            {"missing.xls", L"the file cannot be opened (No such file or directory)",
             "The file cannot be opened (No such file or directory)."},
        };
        for (const Case& c : cases) {
            ClearLog();
            EXPECT_EQ(ImportError(c.file, std_instrument), "Cannot open file for import\n" + c.shown) << c.file;
            EXPECT_EQ(ReaderLog(), OpenFailureLog(WorkbookFixtureW(c.file), c.reason)) << c.file;
        }
    }

    // Workbooks that are encrypted or damaged, each a plate of `sheets` to
    // begin with: "Cannot open file for import", and the reason in the log.
    void ExpectDamagedDoNotOpen(const std::vector<TXlsSheet>& sheets, const PTStdInstrument& std_instrument)
    {
        TXlsOptions encrypted;
        encrypted.file_pass = true;
        const std::string sound = XlsFile(sheets);
        std::string stream = XlsWorkbookStreamBytes(sheets);
        // The last sheet without its EOF record.
        stream.resize(stream.size() - 4);
        // The log's reason (or its start) and the start of the text shown
        // under "Cannot open file for import".
        struct Case {
            std::string bytes;
            std::wstring reason;
            std::string shown;
        };
        const Case cases[] = {
            {XlsFile(sheets, encrypted), L"the workbook is encrypted (password-protected)",
             "The workbook is encrypted (password-protected). Open it in Excel, remove the password"},
            {XlsCompoundFile({{"Workbook", stream}}), L"the file is damaged: the sheet at offset 0x",
             "The file is damaged: the sheet at offset 0x"},
            {sound.substr(0, sound.size() / 2), L"the file is damaged: ", "The file is damaged: "},
            {XlsCompoundFile({{"Book", stream}}), L"an Excel 5.0/95 workbook, which is not read",
             "The file is an Excel 5.0/95 workbook, older than Excel 97. Open it in Excel, save it as an Excel "
             "97-2003 workbook (.xls) and import that file."},
        };
        for (const auto& [bytes, reason, shown] : cases) {
            ClearLog();
            const std::wstring path = WriteFile("damaged.xls", bytes);
            const std::string error = ErrorOf([&] { ImportFile(path, std_instrument); });
            const std::string first_line = "Cannot open file for import\n";
            EXPECT_EQ(error.substr(0, first_line.size() + shown.size()), first_line + shown) << error;
            EXPECT_EQ(error.back(), '.') << error;
            EXPECT_EQ(error.find('\n', first_line.size()), std::string::npos) << error;
            // The reason, or its start, after what libgsf said of a damaged
            // file.
            const std::wstring start = OpenFailureLog(path, L"");
            std::wstring log = ReaderLog();
            while (log.rfind(L"Workbook reader: libgsf", 0) == 0)
                log.erase(0, log.find(L'\n') + 1);
            EXPECT_EQ(log.substr(0, start.size() - 1), start.substr(0, start.size() - 1)) << reason;
            EXPECT_EQ(log.compare(start.size() - 1, reason.size(), reason), 0) << log;
        }
    }

    // What the log holds for a workbook that does not open.
    static std::wstring OpenFailureLog(const std::wstring& path, const std::wstring& reason)
    {
        return L"ERROR: Cannot open file  \"" + path + L"\"\nReason: " + reason + L"\n";
    }
};
