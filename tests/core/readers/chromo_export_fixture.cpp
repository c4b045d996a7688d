/*
 * Builds synthetic export files for reader tests. An export is a header of well labels followed by
 * one block per dye, with one row per cycle, and ChromoDataFile turns it into text.
 * ChromoMalformedCases derives broken variants, each paired with the error it should raise.
 * ChromoPlateFile writes a plate section naming samples by well. Values come from a callback, so a
 * reader's output can be checked cell by cell.
 */
#include "core/readers/chromo_export_fixture.h"

#include <charconv>
#include <stdexcept>

// Built once, on first use; a dye's position in this list is the index passed to the value
// callback.
const std::vector<std::string>& ChromoDyes()
{
    static const std::vector<std::string> dyes = {"FAM", "VIC", "CY5", "TXR"};
    return dyes;
}

std::string ChromoWellLabel(const TPlateLayout& layout, int well)
{
    int row = 0;
    int column = 0;
    layout.WellToRowColumn(well, row, column);
    return layout.RowLabel(row) + layout.ColumnLabel(column);
}

// std::to_chars gives the shortest text that reads back to the same double and ignores the locale;
// a result longer than the buffer throws.
std::string ChromoNumber(double value)
{
    char buffer[64];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc())
        throw std::runtime_error("cannot format a number");
    return std::string(buffer, result.ptr);
}

// Packs well, dye and cycle into one number: well 12, dye 2, cycle index 5 gives 12 + 0.02 +
// 0.0005 = 12.0205, which stays unique while dye and cycle index are below 100.
double ChromoPlateValue(int well, std::size_t dye, int cycle_index)
{
    return well + static_cast<double>(dye) / 100.0 + cycle_index / 10000.0;
}

// The header keeps the three fixed columns, then one label per well in the order given. Each dye
// block gets rows for cycles 1 to cycles, and the callback receives the zero-based cycle index.
// Step and temperature keep their default values.
TChromoExport ChromoWellsExport(const TPlateLayout& layout, const std::vector<int>& wells,
                                const std::vector<std::string>& dyes, const TChromoValueSource& value, int cycles)
{
    TChromoExport data;
    data.header = "Step,Cycle,Temp.";
    for (int well : wells)
        data.header += "," + ChromoWellLabel(layout, well);
    for (std::size_t d = 0; d < dyes.size(); ++d) {
        TChromoBlock block;
        block.dye_line = "DYE " + dyes[d];
        for (int cycle = 1; cycle <= cycles; ++cycle) {
            TChromoRow row;
            row.cycle = std::to_string(cycle);
            for (int well : wells)
                row.values.push_back(ChromoNumber(value(well, d, cycle - 1)));
            block.rows.push_back(std::move(row));
        }
        data.blocks.push_back(std::move(block));
    }
    return data;
}

TChromoExport ChromoPlateExport(const TPlateLayout& layout, int sample_count,
                                const std::vector<std::string>& dyes, const TChromoValueSource& value, int cycles)
{
    // A sample count of zero or less means every sample of the layout; each sample adds its wells
    // from first to last, inclusive.
    const int count = sample_count > 0 ? sample_count : layout.GetSampleCount();
    std::vector<int> wells;
    for (int sample = 1; sample <= count; ++sample)
        for (int well = layout.SampleFirstWell(sample); well <= layout.SampleLastWell(sample); ++well)
            wells.push_back(well);
    return ChromoWellsExport(layout, wells, dyes, value, cycles);
}

// Writes preamble, header, after_header, the blocks and trailer in that order, ending every line
// with line_end and joining a row's fields with row_separator. A block's closing line is written
// only when closed is set, so clearing it puts the next dye line inside the open block.
std::string ChromoDataFile(const TChromoExport& data)
{
    const std::string& end = data.line_end;
    std::string text;
    for (const std::string& line : data.preamble)
        text += line + end;
    text += data.header + end;
    for (const std::string& line : data.after_header)
        text += line + end;
    for (const TChromoBlock& block : data.blocks) {
        text += block.dye_line + end;
        for (const TChromoRow& row : block.rows) {
            text += row.step + data.row_separator + row.cycle + data.row_separator + row.temperature;
            for (const std::string& value : row.values)
                text += data.row_separator + value;
            text += end;
        }
        if (block.closed)
            text += block.closing_line + end;
    }
    for (const std::string& line : data.trailer)
        text += line + end;
    return text;
}

