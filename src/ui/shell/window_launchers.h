#pragma once
// The windows that open other windows reach them through these launchers and
// replaceable window tables, never through each other's headers: each
// window's own file defines its launchers, and start-up installs the tables.
#include <functional>

#include "core/catalogue/std_instrument.h"

class QWidget;
class TInstrument;
class TRun;
class TSample;

// ----- run and sample viewers ------------------------------------------------------

// Replacements for the windows that the run viewer opens (tests and other
// hosts set them); an unset one opens the window itself.
struct TRunViewerWindows {
    // Normal mode: the sample viewer with false-positive marking allowed or
    // not; true when the user changed the sample's results.
    std::function<bool(TRun* run, TSample* sample, QWidget* owner, bool allow_marking)> ShowSampleViewerForControl;
    // Calibration mode: the sample viewer with the calibration's thresholds.
    std::function<void(TRun* run, TSample* sample, QWidget* owner, const TStdTargetValueMap* thresholds)>
        ShowSampleViewer;
    std::function<void(QWidget* owner, TRun* run)> StartReportWizardForRun;
};
TRunViewerWindows& RunViewerWindows();

// Opens the run in normal mode (loading and afterwards releasing its sample
// data when they were not loaded).
void ShowRun(TRun& run, QWidget* owner);
// Opens a calibration run in calibration mode; loads and unloads nothing.
void ShowCalibrationRun(TRun& run, const TStdTargetValueMap* thresholds, QWidget* owner);

// Normal mode: the sample of a run, or a control sample opened on its own
// (run null). True when a false positive was marked.
bool ShowSampleViewerForControl(TRun* run, TSample* sample, QWidget* owner, bool allow_marking);
// Calibration mode: thresholds from the calibration's map, no marking.
void ShowSampleViewer(TRun* run, TSample* sample, QWidget* owner, const TStdTargetValueMap* thresholds);

// Makes the run viewer open this window (its TRunViewerWindows launchers);
// called once at start-up.
void InstallSampleViewer();

// What the "Report" button opens for the sample (the report wizard sets it);
// while none is set the button tells that reports are not available.
extern std::function<void(QWidget* owner, TSample* sample)> SampleReportLauncher;

// ----- reports --------------------------------------------------------------------

// True when the database holds at least one report template; otherwise
// shows "Error: No reports configured".
bool CheckReportsConfigured();
// The wizard with every stored run offered.
void StartReportWizard(QWidget* owner);
// The wizard with `run` selected and nothing offered.
void StartReportWizardForRun(QWidget* owner, TRun* run);
// The wizard with only `sample` of its run selected and nothing offered.
void StartReportWizardForSample(QWidget* owner, TSample* sample);
// Installs the wizard's one-run and one-sample launchers in the run viewer
// and the sample viewer (their "Report" buttons).
void InstallReportWizardLaunchers();

// Shows the browser modally; failures go to the application error box.
void ShowReportBrowser(QWidget* owner);

// ----- instruments, calibration and quality control ------------------------------

// The windows that an instrument item's links open, each called with the
// frame as owner and the instrument's index in the database's list. The
// windows install theirs as they are built; a link without one shows that its
// window is not available yet (the calibration table and the calibration
// wizard open themselves when none is installed).
struct THtmlListLinkWindows {
    std::function<void(QWidget* owner, int index)> ShowInstrumentThresholdsForListItem;
    std::function<void(QWidget* owner, int index)> RunCalibrationWizard;
    std::function<void(QWidget* owner, int index)> ShowInstrumentQualityView;
    std::function<void(QWidget* owner, int index)> StartInstrumentQualityWizard;
};
THtmlListLinkWindows& HtmlListLinkWindows();

// Opens the wizard for the instrument at `index` of the database's list, or
// for all instruments (-1). Without instruments an error dialog says so and
// no wizard opens; in archive mode nothing is calibrated.
void RunCalibrationWizard(QWidget* owner, int index);

// Gives the instrument list frame's "calibrate" and "show_calibration" links
// their windows (the wizard and the threshold table); done once.
void InstallCalibrationLinkWindows();

// Opens the calibration run in the run viewer (the wizard's "Show" link).
void ShowCalibrationRunWindow(TRun& run, const TStdTargetValueMap* thresholds, QWidget* owner);

// The stored calibration of `instrument`: titled with its model and name,
// its calibration date and comment ("Not calibrated" when it has none).
void ShowInstrumentThresholdsForListItem(QWidget* owner, const TInstrument& instrument);

// Shows the view of the instrument at `index` of the database's list modally.
void ShowInstrumentQualityView(QWidget* owner, int index);

// Gives the instrument list frame's "show_iq" and "add_iq" links their windows.
void InstallQualityLinkWindows();

// Opens the wizard for the instrument at `index` of the database's list, or
// for every instrument with quality control (-1). Refuses with an error box
// when there is no instrument, or none that supports quality control.
void StartInstrumentQualityWizard(QWidget* owner, int index);
