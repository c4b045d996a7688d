// The windows beside another program that holds the database file: one
// that only reads it, a writer with an uncommitted change, and one with the
// exclusive lock that keeps even readers out. Whatever the user opens or
// saves, the windows keep answering (the busy-wait guard linked into every
// window test fails any statement that waits on the windows' thread); what
// only reads goes on as it does alone while the file can be read, and what
// cannot go on says that the database is in use, and stores nothing.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>
#include <string>

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "core/support/curve_fixture.h"
#include "core/support/other_program_lock.h"
#include "core/base/xlog.h"
#include "core/db/db_session.h"
#include "core/db/xdatabase.h"
#include "core/reports/report.h"
#include "core/runs/run.h"
#include "core/scripts/database_utils.h"
#include "ui/instruments/instrument_editor_form.h"
#include "ui/reports/report_editor_form.h"
#include "core/archives/archives.h"
#include "ui/shell/file_dialog.h"
#include "ui/shell/main_form.h"
#include "ui/shell/progress_dialog.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/shell/window_launchers.h"
#include "ui/support/answer_watch.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"

namespace {

constexpr int PlainStdInstrument = 10;
constexpr int QcStdInstrument = 4;

// How long the window may go unanswered: the tests' common bound.
constexpr qint64 AnswerBoundMs = 300;

// How long a session waits for another program here (lowered from 5 s).
constexpr int TestBusyWaitMs = 1500;

const QString InUse = QStringLiteral("The database is in use by another program. Please try again.");

// What the entry point did: whether its window opened (or its save was
// stored), and the texts of the boxes shown.
struct TOutcome {
    bool done = false;
    QStringList boxes;
};

}  // namespace

class OtherProgramLockTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    std::unique_ptr<TScriptedDialogHook> hook;
    std::string path;
    int busy_timeout = SessionBusyTimeoutMs;

    QStringList Boxes() const
    {
        QStringList texts;
        for (const auto& box : hook->message_boxes) texts << box.text;
        for (const auto& box : hook->task_dialogs) texts << box.instruction + QStringLiteral(" ") + box.content;
        return texts;
    }

    // A stored instrument and run, the run's sample data not loaded (as
    // after a start), and one stored report template.
    void StoreData()
    {
        TXDatabase* db = TXDatabase::Instance();
        PTInstrument instrument = TestInstrument(PlainStdInstrument);
        instrument->name = L"Cycler";
        instrument->Save();
        instrument->SaveCalibration();
        db->instruments.push_back(instrument);
        // A model with quality control, for its view.
        auto checked = std::make_shared<TInstrument>(L"Checked", db->GetStdInstrumentByRowid(QcStdInstrument));
        checked->Save();
        db->instruments.push_back(checked);
        PTRun run = TestRun(instrument, PlateSamples(6), L"Stored");
        run->SetRunDate(1700000000);
        for (const PTSample& sample : run->samples) SetIacCurves(*sample);
        SetCurve(*run->samples[2], L"M. bovis", 20.0);
        run->Calculate(nullptr);
        run->SaveToDb(nullptr);
        auto report = std::make_shared<TReport>(InvalidRowId, L"Template", 0, 0);
        report->SaveToDb();
        db->LoadDatabase(nullptr);
    }

    TRun& StoredRun() { return *TXDatabase::Instance()->runs.at(0); }

