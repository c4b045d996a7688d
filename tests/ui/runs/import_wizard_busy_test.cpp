// The import wizard when another program holds the database file locked:
// Finish waits, then shows that the database is in use; the wizard stays on
// its last page with its run and nothing is stored; once the lock is gone,
// Finish again stores the run whole.
#include <QFile>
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
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/file_name_edit.h"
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
        QCOMPARE(OpenTestDatabase(*settings), DatabaseReady);
    }

    void cleanup()
    {
        ReleaseTestDatabase(settings);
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
};

QTEST_MAIN(ImportWizardBusyTest)
#include "import_wizard_busy_test.moc"
