// The run viewer on calculated runs stored and loaded again: rows and
// columns, icons, balloons, cell colours, the filter, opening samples and
// reloading after a change, the plate link, calibration mode, the
// launchers and the remembered placement.
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>
#include <vector>

#include "core/support/curve_fixture.h"
#include "core/runs/run.h"
#include "core/scripts/database_utils.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/runs/plate_tool_form.h"
#include "ui/runs/run_viewer_form.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/ui_text.h"

namespace {

// Mx3000P / Cardo-3: single wells; Str. agalactiae, IAC, M. bovis and
// Staph. aureus in this order.
constexpr int PlainStdInstrument = 10;
// ZKT4100 with 24 samples of four wells and sixteen targets (four IACs).
constexpr int ZktStdInstrument = 1;

const QString Agalactiae = QStringLiteral("Str. agalactiae");
const QString Bovis = QStringLiteral("M. bovis");
const QString Aureus = QStringLiteral("Staph. aureus");

// Builds each sample's curves; sample i (0-based) is plate sample i + 1.
using TCurves = std::function<void(TSample& sample, int index)>;

}  // namespace

class RunViewerFormTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    std::unique_ptr<TScriptedDialogHook> hook;
    PTInstrument instrument;
    struct TOpened {
        TSample* sample;
        bool allow_marking;
        const TStdTargetValueMap* thresholds;
    };
    std::vector<TOpened> opened;
    bool viewer_changes = false;

    PTInstrument StoredInstrument(int std_instrument)
    {
        PTInstrument made = TestInstrument(std_instrument);
        made->name = L"Cycler " + std::to_wstring(std_instrument);
        made->Save();
        made->SaveCalibration();
        TXDatabase::Instance()->instruments.push_back(made);
        return made;
    }

    // A calculated, stored run of `count` samples named "S<n>", each with
    // working IACs; `curves` sets the rest. `pcr` and `extraction` (plate
    // sample numbers, 0 for none) become its controls.
    PTRun StoreRun(const std::wstring& name, int count, const TCurves& curves, int pcr = 0, int extraction = 0,
                   const PTInstrument& on = nullptr)
    {
        PTRun run = TestRun(on ? on : instrument, PlateSamples(count), name);
        run->SetRunDate(1700000000);
        for (int i = 0; i < count; ++i) {
            TSample& sample = *run->samples[i];
            sample.name = L"S" + std::to_wstring(i + 1);
            SetIacCurves(sample);
            if (curves) curves(sample, i);
        }
        if (pcr > 0) run->SetPcrNegativeControl(run->samples[pcr - 1].get());
        if (extraction > 0) run->SetExtractionBlank(run->samples[extraction - 1].get());
        run->Calculate(nullptr);
        run->SaveToDb(nullptr);
        TXDatabase::Instance()->runs.push_back(run);
        return run;
    }

    // The stored run loaded again from the file, with its sample data.
    TRun& Reloaded(const std::wstring& name)
    {
        TXDatabase::Instance()->LoadDatabase(nullptr);
        for (const PTRun& run : TXDatabase::Instance()->runs)
            if (run->name == name) {
                run->LoadSampleData(nullptr);
                return *run;
            }
        throw std::logic_error("run not stored");
    }

    static QStringList Headers(const TfrmRunViewer& viewer)
    {
        QStringList headers;
        for (int c = 0; c < viewer.grid->columnCount(); ++c) headers << viewer.grid->horizontalHeaderItem(c)->text();
        return headers;
    }

    static int Column(const TfrmRunViewer& viewer, const QString& header)
    {
        return Headers(viewer).indexOf(header);
    }

    // The grid row (1-based below the header) of the sample named `name`.
    static int RowNamed(const TfrmRunViewer& viewer, const QString& name)
    {
        for (int row = 1; row <= viewer.grid->rowCount(); ++row)
            if (viewer.gridGetDisplText(0, row) == name) return row;
        return -1;
    }

    static int VisibleRows(const TfrmRunViewer& viewer)
    {
        int visible = 0;
        for (int r = 0; r < viewer.grid->rowCount(); ++r)
            if (!viewer.grid->isRowHidden(r)) ++visible;
        return visible;
    }

    // The standard mixed run: S3 two positives, S4 one, S5 diluted, S7 an
    // IAC failure, the rest negative; S1 PCR and S2 extraction negative control.
    void StoreMixedRun()
    {
        StoreRun(L"Mixed", 24, [](TSample& sample, int i) {
            if (i == 2) {
                SetCurve(sample, L"Str. agalactiae", 20.0);
                SetCurve(sample, L"Staph. aureus", 22.0);
            }
            if (i == 3) SetCurve(sample, L"M. bovis", 20.0);
            if (i == 4) sample.dilution = 5.0;
            if (i == 6)
                for (const PTTarget& target : sample.targets)
                    if (target->GetStdTarget().iac_kind != 0) target->values = CurveWithCt(-1.0);
        }, 1, 2);
    }

