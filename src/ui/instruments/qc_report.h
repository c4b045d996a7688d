#pragma once
// The instrument quality report: a MIME multipart/related file (a web
// archive) holding an HTML page with the instrument's quality-control summary
// and the table of its quality runs, and the chart of the quality-control view
// as a PNG image.
#include <QDateTime>
#include <QString>

#include <string>

class QChart;
class QObject;
class QWidget;
class TChartRenderer;
class TInstrument;

// The whole report file as UTF-8 bytes, every line end written as CR LF. The
// runs, reference values and limits are read afresh from the engine; the
// image is `chart` drawn at 1024 x 768 (an empty image part when it cannot be
// drawn). The page carries an absolute location, and the image is written
// twice: under its relative location "localdocument/image.png" and under the
// absolute address that the page's image source resolves to, so that readers
// which only match absolute locations show the chart too. Instrument name,
// model description, file names and warnings are HTML-escaped; a run's
// warning lines are parted by a line break element.
std::string InstrumentQualityReportText(TInstrument& instrument, const TChartRenderer& chart);

// "IQA_report_dd-mm-yy-hh-nn.mht" for `now`.
QString DefaultQualityReportName(const QDateTime& now);

// The folder the report's file is proposed in: the folder of the last
// report written, kept in the settings under `folder_control`'s key, while it
// exists; else the user's documents folder (the home folder when there is
// none). Always an absolute path.
QString QualityReportFolder(const QObject* folder_control);

// The "Report" command of the quality-control view: asks for the file name
// (proposed in QualityReportFolder), writes the report, keeps its folder
// under `folder_control`'s key (nothing kept for null) and opens it. The file
// is written whole or not at all (WriteFileAtomically): a file that cannot be
// written is shown as an error, an earlier file of that name stays as it was
// and nothing is opened; a viewer that cannot start is reported.
void RunInstrumentQualityReport(QWidget* owner, TInstrument& instrument, const QChart* chart,
                                const QDateTime& now = QDateTime::currentDateTime(),
                                const QObject* folder_control = nullptr);
