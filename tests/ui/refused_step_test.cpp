// A database step that is refused (another program holds the file: a
// reader, a writer, the exclusive lock) leaves every editor and viewer with
// what it held before the step: the same record with the same fields, the
// lists in memory as the file has them, the same buttons; once the other
// program lets go, the next Delete or Save acts on that record. The in-use
// box says why, alone.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "core/base/xlog.h"
#include "core/db/db_session.h"
#include "core/db/xdatabase.h"
#include "core/instruments/instrument.h"
#include "core/instruments/instrument_quality.h"
#include "core/instruments/instrument_quality_run.h"
#include "core/reports/report.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/scripts/database_utils.h"
#include "core/support/curve_fixture.h"
#include "core/support/other_program_lock.h"
#include "ui/instruments/instrument_editor_form.h"
#include "ui/instruments/qc_reference_form.h"
#include "ui/instruments/qc_view_form.h"
#include "ui/reports/report_editor_form.h"
#include "ui/reports/report_properties_frame.h"
#include "ui/runs/plate_tool_form.h"
#include "ui/runs/sample_viewer_form.h"
#include "ui/shell/window_launchers.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/date_edit.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/modal_form.h"
#include "ui/widgets/ui_text.h"

namespace {

constexpr int PlainStdInstrument = 10;  // no quality control
constexpr int QcStdInstrument = 4;      // Mx3005P: quality control
constexpr int FirstQcDay = 1709294400;
constexpr int Day = 86400;

// How long a session waits for another program here (lowered from 5 s).
constexpr int TestBusyWaitMs = 300;

const QString InUse = QStringLiteral("The database is in use by another program. Please try again.");

void AddLockRows()
{
    QTest::addColumn<int>("lock");
}

const struct {
    const char* name;
    TOtherProgram::TLock lock;
} Locks[] = {{"reader", TOtherProgram::Read},
             {"writer", TOtherProgram::Write},
             {"exclusive", TOtherProgram::Exclusive}};

// A target's results as the sample viewer shows them and the file keeps
// them.
struct TTargetState {
    int flags;
    double ct;
    double proportion;
    bool operator==(const TTargetState&) const = default;
};

}  // namespace

class RefusedStepTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    std::unique_ptr<TScriptedDialogHook> hook;
    std::unique_ptr<TPumpHook> pump;
    std::string path;
    int busy_timeout = SessionBusyTimeoutMs;

    // The file as another program reads it.
    template <class T>
    T Stored(const std::string& query)
    {
        soci::session other(soci::sqlite3, path);
        T value{};
        soci::indicator indicator = soci::i_ok;
        other << query, soci::into(value, indicator);
        return value;
    }
    int Count(const std::string& table, const std::string& where = "1")
    {
        return Stored<int>("SELECT COUNT(*) FROM " + table + " WHERE " + where);
    }

    QStringList Boxes() const
    {
        QStringList texts;
        for (const auto& box : hook->message_boxes) texts << box.caption + QStringLiteral(": ") + box.text;
        return texts;
    }

    // The one box shown since `before` boxes: the in-use box, as a window's
    // slot shows it (the application's caption), never the application
    // error box.
    void VerifyInUseBoxAlone(std::size_t before)
    {
        QVERIFY2(hook->message_boxes.size() == before + 1, qPrintable(Boxes().join(" | ")));
        QCOMPARE(hook->message_boxes.back().text, InUse);
        QCOMPARE(hook->message_boxes.back().caption, QGuiApplication::applicationDisplayName());
    }

    // Runs `step` while another program holds `lock` on the file: the step
    // shows the in-use box alone.
    void Refused(int lock, const std::function<void()>& step)
    {
        TOtherProgram other;
        QVERIFY(other.Take(path, TOtherProgram::TLock(lock)));
        step();
        other.Release();
        VerifyInUseBoxAlone(0);
    }

    // An editor's two steps: `edit` types a change that Save stores, `del`
    // answers Yes to Delete.
    struct TEditorSteps {
        TModalForm* form;
        QPushButton* save;
        QWidget* delete_link;
        std::function<void()> edit;
        std::function<void()> del;
    };

    // The editor's `first` step ("delete" or "save", after the change)
    // refused beside `lock`: the in-use box alone, the editor open, Save as
    // it was, the delete link still offered.
    void RefuseFirstStep(int lock, const QString& first, const TEditorSteps& editor)
    {
        if (first == "save") editor.edit();
        const bool save_enabled = editor.save->isEnabled();
        Refused(lock, [&] {
            if (first == "delete") editor.del();
            else editor.save->click();
        });
        if (QTest::currentTestFailed()) return;
        QVERIFY(editor.form->isVisible());
        QCOMPARE(editor.save->isEnabled(), save_enabled);
        QVERIFY(editor.delete_link->isVisibleTo(editor.form));
    }

    // The editor's `then` step once the other program has let go: it goes
    // through and closes the editor with its result, no other box shown.
    void TakeThenStep(const QString& then, const TEditorSteps& editor)
    {
        if (then == "delete") {
            editor.del();
        } else {
            editor.edit();
            editor.save->click();
        }
        QVERIFY2(hook->message_boxes.size() == 1, qPrintable(Boxes().join(" | ")));
        QCOMPARE(editor.form->result(), then == "delete" ? int(mrYes) : int(mrOk));
        QVERIFY(!editor.form->isVisible());
    }

    // A stored instrument of a model with quality control and two stored
    // quality-control runs (each offered as a reference), listed.
    PTInstrument AddQcInstrument(const std::wstring& name)
    {
        TXDatabase* db = TXDatabase::Instance();
        auto instrument = std::make_shared<TInstrument>(name, db->GetStdInstrumentByRowid(QcStdInstrument));
        instrument->Save();
        instrument->quality.Load();
        db->instruments.push_back(instrument);
        for (int day = 0; day < 2; ++day) {
            auto run = std::make_shared<TInstrumentQualityRun>(-1, instrument->id, FirstQcDay + day * Day,
                                                               L"/qc/plate.txt", L"", 1);
            run->values = {100, 100, 100, 100};
            run->data_loaded = true;
            instrument->quality.AddRun(run, false);
        }
        return instrument;
    }

