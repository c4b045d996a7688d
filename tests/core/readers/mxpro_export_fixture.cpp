/*
 * Builds the byte text of "Amplification Plots" exports for the reader tests, along with a list of
 * malformed exports. MxPlateBlocks walks a standard instrument's layout and target mappings to
 * make blocks, and MxQcPlateBlocks does the same for the fixed corner wells.
 * MxUseInstrumentHeaders can then swap a block's header for the instrument's own form.
 * MxExportFile joins the blocks into one string under a TMxFormat. MxMalformedExports starts from
 * a valid three-sample export, appends or rewrites lines, and pairs each broken file with the
 * message the import must give.
 */
#include "core/readers/mxpro_export_fixture.h"

#include <charconv>
#include <stdexcept>

std::string MxNumber(double value)
{
    char buffer[64];
    // std::to_chars without a format gives the shortest text that reads back as the same double,
    // so 0.1 is written "0.1". A failure throws rather than returning a cut-off number.
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc())
        throw std::runtime_error("cannot format a number");
    return std::string(buffer, result.ptr);
}

std::string MxInstrumentHeaderCell(const std::string& well, const std::string& replicate, const std::string& name,
                                   const std::string& dye)
{
    // Fields are joined by a comma and a blank, and an empty replicate or name drops its field
    // with its separator: well "A1", no replicate and name "Cow 01" give "A1, Cow 01, " followed
    // by the dye.
    std::string cell = well + ", ";
    if (!replicate.empty())
        cell += replicate + ", ";
    if (!name.empty())
        cell += name + ", ";
    return cell + dye;
}

void MxUseInstrumentHeaders(std::vector<TMxBlock>& blocks, const std::string& replicate)
{
    // MxExportFile prefers a set header to the name, so even a block without a name is written in
    // the instrument's form.
    for (TMxBlock& block : blocks)
        block.header = MxInstrumentHeaderCell(block.well, replicate, block.name, block.dye) +
                       "\tCycles\tFluorescence (dR)";
}

std::string MxExportFile(const std::vector<TMxBlock>& blocks, const TMxFormat& format)
{
    // The two opening lines take the format's line end too; the header separator shapes only the
    // short forms, so a preset header is written as it stands.
    const std::string& end = format.line_end;
    std::string text = "Amplification Plots" + end + "Fluorescence (dR)" + end;
    for (const TMxBlock& block : blocks) {
        const std::string& sep = format.header_separator;
        // An empty name selects the form whose third field is "Cycles", with the dye moved to the
        // second field.
        if (!block.header.empty())
            text += block.header + end;
        else if (block.name.empty())
            text += block.well + sep + block.dye + sep + "Cycles" + end;
        else
            text += block.well + sep + block.name + sep + block.dye + end;
        // Cycles count from 1: three values give the lines of cycles 1, 2 and 3, and no line for
        // any later cycle.
        for (std::size_t k = 0; k < block.values.size(); ++k)
            text += format.data_indent + std::to_string(k + 1) + format.data_separator + MxNumber(block.values[k]) + end;
    }
    return text;
}

std::string MxWellLabel(const TPlateLayout& layout, int well)
{
    int row = 0;
    int column = 0;
    // The layout splits the well number into a row and a column, and the label is the row label
    // followed by the column label.
    layout.WellToRowColumn(well, row, column);
    return layout.RowLabel(row) + layout.ColumnLabel(column);
}

double MxPlateValue(int sample_no, std::size_t mapping, int cycle_index)
{
    // Sample 3, mapping 2 and cycle index 5 give 30 + 2 + 0.005 = 32.005: tens for the sample,
    // units for the mapping and thousandths for the cycle.
    return sample_no * 10.0 + static_cast<double>(mapping) + cycle_index / 1000.0;
}

std::string MxPlateSampleName(int sample_no) { return "Sample " + std::to_string(sample_no); }

