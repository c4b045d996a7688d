#pragma once
// Reader unit of the Mx3005P / Mx3000P "Amplification Plots" export. For now
// it holds the text of a plate sample's wells, which the samples also show.
#include <string>

#include "core/plate_layout.h"

// The wells of plate sample `sample_no` (1-based) as the first well's name,
// "-" and the last well's name in the layout's naming, e.g. "A1-A4".
// Throws std::out_of_range("Invalid sample") outside 1..sample count.
std::string SampleWellRange(const TPlateLayout& layout, int sample_no);
