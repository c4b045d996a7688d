#pragma once
// The workbook fixtures of tests/fixtures/workbooks (written by
// make_workbooks.py there) and what their generator put into them.
#include <sstream>
#include <string>

#include "core/plate_layout.h"
#include "core/readers/import_fixture.h"
#include "vcl/text_encoding.h"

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
};