std::vector<TMxBlock> MxPlateBlocks(const TStdInstrument& std_instrument, int sample_count, bool with_names,
                                    int cycles)
{
    const TPlateLayout& layout = *std_instrument.layout;
    // A sample_count of zero or below takes every sample of the layout.
    const int count = sample_count > 0 ? sample_count : layout.GetSampleCount();
    std::vector<TMxBlock> blocks;
    for (int sample = 1; sample <= count; ++sample) {
        const int first_well = layout.SampleFirstWell(sample);
        for (std::size_t m = 0; m < std_instrument.targets.size(); ++m) {
            const TStdInstrumentTarget& mapping = *std_instrument.targets[m];
            TMxBlock block;
            // mapping.well counts from 1 within the sample, so a mapping of well 2 in a sample
            // whose first well is 5 writes well 6.
            block.well = MxWellLabel(layout, first_well + mapping.well - 1);
            block.name = with_names ? MxPlateSampleName(sample) : std::string();
            // The channel's characters are copied one by one into the narrow dye text.
            block.dye.assign(mapping.channel.begin(), mapping.channel.end());
            for (int k = 0; k < cycles; ++k)
                block.values.push_back(MxPlateValue(sample, m, k));
            blocks.push_back(std::move(block));
        }
    }
    return blocks;
}

const char* const MxQcWells[16] = {"A1", "A6", "D1", "D6", "A7", "A12", "D7", "D12",
                                   "E1", "E6", "H1", "H6", "E7", "E12", "H7", "H12"};

std::vector<TMxBlock> MxQcPlateBlocks(const std::function<std::vector<double>(int well_index)>& curve)
{
    std::vector<TMxBlock> blocks;
    for (int i = 0; i < 16; ++i)
        blocks.push_back({MxQcWells[i], std::string("QC ") + MxQcWells[i], "IAC", curve(i)});
    return blocks;
}

