// The import, calibration and quality-control wizards when the database
// file leaves its name while the program has it open (renamed, deleted, or
// another file put there, as a share that went away or a user tidying the
// folder leaves it): Finish says so in one plain box naming the file, the
// wizard stays on its last page with its work and nothing is stored or
// shown as stored; once the file is back under its name, Finish stores the
// work once.
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <soci/soci.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/db/xdatabase.h"
#include "core/instruments/instrument.h"
#include "core/platform/text_encoding.h"
#include "core/readers/mxpro_export_fixture.cpp"
#include "core/readers/zkt_export_fixture.cpp"
#include "core/runs/run.h"
#include "core/scripts/database_utils.h"
#include "ui/instruments/calibration_wizard.h"
#include "ui/instruments/qc_wizard.h"
#include "ui/runs/import_wizard.h"
#include "ui/support/calibration_export.h"
#include "ui/support/qc_ui_fixture.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/wizard.h"

namespace {

// Each wizard is driven through a scripted modal hook to its last page; the open database file is
// then taken away with TFileAway and Finish is clicked. The script checks that the wizard stays
// open and nothing is stored, gives the file back, and clicks Finish again. The import and
// calibration tests run once for each way that AddWays adds; the quality-control test runs only
// "renamed". Checks inside a script go through check, whose text must still be empty after the
// wizard returns. The outer test then expects exactly one box in total and the work stored once.
constexpr int ZktStdInstrument = 1;  // text export, 24 samples of four wells
constexpr double Threshold = 0.1;

// Reads the single value of a scalar query through the shared session, so it sees whichever
// database TXDatabase has open at the time of the call.
int Count(const std::string& sql)
{
    int count = -1;
    TXDatabase::Instance()->GetSession() << sql, soci::into(count);
    return count;
}

// The open database file leaves its name `way` ("renamed", "deleted": a
// second name kept aside to bring it back, "replaced": another file under
// its name), and comes back.
class TFileAway {
public:
    // The path is read from the open database when the object is built, so it must be constructed
    // after the database it should move is open; kept is that path plus ".kept", e.g. "db.bin"
    // gives "db.bin.kept".
    explicit TFileAway(const QString& way)
        : way(way.toStdString()), path(WStringToUtf8(TXDatabase::Instance()->path)), kept(path + ".kept")
    {
    }
    // Returns false when the file system refuses, so a script can stop before clicking Finish
    // instead of testing a file that never left.
    bool Take()
    {
        std::error_code error;
        // The hard link is made before the unlink, so the file's data survives under kept and
        // GiveBack can restore it with an ordinary rename.
        if (way == "deleted")
            return ::link(path.c_str(), kept.c_str()) == 0 && ::unlink(path.c_str()) == 0;
        std::filesystem::rename(path, kept, error);
        if (error) return false;
        // The name exists again but holds an unrelated file, not the database the program opened.
        if (way == "replaced") std::ofstream(path, std::ios::binary) << "another program's file";
        return true;
    }
    bool GiveBack()
    {
        std::error_code error;
        std::filesystem::rename(kept, path, error);
        return !error;
    }
    // The one box Finish should show.
    QString Refusal() const
    {
        // Built from the same path the constructor read, so the wizard must name the database path
        // exactly as TXDatabase holds it.
        return QStringLiteral("The database file \"") + QString::fromStdString(path) +
               QStringLiteral("\" was moved or deleted, or the share that holds it went away, while the program had "
                              "it open: nothing was stored.");
    }

private:
    std::string way;
    std::string path;
    std::string kept;
};

// Adds one data row per way; the row's tag and its "way" value are the same text.
void AddWays()
{
    QTest::addColumn<QString>("way");
    for (const char* way : {"renamed", "deleted", "replaced"}) QTest::newRow(way) << QString::fromLatin1(way);
}

}  // namespace

class WizardDatabaseMovedTest : public QObject {
    Q_OBJECT

private:
    // Replaced in each init and released in cleanup, so every test function starts with its own
    // freshly opened database.
    std::unique_ptr<TTestSettings> settings;

    // On an open failure this returns an empty name, which the wizard is then given as its data
    // file.
    QString WriteFile(const QString& name, const std::string& bytes)
    {
        const QString path = settings->Folder() + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return QString();
        file.write(bytes.data(), qint64(bytes.size()));
        return path;
    }

private slots:
    void init()
    {
        settings = std::make_unique<TTestSettings>();
        QCOMPARE(OpenTestDatabase(*settings), DatabaseReady);
    }

