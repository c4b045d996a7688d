/*
 * Builds the text of instrument exports for reader tests: a comma-separated data file with one
 * curve per line, synthetic curves, and a tab-separated sample-names file. ZktPlateCurves walks
 * each sample of the layout and each target of the instrument, placing each curve the source
 * returns at the sample's first well plus the target's well offset.
 */
#include "core/readers/zkt_export_fixture.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

std::string ZktNumber(double value)
{
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double.
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc())
        throw std::runtime_error("cannot format a number");
    return std::string(buffer, result.ptr);
}

std::string ZktDataFile(const std::vector<TZktCurve>& curves, const std::string& line_end)
{
    std::string text = "Well,Sample,Detector,Data" + line_end;
    for (const TZktCurve& curve : curves) {
        text += std::to_string(curve.well) + ",Sample " + std::to_string(curve.well) + "," + curve.detector;
        for (double value : curve.values)
            text += "," + ZktNumber(value);
        text += line_end;
    }
    return text;
}

std::vector<double> CurveWithCt(double ct, double threshold, int cycles)
{
    std::vector<double> values;
    for (int cycle = 1; cycle <= cycles; ++cycle)
        values.push_back(std::max(0.0, threshold * (cycle - ct + 1.0)));
    return values;
}

std::vector<double> FlatCurve(double level, int cycles) { return std::vector<double>(cycles, level); }

std::vector<TZktCurve> ZktPlateCurves(const TStdInstrument& std_instrument, const TZktCurveSource& curve,
                                      int sample_count)
{
    const TPlateLayout& layout = *std_instrument.layout;
    // A count of zero or less takes every sample of the layout.
    const int count = sample_count > 0 ? sample_count : layout.GetSampleCount();
    std::vector<TZktCurve> curves;
    for (int sample = 1; sample <= count; ++sample) {
        const int first_well = layout.SampleFirstWell(sample);
        for (std::size_t m = 0; m < std_instrument.targets.size(); ++m) {
            std::vector<double> values = curve(sample, m);
            // An empty curve leaves that target out for this sample.
            if (values.empty())
                continue;
            const TStdInstrumentTarget& mapping = *std_instrument.targets[m];
            std::string detector(mapping.channel.begin(), mapping.channel.end());
            // First well 13 and target well 2 give well 14.
            curves.push_back({first_well + mapping.well - 1, detector, std::move(values)});
        }
    }
    return curves;
}

double ZktPlateValue(int sample_no, std::size_t mapping, int cycle_index)
{
    // Sample 3, target 2, cycle index 5 gives 3.0205.
    return sample_no + static_cast<double>(mapping) / 100.0 + cycle_index / 10000.0;
}

std::vector<TZktCurve> ZktPlateCurves(const TStdInstrument& std_instrument, int sample_count)
{
    return ZktPlateCurves(
        std_instrument,
        [](int sample, std::size_t mapping) {
            std::vector<double> values;
            for (int k = 0; k < 40; ++k)
                values.push_back(ZktPlateValue(sample, mapping, k));
            return values;
        },
        sample_count);
}

std::string ZktNamesFile(const std::vector<std::pair<int, std::string>>& names, const std::string& header)
{
    std::string text = "* Instrument Type = ZKT4100\r\n* Plate Type = 96 wells\r\n\r\n" + header + "\r\n";
    for (const auto& entry : names)
        text += std::to_string(entry.first) + "\t" + entry.second + "\tFAM\tUnknown\t0\r\n";
    return text;
}