std::vector<TMxMalformed> MxMalformedExports(const TStdInstrument& std_instrument)
{
    const std::vector<TMxBlock> plate = MxPlateBlocks(std_instrument, 3);
    const std::string base = MxExportFile(plate);
    const std::string well = plate.front().well;
    const std::string dye = plate.front().dye;
    const std::string block = well + "\tSample 1\t" + dye + "\r\n";
    // The text after the second CR LF is the blocks without the two opening lines; the cases use
    // it to build files whose opening lines are altered or missing.
    const std::string body = base.substr(base.find("\r\n", base.find("\r\n") + 2) + 2);
    const std::string second_line = "Fluorescence (dR)\r\n";
    // The valid plate, then a header for its first well and dye and `data`.
    auto with_data = [&](const std::string& data) { return base + block + data + "\r\n"; };
    // The header is followed by a valid data line, "1\t1.5", so the header alone decides the
    // outcome.
    auto with_header = [&](const std::string& header) { return base + header + "\r\n1\t1.5\r\n"; };

    const std::string format1 = "Invalid file format (1)";
    const std::string format2 = "Invalid file format (2)";
    const std::string number = "Incorrect data format";
    const std::string invalid_well = "Invalid well";
    // The header that with_header appends is the line after the base's.
    std::size_t header_line = 1;
    for (char c : base)
        header_line += c == '\n' ? 1 : 0;
    const std::string no_label = "No well label in the header on line " + std::to_string(header_line) + ": ";

    // In the first-dye-only case, block 3 * targets.size() of a four-sample plate is the first
    // block of sample 4. Its own export is appended with the two opening lines cut off, using
    // their length, base.size() - body.size(), so sample 4 has readings in only one curve. Only
    // the case marked true is matched by its start.
    std::vector<TMxMalformed> cases = {
        {"an empty file", "", format1},
        {"a first line in other case", "amplification plots\r\n" + second_line + body, format1},
        {"a first line with a trailing blank", "Amplification Plots \r\n" + second_line + body, format1},
        {"a first line with a leading blank", " Amplification Plots\r\n" + second_line + body, format1},
        {"a first line ended by a lone CR", "Amplification Plots\r\r\n" + second_line + body, format1},
        {"the blocks without the two first lines", body, format1},
        {"a header well below the plate", with_header("I1\tx\t" + dye), invalid_well},
        {"a header well right of the plate", with_header("A13\tx\t" + dye), invalid_well},
        {"a header well of column 0", with_header("A0\tx\t" + dye), invalid_well},
        {"a header well with a huge column", with_header("A99999999999\tx\t" + dye), invalid_well},
        {"a header well alone, outside the plate", with_header("Z9"), invalid_well},
        {"a header without well label", with_header("Repl. 1, Cow 01, " + dye + "\tCycles\tFluorescence (dR)"),
         no_label + "\"Repl. 1, Cow 01, " + dye + "\""},
        {"a header of a replicate and a dye", with_header("Repl, 1, " + dye + "\tCycles\tFluorescence (dR)"),
         no_label + "\"Repl, 1, " + dye + "\""},
        {"a header of a name and a dye", with_header("Cow 01, " + dye + "\tCycles"),
         no_label + "\"Cow 01, " + dye + "\""},
        {"a header whose well label is followed by text", with_header(well + "x, Cow 01, " + dye),
         no_label + "\"" + well + "x, Cow 01, " + dye + "\""},
        {"a header whose well label holds a blank", with_header(well.substr(0, 1) + " " + well.substr(1) + "\tx"),
         no_label + "\"" + well.substr(0, 1) + " " + well.substr(1) + "\tx\""},
        {"a header of one word", with_header("Fluorescence"), no_label + "\"Fluorescence\""},
        {"a header with a long name, quoted in part",
         with_header("Repl. 1, " + std::string(150, 'n') + ", " + dye + "\tCycles"),
         no_label + "\"Repl. 1, " + std::string(91, 'n') + "...\""},
        {"a header without dye behind its name",
         with_header(well + ", Repl. 1, Cow 01\tCycles\tFluorescence (dR)"),
         "Cannot find match for channel \"Cow 01\" and well 1"},
        {"a dye without target", with_header(well + "\tx\tROX"),
         "Cannot find match for channel \"ROX\" and well 1"},
        {"Cycles with a leading blank is a dye", with_header(well + "\t" + dye + "\t Cycles"),
         "Cannot find match for channel \"", true},
        {"cycle 2.5", with_data("2.5\t1"), format2},
        {"cycle 0", with_data("0\t1"), format2},
        {"cycle 0.5", with_data("0.5\t1"), format2},
        {"cycle -0.5", with_data("-0.5\t1"), format2},
        {"cycle -2.5", with_data("-2.5\t1"), format2},
        {"cycle -2", with_data("-2\t1"), format2},
        {"cycle 40.5", with_data("40.5\t1"), format2},
        {"cycle 45.5", with_data("45.5\t1"), format2},
        {"cycle -45", with_data("-45\t1"), format2},
        {"a cycle alone, out of range", with_data("-7"), format2},
        {"a cycle that is no number", with_data("x\t1"), number},
        {"a cycle beyond double", with_data("1e999\t1"), number},
        {"cycle nan", with_data("nan\t1"), number},
        {"a reading that is no number", with_data("1\t1.2.3"), number},
        {"a reading ended by a lone CR", with_data("1\t1.23\r"), number},
        {"a reading with a lone CR before a third field", with_data("1\t1.23\r\t7"), number},
        {"a reading in hexadecimal", with_data("1\t0x10"), number},
        {"a sample with readings for its first dye only",
         base + MxExportFile({MxPlateBlocks(std_instrument, 4)[3 * std_instrument.targets.size()]}).substr(
                    base.size() - body.size()),
         "Malformed data: Inconsistent number of cycles"},
        {"the first line only", "Amplification Plots", "No valid samples read from the data file"},
        {"data after headers of two fields only",
         "Amplification Plots\r\n\r\n" + well + "\tSample 1\r\n1\t1\r\n" + well + ",Sample 1,\r\n1\t1\r\n",
         "No valid samples read from the data file"},
        {"one sample", MxExportFile(MxPlateBlocks(std_instrument, 1)), "No valid samples read from the data file"},
    };
    return cases;
}
