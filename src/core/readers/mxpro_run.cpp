#include "core/readers/mxpro_run.h"

#include <stdexcept>

namespace {

// Name of the well at a 1-based row and column: row label, then column label.
std::string WellNameAt(const TPlateLayout& layout, int row, int column) {
    return layout.RowLabel(row) + layout.ColumnLabel(column);
}

std::string NameOfWell(const TPlateLayout& layout, int well) {
    int row = 0;
    int column = 0;
    layout.WellToRowColumn(well, row, column);
    return WellNameAt(layout, row, column);
}

}  // namespace

std::string SampleWellRange(const TPlateLayout& layout, int sample_no) {
    if (sample_no < 1 || sample_no > layout.GetSampleCount())
        throw std::out_of_range("Invalid sample");
    const std::string last = NameOfWell(layout, layout.SampleLastWell(sample_no));
    const std::string first = NameOfWell(layout, layout.SampleFirstWell(sample_no));
    return first + "-" + last;
}
