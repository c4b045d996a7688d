#pragma once
// Draws a Qt chart as a PNG image for the engine's chart export
// (SaveChartBase64), without a window: a fresh chart in a graphics scene gets
// the given chart's settings, axes and series, and is painted onto a white
// image of the requested size.
#include <string>

#include "core/reports/chart_export.h"

class QChart;

class TQtChartRenderer : public TChartRenderer {
public:
    // `chart` is not owned and never changed; it must outlive the renderer.
    explicit TQtChartRenderer(const QChart* chart);

    // Copies line, spline, scatter and area series; a series of another kind
    // (or an axis other than value, log-value, category, bar-category or
    // date-time) throws, as does a missing chart or a size below 1 x 1.
    std::string RenderPng(int width, int height) const override;

private:
    const QChart* chart;
};