std::vector<TChromoMalformedCase> ChromoMalformedCases(const TPlateLayout& layout)
{
    // The cases index up to blocks[3] and rows[39], so the default dyes and cycles of this call
    // must give at least four blocks of forty rows.
    const TChromoExport plate = ChromoPlateExport(layout, 3);
    // Each change edits its own copy of plate, so the cases do not affect one another.
    auto with = [&](const std::function<void(TChromoExport&)>& change) {
        TChromoExport data = plate;
        change(data);
        return ChromoDataFile(data);
    };
    const std::string no_wells = "No well information found in the data file";
    const std::string bad_cycle = "Invalid cycle number found in the data file";
    const std::string bad_column = "Invalid well number found in the data file";
    const std::string missing = "Missing data in data file";
    const std::string format = "Incorrect data format";
    const std::string malformed = "Malformed data: Inconsistent number of cycles";
    // Each entry is a description, the file text and the error message expected from reading that
    // text.
    return {
        {"no header line", with([](TChromoExport& d) { d.header = "Step,Cycle,Temp,A1,A2"; }), no_wells},
        {"a header without labels", with([](TChromoExport& d) { d.header = "Step,Cycle,Temp.,,,"; }), no_wells},
        {"an empty file", "", no_wells},
        {"a header label naming no well",
         with([](TChromoExport& d) { d.header.replace(d.header.rfind(',') + 1, std::string::npos, "Z99"); }),
         "Invalid well"},
        {"a row with more values than labels", with([](TChromoExport& d) { d.blocks[1].rows[5].values.push_back("1.5"); }),
         bad_column},
        {"cycle 0", with([](TChromoExport& d) { d.blocks[0].rows[0].cycle = "0"; }), bad_cycle},
        {"cycle 41 in place of 40, which is then missing",
         with([](TChromoExport& d) { d.blocks[2].rows[39].cycle = "41"; }), missing},
        {"cycle -2", with([](TChromoExport& d) { d.blocks[3].rows[7].cycle = "-2"; }), bad_cycle},
        {"a cycle beyond int", with([](TChromoExport& d) { d.blocks[0].rows[1].cycle = "99999999999"; }), format},
        {"a cycle that is no whole number", with([](TChromoExport& d) { d.blocks[0].rows[1].cycle = "2.0"; }), format},
        {"a value that is no number", with([](TChromoExport& d) { d.blocks[1].rows[3].values[2] = "1.2.3"; }), format},
        {"a value with a lone CR", with([](TChromoExport& d) { d.blocks[1].rows[3].values.back() += "\r"; }), format},
        {"a block without cycle 40", with([](TChromoExport& d) { d.blocks[2].rows.pop_back(); }), missing},
        {"a row short of a value", with([](TChromoExport& d) { d.blocks[0].rows[9].values.pop_back(); }), missing},
        {"a value of -1e10", with([](TChromoExport& d) { d.blocks[3].rows[0].values[0] = "-1e10"; }), missing},
        {"a dye without targets", with([](TChromoExport& d) { d.blocks[1].dye_line = "DYE ROX"; }),
         "Cannot find match for channel \"ROX\" and well 1"},
        {"a dye line inside an open block", with([](TChromoExport& d) { d.blocks[0].closed = false; }), format},
        {"a dye block missing", with([](TChromoExport& d) { d.blocks.pop_back(); }), malformed},
        {"the last block cut off by the end of the file",
         with([](TChromoExport& d) {
             // With the block left open and no trailer, the file ends in the middle of the last
             // block.
             d.blocks.back().closed = false;
             d.trailer.clear();
         }),
         malformed},
        {"no dye block", with([](TChromoExport& d) { d.blocks.clear(); }), "No valid samples read from the data file"},
    };
}

std::string ChromoPlateFile(const TPlateLayout& layout, const std::vector<std::pair<int, std::string>>& names,
                            bool header)
{
    // Lines end with CRLF. The fixed A1 line comes before the optional column header and the A2
    // line comes after end_block, so the entries built from names lie between them.
    std::string text = "[Plate]\r\nPlate Type,96 wells\r\nA1,FAM,before\r\n";
    if (header)
        text += "Well,DyeName,SampleName\r\n";
    for (const auto& entry : names)
        text += ChromoWellLabel(layout, entry.first) + ",FAM," + entry.second + "\r\n";
    text += "end_block\r\nA2,FAM,after\r\n";
    return text;
}