    void cleanup() { ReleaseTestDatabase(settings); }

    void importFinishKeepsTheRunUntilTheFileIsBack_data() { AddWays(); }
    void importFinishKeepsTheRunUntilTheFileIsBack()
    {
        QFETCH(QString, way);
        PTInstrument instrument = AddTestInstrument(ZktStdInstrument, L"Bench ZKT", Threshold);
        const TStdInstrument& std_instrument = *instrument->std_instrument;
        // Internal-control targets get a Ct of 21 and target mapping 1 gets a Ct of 25; every
        // other target stays flat.
        const QString data = WriteFile(
            QStringLiteral("plate.csv"), ZktDataFile(ZktPlateCurves(std_instrument, [&](int, std::size_t mapping) {
                if (std_instrument.targets[mapping]->std_target->iac_kind != 0) return CurveWithCt(21.0, Threshold);
                return mapping == 1 ? CurveWithCt(25.0, Threshold) : FlatCurve();
            })));
        TFileAway away(way);
        TScriptedDialogHook hook;
        TFirstFailure check;
        // Runs while the import wizard is shown modally; the three Next calls go from the
        // data-file page to pgLast.
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            form->edDataFile->SetFileName(data);
            form->wizard->Next();
            form->wizard->Next();
            form->wizard->Next();
            if (!check(form->ActivePage()->objectName() == "pgLast", "last page")) return int(mrCancel);
            form->edRunName->setText(QStringLiteral("Run typed"));
            // The file leaves only after the name is typed, so the first Finish is the first
            // attempt to store the run.
            if (!check(away.Take(), "the file taken away")) return int(mrCancel);
            form->wizard->Button(wbFinish)->click();
            check(form->isVisible() && form->ActivePage()->objectName() == "pgLast", "stays on the last page");
            // The run object survives the refusal, and a negative id shows that no row was written
            // for it.
            check(form->ImportedRun() != nullptr && form->ImportedRun()->id < 0, "run still imported, no row id");
            check(form->edRunName->text() == QStringLiteral("Run typed"), "the typed name kept");
            check(TXDatabase::Instance()->runs.empty(), "no run listed");
            check(hook.message_boxes.size() == 1, "one message");
            if (!hook.message_boxes.empty()) {
                check(hook.message_boxes[0].text == away.Refusal(), "message: " + hook.message_boxes[0].text);
                check(hook.message_boxes[0].icon == TDialogIcon::Error, "an error box");
            }
            // The refused store must not leave an open transaction behind for the second Finish.
            check(!TXDatabase::Instance()->in_transaction, "no transaction left");
            check(away.GiveBack(), "the file given back");
            // Counted after GiveBack, so it reads the restored file: the refused Finish wrote
            // nothing there.
            check(Count("SELECT COUNT(*) FROM RUN") == 0, "nothing stored");
            // The second Finish stores the run; the outer test expects mrOk from this Finish, not
            // the script's mrCancel.
            form->wizard->Button(wbFinish)->click();
            return int(mrCancel);
        });
        const int result = RunImportWizard(nullptr);
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        QCOMPARE(result, int(mrOk));
        // Still one box in total, so the second, successful Finish showed none.
        QCOMPARE(hook.message_boxes.size(), std::size_t(1));
        QCOMPARE(Count("SELECT COUNT(*) FROM RUN"), 1);
        QCOMPARE(Count("SELECT COUNT(*) FROM RUN WHERE name='Run typed'"), 1);
        // Every sample of the instrument's layout must have been stored as a row.
        QCOMPARE(Count("SELECT COUNT(*) FROM SAMPLE"), std_instrument.layout->GetSampleCount());
        QCOMPARE(TXDatabase::Instance()->runs.size(), std::size_t(1));
    }

    void calibrationFinishKeepsTheThresholdsUntilTheFileIsBack_data() { AddWays(); }
    void calibrationFinishKeepsTheThresholdsUntilTheFileIsBack()
    {
        QFETCH(QString, way);
        PTInstrument instrument = AddTestInstrument(ZktStdInstrument, L"Bench ZKT", std::nullopt);
        // The calibration export below gives the value 25 for every entry.
        UseSixteenthLevels(*instrument->std_instrument);
        const QString data = WriteFile(QStringLiteral("calibration.csv"),
                                       CalibrationExportBytes(*instrument->std_instrument,
                                                              [](int, std::size_t) { return 25; }));
        TFileAway away(way);
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = qobject_cast<TfrmCalibrationWizard*>(dialog);
            if (!check(form != nullptr, "the calibration wizard")) return 0;
            form->edDataFile->SetFileName(data);
            form->wizard->Next();
            if (!check(form->wizard->ActivePage() == form->pgLast, "last page")) return 0;
            if (!check(away.Take(), "the file taken away")) return 0;
            form->wizard->Button(wbFinish)->click();
            check(form->isVisible() && form->wizard->ActivePage() == form->pgLast, "stays on the last page");
            // cal_date of -1, together with an empty calibration, is what this test takes as "not
            // calibrated".
            check(instrument->calibration.empty() && instrument->cal_date == -1, "the instrument not calibrated");
            check(hook.message_boxes.size() == 1, "one message");
            if (!hook.message_boxes.empty())
                check(hook.message_boxes[0].text == away.Refusal(), "message: " + hook.message_boxes[0].text);
            check(away.GiveBack(), "the file given back");
            check(Count("SELECT COUNT(*) FROM CALIBRATION") == 0, "nothing stored");
            form->wizard->Button(wbFinish)->click();
            // Unlike the import test, the second Finish is checked inside the script: the wizard
            // must have closed itself.
            check(!form->isVisible(), "closed after the second Finish");
            return 0;
        });
        RunCalibrationWizard(nullptr, -1);
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        QCOMPARE(hook.message_boxes.size(), std::size_t(1));
        QVERIFY(!instrument->calibration.empty());
        // Each in-memory calibration entry has exactly one stored row.
        QCOMPARE(Count("SELECT COUNT(*) FROM CALIBRATION"), static_cast<int>(instrument->calibration.size()));
    }

    void qualityControlFinishKeepsTheRunUntilTheFileIsBack()
    {
        // The quality-control wizard works on a database of its own.
        ReleaseTestDatabase(settings);
        TQcDatabase qc;
        QVERIFY(qc.ok);
        PTInstrument instrument = qc.AddInstrument(L"Mx one");
        const QString plate = qc.Folder() + QStringLiteral("/qc plate.txt");
        // Every well gets a Ct of 30 at a threshold of 10.
        std::ofstream(plate.toStdString(), std::ios::binary)
            << MxExportFile(MxQcPlateBlocks([](int) { return CurveWithCt(30.0, 10.0); }));
        TFileAway away(QStringLiteral("renamed"));
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = qobject_cast<TfrmIQWizard*>(dialog);
            if (!check(form != nullptr, "the wizard")) return int(mrCancel);
            form->edDataFile->SetFileName(plate);
            form->wizard->Next();
            if (!check(form->wizard->ActivePage() == form->pgLast, "last page")) return int(mrCancel);
            if (!check(away.Take(), "the file taken away")) return int(mrCancel);
            form->wizard->Button(wbFinish)->click();
            check(form->isVisible() && form->wizard->ActivePage() == form->pgLast, "stays on the last page");
            check(instrument->quality.GetRuns(false).empty(), "no run in the history");
            check(hook.message_boxes.size() == 1, "one message");
            if (!hook.message_boxes.empty())
                check(hook.message_boxes[0].text == away.Refusal(), "message: " + hook.message_boxes[0].text);
            check(away.GiveBack(), "the file given back");
            check(Count("SELECT COUNT(*) FROM QC_RUN") == 0, "nothing stored");
            form->wizard->Button(wbFinish)->click();
            check(!form->isVisible(), "closed after the second Finish");
            return int(mrCancel);
        });
        StartInstrumentQualityWizard(nullptr, 0);
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        QCOMPARE(hook.message_boxes.size(), std::size_t(1));
        // The run refused at the first Finish appears exactly once, both in the history and in
        // QC_RUN.
        QCOMPARE(instrument->quality.GetRuns(false).size(), std::size_t(1));
        QCOMPARE(Count("SELECT COUNT(*) FROM QC_RUN"), 1);
    }
};

QTEST_MAIN(WizardDatabaseMovedTest)
#include "wizard_database_moved_test.moc"
