// The import wizard when another program holds the database file locked:
// Finish waits, then shows that the database is in use; the wizard stays on
// its last page with its run and nothing is stored; once the lock is gone,
// Finish again stores the run whole. On a busy disk, Finish waits for the
// commit's syncs and the settings' with the window painting.
#include <QDir>
#include <QFile>
#include <QToolButton>
#include <QtTest>

#include <soci/soci.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "core/db/db_session.h"
#include "core/db/xdatabase.h"
#include "core/instruments/instrument.h"
#include "core/platform/text_encoding.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/runs/run.h"
#include "core/scripts/database_utils.h"
#include "ui/runs/import_wizard.h"
#include "ui/support/busy_finish.h"
#include "ui/support/database_sync_gate.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/last_folder.h"
#include "ui/widgets/wizard.h"

namespace {

constexpr int ZktStdInstrument = 1;  // text export, 24 samples of four wells
constexpr double Threshold = 0.1;

int Count(const std::string& sql)
{
    int count = -1;
    TXDatabase::Instance()->GetSession() << sql, soci::into(count);
    return count;
}

}  // namespace

class ImportWizardBusyTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    std::unique_ptr<TDatabaseSyncGate> database_syncs;
    int saved_timeout = 0;

    PTInstrument AddInstrument() { return AddTestInstrument(ZktStdInstrument, L"Bench ZKT", Threshold); }

    QString ZktExport(const PTInstrument& instrument)
    {
        const TStdInstrument& std_instrument = *instrument->std_instrument;
        auto curve = [&](int, std::size_t mapping) {
            if (std_instrument.targets[mapping]->std_target->iac_kind != 0) return CurveWithCt(21.0, Threshold);
            if (mapping == 1) return CurveWithCt(25.0, Threshold);
            return FlatCurve();
        };
        const std::string bytes = ZktDataFile(ZktPlateCurves(std_instrument, curve));
        const QString path = settings->Folder() + QStringLiteral("/plate.csv");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return QString();
        file.write(bytes.data(), qint64(bytes.size()));
        return path;
    }

private slots:
    void init()
    {
        saved_timeout = SessionBusyTimeoutMs;
        SessionBusyTimeoutMs = 50;
        settings = std::make_unique<TTestSettings>();
        // The database's syncs pass through a gate the tests may hold.
        database_syncs = std::make_unique<TDatabaseSyncGate>();
        QCOMPARE(OpenTestDatabase(*settings), DatabaseReady);
    }

    void cleanup()
    {
        ReleaseTestDatabase(settings);
        database_syncs.reset();
        SessionBusyTimeoutMs = saved_timeout;
    }

    void lockedFileKeepsTheRunForAnotherFinish()
    {
        PTInstrument instrument = AddInstrument();
        const QString data = ZktExport(instrument);
        const std::string path = WStringToUtf8(TXDatabase::Instance()->path);
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(path.c_str(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            form->edDataFile->SetFileName(data);
            form->wizard->Next();
            form->wizard->Next();
            form->wizard->Next();
            check(form->ActivePage()->objectName() == "pgLast", "last page");
            form->wizard->Finish();
            check(form->isVisible() && form->ActivePage()->objectName() == "pgLast", "stays on the last page");
            check(form->ImportedRun() != nullptr && form->ImportedRun()->id < 0, "run still imported, no row id");
            check(hook.message_boxes.size() == 1, "one message");
            if (!hook.message_boxes.empty())
                check(hook.message_boxes[0].text.contains(
                          QStringLiteral("The database is in use by another program. Please try again.")),
                      "message: " + hook.message_boxes[0].text);
            // One box that says what happened, without the application
            // error's code-location lines.
            if (!hook.message_boxes.empty())
                check(!hook.message_boxes[0].text.contains(QStringLiteral("No file information")) &&
                          !hook.message_boxes[0].text.contains(QStringLiteral("General Error")),
                      "message: " + hook.message_boxes[0].text);
            check(Count("SELECT COUNT(*) FROM RUN") == 0 && Count("SELECT COUNT(*) FROM SAMPLE") == 0,
                  "nothing stored");
            check(!TXDatabase::Instance()->in_transaction, "no transaction left");
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            form->wizard->Finish();
            return int(mrCancel);
        });
        const int result = RunImportWizard(nullptr);
        sqlite3_close(other);
        QCOMPARE(result, int(mrOk));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        QCOMPARE(Count("SELECT COUNT(*) FROM RUN"), 1);
        QCOMPARE(Count("SELECT COUNT(*) FROM SAMPLE"), instrument->std_instrument->layout->GetSampleCount());
        QVERIFY(Count("SELECT COUNT(*) FROM TARGET_DATA") > 0);
        QCOMPARE(TXDatabase::Instance()->runs.size(), size_t(1));
    }

    // Finish on a busy disk: while the commit's sync of the database file,
    // and then the settings file's, is held, the wizard paints and timers
    // run; input made meanwhile (a click on Finish and on the back button,
    // Escape, the close box) reaches no control, then or later. The commit
    // syncs on a thread of its own. Let go, the run is stored whole, the
    // wizard closes with OK, and both files' folders are remembered in one
    // write of the settings.
    void finishWaitsForTheDiskWithTheWindowPainting()
    {
        PTInstrument instrument = AddInstrument();
        const QString data = ZktExport(instrument);
        QVERIFY(QDir(settings->Folder()).mkdir(QStringLiteral("names")));
        const QString names_folder = settings->Folder() + QStringLiteral("/names");
        const QString names = names_folder + QStringLiteral("/names.txt");
        {
            QFile file(names);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("A1\tFirst\r\n");
        }
        const std::string ini = QString::fromStdWString(settings->Reader().GetFilePath()).toStdString();
        TScriptedDialogHook hook;
        TfrmImportWizard form;
        form.ShowInstruments();
        form.FormShow();
        form.show();
        form.edDataFile->SetFileName(data);
        form.wizard->Next();
        form.edSamplesFile->SetFileName(names);
        form.wizard->Next();
        form.wizard->Next();
        QCOMPARE(form.ActivePage()->objectName(), QStringLiteral("pgLast"));
        const std::size_t dialogs_before = hook.message_boxes.size() + hook.task_dialogs.size();
        const TBusyFinish seen = FinishWizardOnBusyDisk(form.wizard, form.btPrev, *database_syncs, ini);
        QCOMPARE(BusyFinishFailure(seen), QString());
        QCOMPARE(hook.message_boxes.size() + hook.task_dialogs.size(), dialogs_before);
        QCOMPARE(Count("SELECT COUNT(*) FROM RUN"), 1);
        QCOMPARE(Count("SELECT COUNT(*) FROM SAMPLE"), instrument->std_instrument->layout->GetSampleCount());
        QVERIFY(Count("SELECT COUNT(*) FROM TARGET_DATA") > 0);
        QCOMPARE(TXDatabase::Instance()->runs.size(), size_t(1));
        QVERIFY(!TXDatabase::Instance()->in_transaction);
        // Both folders, in the one write of the settings.
        QCOMPARE(LoadLastFolder(form.edDataFile), settings->Folder() + QStringLiteral("/"));
        QCOMPARE(LoadLastFolder(form.edSamplesFile), names_folder + QStringLiteral("/"));
    }
};

QTEST_MAIN(ImportWizardBusyTest)
#include "import_wizard_busy_test.moc"
