#pragma once
// The row colour that marks a sample's dilution in the grids.
#include <QColor>

class TSample;

// The row colour of a dilution factor (compared exactly): 1 white, 2 light
// blue, 5 light green, 10 light yellow, anything else orange.
QColor DilutionColour(double dilution);
// DilutionColour of the sample's dilution; white for a null sample.
QColor DilutionRowColour(const TSample* sample);
