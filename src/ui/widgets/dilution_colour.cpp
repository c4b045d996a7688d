// Row colours of dilution factors.
#include "ui/widgets/dilution_colour.h"

#include "core/runs/sample.h"

QColor DilutionColour(double dilution)
{
    // A computed factor such as 2.0000001 matches none of these tests and falls through to orange.
    if (dilution == 1.0) return QColor(255, 255, 255);
    if (dilution == 2.0) return QColor(127, 195, 242);
    if (dilution == 5.0) return QColor(156, 245, 118);
    if (dilution == 10.0) return QColor(252, 252, 151);
    // Every other factor lands here, e.g. 0.5, 3 or 20.
    return QColor(245, 151, 68);
}

QColor DilutionRowColour(const TSample* sample)
{
    return DilutionColour(sample ? sample->dilution : 1.0);
}
