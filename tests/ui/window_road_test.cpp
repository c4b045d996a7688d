// The road of a new lab through the windows alone, started from the main
// window's buttons on a fresh database: an instrument is added in the
// instrument browser and editor, calibrated from a calibration run in the
// calibration wizard, a run of it is imported through the import wizard with
// sample names, a PCR negative control and a dilution, saved, listed in the
// run list, opened in the run viewer and stepped through in the sample viewer.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

#include <soci/soci.h>

#include <memory>
#include <string>

#include "core/instruments/instrument.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/scripts/database_utils.h"
#include "core/catalogue/std_instrument.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/instruments/calibration_wizard.h"
#include "ui/shell/html_list_frame.h"
#include "ui/runs/import_wizard.h"
#include "ui/instruments/instrument_browser_form.h"
#include "ui/instruments/instrument_editor_form.h"
#include "ui/instruments/kit_selection_form.h"
#include "ui/shell/main_form.h"
#include "ui/shell/run_list_frame.h"
#include "ui/runs/run_viewer_form.h"
#include "ui/runs/sample_names_page.h"
#include "ui/runs/sample_viewer_form.h"
#include "ui/support/calibration_export.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/wizard.h"

namespace {

// The row id passed to GetStdInstrumentByRowid. The test stops at once if a fresh database has no
// such row.
constexpr int ZktStdInstrument = 1;  // "ZKT4100 v1.4": text export, 24 samples of four wells
// CurveWithCt builds both the calibration curves and the run curves from this value, and each
// calibration entry is compared with it.
constexpr double Threshold = 1.0;    // every threshold the step-curve calibration gives

}  // namespace

// One end-to-end Qt test. Each modal dialog the buttons open is answered by the next lambda queued
// in hook.modal_scripts, and every lambda first casts to the dialog it expects, so a dialog out of
// order records a failure rather than being driven blindly. The test checks failure only after the
// button call that ran the scripts has returned.
class WindowRoadTest : public QObject {
    Q_OBJECT

private:
    // Gives the folder that holds the log, the database file and the written inputs. It is created
    // anew in init and dropped in cleanup.
    std::unique_ptr<TTestSettings> settings;
    // QVERIFY returns void from the enclosing function, so it can't be used inside the
    // int-returning scripts. They record the failure here instead, and the test body verifies it
    // afterwards.
    QString failure;  // the first check that failed inside a modal script

    // Records the first failed check; true when `ok`.
    bool Check(bool ok, const QString& what)
    {
        // Only the first failure is kept, so later checks that fail as a result of it do not hide
        // the cause.
        if (!ok && failure.isEmpty()) failure = what;
        return ok;
    }

    // Returns the full path in the test folder, or an empty string when the file can't be opened.
    QString WriteFile(const QString& name, const std::string& bytes)
    {
        const QString path = settings->Folder() + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return QString();
        file.write(bytes.data(), qint64(bytes.size()));
        return path;
    }

    static int Count(const char* table)
    {
        // -1 marks a count that the query never filled in.
        int count = -1;
        TXDatabase::Instance()->GetSession() << "SELECT COUNT(*) FROM " << table, soci::into(count);
        return count;
    }

private slots:
    void init()
    {
        failure.clear();
        settings = std::make_unique<TTestSettings>();
        // The log is routed into the test folder before the database opens, so anything logged
        // while opening ends up there.
        TXLog::Instance()->SetDestination((settings->Folder() + "/road.log").toStdWString());
        // A fresh database file is opened in each test's own folder. Anything but DatabaseReady
        // stops the test.
        QCOMPARE(open_database(nullptr, (settings->Folder() + "/sorbeldb.bin").toStdWString()), DatabaseReady);
    }

    void cleanup()
    {
        // The database and log are released before the settings they were opened in are dropped,
        // so the next init starts with new instances.
        TXDatabase::Release();
        TXLog::Release();
        settings.reset();
    }