private slots:
    void init()
    {
        settings = std::make_unique<TTestSettings>();
        path = (settings->Folder() + QStringLiteral("/sorbeldb.bin")).toStdString();
        QCOMPARE(open_database(nullptr, QString::fromStdString(path).toStdWString()), DatabaseReady);
        StoreData();
        hook = std::make_unique<TScriptedDialogHook>();
        SessionBusyTimeoutMs = TestBusyWaitMs;
        SetBusyWait(GetNativeHandle(TXDatabase::Instance()->GetSession()), TestBusyWaitMs);
    }

    void cleanup()
    {
        hook.reset();
        SessionBusyTimeoutMs = busy_timeout;
        TXDatabase::Release();
        settings.reset();
        TXLog::Release();
    }

    // Each entry point with each lock: the window answers throughout; a
    // read goes on while the file can be read; what cannot go on shows the
    // in-use box and leaves nothing loaded or stored.
    void entryPointsBesideAnotherProgram_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("lock");
        QTest::addColumn<bool>("done");
        const struct {
            const char* entry;
            // Goes on beside a reader, beside a writer.
            bool beside_reader;
            bool beside_writer;
            // Goes on beside the exclusive lock.
            bool beside_exclusive = false;
        } entries[] = {
            {"run viewer", true, true},
            // Opened from the run viewer, whose run's data is loaded by
            // then: it reads nothing of the file.
            {"sample viewer", true, true, true},
            {"quality view", true, true},
            // Its opening reads nothing of the file.
            {"report wizard", true, true, true},
            {"instrument save", false, false},
            {"template save", false, false},
        };
        const struct {
            const char* name;
            TOtherProgram::TLock lock;
        } locks[] = {{"reader", TOtherProgram::Read},
                     {"writer", TOtherProgram::Write},
                     {"exclusive", TOtherProgram::Exclusive}};
        for (const auto& e : entries)
            for (const auto& l : locks) {
                const bool done = l.lock == TOtherProgram::Read    ? e.beside_reader
                                  : l.lock == TOtherProgram::Write ? e.beside_writer
                                                                   : e.beside_exclusive;
                QTest::newRow((std::string(e.entry) + ", " + l.name).c_str())
                    << QString::fromLatin1(e.entry) << int(l.lock) << done;
            }
    }

    void entryPointsBesideAnotherProgram()
    {
        QFETCH(QString, entry);
        QFETCH(int, lock);
        QFETCH(bool, done);
        TXDatabase* db = TXDatabase::Instance();
        TRun& run = StoredRun();
        QVERIFY(!run.samples_loaded);
        PTInstrument instrument = db->instruments.at(0);
        PTReport report = db->reports.at(0);

        bool opened = false;
        std::function<void()> open;
        std::function<bool()> stored;
        if (entry == "run viewer") {
            hook->modal_scripts.push_back([&](QDialog*) {
                opened = true;
                return int(mrCancel);
            });
            open = [&] { ShowRun(run, nullptr); };
            stored = [&] { return opened && run.samples_loaded; };
        } else if (entry == "sample viewer") {
            hook->modal_scripts.push_back([&](QDialog*) {
                opened = true;
                return int(mrCancel);
            });
            run.LoadSampleData(nullptr);
            open = [&] { ShowSampleViewer(&run, run.samples.at(2).get(), nullptr, nullptr); };
            stored = [&] { return opened; };
        } else if (entry == "quality view") {
            hook->modal_scripts.push_back([&](QDialog*) {
                opened = true;
                return int(mrCancel);
            });
            open = [&] { ShowInstrumentQualityView(nullptr, 1); };
            stored = [&] { return opened; };
        } else if (entry == "report wizard") {
            hook->modal_scripts.push_back([&](QDialog*) {
                opened = true;
                return int(mrCancel);
            });
            open = [&] { StartReportWizardForRun(nullptr, &run); };
            stored = [&] { return opened; };
        } else if (entry == "instrument save") {
            hook->modal_scripts.push_back([&](QDialog* form) {
                auto* editor = qobject_cast<TfrmInstrumentEditor*>(form);
                if (editor == nullptr) return int(mrAbort);
                editor->edInstrumentName->setText(QStringLiteral("Renamed"));
                editor->btSave->click();
                return int(mrCancel);
            });
            // A save that failed leaves the name changed in the editor: the
            // question whether to save it is answered No.
            hook->task_answers.push_back(mrNo);
            hook->message_answers.push_back(mrNo);
            open = [&] { ShowInstrumentEditor(nullptr, instrument); };
            stored = [&] {
                soci::session other(soci::sqlite3, path);
                std::string name;
                other << "SELECT name FROM INSTRUMENT WHERE id=" + std::to_string(instrument->id), soci::into(name);
                return name == "Renamed" && instrument->name == L"Renamed";
            };
        } else {
            hook->modal_scripts.push_back([&](QDialog* form) {
                auto* editor = qobject_cast<TfrmReportEditor*>(form);
                if (editor == nullptr) return int(mrAbort);
                editor->edName->setText(QStringLiteral("Renamed"));
                editor->btSave->click();
                return int(mrCancel);
            });
            hook->task_answers.push_back(mrNo);
            hook->message_answers.push_back(mrNo);
            open = [&] { ShowReportTemplateEditor(nullptr, report); };
            stored = [&] {
                soci::session other(soci::sqlite3, path);
                std::string name;
                other << "SELECT name FROM REPORT WHERE id=" + std::to_string(report->id), soci::into(name);
                return name == "Renamed";
            };
        }

        TOtherProgram other;
        QVERIFY(other.Take(path, TOtherProgram::TLock(lock)));
        TPumpHook pump;
        TDatabaseWaitWatch watch;
        open();
        QString why;
        const bool answered = watch.AnsweredWithin(AnswerBoundMs, why);
        other.Release();
        QVERIFY2(answered, qPrintable(why));
        if (done) {
            QVERIFY2(stored(), qPrintable(Boxes().join(" | ")));
            QVERIFY2(Boxes().filter(InUse).isEmpty(), qPrintable(Boxes().join(" | ")));
        } else {
            QVERIFY2(!Boxes().filter(InUse).isEmpty(), qPrintable(Boxes().join(" | ")));
            // The quality view reads its history without the progress
            // dialog: its wait is not shown as a step.
            if (entry != "quality view") QVERIFY(watch.waiting_seen);
            // The quality view stays open after its box, saying that its
            // history could not be read.
            if (entry != "quality view") QVERIFY(!stored());
            if (entry == "run viewer") QVERIFY(!opened && !run.samples_loaded);
        }
    }

    // Open Archive of an archive that another program takes once its
    // checks have passed, before it is loaded: the window answers; a reader
    // or a writer's unsaved change keeps it from nothing, the exclusive lock
    // is told as the archive in use, and the database stays open.
    void openArchiveTakenBetweenItsChecksAndItsLoad_data()
    {
        QTest::addColumn<int>("lock");
        QTest::addColumn<bool>("done");
        QTest::newRow("reader") << int(TOtherProgram::Read) << true;
        QTest::newRow("writer") << int(TOtherProgram::Write) << true;
        QTest::newRow("exclusive") << int(TOtherProgram::Exclusive) << false;
    }
    void openArchiveTakenBetweenItsChecksAndItsLoad()
    {
        QFETCH(int, lock);
        QFETCH(bool, done);
        std::wstring archive = settings->Folder().toStdWString() + L"/taken-archive.bin";
        QVERIFY(CreateArchive(archive, nullptr));
        static TOtherProgram* other_program = nullptr;
        static std::string archive_path;
        static int taken_lock = 0;
        TOtherProgram other;
        other_program = &other;
        archive_path = QString::fromStdWString(archive).toStdString();
        taken_lock = lock;
        ArchiveOpenChecked = [] { other_program->Take(archive_path, TOtherProgram::TLock(taken_lock)); };
        TCorvoMainForm form;
        form.show();
        const QString chosen = QString::fromStdWString(archive);
        hook->modal_scripts.push_back([chosen](QDialog* dialog) {
            auto* chooser = qobject_cast<TfrmLoadFileDlg*>(dialog);
            if (chooser == nullptr) return int(mrAbort);
            chooser->edFile->SetFileName(chosen);
            chooser->btOk->click();
            return int(mrNone);
        });
        TPumpHook pump;
        TDatabaseWaitWatch watch;
        form.open_archive->trigger();
        QString why;
        const bool answered = watch.AnsweredWithin(AnswerBoundMs, why);
        ArchiveOpenChecked = nullptr;
        other.Release();
        QVERIFY2(answered, qPrintable(why));
        TXDatabase* db = TXDatabase::Instance();
        QVERIFY(db->session);
        if (done) {
            QVERIFY2(db->archive_mode, qPrintable(Boxes().join(" | ")));
            QCOMPARE(db->path, archive);
        } else {
            QVERIFY2(!Boxes().filter("The archive is in use by another program").isEmpty(),
                     qPrintable(Boxes().join(" | ")));
            QVERIFY(!db->archive_mode);
        }
    }
};

QTEST_MAIN(OtherProgramLockTest)
#include "other_program_lock_test.moc"
