#pragma once
// Generator of "ZKT4100 v1.4" text exports for the tests and benchmarks: the
// comma-separated data file (a header line, then one curve a line: well,
// a free text field, detector, values) and the tab-separated sample-setup
// file with the names. Files are byte strings, written as they are.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/catalogue/std_instrument.h"

// One curve line of a data file.
struct TZktCurve {
    int well;
    std::string detector;
    std::vector<double> values;
};

// A value as the shortest text that reads back as the same double.
std::string ZktNumber(double value);

// The data file: the header line, then each curve as
// "<well>,<free text>,<detector>,<value>,...", every line ended by
// `line_end` (the instrument writes CR LF).
std::string ZktDataFile(const std::vector<TZktCurve>& curves, const std::string& line_end = "\r\n");

// A curve of `cycles` values that crosses `threshold` at cycle `ct` (2 < ct
// < cycles) by the Ct rule of the targets: zero before the rise, then a
// straight line rising by `threshold` per cycle.
std::vector<double> CurveWithCt(double ct, double threshold, int cycles = 40);
// A curve of `cycles` values that stays below any threshold above `level`.
std::vector<double> FlatCurve(double level = 0.001, int cycles = 40);

// (plate sample number, index of the target mapping) -> the curve to write;
// an empty curve writes no line for that target.
typedef std::function<std::vector<double>(int sample_no, std::size_t mapping)> TZktCurveSource;

// Curves for every target mapping of every sample of the standard
// instrument's plate (samples 1 to `sample_count`, all of them when 0), in
// plate order, then mapping order.
std::vector<TZktCurve> ZktPlateCurves(const TStdInstrument& std_instrument, const TZktCurveSource& curve,
                                      int sample_count = 0);
// The same with a distinct curve per target: value k of the target with
// mapping index m in sample s is s + m / 100 + k / 10000.
std::vector<TZktCurve> ZktPlateCurves(const TStdInstrument& std_instrument, int sample_count = 0);
double ZktPlateValue(int sample_no, std::size_t mapping, int cycle_index);

// The sample-setup file: a few lines before the table, the table's header
// line `header`, then "<well>\t<name>\tFAM\tUnknown\t0" for each name, CR LF
// line ends.
std::string ZktNamesFile(const std::vector<std::pair<int, std::string>>& names,
                         const std::string& header = "Well\tSample Name\tDetector\tTask\tQuantity");