    void newLabEndToEnd()
    {
        TXDatabase* db = TXDatabase::Instance();
        // The later counts of exactly one instrument and one run rely on the fresh database being
        // empty.
        QVERIFY(db->instruments.empty());
        QVERIFY(db->runs.empty());
        // The text-export model, whose exports the generators write; a fresh
        // database ships it inactive, so the kit's model list is given it.
        const PTStdInstrument std_instrument = db->GetStdInstrumentByRowid(ZktStdInstrument);
        QVERIFY(std_instrument != nullptr);
        std_instrument->active = 1;
        UseSixteenthLevels(*std_instrument);

        // Queues an answer for each modal dialog and records each dialog's object name in
        // modal_forms, in the order the dialogs open.
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.resize(1100, 700);
        form.show();
        QVERIFY(!form.runList->runPanel->isHidden());  // the no-runs message

        // 1. Instruments: "Add instrument", the kit of the model, the model
        // and a name in the editor, Save, Close; the browser lists it.
        int listed = -1;
        // Clicking "new" opens the kit selection and then the editor while the browser is still
        // modal. Both of the next scripts therefore run inside this call, before the list count is
        // read.
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* browser = qobject_cast<TfrmInstrumentBrowser*>(dialog);
            if (!Check(browser != nullptr, "instrument browser")) return int(mrCancel);
            browser->lblAddInstrumentAnchorClick(QStringLiteral("new"));
            // Read after the nested dialogs have closed, so a count of 1 shows that the browser
            // refreshed its list after the save.
            listed = browser->listFrame->listbox->count();
            browser->btClose->click();
            return int(mrCancel);
        });
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* kits = qobject_cast<TfrmSelectKit*>(dialog);
            if (!Check(kits != nullptr, "kit selection")) return int(mrCancel);
            // Sets each row as current until the selected kit matches. With no match, the last row
            // stays current, and the check below records the failure.
            for (int row = 0; row < kits->listbox->count(); ++row) {
                kits->listbox->setCurrentRow(row);
                if (kits->SelectedKit() == std_instrument->kit.get()) break;
            }
            Check(kits->SelectedKit() == std_instrument->kit.get(), "the model's kit offered");
            kits->Button1->click();
            return int(mrCancel);
        });
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* editor = qobject_cast<TfrmInstrumentEditor*>(dialog);
            if (!Check(editor != nullptr, "instrument editor")) return int(mrCancel);
            int model = -1;
            // Each entry of the model combo carries its standard instrument as a pointer, so the
            // model is found by address. If none matches, model stays -1 and the check has already
            // failed.
            for (int i = 0; i < editor->edInstrumentType->count(); ++i)
                if (editor->edInstrumentType->itemData(i).value<void*>() == std_instrument.get()) model = i;
            Check(model >= 0, "the model offered");
            editor->edInstrumentType->setCurrentIndex(model);
            editor->edInstrumentName->setText(QStringLiteral("Road bench"));
            editor->btSave->click();
            // A disabled Save button serves as the sign that the save went through.
            Check(!editor->btSave->isEnabled(), "saved");
            editor->btClose->click();
            return int(mrCancel);
        });
        // This one click runs all three queued scripts: the browser, then the kit selection and
        // the editor nested inside it.
        form.btInstruments->click();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(hook.modal_forms,
                 std::vector<QString>({"frmInstrumentBrowser", "frmSelectKit", "frmInstrumentEditor"}));
        QCOMPARE(listed, 1);
        QCOMPARE(db->instruments.size(), size_t(1));
        const PTInstrument instrument = db->instruments[0];
        QCOMPARE(instrument->name, std::wstring(L"Road bench"));
        QCOMPARE(instrument->std_instrument, std_instrument);
        // The new instrument has no calibration yet; the wizard in step 2 fills it in.
        QVERIFY(instrument->calibration.empty());
        QCOMPARE(Count("INSTRUMENT"), 1);

        // 2. Calibrate: the one instrument, its calibration export, Finish.
        const QString calibration_file =
            WriteFile(QStringLiteral("calibration.csv"),
                      CalibrationExportBytes(*std_instrument, [](int, std::size_t) { return 25; }));
        // The calibration file written above comes from a generator that returns 25 for every pair
        // of arguments.
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* wizard = qobject_cast<TfrmCalibrationWizard*>(dialog);
            if (!Check(wizard != nullptr, "calibration wizard")) return int(mrCancel);
            Check(wizard->wizard->ActivePage() == wizard->pgDataFile, "calibration opens on the data-file page");
            wizard->edDataFile->SetFileName(calibration_file);
            wizard->wizard->Next();
            // If the computation fails, the wizard does not reach pgLast, and the message names
            // the page it stayed on together with the error label's text.
            Check(wizard->wizard->ActivePage() == wizard->pgLast,
                  "calibration computed: " + wizard->wizard->ActivePage()->objectName() + " " + wizard->lblErrorText->Html());
            wizard->wizard->Finish();
            return int(mrCancel);
        });
        form.btCalibrate->click();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(hook.modal_forms.back(), QStringLiteral("frmCalibrationWizard"));
        QVERIFY(!instrument->calibration.empty());
        // Every entry, for every target, must equal the threshold.
        for (const auto& [target, threshold] : instrument->calibration) QCOMPARE(threshold, Threshold);

        // 3. Import a plate of it: names typed on the grid, the last sample
        // as PCR negative control, sample 2 diluted 1:10.
        auto curve = [&](int sample, std::size_t mapping) {
            // Targets whose std_target has a nonzero iac_kind give a Ct of 21 in every sample, so
            // even the last sample shows a curve.
            if (std_instrument->targets[mapping]->std_target->iac_kind != 0) return CurveWithCt(21.0, Threshold);
            // Mapping 1 amplifies only in samples numbered up to 2. For example, sample 2 on
            // mapping 1 gets Ct 25, while sample 3 on mapping 1 stays flat, like the other
            // mappings.
            if (mapping == 1 && sample <= 2) return CurveWithCt(25.0, Threshold);
            return FlatCurve();
        };
        const QString run_file =
            WriteFile(QStringLiteral("road plate.csv"), ZktDataFile(ZktPlateCurves(*std_instrument, curve)));
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* wizard = qobject_cast<TfrmImportWizard*>(dialog);
            if (!Check(wizard != nullptr, "import wizard")) return int(mrCancel);
            Check(wizard->ActivePage()->objectName() == "pgDataFile", "import opens on the data-file page");
            wizard->edDataFile->SetFileName(run_file);
            wizard->wizard->Next();
            // Reaching the samples-file page shows the data file was read. The next Next moves on
            // to the names page without a samples file.
            Check(wizard->ActivePage()->objectName() == "pgSamplesFile", "imported");
            wizard->wizard->Next();
            TSampleNamesPage* page = wizard->pgSampleNames;
            if (!Check(wizard->ActivePage() == page, "names page")) return int(mrCancel);
            int row = 0, column = 0;
            // CellOfSample fills row and column by reference. After the second call they point at
            // sample 2, and that cell is the one selected next, so the 1:10 dilution lands on
            // sample 2. Calling these in a different order would dilute a different cell.
            page->CellOfSample(1, row, column);
            Check(page->EditCell(row, column, QStringLiteral("Patient A")), "name of sample 1");
            page->CellOfSample(2, row, column);
            Check(page->EditCell(row, column, QStringLiteral("Patient B")), "name of sample 2");
            Check(page->SelectCell(row, column), "sample 2 selected");
            page->SetDilutionItem(drOne10);
            // Read from the wizard's run in memory before it is saved. The combo's item data holds
            // each sample's address as a quintptr, which is why the samples are compared by
            // pointer.
            TSample* last = wizard->ImportedRun()->samples.back().get();
            int blank = -1;
            for (int i = 0; i < page->cbBlankSample->count(); ++i)
                if (reinterpret_cast<TSample*>(page->cbBlankSample->itemData(i).value<quintptr>()) == last) blank = i;
            Check(blank >= 0, "the last sample offered as PCR negative control");
            page->cbBlankSample->setCurrentIndex(blank);
            // setCurrentIndex does not emit activated, which Qt emits only for user choices, so
            // the signal is emitted by hand to run the page's handler.
            emit page->cbBlankSample->activated(blank);
            SaveShot(wizard, QStringLiteral("road_import_names"));
            wizard->wizard->Next();
            Check(wizard->ActivePage()->objectName() == "pgLast", "last page");
            // The run name is typed on the last page, and Finish saves the run.
            wizard->edRunName->setText(QStringLiteral("Road run"));
            wizard->wizard->Finish();
            return int(mrCancel);
        });
        form.btImport->click();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(hook.modal_forms.back(), QStringLiteral("frmImportWizard"));
        QCOMPARE(Count("RUN"), 1);
        QCOMPARE(db->runs.size(), size_t(1));
        const PTRun run = db->runs[0];
        QCOMPARE(run->name, std::wstring(L"Road run"));
        QCOMPARE(run->samples[0]->name, std::wstring(L"Patient A"));
        QCOMPARE(run->samples[1]->name, std::wstring(L"Patient B"));
        // drOne10 becomes a dilution factor of 10.0.
        QCOMPARE(run->samples[1]->dilution, 10.0);
        QVERIFY(run->samples.back()->flags & sfPcrNegativeControl);

        // 4. Listed in the run list, with its sample count.
        QVERIFY(form.runList->runPanel->isHidden());
        // With one run the list has two rows, and the run sits in row 1.
        QCOMPARE(form.runList->RowCount(), 2);
        QCOMPARE(form.runList->CellValue(1, rcName), QStringLiteral("Road run"));
        QCOMPARE(form.runList->RunOfRow(1), run);
        SaveShot(&form, QStringLiteral("road_main_form_run"));

        // 5. Show: the run viewer; a double click on Patient B opens the
        // sample viewer, which steps through every sample it lists.
        QString viewer_run;
        int viewer_rows = 0;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* viewer = qobject_cast<TfrmRunViewer*>(dialog);
            if (!Check(viewer != nullptr, "run viewer")) return int(mrCancel);
            viewer_run = viewer->edRunName->text();
            viewer_rows = viewer->grid->rowCount();
            SaveShot(viewer, QStringLiteral("road_run_viewer"));
            // The composite picture is only built when SORBEL_SHOTS_DIR is set.
            if (!qEnvironmentVariableIsEmpty("SORBEL_SHOTS_DIR")) {
                // The main window with the viewer opened from its list on top.
                QPixmap picture = form.grab();
                QPainter painter(&picture);
                // The viewer is painted at a fixed offset of (160, 60) over the main window grab.
                painter.drawPixmap(160, 60, viewer->grab());
                painter.end();
                // The composite picture is wrapped in a label so that SaveShot gets a widget.
                QLabel shot;
                shot.setPixmap(picture);
                shot.resize(picture.size());
                SaveShot(&shot, QStringLiteral("road_main_form_with_run_viewer"));
            }
            int patient = -1;
            for (int row = 1; row <= viewer->grid->rowCount(); ++row)
                if (viewer->SampleOfRow(row) == run->samples[1].get()) patient = row;
            Check(patient > 0, "Patient B listed");
            // The double click opens the sample viewer modally, so the next queued script runs
            // inside this call, before Close is clicked.
            viewer->gridDblClickCell(patient);
            viewer->btClose->click();
            return int(mrOk);
        });
        QString first_shown;
        int stepped = 0, listed_samples = 0;
        bool every_sample_charted = true;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* samples = qobject_cast<TfrmSampleView*>(dialog);
            if (!Check(samples != nullptr, "sample viewer")) return int(mrCancel);
            // The sample viewer is opened from Patient B's row, so this text is expected to name
            // Patient B.
            first_shown = samples->cbSamples->currentText();
            SaveShot(samples, QStringLiteral("road_sample_viewer"));
            listed_samples = samples->cbSamples->count();
            samples->SelectSampleAt(0);
            stepped = 1;
            // The stepped <= listed_samples bound ends the loop even if Next never becomes
            // disabled. For example, with 3 samples listed: selecting entry 0 makes stepped 1, and
            // two clicks make it 3, after which Next is disabled.
            while (samples->btNextSample->isEnabled() && stepped <= listed_samples) {
                samples->btNextSample->click();
                ++stepped;
                if (samples->CurrentSample() == nullptr || samples->grid->rowCount() == 0) every_sample_charted = false;
            }
            samples->btClose->click();
            return int(mrOk);
        });
        // The Show anchor in row 1 opens the run viewer, and both queued scripts run inside this
        // call.
        QVERIFY(form.runList->gridAnchorClick(1, QStringLiteral("Show")));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Three dialogs from step 1, one calibration and one import make five, so the two viewers
        // are at indices 5 and 6.
        QCOMPARE(hook.modal_forms.size(), size_t(7));
        QCOMPARE(hook.modal_forms[5], QStringLiteral("frmRunViewer"));
        QCOMPARE(hook.modal_forms[6], QStringLiteral("frmSampleView"));
        QCOMPARE(viewer_run, QStringLiteral("Road run"));
        QVERIFY(viewer_rows > 0);
        QVERIFY2(first_shown.contains(QStringLiteral("Patient B")), qPrintable(first_shown));
        QVERIFY(listed_samples > 1);
        QCOMPARE(stepped, listed_samples);
        QVERIFY(every_sample_charted);
        // The list is filled anew after the viewer closed.
        QCOMPARE(form.runList->RowCount(), 2);
        QCOMPARE(form.runList->CellValue(1, rcName), QStringLiteral("Road run"));

        // Zero dialogs without an answer and no message or task boxes mean that no error message
        // appeared anywhere on the way.
        QCOMPARE(hook.task_dialogs.size(), size_t(0));
        QCOMPARE(hook.message_boxes.size(), size_t(0));
        QCOMPARE(hook.unanswered, 0);
    }
};

// QTEST_MAIN builds the application object and runs the private slots. The .moc include is needed
// because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(WindowRoadTest)
#include "window_road_test.moc"