private slots:
    void init()
    {
        settings = std::make_unique<TTestSettings>();
        path = (settings->Folder() + QStringLiteral("/sorbeldb.bin")).toStdString();
        QCOMPARE(open_database(nullptr, QString::fromStdString(path).toStdWString()), DatabaseReady);
        SessionBusyTimeoutMs = TestBusyWaitMs;
        SetBusyWait(GetNativeHandle(TXDatabase::Instance()->GetSession()), TestBusyWaitMs);
        hook = std::make_unique<TScriptedDialogHook>();
        // The windows' database work runs off their thread, as in the program.
        pump = std::make_unique<TPumpHook>();
    }

    void cleanup()
    {
        pump.reset();
        hook.reset();
        delete PlateToolWindow();
        SessionBusyTimeoutMs = busy_timeout;
        TXDatabase::Release();
        settings.reset();
        TXLog::Release();
    }

    // The instrument editor: Delete or Save (a new name and reference date)
    // refused, then Delete or Save once the other program has let go.
    void instrumentEditor_data()
    {
        AddLockRows();
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("then");
        for (const char* first : {"delete", "save"})
            for (const char* then : {"delete", "save"})
                for (const auto& l : Locks)
                    QTest::newRow((std::string(first) + " then " + then + ", " + l.name).c_str())
                        << int(l.lock) << QString::fromLatin1(first) << QString::fromLatin1(then);
    }
    void instrumentEditor()
    {
        QFETCH(int, lock);
        QFETCH(QString, first);
        QFETCH(QString, then);
        TXDatabase* db = TXDatabase::Instance();
        PTInstrument instrument = AddQcInstrument(L"Mx Lab A");
        const int id = instrument->id;
        TfrmInstrumentEditor form;
        form.SetInstrument(instrument, instrument->std_instrument->kit.get());
        form.show();
        QVERIFY(form.edRefDate->isVisibleTo(&form));
        const QDate new_date(2024, 3, 2);
        const TEditorSteps steps{&form, form.btSave, form.lblDeleteInstrument,
                                 [&] {
                                     form.edInstrumentName->setText(QStringLiteral("Mx Lab A renamed"));
                                     form.edRefDateCheck->setChecked(true);
                                     form.edRefDatePicker->setDate(new_date);
                                 },
                                 [&] {
                                     hook->task_answers.push_back(mrYes);
                                     emit form.lblDeleteInstrument->anchorClicked(QStringLiteral("delete"));
                                 }};
        RefuseFirstStep(lock, first, steps);
        if (QTest::currentTestFailed()) return;

        // The editor holds the instrument as before, and the instrument, the
        // list and the quality history are as the file has them.
        QCOMPARE(form.Instrument(), instrument);
        if (first == "save") {
            QCOMPARE(form.edInstrumentName->text(), QStringLiteral("Mx Lab A renamed"));
            QCOMPARE(form.edRefDatePicker->date(), new_date);
        }
        QCOMPARE(db->instruments.size(), std::size_t(1));
        QCOMPARE(db->instruments[0], instrument);
        QCOMPARE(instrument->id, id);
        QCOMPARE(instrument->name, std::wstring(L"Mx Lab A"));
        QCOMPARE(instrument->qc_date_ref, -1);
        QCOMPARE(Count("INSTRUMENT"), 1);
        QCOMPARE(Stored<std::string>("SELECT name FROM INSTRUMENT"), std::string("Mx Lab A"));
        QCOMPARE(Stored<int>("SELECT qc_date_ref FROM INSTRUMENT"), -1);
        QCOMPARE(instrument->quality.runs.size(), std::size_t(2));
        QCOMPARE(Count("QC_RUN"), 2);

        TakeThenStep(then, steps);
        if (QTest::currentTestFailed()) return;
        if (then == "delete") {
            QCOMPARE(Count("INSTRUMENT"), 0);
            QCOMPARE(Count("QC_RUN"), 0);
            QVERIFY(db->instruments.empty());
            QVERIFY(instrument->quality.runs.empty());
            return;
        }
        // Renamed, not made a second time.
        QCOMPARE(Count("INSTRUMENT"), 1);
        QCOMPARE(db->instruments.size(), std::size_t(1));
        QCOMPARE(Stored<int>("SELECT id FROM INSTRUMENT"), id);
        QCOMPARE(Stored<std::string>("SELECT name FROM INSTRUMENT"), std::string("Mx Lab A renamed"));
        QCOMPARE(instrument->name, std::wstring(L"Mx Lab A renamed"));
        const int stored_date = Stored<int>("SELECT qc_date_ref FROM INSTRUMENT");
        QCOMPARE(instrument->qc_date_ref, stored_date);
        QCOMPARE(UnixTimeToQDateTime(stored_date).date(), new_date);
    }

    // A save whose reference date the file refuses while it would take the
    // name: neither is stored, and the instrument keeps both as stored.
    void instrumentSaveWithItsDateRefused()
    {
        PTInstrument instrument = AddQcInstrument(L"Mx Lab A");
        TXDatabase::Instance()->Execute(
            "CREATE TRIGGER refuse BEFORE UPDATE ON INSTRUMENT WHEN NEW.qc_date_ref IS NOT OLD.qc_date_ref "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        TfrmInstrumentEditor form;
        form.SetInstrument(instrument, instrument->std_instrument->kit.get());
        form.show();
        form.edInstrumentName->setText(QStringLiteral("Mx Lab A renamed"));
        form.edRefDateCheck->setChecked(true);
        form.btSave->click();
        QVERIFY2(hook->message_boxes.size() == 1, qPrintable(Boxes().join(" | ")));
        QVERIFY(form.isVisible());
        QVERIFY(form.btSave->isEnabled());
        QCOMPARE(instrument->name, std::wstring(L"Mx Lab A"));
        QCOMPARE(instrument->qc_date_ref, -1);
        QCOMPARE(Stored<std::string>("SELECT name FROM INSTRUMENT"), std::string("Mx Lab A"));
        QCOMPARE(Stored<int>("SELECT qc_date_ref FROM INSTRUMENT"), -1);

        TXDatabase::Instance()->Execute("DROP TRIGGER refuse");
        form.btSave->click();
        QCOMPARE(form.result(), int(mrOk));
        QCOMPARE(Stored<std::string>("SELECT name FROM INSTRUMENT"), std::string("Mx Lab A renamed"));
        QVERIFY(instrument->qc_date_ref != -1);
        QCOMPARE(Stored<int>("SELECT qc_date_ref FROM INSTRUMENT"), instrument->qc_date_ref);
    }

    // The template editor: Delete or Save (a new name and an option)
    // refused, then Delete or Save once the other program has let go.
    void templateEditor_data() { instrumentEditor_data(); }
    void templateEditor()
    {
        QFETCH(int, lock);
        QFETCH(QString, first);
        QFETCH(QString, then);
        TXDatabase* db = TXDatabase::Instance();
        auto report = std::make_shared<TReport>(InvalidRowId, L"Template", rtHtml, 0);
        report->SaveToDb();
        db->reports.push_back(report);
        const std::size_t listed = db->reports.size();  // the default templates too
        const auto is_listed = [&] {
            return std::find(db->reports.begin(), db->reports.end(), report) != db->reports.end();
        };
        const int id = report->id;
        PTReport bound = report;
        TfrmReportEditor form;
        form.frameProps->BindReportOptions(bound, [&form](bool modified) { form.UpdateSaveButton(modified); });
        form.SetTemplate(bound);
        form.lblRemoveTemplate->setVisible(true);
        form.show();
        QCheckBox* option = form.frameProps->AdvOfficeCheckBox[0];
        const TEditorSteps steps{&form, form.btSave, form.lblRemoveTemplate,
                                 [&] {
                                     form.edName->setText(QStringLiteral("Template renamed"));
                                     if (!option->isChecked()) option->click();
                                 },
                                 [&] {
                                     hook->task_answers.push_back(mrYes);
                                     emit form.lblRemoveTemplate->anchorClicked(QStringLiteral("delete"));
                                 }};
        RefuseFirstStep(lock, first, steps);
        if (QTest::currentTestFailed()) return;

        QCOMPARE(form.Template(), report);
        if (first == "save") {
            QCOMPARE(form.edName->text(), QStringLiteral("Template renamed"));
            QVERIFY(option->isChecked());
        }
        QCOMPARE(db->reports.size(), listed);
        QVERIFY(is_listed());
        QCOMPARE(report->id, id);
        QCOMPARE(report->name, std::wstring(L"Template"));
        QCOMPARE(report->flags.to_ulong(), 0ul);
        QCOMPARE(report->type, int(rtHtml));
        QCOMPARE(Count("REPORT", "id=" + std::to_string(id)), 1);
        QCOMPARE(Stored<std::string>("SELECT name FROM REPORT WHERE id=" + std::to_string(id)),
                 std::string("Template"));
        QCOMPARE(Stored<int>("SELECT flags FROM REPORT WHERE id=" + std::to_string(id)), 0);

        TakeThenStep(then, steps);
        if (QTest::currentTestFailed()) return;
        if (then == "delete") {
            QCOMPARE(Count("REPORT", "id=" + std::to_string(id)), 0);
            QCOMPARE(db->reports.size(), listed - 1);
            QVERIFY(!is_listed());
            return;
        }
        QCOMPARE(db->reports.size(), listed);
        QCOMPARE(Count("REPORT", "name='Template renamed'"), 1);
        QCOMPARE(Stored<int>("SELECT id FROM REPORT WHERE name='Template renamed'"), id);
        QCOMPARE(report->name, std::wstring(L"Template renamed"));
        QCOMPARE(Stored<int>("SELECT flags FROM REPORT WHERE id=" + std::to_string(id)),
                 int(report->flags.to_ulong()));
        QVERIFY(report->flags.to_ulong() != 0);
    }

    // The sample viewer's false-positive marking refused: the target, its
    // sample and its run keep their results in memory as in the file; F
    // afterwards marks it.
    void falsePositiveMarking_data()
    {
        AddLockRows();
        for (const auto& l : Locks) QTest::newRow(l.name) << int(l.lock);
    }
    void falsePositiveMarking()
    {
        QFETCH(int, lock);
        TXDatabase* db = TXDatabase::Instance();
        PTInstrument instrument = TestInstrument(PlainStdInstrument);
        instrument->Save();
        instrument->SaveCalibration();
        db->instruments.push_back(instrument);
        std::wstring positive_name;
        for (const PTStdInstrumentTarget& mapping : instrument->std_instrument->targets)
            if (mapping->std_target->iac_kind == 0 && positive_name.empty()) positive_name = mapping->std_target->name;
        PTRun run = TestRun(instrument, PlateSamples(3), L"Marked run");
        run->SetRunDate(1700000000);
        for (const PTSample& sample : run->samples) SetIacCurves(*sample);
        SetCurve(*run->samples[0], positive_name, 25.0);
        run->SetPcrNegativeControl(run->samples[2].get());
        run->Calculate(nullptr);
        run->SaveToDb(nullptr);
        db->runs.push_back(run);
        TSample& sample = *run->samples[0];
        TTarget* target = sample.GetTargetByName(positive_name);
        QVERIFY(target->ct > 0);

        const auto in_memory = [&] {
            std::vector<TTargetState> states;
            for (const PTTarget& each : sample.targets)
                states.push_back({int(each->flags.to_ulong()), each->ct, each->proportion});
            return states;
        };
        const auto in_file = [&] {
            soci::session other(soci::sqlite3, path);
            std::vector<TTargetState> states;
            for (const PTTarget& each : sample.targets) {
                TTargetState state{};
                other << "SELECT flags, ct, proportion FROM TARGET WHERE sample_rowid=:s AND std_tgt_rowid=:t",
                    soci::use(sample.id), soci::use(each->GetStdTarget().id), soci::into(state.flags),
                    soci::into(state.ct), soci::into(state.proportion);
                states.push_back(state);
            }
            return states;
        };
        const std::vector<TTargetState> before = in_memory();
        const unsigned sample_flags = sample.flags;
        const unsigned run_flags = run->flags;
        const int positives = sample.GetPositiveCount();

        TOtherProgram other;
        QString failed;
        const auto mark = [&](TfrmSampleView* form) {
            for (int row = 0; row < form->grid->rowCount(); ++row)
                if (form->grid->item(row, sgcName)->text() == ToQString(positive_name)) form->grid->selectRow(row);
            hook->task_answers.push_back(mrYes);
            QTest::keyClick(form->grid, Qt::Key_F);
        };
        hook->modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = qobject_cast<TfrmSampleView*>(dialog);
            if (form == nullptr) return int(mrAbort);
            if (!other.Take(path, TOtherProgram::TLock(lock))) failed = QStringLiteral("no lock");
            mark(form);
            other.Release();
            if (hook->message_boxes.size() != 1 || hook->message_boxes[0].text != InUse)
                failed = QStringLiteral("boxes: ") + Boxes().join(" | ");
            else if (in_memory() != before || sample.flags != sample_flags || run->flags != run_flags ||
                     sample.positive_count != positives)
                failed = QStringLiteral("the results in memory changed");
            else if (in_file() != before ||
                     Stored<int>("SELECT flags FROM SAMPLE WHERE id=" + std::to_string(sample.id)) !=
                         int(sample_flags) ||
                     Stored<int>("SELECT flags FROM RUN WHERE id=" + std::to_string(run->id)) != int(run_flags))
                failed = QStringLiteral("the results in the file changed");
            if (!failed.isEmpty()) return int(mrCancel);
            mark(form);
            return int(mrCancel);
        });
        const bool changed = ShowSampleViewerForControl(run.get(), &sample, nullptr, true);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY2(hook->message_boxes.size() == 1, qPrintable(Boxes().join(" | ")));
        QVERIFY(changed);
        QCOMPARE(target->ct, -1.0);
        QCOMPARE(in_file(), in_memory());
        QCOMPARE(Stored<int>("SELECT flags FROM SAMPLE WHERE id=" + std::to_string(sample.id)), int(sample.flags));
        QCOMPARE(Stored<int>("SELECT flags FROM RUN WHERE id=" + std::to_string(run->id)), int(run->flags));
        QVERIFY(run->flags != run_flags);
    }

    // The quality-control view: the removal of a run, and a new reference
    // date, refused: the box says why, the run stays in the view and in the
    // history, the reference date as stored; afterwards they go through.
    void qualityView_data()
    {
        AddLockRows();
        QTest::addColumn<QString>("step");
        for (const char* step : {"remove", "reference"})
            for (const auto& l : Locks)
                QTest::newRow((std::string(step) + ", " + l.name).c_str()) << int(l.lock) << QString::fromLatin1(step);
    }
    void qualityView()
    {
        QFETCH(int, lock);
        QFETCH(QString, step);
        PTInstrument instrument = AddQcInstrument(L"Mx Lab A");
        TfrmIQView view;
        view.instrument_index = 0;
        view.show();
        QCOMPARE(view.grid->rowCount(), 2);
        const auto act = [&] {
            if (step == "remove") {
                hook->task_answers.push_back(mrYes);
                emit view.grid->cellClicked(0, 2);
                return;
            }
            // The earliest run's date as the reference.
            hook->modal_scripts.push_back([](QDialog* dialog) {
                auto* chooser = qobject_cast<TfrmSelectIQRefDate*>(dialog);
                if (chooser == nullptr) return int(mrAbort);
                chooser->listbox->setCurrentRow(1);
                return int(mrOk);
            });
            view.btSetReference->click();
        };
        Refused(lock, act);
        if (QTest::currentTestFailed()) return;

        QCOMPARE(view.grid->rowCount(), 2);
        QCOMPARE(instrument->quality.runs.size(), std::size_t(2));
        QCOMPARE(Count("QC_RUN"), 2);
        QCOMPARE(instrument->qc_date_ref, -1);
        QCOMPARE(Stored<int>("SELECT qc_date_ref FROM INSTRUMENT"), -1);

        act();
        QVERIFY2(hook->message_boxes.size() == 1, qPrintable(Boxes().join(" | ")));
        if (step == "remove") {
            QCOMPARE(view.grid->rowCount(), 1);
            QCOMPARE(instrument->quality.runs.size(), std::size_t(1));
            QCOMPARE(Count("QC_RUN"), 1);
        } else {
            QVERIFY(instrument->qc_date_ref != -1);
            QCOMPARE(Stored<int>("SELECT qc_date_ref FROM INSTRUMENT"), instrument->qc_date_ref);
        }
    }

    // Opened while another program keeps the file from being read, the
    // quality-control view says that its history could not be read, after
    // the in-use box, rather than showing an empty one.
    void qualityViewThatCannotReadItsHistory()
    {
        PTInstrument instrument = AddQcInstrument(L"Mx Lab A");
        CheckRunUseCount(instrument->quality);  // as after a start: not read yet
        QString panel;
        bool grid_shown = true;
        bool report_enabled = true;
        hook->modal_scripts.push_back([&](QDialog* dialog) {
            auto* view = qobject_cast<TfrmIQView*>(dialog);
            if (view == nullptr) return int(mrAbort);
            SaveShot(view, QStringLiteral("qc_view_history_not_read"));
            panel = view->pnlBorder->text();
            grid_shown = view->grid->isVisibleTo(view);
            report_enabled = view->btReport->isEnabled();
            return int(mrOk);
        });
        TOtherProgram other;
        QVERIFY(other.Take(path, TOtherProgram::TLock::Exclusive));
        ShowInstrumentQualityView(nullptr, 0);
        other.Release();
        VerifyInUseBoxAlone(0);
        QVERIFY2(panel.contains(QStringLiteral("could not be read")), qPrintable(panel));
        QVERIFY(!grid_shown);
        QVERIFY(!report_enabled);
    }

    // The run viewer, whose run's results another program keeps from being
    // read: the in-use box alone, not the application error box.
    void runViewerBesideTheExclusiveLock()
    {
        TXDatabase* db = TXDatabase::Instance();
        PTInstrument instrument = TestInstrument(PlainStdInstrument);
        instrument->Save();
        instrument->SaveCalibration();
        db->instruments.push_back(instrument);
        PTRun run = TestRun(instrument, PlateSamples(2), L"Stored");
        run->SetRunDate(1700000000);
        for (const PTSample& sample : run->samples) SetIacCurves(*sample);
        run->Calculate(nullptr);
        run->SaveToDb(nullptr);
        db->LoadDatabase(nullptr);
        TRun& stored = *db->runs.at(0);
        QVERIFY(!stored.samples_loaded);
        bool opened = false;
        hook->modal_scripts.push_back([&](QDialog*) {
            opened = true;
            return int(mrCancel);
        });
        TOtherProgram other;
        QVERIFY(other.Take(path, TOtherProgram::TLock::Exclusive));
        ShowRun(stored, nullptr);
        other.Release();
        VerifyInUseBoxAlone(0);
        QVERIFY(!opened);
        QVERIFY(!stored.samples_loaded);
    }
};

QTEST_MAIN(RefusedStepTest)
#include "refused_step_test.moc"