private slots:
    void init()
    {
        settings = std::make_unique<TTestSettings>();
        const std::wstring path = (settings->Folder() + QStringLiteral("/sorbeldb.bin")).toStdWString();
        QCOMPARE(open_database(nullptr, path), DatabaseReady);
        hook = std::make_unique<TScriptedDialogHook>();
        instrument = StoredInstrument(PlainStdInstrument);
        opened.clear();
        viewer_changes = false;
        RunViewerWindows().ShowSampleViewerForControl = [this](TRun*, TSample* sample, QWidget*, bool allow) {
            opened.push_back({sample, allow, nullptr});
            return viewer_changes;
        };
        RunViewerWindows().ShowSampleViewer = [this](TRun*, TSample* sample, QWidget*,
                                                     const TStdTargetValueMap* thresholds) {
            opened.push_back({sample, false, thresholds});
        };
    }

    void cleanup()
    {
        RunViewerWindows() = TRunViewerWindows();
        delete PlateToolWindow();
        hook.reset();
        instrument.reset();
        TXDatabase::Release();
        settings.reset();
        TXLog::Release();
    }

    // Rows leave out both controls; columns are "Sample" and the non-IAC
    // targets in mapping order; the header edits and icons are filled.
    void rowsColumnsAndHeader()
    {
        StoreMixedRun();
        TRun& run = Reloaded(L"Mixed");
        TfrmRunViewer viewer(nullptr, run, TfrmRunViewer::rvNormal, nullptr);
        viewer.show();
        QVERIFY(viewer.Filled());
        QCOMPARE(viewer.grid->rowCount(), 22);
        QCOMPARE(Headers(viewer), (QStringList{QStringLiteral("Sample"), Agalactiae, Bovis, Aureus}));
        QCOMPARE(viewer.gridGetDisplText(0, 1), QStringLiteral("S3"));
        QCOMPARE(viewer.gridGetDisplText(0, 22), QStringLiteral("S24"));
        QCOMPARE(viewer.windowTitle(), QStringLiteral("Mixed"));
        QCOMPARE(viewer.edRunName->text(), QStringLiteral("Mixed"));
        QCOMPARE(viewer.edRunInstrument->text(), QStringLiteral("Cycler 10"));
        QCOMPARE(viewer.edRunDate->text(), DateTimeText(1700000000, QString()));
        QVERIFY(viewer.edRunCalibration->text() != QStringLiteral("NOT SET"));
        // Sample icons for an IAC failure only; every target cell has its icon.
        QVERIFY(viewer.grid->item(0, 0)->icon().isNull());
        QVERIFY(!viewer.grid->item(RowNamed(viewer, QStringLiteral("S7")) - 1, 0)->icon().isNull());
        for (int c = 1; c < 4; ++c) QVERIFY(!viewer.grid->item(0, c)->icon().isNull());
        QVERIFY(viewer.pnlControls->isVisible());
        QVERIFY(viewer.cbShowSamples->isEnabled());
        QCOMPARE(viewer.cbShowSamples->currentText(), QStringLiteral("Show all samples"));
        QCOMPARE(viewer.btShowBlank->text(), QStringLiteral("PCR\nnegative"));
        QCOMPARE(viewer.btShowExtractionBlank->text(), QStringLiteral("Extraction\nnegative"));
        // Columns share the grid's width; the sample column takes the rest.
        int total = 0;
        for (int c = 0; c < viewer.grid->columnCount(); ++c) total += viewer.grid->columnWidth(c);
        QCOMPARE(total, viewer.grid->viewport()->width());
        QCOMPARE(viewer.grid->columnWidth(1), viewer.grid->columnWidth(3));
        viewer.grid->setCurrentCell(viewer.grid->rowCount() - 1, 0);
        SaveShot(&viewer, QStringLiteral("run_viewer"));
    }

    // One sample as both controls: 23 rows; the extraction negative control
    // of another run: 23 rows and the button names that run.
    void controlsAndTheExtractionButton()
    {
        StoreRun(L"Both", 24, nullptr, 1, 1);
        PTRun other = StoreRun(L"Other", 3, nullptr, 0, 3);
        PTRun borrowing = TestRun(instrument, PlateSamples(24), L"Borrowing");
        for (const PTSample& sample : borrowing->samples) SetIacCurves(*sample);
        borrowing->SetPcrNegativeControl(borrowing->samples[0].get());
        borrowing->SetExtractionBlank(other->samples[2].get());
        borrowing->Calculate(nullptr);
        borrowing->SaveToDb(nullptr);
        TXDatabase::Instance()->runs.push_back(borrowing);
        TXDatabase::Instance()->LoadDatabase(nullptr);

        struct Case {
            const wchar_t* run;
            int rows;
            bool enabled;
            QString hint;
        };
        const Case cases[] = {
            {L"Both", 23, true, QStringLiteral("Shows extraction negative sample, originating from this run")},
            {L"Borrowing", 23, true,
             QStringLiteral("Shows extraction negative sample, originating from run \"Other\"")},
        };
        for (const Case& c : cases) {
            TRun* run = nullptr;
            for (const PTRun& stored : TXDatabase::Instance()->runs)
                if (stored->name == c.run) run = stored.get();
            QVERIFY(run && !run->samples_loaded);
            int rows = -1;
            bool enabled = false;
            QString hint;
            hook->modal_scripts.push_back([&](QDialog* form) {
                auto* viewer = qobject_cast<TfrmRunViewer*>(form);
                rows = viewer->grid->rowCount();
                enabled = viewer->btShowExtractionBlank->isEnabled();
                hint = viewer->btShowExtractionBlank->toolTip();
                return int(mrCancel);
            });
            ShowRun(*run, nullptr);
            QCOMPARE(rows, c.rows);
            QCOMPARE(enabled, c.enabled);
            QCOMPARE(hint, c.hint);
            QVERIFY(run->samples_loaded);  // no MaxLoadedRuns: kept
        }
        QCOMPARE(hook->message_boxes.size(), size_t(0));
    }

    // The ten columns of a kit with nine targets and one IAC... here the
    // four-well kit: every mapping that is no IAC, in mapping order.
    void columnsOfTheFourWellKit()
    {
        PTInstrument zkt = StoredInstrument(ZktStdInstrument);
        StoreRun(L"Zkt", 24, nullptr, 0, 0, zkt);
        TRun& run = Reloaded(L"Zkt");
        QStringList expected{QStringLiteral("Sample")};
        for (const PTStdInstrumentTarget& mapping : run.instrument->std_instrument->targets)
            if (mapping->std_target->iac_kind == 0) expected << ToQString(mapping->std_target->name);
        QVERIFY(expected.size() > 2);
        TfrmRunViewer viewer(nullptr, run, TfrmRunViewer::rvNormal, nullptr);
        viewer.show();
        QCOMPARE(Headers(viewer), expected);
    }

    // Balloons and colours of target cells by proportion and positive count,
    // exactly as shown.
    void balloonsAndColours()
    {
        StoreMixedRun();
        TRun& run = Reloaded(L"Mixed");
        TfrmRunViewer viewer(nullptr, run, TfrmRunViewer::rvNormal, nullptr);
        viewer.show();
        const int two = RowNamed(viewer, QStringLiteral("S3"));
        const int one = RowNamed(viewer, QStringLiteral("S4"));
        TSample* two_sample = viewer.SampleOfRow(two);
        TSample* one_sample = viewer.SampleOfRow(one);
        QCOMPARE(two_sample->GetPositiveCount(), 2);
        QCOMPARE(one_sample->GetPositiveCount(), 1);
        const int agalactiae = Column(viewer, Agalactiae);
        const int bovis = Column(viewer, Bovis);
        TTarget* target = two_sample->GetTargetByName(L"Str. agalactiae");
        QVERIFY(target->GetLevel() >= 2 && target->GetLevel() <= 5);
        const QString hint = ToQString(target->GetHint(L"\n"));

        struct Case {
            TSample* sample;
            int row;
            int column;
            const wchar_t* target;
            double proportion;
            QString tail;
            std::optional<QColor> colour;
        };
        const QString most99 = QStringLiteral("\n Most abundant target: >99%");
        const QString most90 = QStringLiteral("\n Most abundant target: >90%");
        const Case cases[] = {
            {two_sample, two, agalactiae, L"Str. agalactiae", 99.5, most99, QColor(0, 0, 0)},
            {two_sample, two, agalactiae, L"Str. agalactiae", 95.0, most90, QColor(0x80, 0x80, 0x80)},
            {two_sample, two, agalactiae, L"Str. agalactiae", 100.0, QString(), std::nullopt},
            {two_sample, two, agalactiae, L"Str. agalactiae", 90.0, QString(), std::nullopt},
            {one_sample, one, bovis, L"M. bovis", 95.0, most90, std::nullopt},
            {one_sample, one, bovis, L"M. bovis", 99.9, most99, std::nullopt},
        };
        for (const Case& c : cases) {
            TTarget* t = c.sample->GetTargetByName(c.target);
            t->proportion = c.proportion;
            const TBalloon balloon = viewer.gridCellBalloon(c.column, c.row);
            QCOMPARE(balloon.icon, 1);
            QCOMPARE(balloon.title, QStringLiteral("%1, sample %2 (%3)")
                                        .arg(ToQString(std::wstring(c.target)), ToQString(c.sample->name),
                                             ToQString(c.sample->GetWellsText())));
            QCOMPARE(balloon.text, QStringLiteral("ct=%1 : %2%3")
                                       .arg(QString::number(t->ct, 'f', 1), ToQString(t->GetHint(L"\n")), c.tail));
            QVERIFY(viewer.gridGetCellColor(c.column, c.row) == c.colour);
        }
        Q_UNUSED(hint);

        // A target without Ct: only its result description.
        const TBalloon negative = viewer.gridCellBalloon(bovis, two);
        QCOMPARE(negative.text, ToQString(two_sample->GetTargetByName(L"M. bovis")->GetHint(L"\n")));
        QVERIFY(!negative.text.contains(QStringLiteral("ct=")));

        // With show_proportion: the proportion, not the abundance line.
        TXConfiguration::Instance()->SetStoredValue(L"show_proportion", L"");
        two_sample->GetTargetByName(L"Str. agalactiae")->proportion = 45.678;
        QVERIFY(viewer.gridCellBalloon(agalactiae, two).text.endsWith(QStringLiteral("\n Proportion = 45.68")));
    }

    // Sample cells: status text and the dilution line; the diluted sample's
    // name cell is aqua; headers explain targets and the run.
    void sampleAndHeaderBalloons()
    {
        StoreMixedRun();
        TRun& run = Reloaded(L"Mixed");
        TfrmRunViewer viewer(nullptr, run, TfrmRunViewer::rvNormal, nullptr);
        viewer.show();
        const int diluted = RowNamed(viewer, QStringLiteral("S5"));
        TSample* sample = viewer.SampleOfRow(diluted);
        const TBalloon balloon = viewer.gridCellBalloon(0, diluted);
        QCOMPARE(balloon.title, ToQString(FormatSampleLogName(*sample)));
        QCOMPARE(balloon.text, ToQString(sample->GetStatusText(ssOwnStatus)) + QStringLiteral("\nDiluted 1:5.0"));
        QVERIFY(viewer.gridGetCellColor(0, diluted) == std::optional<QColor>(QColor(0, 255, 255)));
        const int plain = RowNamed(viewer, QStringLiteral("S6"));
        QCOMPARE(viewer.gridCellBalloon(0, plain).text, ToQString(viewer.SampleOfRow(plain)->GetStatusText(ssOwnStatus)));
        QVERIFY(viewer.gridGetCellColor(0, plain) == std::optional<QColor>());

        const TBalloon target_header = viewer.gridCellBalloon(1, 0);
        QCOMPARE(target_header.title, QStringLiteral("Target"));
        QCOMPARE(target_header.text, Agalactiae);
        const TBalloon run_header = viewer.gridCellBalloon(0, 0);
        QCOMPARE(run_header.title, QStringLiteral("Samples and targets for Run"));
        QCOMPARE(run_header.text, QStringLiteral("Run name:Mixed\nRun date:") + viewer.edRunDate->text());
        // No colour for headers.
        QVERIFY(viewer.gridGetCellColor(1, 0) == std::optional<QColor>());
    }

    // The filter reacts to the user's choice only; positive-only hides rows
    // without positive targets; all shows them again.
    void filter()
    {
        StoreMixedRun();
        TRun& run = Reloaded(L"Mixed");
        TfrmRunViewer viewer(nullptr, run, TfrmRunViewer::rvNormal, nullptr);
        viewer.show();
        viewer.cbShowSamples->setCurrentIndex(1);  // from code: no filter
        QCOMPARE(VisibleRows(viewer), 22);
        emit viewer.cbShowSamples->activated(1);
        QCOMPARE(VisibleRows(viewer), 2);
        QVERIFY(!viewer.grid->isRowHidden(RowNamed(viewer, QStringLiteral("S3")) - 1));
        QVERIFY(!viewer.grid->isRowHidden(RowNamed(viewer, QStringLiteral("S4")) - 1));
        emit viewer.cbShowSamples->activated(1);
        QCOMPARE(VisibleRows(viewer), 2);

        // With rows hidden, a double-click and Enter open the row's sample.
        const int row = RowNamed(viewer, QStringLiteral("S4"));
        viewer.gridDblClickCell(row);
        viewer.grid->setCurrentCell(RowNamed(viewer, QStringLiteral("S3")) - 1, 0);
        QTest::keyClick(viewer.grid, Qt::Key_Return);
        QCOMPARE(opened.size(), size_t(2));
        QCOMPARE(ToQString(opened[0].sample->name), QStringLiteral("S4"));
        QCOMPARE(ToQString(opened[1].sample->name), QStringLiteral("S3"));
        QVERIFY(opened[0].allow_marking);

        viewer.cbShowSamples->setCurrentIndex(0);
        emit viewer.cbShowSamples->activated(0);
        QCOMPARE(VisibleRows(viewer), 22);
    }

    // A run without bacterial DNA: the filter is disabled on "Show all".
    void negativeRunDisablesTheFilter()
    {
        StoreRun(L"Clean", 6, nullptr, 1);
        TRun& run = Reloaded(L"Clean");
        QCOMPARE(run.GetStatus(), int(rsNegative));
        TfrmRunViewer viewer(nullptr, run, TfrmRunViewer::rvNormal, nullptr);
        viewer.show();
        QVERIFY(!viewer.cbShowSamples->isEnabled());
        QCOMPARE(viewer.cbShowSamples->currentIndex(), 0);
    }

    // A change in the sample viewer reloads the grid (filter back to all)
    // and hides the plate tool; no change reloads nothing. In archive mode
    // no marking is offered.
    void reloadAfterAChange()
    {
        StoreMixedRun();
        TRun& run = Reloaded(L"Mixed");
        TfrmRunViewer viewer(nullptr, run, TfrmRunViewer::rvNormal, nullptr);
        viewer.show();
        ShowPlateTool();
        QVERIFY(PlateToolWindow()->isVisible());
        emit viewer.cbShowSamples->activated(1);
        viewer.cbShowSamples->setCurrentIndex(1);
        QTableWidgetItem* before = viewer.grid->item(0, 0);

        viewer.gridDblClickCell(RowNamed(viewer, QStringLiteral("S3")));
        QCOMPARE(viewer.grid->item(0, 0), before);  // not reloaded
        QVERIFY(PlateToolWindow()->isVisible());

        viewer_changes = true;
        viewer.gridDblClickCell(RowNamed(viewer, QStringLiteral("S3")));
        QVERIFY(!PlateToolWindow()->isVisible());
        QCOMPARE(viewer.cbShowSamples->currentIndex(), 0);
        QCOMPARE(VisibleRows(viewer), 22);
        QCOMPARE(viewer.grid->columnCount(), 4);
        QVERIFY(viewer.Filled());

        TXDatabase::Instance()->archive_mode = true;
        viewer.gridDblClickCell(1);
        QVERIFY(!opened.back().allow_marking);
        TXDatabase::Instance()->archive_mode = false;
    }

    // The control buttons open the controls without marking.
    void controlButtons()
    {
        StoreMixedRun();
        TRun& run = Reloaded(L"Mixed");
        TfrmRunViewer viewer(nullptr, run, TfrmRunViewer::rvNormal, nullptr);
        viewer.show();
        QTest::mouseClick(viewer.btShowBlank, Qt::LeftButton);
        QTest::mouseClick(viewer.btShowExtractionBlank, Qt::LeftButton);
        QCOMPARE(opened.size(), size_t(2));
        QCOMPARE(ToQString(opened[0].sample->name), ToQString(run.GetPcrNegativeControl()->name));
        QCOMPARE(opened[1].sample, run.extraction_blank);
        QVERIFY(!opened[0].allow_marking && !opened[1].allow_marking);
    }

    // The plate follows the selected row and selects rows; a control
    // position selects nothing; a double-click on the plate opens.
    void plateLink()
    {
        StoreMixedRun();
        TRun& run = Reloaded(L"Mixed");
        TfrmRunViewer viewer(nullptr, run, TfrmRunViewer::rvNormal, nullptr);
        viewer.show();
        TframePlate* plate = PlateToolWindow()->plate;
        // Position 1 is the PCR negative control: the grid's row 1 is S3.
        QCOMPARE(viewer.grid->currentRow(), 0);
        QCOMPARE(plate->Selection(), 3);

        viewer.grid->setCurrentCell(RowNamed(viewer, QStringLiteral("S10")) - 1, 0);
        QCOMPARE(plate->Selection(), 10);
        plate->SelectPosition(7);
        QCOMPARE(viewer.grid->currentRow(), RowNamed(viewer, QStringLiteral("S7")) - 1);
        plate->SelectPosition(2);  // a control: no row
        QCOMPARE(viewer.grid->currentRow(), RowNamed(viewer, QStringLiteral("S7")) - 1);

        ShowPlateTool();
        QTest::mouseDClick(plate->Wells(12)[0], Qt::LeftButton);
        QCOMPARE(viewer.grid->currentRow(), RowNamed(viewer, QStringLiteral("S12")) - 1);
        QCOMPARE(opened.size(), size_t(1));
        QCOMPARE(ToQString(opened[0].sample->name), QStringLiteral("S12"));
    }

    // The viewer is gone: the plate tool's closures call nothing.
    void plateAfterTheViewerIsGone()
    {
        StoreMixedRun();
        TRun& run = Reloaded(L"Mixed");
        auto viewer = std::make_unique<TfrmRunViewer>(nullptr, run, TfrmRunViewer::rvNormal, nullptr);
        viewer->show();
        viewer.reset();
        TframePlate* plate = PlateToolWindow()->plate;
        ShowPlateTool();
        plate->SelectPosition(8);
        QTest::mouseDClick(plate->Wells(9)[0], Qt::LeftButton);
        QCOMPARE(plate->Selection(), 9);
        QVERIFY(opened.empty());
    }

    // Calibration mode: one full-width column, three rows, no controls
    // bar, icons or balloons; a double-click opens the calibration viewer.
    void calibrationMode()
    {
        PTRun run = TestRun(instrument, PlateSamples(3), L"Calibration run");
        const wchar_t* names[] = {L"First calibration sample", L"Second calibration sample",
                                  L"Third calibration sample"};
        for (int i = 0; i < 3; ++i) run->samples[i]->name = names[i];
        TStdTargetValueMap thresholds;  // a calibration run is not calculated
        TfrmRunViewer viewer(nullptr, *run, TfrmRunViewer::rvCalibration, &thresholds);
        viewer.show();
        QCOMPARE(viewer.grid->columnCount(), 1);
        QCOMPARE(viewer.grid->rowCount(), 3);
        QCOMPARE(viewer.grid->columnWidth(0), viewer.grid->viewport()->width());
        QVERIFY(!viewer.pnlControls->isVisible());
        QVERIFY(viewer.grid->item(0, 0)->icon().isNull());
        QCOMPARE(viewer.gridCellBalloon(0, 1).text, QString());
        QCOMPARE(viewer.gridCellBalloon(0, 0).title, QString());
        viewer.gridDblClickCell(2);
        QCOMPARE(opened.size(), size_t(1));
        QVERIFY(opened[0].thresholds == &thresholds);
        QCOMPARE(opened[0].sample, run->samples[1].get());
        QCoreApplication::processEvents();
        SaveShot(&viewer, QStringLiteral("run_viewer_calibration"));
    }

    // Closing hides the plate tool; the next viewer opens where the last was.
    void placementAndClose()
    {
        StoreMixedRun();
        TRun& run = Reloaded(L"Mixed");
        const QRect placed(50, 60, 720, 600);
        hook->modal_scripts.push_back([&](QDialog* form) {
            form->setGeometry(placed);
            ShowPlateTool();
            QTest::mouseClick(qobject_cast<TfrmRunViewer*>(form)->btClose, Qt::LeftButton);
            return int(mrCancel);
        });
        ShowRun(run, nullptr);
        QVERIFY(!PlateToolWindow()->isVisible());
        QRect reopened;
        hook->modal_scripts.push_back([&](QDialog* form) {
            reopened = form->geometry();
            return int(mrCancel);
        });
        ShowRun(run, nullptr);
        QCOMPARE(reopened, placed);
    }

    // A failure while loading or showing goes to the application error box.
    void launcherShowsFailures()
    {
        PTRun run = TestRun(instrument, PlateSamples(2), L"Broken");
        run->instrument = nullptr;  // no layout for the plate
        hook->modal_scripts.push_back([](QDialog*) { return int(mrCancel); });
        ShowCalibrationRun(*run, nullptr, nullptr);
        QCOMPARE(hook->message_boxes.size(), size_t(1));
    }
};

QTEST_MAIN(RunViewerFormTest)
#include "run_viewer_form_test.moc"
