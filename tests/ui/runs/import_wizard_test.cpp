// The import wizard on a database made by the built-in scripts: the page
// flows for one instrument, several, a model whose data file carries the
// names, the error page, the run name from the file name, the exit question,
// and a save that fails (a trigger refuses the RUN row): it is shown, the
// wizard stays on its last page and a second Finish stores the run.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QTextDocument>
#include <QLineEdit>
#include <QToolButton>
#include <QPushButton>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QtTest>

#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <soci/soci.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/instruments/instrument.h"
#include "core/readers/mxpro_export_fixture.h"
#include "core/readers/text_file.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/support/machine_stall.h"
#include "core/support/named_pipe.h"
#include "core/support/unix_socket.h"
#include "core/reports/report.h"
#include "core/reports/report_builder.h"
#include "core/runs/run.h"
#include "core/runs/target.h"
#include "core/scripts/database_utils.h"
#include "core/catalogue/std_target.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/shell/html_list_frame.h"
#include "ui/runs/import_wizard.h"
#include "ui/runs/plate_tool_form.h"
#include "ui/runs/sample_names_page.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/silent_read.h"
#include "ui/support/typed_answers.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/wizard.h"

namespace {

constexpr int ZktStdInstrument = 1;  // text export, 24 samples of four wells
constexpr int MxStdInstrument = 10;  // names in the data file, single wells
constexpr int Orbi5StdInstrument = 21;  // workbooks, single wells
constexpr double Threshold = 0.1;

const QString NoNamesNote =
    QStringLiteral("<IMG SRC=\"idx:0\">Please specify the sample names, since the sample names file was not provided");

// A click on `widget` and keys typed, given to the window as the window
// system gives them: they go where the pointer is and where the focus is.
void ClickThroughWindow(QWidget* widget)
{
    QWindow* window = widget->window()->windowHandle();
    QTest::mouseClick(window, Qt::LeftButton, {}, window->mapFromGlobal(widget->mapToGlobal(widget->rect().center())));
}

// `text`: small letters, digits and blanks.
void TypeThroughWindow(QWidget* form, const QString& text)
{
    for (const QChar c : text)
        QTest::keyClick(form->windowHandle(), c == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key(c.toUpper().unicode()));
}

}  // namespace

class ImportWizardTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;

    PTInstrument AddInstrument(int std_id, const std::wstring& name, bool calibrated = true)
    {
        return AddTestInstrument(std_id, name, calibrated ? std::optional<double>(Threshold) : std::nullopt);
    }

    QString WriteFile(const QString& name, const std::string& bytes)
    {
        const QString path = settings->Folder() + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return QString();
        file.write(bytes.data(), qint64(bytes.size()));
        return path;
    }

    // A text export of the whole plate: IAC at 21, mapping 1 positive.
    QString ZktExport(const PTInstrument& instrument, const QString& name = QStringLiteral("plate 7.run.csv"))
    {
        const TStdInstrument& std_instrument = *instrument->std_instrument;
        auto curve = [&](int, std::size_t mapping) {
            if (std_instrument.targets[mapping]->std_target->iac_kind != 0) return CurveWithCt(21.0, Threshold);
            if (mapping == 1) return CurveWithCt(25.0, Threshold);
            return FlatCurve();
        };
        return WriteFile(name, ZktDataFile(ZktPlateCurves(std_instrument, curve)));
    }

    static int StoredRuns()
    {
        int count = -1;
        TXDatabase::Instance()->GetSession() << "SELECT COUNT(*) FROM RUN", soci::into(count);
        return count;
    }

    // The stored name and flags of plate sample `sample_no`.
    static std::pair<QString, int> StoredSample(int sample_no)
    {
        std::string name;
        int flags = -1;
        TXDatabase::Instance()->GetSession() << "SELECT name, flags FROM SAMPLE WHERE plate_sample_no=:n",
            soci::use(sample_no), soci::into(name), soci::into(flags);
        return {QString::fromStdString(name), flags};
    }

    static int StoredSamplesNamed(const std::string& name)
    {
        int count = -1;
        TXDatabase::Instance()->GetSession() << "SELECT COUNT(*) FROM SAMPLE WHERE name=:name", soci::use(name),
            soci::into(count);
        return count;
    }

    // The "Complete report" of every sample of the stored runs, as written.
    QByteArray CompleteReport()
    {
        std::vector<TSample*> samples;
        for (const PTRun& run : TXDatabase::Instance()->runs)
            for (const PTSample& sample : run->samples) samples.push_back(sample.get());
        const QString path = settings->Folder() + QStringLiteral("/complete.html");
        CreateReport(*TXDatabase::Instance()->GetReportByName(L"Complete report"), path.toStdWString(), samples,
                     nullptr);
        return ReadFile(path);
    }

    // Chooses the item of `list` that holds `sample`, as a click does.
    static bool ChooseSample(QComboBox* list, TSample* sample)
    {
        for (int i = 0; i < list->count(); ++i) {
            if (reinterpret_cast<TSample*>(list->itemData(i).value<quintptr>()) != sample) continue;
            list->setCurrentIndex(i);
            emit list->activated(i);
            return true;
        }
        return false;
    }

    static QString Active(TfrmImportWizard* form) { return form->ActivePage()->objectName(); }
    // Imports `data` without a names file and goes on to the names page.
    static TSampleNamesPage* ToNamesPage(TfrmImportWizard* form, const QString& data, TFirstFailure& check)
    {
        form->edDataFile->SetFileName(data);
        form->wizard->Next();
        form->wizard->Next();
        check(Active(form) == "pgSampleNames", "names page: " + Active(form));
        return form->pgSampleNames;
    }
    // `data` chosen, Next clicked through the window to the last page (no
    // names file): true there.
    static bool ClickedToTheLastPage(TfrmImportWizard* form, const QString& data, TFirstFailure& check)
    {
        if (!check(QTest::qWaitForWindowActive(form), "the wizard is not active")) return false;
        form->edDataFile->SetFileName(data);
        for (int i = 0; i < 3; ++i) ClickThroughWindow(form->wizard->Button(wbNext));
        return check(Active(form) == "pgLast", "last page: " + Active(form));
    }
    static bool NextEnabled(TfrmImportWizard* form) { return form->wizard->Button(wbNext)->isEnabled(); }

private slots:
    void init()
    {
        settings = std::make_unique<TTestSettings>();
        QCOMPARE(OpenTestDatabase(*settings), DatabaseReady);
    }

    void cleanup() { ReleaseTestDatabase(settings); }

    void noCalibratedInstrument()
    {
        AddInstrument(ZktStdInstrument, L"Never calibrated", false);
        TScriptedDialogHook hook;
        QCOMPARE(RunImportWizard(nullptr), int(mrCancel));
        QCOMPARE(hook.modal_forms.size(), size_t(0));
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Error: No calibrated instruments found"));
        QCOMPARE(hook.task_dialogs[0].instruction, QStringLiteral("Before importing data, please calibrate an instrument"));
        QCOMPARE(hook.task_dialogs[0].content, QStringLiteral("Use \"Calibrate\" to calibrate instruments"));
    }

    // One calibrated instrument: the wizard opens on the data-file page;
    // Next waits for an existing file; the import leads to the samples-file
    // page, then (no names file) to the names page with its note, to the
    // last page with the run named after the file, and Finish stores it.
    void oneInstrumentToStoredRun()
    {
        PTInstrument instrument = AddInstrument(ZktStdInstrument, L"Bench ZKT");
        AddInstrument(ZktStdInstrument, L"Never calibrated", false);
        const QString data = ZktExport(instrument);
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            check(Active(form) == "pgDataFile", "opens on the data-file page: " + Active(form));
            check(form->lblDataFile->Html() == QStringLiteral("Select run data file for <B>ZKT4100 v1.4 (Bench ZKT)</B>"),
                  "data-file label " + form->lblDataFile->Html());
            check(form->edDataFile->DialogTitle() == QStringLiteral("Open run data file for ZKT4100 v1.4 (Bench ZKT)"),
                  "dialog title");
            check(!NextEnabled(form), "Next without a file");
            form->edDataFile->SetFileName(data + QStringLiteral(".missing"));
            check(!NextEnabled(form), "Next with a missing file");
            form->edDataFile->SetFileName(data);
            check(NextEnabled(form), "Next with the file");
            form->wizard->Next();
            check(Active(form) == "pgSamplesFile", "after import: " + Active(form));
            check(form->ImportedRun() != nullptr, "run imported");
            check(form->edRunName->text() == QStringLiteral("plate 7.run"), "run name " + form->edRunName->text());
            check(form->lblSamplesFile->Html() == QStringLiteral("Select sample names file file for <B>plate 7.run.csv</B>"),
                  "samples label " + form->lblSamplesFile->Html());
            form->wizard->Next();
            check(Active(form) == "pgSampleNames", "names page: " + Active(form));
            check(form->pgSampleNames->lblSampleNamesError->Html() == NoNamesNote, "note");
            check(form->pgSampleNames->GridRows() == 8 && form->pgSampleNames->GridColumns() == 3, "grid shape");
            // A dilution on the names page makes the last page recalculate.
            TSample* diluted = form->pgSampleNames->SampleAtCell(1, 2);
            form->pgSampleNames->SelectCell(1, 2);
            form->pgSampleNames->SetDilutionItem(drOne10);
            check(form->pgSampleNames->NeedsRecalculation(), "dilution needs recalculation");
            form->wizard->Next();
            check(Active(form) == "pgLast", "last page: " + Active(form));
            SaveShot(form, QStringLiteral("import_wizard_last"));
            check(!form->pgSampleNames->NeedsRecalculation(), "recalculated");
            check(diluted != nullptr && diluted->dilution == 10.0, "dilution kept");
            check(form->ImportedRun()->samples[0]->name == form->ImportedRun()->samples[0]->GetWellsText(),
                  "unnamed sample named after its wells");
            // An empty name keeps the last one.
            form->edRunName->clear();
            check(form->ImportedRun()->name == L"plate 7.run", "empty run name");
            form->edRunName->setText(QStringLiteral("Monday"));
            form->wizard->Finish();
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrOk));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        QCOMPARE(hook.task_dialogs.size(), size_t(0));  // no exit question after a save
        QCOMPARE(StoredRuns(), 1);
        QCOMPARE(TXDatabase::Instance()->runs.size(), size_t(1));
        QCOMPARE(TXDatabase::Instance()->runs[0]->name, std::wstring(L"Monday"));
        QVERIFY(TXDatabase::Instance()->runs[0]->id > 0);
    }

    // Through the window as a user goes: Next clicked to the last page,
    // then a description typed without a click into its field, with Return
    // and Enter among the keys. Every key goes into the run's name; none
    // reaches Cancel (no exit question, the wizard stays); Finish stores
    // the run under the name typed.
    void typingOnTheLastPageGoesIntoTheRunName()
    {
        PTInstrument instrument = AddInstrument(ZktStdInstrument, L"Bench ZKT");
        const QString data = ZktExport(instrument);
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            if (!ClickedToTheLastPage(form, data, check)) return int(mrCancel);
            check(form->focusWidget() == form->edRunName,
                  "focus on " + (form->focusWidget() ? form->focusWidget()->objectName() : QString("none")));
            TypeThroughWindow(form, QStringLiteral(" monday plate"));
            QTest::keyClick(form->windowHandle(), Qt::Key_Return);
            QTest::keyClick(form->windowHandle(), Qt::Key_Enter);
            TypeThroughWindow(form, QStringLiteral(" two"));
            check(form->isVisible() && Active(form) == "pgLast", "the wizard left its last page");
            check(hook.task_dialogs.empty(), "a key pressed Cancel");
            check(form->edRunName->text() == QStringLiteral("plate 7.run monday plate two"),
                  "run name " + form->edRunName->text());
            ClickThroughWindow(form->wizard->Button(wbFinish));
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrOk));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        QCOMPARE(hook.task_dialogs.size(), size_t(0));
        QCOMPARE(StoredRuns(), 1);
        QCOMPARE(TXDatabase::Instance()->runs[0]->name, std::wstring(L"plate 7.run monday plate two"));
    }

    // Escape on the last page after an import asks whether to throw the run
    // away. Someone typing on into the question (a space, Return, Enter, a
    // "y", a word with a "y") keeps the run: the wizard stays with the name
    // typed and Finish stores it. Only Alt with Yes's access key answers Yes.
    void keysTypedOnKeepTheImport_data() { AddTypedKeysRows(); }
    void keysTypedOnKeepTheImport()
    {
        QFETCH(int, keys);
        const TTypedKeys& typed = TypedKeysTable()[std::size_t(keys)];
        PTInstrument instrument = AddInstrument(ZktStdInstrument, L"Bench ZKT");
        const QString data = ZktExport(instrument);
        TTypedAnswersHook hook(typed);
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            if (!ClickedToTheLastPage(form, data, check)) return int(mrCancel);
            TypeThroughWindow(form, QStringLiteral(" monday"));
            QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
            if (typed.answers_yes) {
                check(!form->isVisible(), "Yes left the wizard open");
                return int(mrCancel);
            }
            if (!check(form->isVisible() && Active(form) == "pgLast", "the run was thrown away")) return int(mrCancel);
            check(form->edRunName->text() == QStringLiteral("plate 7.run monday"), "run name " + form->edRunName->text());
            ClickThroughWindow(form->wizard->Button(wbFinish));
            return int(mrCancel);
        });
        const int result = RunImportWizard(nullptr);
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        QVERIFY2(hook.failure.isEmpty(), qPrintable(hook.failure));
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Exit Run Import?"));
        QCOMPARE(hook.answers, std::vector<int>{typed.answers_yes ? int(mrYes) : int(mrNo)});
        QCOMPARE(hook.focused_buttons, std::vector<QString>{QStringLiteral("&No")});
        QCOMPARE(result, typed.answers_yes ? int(mrCancel) : int(mrOk));
        QCOMPARE(StoredRuns(), typed.answers_yes ? 0 : 1);
        if (!typed.answers_yes) QCOMPARE(TXDatabase::Instance()->runs.at(0)->name, std::wstring(L"plate 7.run monday"));
    }

    // Several calibrated instruments: the instrument page first; the second
    // instrument chosen in the list is the one imported for; a names file
    // applied without warning leaves no note.
    void severalInstrumentsAndANamesFile()
    {
        AddInstrument(MxStdInstrument, L"First");
        PTInstrument zkt = AddInstrument(ZktStdInstrument, L"Second");
        const QString data = ZktExport(zkt, QStringLiteral("run"));
        std::vector<std::pair<int, std::string>> names;
        const TPlateLayout& layout = *zkt->std_instrument->layout;
        for (int s = 1; s <= layout.GetSampleCount(); ++s)
            for (int w = layout.SampleFirstWell(s); w <= layout.SampleLastWell(s); ++w)
                names.push_back({w, "P" + std::to_string(s)});
        const QString names_file = WriteFile(QStringLiteral("names.txt"), ZktNamesFile(names));
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            check(Active(form) == "pgInstrument", "opens on the instrument page");
            SaveShot(form, QStringLiteral("import_wizard_instrument"));
            check(form->listFrame->listbox->count() == 2, "two instruments listed");
            check(!form->btPrev->isEnabled(), "no way back from the first page");
            form->listFrame->listbox->setCurrentRow(1);
            check(form->SelectedInstrument() == zkt, "second instrument selected");
            form->wizard->Next();
            check(Active(form) == "pgDataFile", "data-file page");
            check(form->btPrev->isEnabled(), "back enabled");
            form->edDataFile->SetFileName(data);
            form->wizard->Next();
            check(form->edRunName->text() == QStringLiteral("run"), "name without extension stays whole");
            form->edSamplesFile->SetFileName(names_file);
            form->wizard->Next();
            check(Active(form) == "pgSampleNames", "names page");
            SaveShot(form, QStringLiteral("import_wizard_names"));
            check(form->pgSampleNames->lblSampleNamesError->Html().isEmpty(),
                  "no note: " + form->pgSampleNames->lblSampleNamesError->Html());
            check(form->pgSampleNames->DisplayText(1, 1) == QStringLiteral("P1"), "names in the grid");
            form->btPrevClick();
            check(Active(form) == "pgSamplesFile", "back to the samples-file page");
            form->btPrevClick();
            form->btPrevClick();
            check(Active(form) == "pgInstrument", "back to the instrument page");
            // Cancel after an import asks; No keeps the wizard open.
            hook.task_answers.push_back(mrNo);
            form->wizard->Cancel();
            check(form->isVisible() && Active(form) == "pgInstrument", "No keeps the wizard");
            hook.task_answers.push_back(mrYes);
            form->wizard->Cancel();
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrCancel));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Exit Run Import?"));
        QCOMPARE(hook.task_dialogs[0].instruction, QStringLiteral("Exit the Run Import?"));
        QCOMPARE(hook.task_dialogs[0].content, QStringLiteral("If you exit the wizard the data will not be saved"));
        QCOMPARE(StoredRuns(), 0);
    }

    // A names file that leaves the last row of samples unnamed: the note
    // lists one warning per sample, and its box has the page's width, so
    // that no warning line wraps, at the default font and a larger one.
    void namesFileWarningsHaveThePagesWidth_data()
    {
        AddFontScaleRows();
    }

    void namesFileWarningsHaveThePagesWidth()
    {
        QFETCH(double, scale);
        const TScaledApplicationFont font(scale);

        PTInstrument zkt = AddInstrument(ZktStdInstrument, L"Bench ZKT");
        const QString data = ZktExport(zkt);
        const TPlateLayout& layout = *zkt->std_instrument->layout;
        const int named = layout.GetSampleCount() - layout.GetColumns() / layout.GetWellsPerSample();
        std::vector<std::pair<int, std::string>> names;
        for (int s = 1; s <= named; ++s)
            for (int w = layout.SampleFirstWell(s); w <= layout.SampleLastWell(s); ++w)
                names.push_back({w, "Patient " + std::to_string(s)});
        const QString names_file = WriteFile(QStringLiteral("names.txt"), ZktNamesFile(names));
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            form->edDataFile->SetFileName(data);
            form->wizard->Next();
            form->edSamplesFile->SetFileName(names_file);
            form->wizard->Next();
            check(Active(form) == "pgSampleNames", "names page: " + Active(form));
            TSampleNamesPage* page = form->pgSampleNames;
            THtmlLabel* note = page->lblSampleNamesError;
            check(note->Html().contains(QStringLiteral("<B>Warnings:</B>")), "warnings: " + note->Html());
            check(note->Html().count(QStringLiteral("possibly incorrect name")) == 3, "three warnings: " + note->Html());
            check(note->Html().contains(QStringLiteral("-Sample H9-H12(H9-H12) - possibly incorrect name")),
                  "a warning names its sample: " + note->Html());
            // The window settles its layout as the event loop would let it.
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            SaveShot(form, scale == 1.0 ? QStringLiteral("import_wizard_names_warnings")
                                        : QStringLiteral("import_wizard_names_warnings_larger"));
            auto* box = page->findChild<QScrollArea*>(QStringLiteral("sbSampleNamesError"));
            check(box != nullptr && box->isVisible(), "the warnings box shows");
            if (box == nullptr) return int(mrCancel);
            // From the grid's left edge to the right edge of the page's
            // right-hand column.
            const QRect grid = page->sampleGrid->geometry();
            const QRect right = page->grpSampleProperties->geometry();
            check(box->geometry().left() <= grid.left() && box->geometry().right() >= right.right(),
                  QStringLiteral("box %1..%2, page %3..%4")
                      .arg(box->geometry().left())
                      .arg(box->geometry().right())
                      .arg(grid.left())
                      .arg(right.right()));
            // Laid out at the box's width, the note is as high as on a line
            // of any length: no line wraps.
            const int shown_width = box->viewport()->width();
            check(note->heightForWidth(shown_width) == note->heightForWidth(4000),
                  QStringLiteral("lines wrap at %1 px: %2 px high, %3 px unwrapped")
                      .arg(shown_width)
                      .arg(note->heightForWidth(shown_width))
                      .arg(note->heightForWidth(4000)));
            check(!box->horizontalScrollBar()->isVisible(), "no sideways scrolling");
            // The page's parts stand beside each other, none under another.
            check(!grid.intersects(right), QStringLiteral("grid %1..%2 under the sample box from %3")
                                               .arg(grid.left()).arg(grid.right()).arg(right.left()));
            for (QWidget* group : {static_cast<QWidget*>(page->cbXBlankSamples), static_cast<QWidget*>(page->cbBlankSample)})
                check(group->visibleRegion().boundingRect().width() == group->width(),
                      QStringLiteral("%1 cut: %2 of %3 px shown").arg(group->objectName())
                          .arg(group->visibleRegion().boundingRect().width()).arg(group->width()));
            hook.task_answers.push_back(mrYes);
            form->wizard->Cancel();
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrCancel));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
    }

    // A model whose data file carries the names: from the data-file page
    // straight to the names page, and back again, never via the
    // samples-file page.
    void namesInTheDataFile()
    {
        PTInstrument instrument = AddInstrument(MxStdInstrument, L"Mx");
        const QString data =
            WriteFile(QStringLiteral("mx.txt"), MxExportFile(MxPlateBlocks(*instrument->std_instrument, 6, true)));
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            form->edDataFile->SetFileName(data);
            form->wizard->Next();
            check(Active(form) == "pgSampleNames", "straight to the names page: " + Active(form));
            check(form->edSamplesFile->FileName() == data, "the data file is the names file");
            check(form->pgSampleNames->DisplayText(1, 1) == ToQString(form->ImportedRun()->samples[0]->name),
                  "name from the data file");
            check(!form->ImportedRun()->samples[0]->name.empty(), "sample named");
            // Positions without data are empty and cannot be selected.
            check(form->pgSampleNames->SampleAtCell(1, 7) == nullptr, "no seventh sample");
            check(!form->pgSampleNames->SelectCell(1, 7), "empty cell refused");
            form->btPrevClick();
            check(Active(form) == "pgDataFile", "back to the data-file page");
            hook.task_answers.push_back(mrYes);
            form->wizard->Cancel();
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrCancel));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
    }

    // Data files and a names file that are named pipes (a lab's tool hands
    // them over once): Next is offered for them, the wizard reads each once,
    // and the names they give are stored. An Mx export whose names are in
    // the data file is not opened a second time for them.
    void namedPipesAreTaken()
    {
        PTInstrument zkt = AddInstrument(ZktStdInstrument, L"Bench ZKT");
        PTInstrument mx = AddInstrument(MxStdInstrument, L"Mx");
        const QByteArray zkt_bytes = ReadFile(ZktExport(zkt));
        std::vector<std::pair<int, std::string>> names;
        const TPlateLayout& layout = *zkt->std_instrument->layout;
        for (int s = 1; s <= layout.GetSampleCount(); ++s)
            for (int w = layout.SampleFirstWell(s); w <= layout.SampleLastWell(s); ++w)
                names.push_back({w, "Piped " + std::to_string(s)});
        const std::string mx_bytes = MxExportFile(MxPlateBlocks(*mx->std_instrument, 6, true));
        const std::string folder = settings->Folder().toStdString();
        TNamedPipe zkt_data(folder + "/zkt data", zkt_bytes.toStdString());
        TNamedPipe zkt_names(folder + "/zkt names", ZktNamesFile(names));
        TNamedPipe mx_data(folder + "/mx data", mx_bytes);
        TScriptedDialogHook hook;
        TFirstFailure check;
        auto import = [&](int instrument_row, const QString& data, const QString& names_file) {
            hook.modal_scripts.push_back([&, instrument_row, data, names_file](QDialog* dialog) {
                auto* form = static_cast<TfrmImportWizard*>(dialog);
                form->listFrame->listbox->setCurrentRow(instrument_row);
                form->wizard->Next();
                form->edDataFile->SetFileName(data);
                check(NextEnabled(form), "Next offered for the named pipe " + data);
                QElapsedTimer timer;
                timer.start();
                form->wizard->Next();
                if (!names_file.isEmpty()) {
                    check(Active(form) == "pgSamplesFile", "samples-file page: " + Active(form));
                    form->edSamplesFile->SetFileName(names_file);
                    form->wizard->Next();
                }
                check(timer.elapsed() < 5000, QStringLiteral("the pipes read in %1 ms").arg(timer.elapsed()));
                check(Active(form) == "pgSampleNames", "names page: " + Active(form) + " " +
                                                           form->lblErrorText->Html());
                check(form->pgSampleNames->lblSampleNamesError->Html().isEmpty(),
                      "no note: " + form->pgSampleNames->lblSampleNamesError->Html());
                form->wizard->Next();
                form->wizard->Finish();
                return int(mrCancel);
            });
            return RunImportWizard(nullptr);
        };
        const QString base = settings->Folder();
        QCOMPARE(import(0, base + QStringLiteral("/zkt data"), base + QStringLiteral("/zkt names")), int(mrOk));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        QCOMPARE(StoredSamplesNamed("Piped 1"), 1);
        QCOMPARE(StoredSamplesNamed("Piped 23"), 1);
        QCOMPARE(import(1, base + QStringLiteral("/mx data"), QString()), int(mrOk));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        QCOMPARE(StoredRuns(), 2);
        for (int n = 1; n <= 5; ++n) QCOMPARE(StoredSamplesNamed(MxPlateSampleName(n)), 1);
    }

    // A names file that cannot be read is not taken as none given: the note
    // says which file and why (no such file, a folder, a named pipe that no
    // program writes to), and the samples keep their wells as names.
    void unreadableNamesFileSaysWhy_data()
    {
        AddFontScaleRows();
    }

    void unreadableNamesFileSaysWhy()
    {
        QFETCH(double, scale);
        const TScaledApplicationFont font(scale);
        PTInstrument zkt = AddInstrument(ZktStdInstrument, L"Bench ZKT");
        const QString data = ZktExport(zkt);
        const QString base = settings->Folder();
        QVERIFY(QDir(base).mkdir(QStringLiteral("names folder")));
        QVERIFY(::mkfifo((base + QStringLiteral("/gone names")).toLocal8Bit().constData(), 0600) == 0);
        // The path, why it could not be read, and the name the note shows:
        // the file's name, or the path as typed when its last part is empty.
        struct Case {
            QString path;
            QString reason;
            QString shown;
        };
        const std::vector<Case> cases = {
            {base + QStringLiteral("/missing names.txt"), QStringLiteral("the file does not exist"),
             QStringLiteral("missing names.txt")},
            {base + QStringLiteral("/names folder"), QStringLiteral("it is a folder"), QStringLiteral("names folder")},
            {base + QStringLiteral("/names folder/"), QStringLiteral("it is a folder"),
             base + QStringLiteral("/names folder/")},
            {QStringLiteral("/dev/zero"), ToQString(DeviceFileText), QStringLiteral("zero")},
            {base + QStringLiteral("/gone names"), ToQString(NoPipeWriterText), QStringLiteral("gone names")},
        };
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            form->edDataFile->SetFileName(data);
            form->wizard->Next();
            for (const auto& [path, reason, shown] : cases) {
                const QString& name = path;
                check(Active(form) == "pgSamplesFile", "samples-file page: " + Active(form));
                form->edSamplesFile->SetFileName(path);
                form->wizard->Next();
                check(Active(form) == "pgSampleNames", "names page: " + Active(form));
                const QString note = form->pgSampleNames->lblSampleNamesError->Html();
                check(note.contains(QStringLiteral("could not be read")) && note.contains(reason.toHtmlEscaped()),
                      name + ": " + note);
                check(note.contains(QStringLiteral("<B>") + shown.toHtmlEscaped() + QStringLiteral("</B>")),
                      "the note names the file: " + note);
                check(!note.contains(QStringLiteral("not provided")) && !note.contains(QStringLiteral("possibly")),
                      "one reason, not a warning for each sample: " + note);
                check(form->ImportedRun()->samples[0]->name == form->ImportedRun()->samples[0]->GetWellsText(),
                      "the samples keep their wells as names");
                if (name == cases.back().path) {
                    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
                    SaveShot(form, scale == 1.0 ? QStringLiteral("import_wizard_names_unreadable")
                                                : QStringLiteral("import_wizard_names_unreadable_larger"));
                    THtmlLabel* label = form->pgSampleNames->lblSampleNamesError;
                    check(label->isVisible(), "the note shows");
                    auto* box = form->pgSampleNames->findChild<QScrollArea*>(QStringLiteral("sbSampleNamesError"));
                    if (box != nullptr)
                        check(label->heightForWidth(box->viewport()->width()) == label->heightForWidth(4000),
                              "the reason does not wrap");
                }
                form->btPrevClick();
            }
            hook.task_answers.push_back(mrYes);
            form->wizard->Cancel();
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrCancel));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
    }

    // A device or a socket as the data file is refused at once, with the
    // reason, on the error page.
    void deviceDataFileIsRefusedWithTheReason()
    {
        AddInstrument(ZktStdInstrument, L"Bench ZKT");
        const TBoundSocket socket((settings->Folder() + QStringLiteral("/socket.csv")).toStdString());
        const QList<std::pair<QString, QString>> cases = {
            {QStringLiteral("/dev/zero"), ToQString(DeviceFileText)},
            {QStringLiteral("/dev/null"), ToQString(DeviceFileText)},
            {QString::fromStdString(socket.Path()), ToQString(SocketFileText)},
        };
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            for (const auto& [path, reason] : cases) {
                form->edDataFile->SetFileName(path);
                check(NextEnabled(form), "Next offered for " + path);
                QElapsedTimer timer;
                timer.start();
                form->wizard->Next();
                check(timer.elapsed() < 2000, QStringLiteral("refused in %1 ms").arg(timer.elapsed()));
                check(Active(form) == "pgError", path + ": " + Active(form));
                const QString error = form->lblErrorText->Html();
                check(error.contains(QStringLiteral("Cannot open data file<BR><IND X=\"48\">Reason: ") + reason),
                      path + ": " + error);
                check(form->ImportedRun() == nullptr, "nothing imported");
                SaveShot(form, QStringLiteral("import_wizard_device_refused"));
                form->btPrevClick();
            }
            form->wizard->Cancel();
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrCancel));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
    }

    // A named pipe whose writer has opened it and sends nothing: while the
    // wizard waits for its bytes, its timers run and it keeps painting;
    // other input (Back, a click on another window) comes to nothing, then
    // or later; a click on Cancel ends the read at once and closes the
    // wizard, without an error page.
    void silentPipeKeepsPaintingAndCancelEndsIt()
    {
        AddInstrument(ZktStdInstrument, L"Bench ZKT");
        TScriptedDialogHook hook;
        QString failure;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            failure = CheckWizardPipeWaits(
                form->wizard, form->btPrev, settings->Folder(),
                [&](const QString& path) { form->edDataFile->SetFileName(path); }, form->pgError);
            if (failure.isEmpty() && form->ImportedRun() != nullptr) failure = QStringLiteral("a run was imported");
            return int(mrOk);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrCancel));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // The same for a names file: Cancel ends the read at once, no sample is
    // renamed, and the wizard asks before it drops the imported run (No
    // keeps it on the samples-file page, Yes closes it).
    void silentNamesPipeEndsOnCancel()
    {
        PTInstrument zkt = AddInstrument(ZktStdInstrument, L"Bench ZKT");
        const QString data = ZktExport(zkt);
        TSilentPipe pipe((settings->Folder() + QStringLiteral("/silent names")).toStdString());
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            form->edDataFile->SetFileName(data);
            form->wizard->Next();
            check(Active(form) == "pgSamplesFile", "samples-file page: " + Active(form));
            const std::wstring first_name = form->ImportedRun()->samples[0]->name;
            form->edSamplesFile->SetFileName(QString::fromStdString(pipe.Path()));
            for (const int answer : {int(mrNo), int(mrYes)}) {
                hook.task_answers.push_back(answer);
                // The machine's own stalls meanwhile are allowed on top.
                const TMachineStall machine;
                QElapsedTimer clock;
                clock.start();
                qint64 cancelled_at = -1;
                QTimer::singleShot(300, [&] {
                    cancelled_at = clock.elapsed();
                    QTest::mouseClick(form->wizard->Button(wbCancel), Qt::LeftButton);
                });
                form->wizard->Next();
                check(cancelled_at >= 0 && machine.Within(clock.elapsed() - cancelled_at, 300),
                      QStringLiteral("the read ended %1 ms after Cancel (the machine's own longest stall %2 ms)")
                          .arg(clock.elapsed() - cancelled_at)
                          .arg(machine.LongestMs()));
                check(Active(form) == "pgSamplesFile", "the wizard stays on its page: " + Active(form));
                check(form->ImportedRun()->samples[0]->name == first_name, "no sample renamed");
                for (int i = 0; i < 10 && hook.task_answers.size() > 0; ++i) QTest::qWait(20);
                check(form->isVisible() == (answer == int(mrNo)), "closed after the answer");
            }
            return int(mrOk);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrCancel));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
    }

    // A names file given as a named pipe is read once: Back and Next apply
    // it again and find no writer; the names read from it are kept (the
    // grid and the stored run show them), and the note says so.
    void namesPipeKeepsItsNamesOnBackAndNext_data() { AddFontScaleRows(); }

    void namesPipeKeepsItsNamesOnBackAndNext()
    {
        QFETCH(double, scale);
        const TScaledApplicationFont font(scale);
        PTInstrument zkt = AddInstrument(ZktStdInstrument, L"Bench ZKT");
        const QString data = ZktExport(zkt);
        std::vector<std::pair<int, std::string>> names;
        const TPlateLayout& layout = *zkt->std_instrument->layout;
        for (int s = 1; s <= layout.GetSampleCount(); ++s)
            for (int w = layout.SampleFirstWell(s); w <= layout.SampleLastWell(s); ++w)
                names.push_back({w, "Piped " + std::to_string(s)});
        const QString names_pipe = settings->Folder() + QStringLiteral("/names pipe");
        TNamedPipe pipe(names_pipe.toStdString(), ZktNamesFile(names));
        TScriptedDialogHook hook;
        TFirstFailure check;
        auto piped_names = [&](TfrmImportWizard* form) {
            const auto& samples = form->ImportedRun()->samples;
            for (std::size_t i = 0; i < samples.size(); ++i)
                if (samples[i]->name != L"Piped " + std::to_wstring(samples[i]->plate_sample_no)) return false;
            return !samples.empty();
        };
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            form->edDataFile->SetFileName(data);
            form->wizard->Next();
            form->edSamplesFile->SetFileName(names_pipe);
            form->wizard->Next();
            check(Active(form) == "pgSampleNames", "names page: " + Active(form));
            check(form->pgSampleNames->lblSampleNamesError->Html().isEmpty(),
                  "no note: " + form->pgSampleNames->lblSampleNamesError->Html());
            check(piped_names(form), "names from the pipe");
            form->btPrevClick();
            check(Active(form) == "pgSamplesFile", "back on the samples-file page: " + Active(form));
            form->wizard->Next();
            check(Active(form) == "pgSampleNames", "names page again: " + Active(form));
            check(piped_names(form), "the names from the pipe are kept");
            check(form->pgSampleNames->DisplayText(1, 1) == QStringLiteral("Piped 1"),
                  "grid: " + form->pgSampleNames->DisplayText(1, 1));
            const QString note = form->pgSampleNames->lblSampleNamesError->Html();
            check(note.contains(QStringLiteral("<B>names pipe</B> could not be read again")) &&
                      note.contains(ToQString(NoPipeWriterText).toHtmlEscaped()) &&
                      note.contains(QStringLiteral("The names read from it before are kept.")),
                  "note: " + note);
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            SaveShot(form, scale == 1.0 ? QStringLiteral("import_wizard_names_kept")
                                        : QStringLiteral("import_wizard_names_kept_larger"));
            THtmlLabel* label = form->pgSampleNames->lblSampleNamesError;
            auto* box = form->pgSampleNames->findChild<QScrollArea*>(QStringLiteral("sbSampleNamesError"));
            if (box != nullptr)
                check(label->heightForWidth(box->viewport()->width()) == label->heightForWidth(4000),
                      "the note does not wrap");
            form->wizard->Next();
            form->wizard->Finish();
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrOk));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        QCOMPARE(StoredSamplesNamed("Piped 1"), 1);
        QCOMPARE(StoredSamplesNamed("Piped 23"), 1);
    }

    // A data file that names every well, and the PCR negative control the
    // program chose kept: the grid shows the control's label, and the run is
    // saved and reported under it, not under the name the file gave the
    // well (that name goes to the log), with no recalculation.
    void namedPlateKeepsTheControlLabel()
    {
        PTInstrument instrument = AddInstrument(MxStdInstrument, L"Mx");
        const TStdInstrument& std_instrument = *instrument->std_instrument;
        const int control_no = std_instrument.layout->GetSampleCount();  // H12, the control by position
        std::size_t positive = 0;
        while (std_instrument.targets[positive]->std_target->iac_kind != 0) ++positive;
        std::vector<TMxBlock> blocks = MxPlateBlocks(std_instrument);
        const std::size_t mappings = std_instrument.targets.size();
        QCOMPARE(blocks.size(), mappings * std::size_t(control_no));
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const int sample_no = int(i / mappings) + 1;
            const std::size_t mapping = i % mappings;
            if (std_instrument.targets[mapping]->std_target->iac_kind != 0)
                blocks[i].values = CurveWithCt(21.0, Threshold);
            else if (mapping == positive && (sample_no == 1 || sample_no == control_no))
                blocks[i].values = CurveWithCt(25.0, Threshold);
            else
                blocks[i].values = FlatCurve();
        }
        const QString data = WriteFile(QStringLiteral("mx names.txt"), MxExportFile(blocks));
        const QString file_name = QString::fromStdString(MxPlateSampleName(control_no));
        const QString log_path = settings->Folder() + QStringLiteral("/wizard.log");
        TXLog::Instance()->SetDestination(log_path.toStdWString());
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            form->edDataFile->SetFileName(data);
            form->wizard->Next();
            check(Active(form) == "pgSampleNames", "names page: " + Active(form));
            TSample* control = form->ImportedRun()->GetPcrNegativeControl();
            check(control != nullptr && control->plate_sample_no == control_no, "the control by position");
            if (control == nullptr) return int(mrCancel);
            int row = 0, column = 0;
            form->pgSampleNames->CellOfSample(control_no, row, column);
            check(form->pgSampleNames->DisplayText(row, column) == QStringLiteral("PCR Negative Control"),
                  "the grid shows the label: " + form->pgSampleNames->DisplayText(row, column));
            check(form->pgSampleNames->StoredText(row, column) == file_name,
                  "the cell holds the file's name: " + form->pgSampleNames->StoredText(row, column));
            const unsigned control_flags = control->flags;
            form->wizard->Next();
            check(Active(form) == "pgLast", "last page: " + Active(form));
            check(control->name == L"PCR Negative Control", "named by its label: " + ToQString(control->name));
            check(control->flags == control_flags, "not recalculated");
            check(form->ImportedRun()->samples[0]->name == L"Sample 1", "others keep the file's names");
            form->wizard->Finish();
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrOk));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));

        const auto [name, flags] = StoredSample(control_no);
        QCOMPARE(name, QStringLiteral("PCR Negative Control"));
        QCOMPARE(flags & 0x14, 0x14);  // the control, with its positive target
        QCOMPARE(StoredSamplesNamed(file_name.toStdString()), 0);
        QCOMPARE(StoredSamplesNamed("PCR Negative Control"), 1);
        const auto [first_name, first_flags] = StoredSample(1);
        QCOMPARE(first_name, QStringLiteral("Sample 1"));
        QCOMPARE(first_flags & 0x14, 0x04);  // positive, not the control

        const QByteArray html = CompleteReport();
        QVERIFY(html.contains(">PCR Negative Control</td>"));
        QVERIFY(!html.contains(">" + file_name.toUtf8() + "</td>"));
        QVERIFY(html.contains(">Sample 1</td>"));

        TXLog::Instance()->SetDestination(L"");
        const QString log = ReadLog(log_path);
        QVERIFY2(log.contains(QStringLiteral("Sample %1(H12-H12) is a control sample: named \"PCR Negative Control\"")
                                  .arg(file_name)),
                 qPrintable(log.right(600)));
    }

    // The user picks another sample as PCR negative control: the former one
    // gets back the name it had before it was labelled (the names file's,
    // or its wells when there was none); one sample only carries the label,
    // in the stored rows and in the report.
    void movedControlGetsItsNameBack_data()
    {
        QTest::addColumn<bool>("with_names");
        QTest::newRow("names file") << true;
        QTest::newRow("no names file") << false;
    }

    void movedControlGetsItsNameBack()
    {
        QFETCH(bool, with_names);
        PTInstrument instrument = AddInstrument(ZktStdInstrument, L"Bench ZKT");
        const QString data = ZktExport(instrument);
        std::vector<std::pair<int, std::string>> names;
        const TPlateLayout& layout = *instrument->std_instrument->layout;
        const int last_no = layout.GetSampleCount();  // H9-H12, the control by position
        for (int s = 1; s <= last_no; ++s)
            for (int w = layout.SampleFirstWell(s); w <= layout.SampleLastWell(s); ++w)
                names.push_back({w, "P" + std::to_string(s)});
        const QString names_file = WriteFile(QStringLiteral("names.txt"), ZktNamesFile(names));
        const QString former_name = with_names ? QStringLiteral("P24") : QStringLiteral("H9-H12");
        const QString chosen_name = with_names ? QStringLiteral("P1") : QStringLiteral("A1-A4");
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            form->edDataFile->SetFileName(data);
            form->wizard->Next();
            if (with_names) form->edSamplesFile->SetFileName(names_file);
            form->wizard->Next();
            check(Active(form) == "pgSampleNames", "names page: " + Active(form));
            TSampleNamesPage* page = form->pgSampleNames;
            TSample* former = form->ImportedRun()->GetPcrNegativeControl();
            TSample* chosen = page->SampleAtCell(1, 1);
            check(former != nullptr && former->plate_sample_no == last_no, "the control by position");
            check(chosen != nullptr && chosen->plate_sample_no == 1, "sample 1 at the first cell");
            if (former == nullptr || chosen == nullptr) return int(mrCancel);
            check(ChooseSample(page->cbBlankSample, chosen), "sample 1 in the list");
            check(page->NeedsRecalculation(), "a moved control needs recalculation");
            check(page->DisplayText(1, 1) == QStringLiteral("PCR Negative Control"), "the new control's label");
            form->wizard->Next();
            check(Active(form) == "pgLast", "last page: " + Active(form));
            check(chosen->name == L"PCR Negative Control", "new control labelled: " + ToQString(chosen->name));
            check(ToQString(former->name) == former_name, "former control named " + ToQString(former->name));
            // Back on the names page the former control shows that name.
            form->btPrevClick();
            int row = 0, column = 0;
            page->CellOfSample(last_no, row, column);
            check(page->DisplayText(row, column) == former_name, "grid shows " + page->DisplayText(row, column));
            form->wizard->Next();
            form->wizard->Finish();
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrOk));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));

        QCOMPARE(StoredSamplesNamed("PCR Negative Control"), 1);
        const auto [chosen_stored, chosen_flags] = StoredSample(1);
        QCOMPARE(chosen_stored, QStringLiteral("PCR Negative Control"));
        QCOMPARE(chosen_flags & 0x10, 0x10);
        const auto [former_stored, former_flags] = StoredSample(last_no);
        QCOMPARE(former_stored, former_name);
        QCOMPARE(former_flags & 0x10, 0);
        QCOMPARE(StoredSamplesNamed(chosen_name.toStdString()), 0);

        const QByteArray html = CompleteReport();
        QCOMPARE(html.count(">PCR Negative Control</td>"), qsizetype(1));
        QVERIFY(html.contains(">" + former_name.toUtf8() + "</td>"));
    }

    // A 1:10 on sample 1 and a 1:20 on sample 2 survive the extraction
    // negative control passing over them: "Mark sample:" takes sample 1 at
    // once, the list then moves the mark to sample 2 and on to sample 3,
    // "None" takes it off; each sample that loses the mark gets its own
    // dilution back, in the name box, in the recalculated run and in the
    // stored rows; sample 3, marked again, is stored as the control at 1:1.
    void unmarkedSampleKeepsItsDilutionToTheStoredRun()
    {
        PTInstrument instrument = AddInstrument(ZktStdInstrument, L"Bench ZKT");
        const QString data = ZktExport(instrument);
        TScriptedDialogHook hook;
        TFirstFailure check;
        double diluted_quantity = -1.0;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            TSampleNamesPage* page = ToNamesPage(form, data, check);
            const TRun& run = *form->ImportedRun();
            TSample* s1 = run.samples[0].get();
            TSample* s2 = run.samples[1].get();
            TSample* s3 = run.samples[2].get();
            int row = 0, column = 0;
            page->CellOfSample(1, row, column);
            page->SelectCell(row, column);
            page->dilutionRG->button(drOne10)->click();
            page->CellOfSample(2, row, column);
            page->SelectCell(row, column);
            page->dilutionRG->button(drCustom)->click();
            page->edCustomDilution->setText(QStringLiteral("20"));
            check(s1->dilution == 10.0 && s2->dilution == 20.0, "dilutions set");

            page->grpExtractionNegative->button(xnMarkSample)->click();
            check(run.extraction_blank == s1 && s1->dilution == 1.0, "the first sample marked at 1:1");
            check(ChooseSample(page->cbXBlankSamples, s2), "sample 2 in the list");
            check(run.extraction_blank == s2 && s2->dilution == 1.0, "sample 2 marked at 1:1");
            check(!(s1->flags & sfExtractionControl) && s1->dilution == 10.0,
                  QStringLiteral("sample 1 unmarked at 1:%1").arg(s1->dilution));
            check(ChooseSample(page->cbXBlankSamples, s3), "sample 3 in the list");
            check(s2->dilution == 20.0, QStringLiteral("sample 2 unmarked at 1:%1").arg(s2->dilution));
            page->grpExtractionNegative->button(xnNone)->click();
            check(run.extraction_blank == nullptr && s3->dilution == 1.0, "no control, sample 3 as it was");
            page->grpExtractionNegative->button(xnMarkSample)->click();
            check(run.extraction_blank == s3, "sample 3 marked again");
            // The name box shows the dilution given back.
            page->CellOfSample(1, row, column);
            page->SelectCell(row, column);
            check(page->dilutionRG->checkedId() == drOne10, "1:10 in the name box");
            check(s1->dilution == 10.0, "showing it keeps it");
            form->wizard->Next();
            check(Active(form) == "pgLast", "last page: " + Active(form));
            diluted_quantity = s1->targets[1]->GetQuantity();
            form->wizard->Finish();
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrOk));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));

        auto stored = [](int sample_no) {
            double dilution = -1.0;
            int flags = -1;
            TXDatabase::Instance()->GetSession()
                << "SELECT dilution, flags FROM SAMPLE WHERE plate_sample_no=:n", soci::use(sample_no),
                soci::into(dilution), soci::into(flags);
            return std::make_pair(dilution, flags);
        };
        QCOMPARE(stored(1).first, 10.0);
        QCOMPARE(stored(1).second & 0x20, 0);
        QCOMPARE(stored(2).first, 20.0);
        QCOMPARE(stored(2).second & 0x20, 0);
        QCOMPARE(stored(3).first, 1.0);
        QCOMPARE(stored(3).second & 0x20, 0x20);
        // The quantity follows the dilution: ten times that of the same
        // curve undiluted in sample 4.
        const TRun& saved = *TXDatabase::Instance()->runs.at(0);
        QVERIFY(diluted_quantity > 0.0);
        QCOMPARE(saved.samples[0]->targets[1]->GetQuantity(), diluted_quantity);
        QVERIFY(qAbs(diluted_quantity - 10.0 * saved.samples[3]->targets[1]->GetQuantity()) < 1e-9 * diluted_quantity);
    }

    // Enter in the name box takes the name and opens nothing: no button of
    // the page is a default, so "Show plate" does not answer it.
    void enterInTheNameBoxTakesTheName()
    {
        PTInstrument instrument = AddInstrument(ZktStdInstrument, L"Bench ZKT");
        const QString data = ZktExport(instrument);
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            form->activateWindow();
            TSampleNamesPage* page = ToNamesPage(form, data, check);
            for (QPushButton* button : page->findChildren<QPushButton*>())
                check(!button->autoDefault() && !button->isDefault(), button->objectName() + " may be a default");
            page->SelectCell(1, 2);
            page->edSampleName->setFocus();
            page->edSampleName->selectAll();
            QTest::keyClicks(page->edSampleName, QStringLiteral("Cow 12"));
            QTest::keyClick(page->edSampleName, Qt::Key_Return);
            QTest::keyClick(page->edSampleName, Qt::Key_Enter, Qt::KeypadModifier);
            QCoreApplication::processEvents();
            check(PlateToolWindow() == nullptr || !PlateToolWindow()->isVisible(), "Enter opened the plate window");
            check(Active(form) == "pgSampleNames", "Enter left the page: " + Active(form));
            check(page->SampleAtCell(1, 2)->name == L"Cow 12", "name taken: " + ToQString(page->SampleAtCell(1, 2)->name));
            check(page->DisplayText(1, 2) == QStringLiteral("Cow 12"), "grid shows " + page->DisplayText(1, 2));
            // In the grid as well.
            page->sampleGrid->setFocus();
            QTest::keyClick(page->sampleGrid, Qt::Key_Return);
            QCoreApplication::processEvents();
            check(PlateToolWindow() == nullptr || !PlateToolWindow()->isVisible(), "Enter in the grid opened the plate window");
            // The button itself still opens it.
            page->btShowPlate->click();
            check(PlateToolWindow() != nullptr && PlateToolWindow()->isVisible(), "Show plate opens it");
            form->wizard->Next();
            form->wizard->Finish();
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrOk));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        QCOMPARE(StoredSamplesNamed("Cow 12"), 1);
    }

    // The names page in the wizard, at the default font and a quarter
    // larger, shows what will be saved: the PCR negative control moved to
    // A1-A4 (first column) and an extraction negative control marked in
    // E5-E8 (middle column), then both in A1-A4: every label and column
    // header shows whole without scrolling, and the former control (H9-H12,
    // without a names file) shows its wells in its cell and the name box
    // before Next.
    void namesPageShowsWhatWillBeSaved_data()
    {
        AddFontScaleRows();
    }

    void namesPageShowsWhatWillBeSaved()
    {
        QFETCH(double, scale);
        const TScaledApplicationFont font(scale);

        PTInstrument instrument = AddInstrument(ZktStdInstrument, L"Bench ZKT");
        const QString data = ZktExport(instrument);
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            TSampleNamesPage* page = ToNamesPage(form, data, check);
            QTableWidget* grid = page->sampleGrid;
            TSample* former = form->ImportedRun()->GetPcrNegativeControl();
            if (former == nullptr || former->GetWellsText() != L"H9-H12") {
                check(false, "the control by position");
                return int(mrCancel);
            }
            TSample* first = page->SampleAtCell(1, 1);
            TSample* middle = page->SampleAtCell(5, 2);
            QFont bold = grid->font();
            bold.setBold(true);
            const int margins = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
            // The first text that does not show whole, or nothing.
            auto cut = [&]() -> QString {
                if (grid->horizontalScrollBar()->maximum() != 0) return QStringLiteral("the grid scrolls sideways");
                if (grid->geometry().intersects(page->grpSampleProperties->geometry()) ||
                    grid->geometry().intersects(page->btShowPlate->geometry()))
                    return QStringLiteral("the grid lies under the box beside it");
                for (int r = 1; r <= page->GridRows(); ++r)
                    for (int c = 1; c <= page->GridColumns(); ++c) {
                        const QString text = page->DisplayText(r, c);
                        const QRect shown =
                            grid->visualRect(grid->model()->index(r - 1, c - 1)) & grid->viewport()->rect();
                        if (shown.width() < QFontMetrics(bold).horizontalAdvance(text) + margins)
                            return text + QStringLiteral(" shows ") + QString::number(shown.width());
                    }
                QHeaderView* header = grid->horizontalHeader();
                for (int c = 0; c < grid->columnCount(); ++c) {
                    const int left = header->sectionViewportPosition(c);
                    if (left < 0 || left + header->sectionSize(c) > header->viewport()->width())
                        return QStringLiteral("header ") + grid->horizontalHeaderItem(c)->text() +
                               QStringLiteral(" out of view");
                }
                return QString();
            };
            // The window makes its room a moment after the change.
            auto whole = [&](const char* when) {
                QString found = cut();
                for (int i = 0; i < 100 && !found.isEmpty(); ++i) {
                    QTest::qWait(20);
                    found = cut();
                }
                check(found.isEmpty(), QString::fromLatin1(when) + QStringLiteral(": ") + found);
            };

            check(ChooseSample(page->cbBlankSample, first), "A1-A4 in the list");
            int row = 0, column = 0;
            page->CellOfSample(former->plate_sample_no, row, column);
            check(grid->item(row - 1, column - 1)->text() == QStringLiteral("H9-H12"),
                  "the former control shows " + grid->item(row - 1, column - 1)->text());
            check(page->SelectCell(row, column) && page->edSampleName->text() == QStringLiteral("H9-H12"),
                  "the name box shows " + page->edSampleName->text());
            check(ChooseSample(page->cbXBlankSamples, middle), "E5-E8 in the list");
            page->grpExtractionNegative->button(xnMarkSample)->click();
            check(page->DisplayText(1, 1) == QStringLiteral("PCR Negative Control") &&
                      page->DisplayText(5, 2) == QStringLiteral("Extraction Negative Control"),
                  "two labels");
            whole("two labels");
            SaveShot(form, QStringLiteral("import_wizard_two_labels_%1").arg(int(scale * 100)));
            check(ChooseSample(page->cbXBlankSamples, first), "A1-A4 in the extraction list");
            check(page->DisplayText(1, 1) == QStringLiteral("PCR/Extraction Negative Control"), "combined label");
            whole("combined label");
            SaveShot(form, QStringLiteral("import_wizard_combined_label_%1").arg(int(scale * 100)));

            form->wizard->Next();
            check(ToQString(former->name) == QStringLiteral("H9-H12"), "saved as " + ToQString(former->name));
            hook.task_answers.push_back(mrYes);
            form->wizard->Cancel();
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrCancel));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
    }

    // Names typed on the names page in the wizard, at the default font and
    // a quarter larger: F5-F8 in the name box and F1-F4 in its grid cell,
    // key by key. Both control lists show each name at once; F5-F8 chosen
    // as PCR negative control shows its name in the closed list, and keeps
    // it when the control moves on to A1-A4; both names are stored, and
    // the control under its label.
    void typedNamesInTheControlListsAreStored_data()
    {
        AddFontScaleRows();
    }

    void typedNamesInTheControlListsAreStored()
    {
        QFETCH(double, scale);
        const TScaledApplicationFont font(scale);

        PTInstrument instrument = AddInstrument(ZktStdInstrument, L"Bench ZKT");
        const QString data = ZktExport(instrument);
        const QString in_box = QStringLiteral("Renamed 40");
        const QString in_grid = QStringLiteral("Renamed 39");
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            TSampleNamesPage* page = ToNamesPage(form, data, check);
            QTableWidget* grid = page->sampleGrid;
            TSample* box_sample = page->SampleAtCell(6, 2);   // F5-F8
            TSample* grid_sample = page->SampleAtCell(6, 1);  // F1-F4
            TSample* first = page->SampleAtCell(1, 1);
            if (box_sample == nullptr || grid_sample == nullptr || first == nullptr) {
                check(false, "samples at F5-F8, F1-F4 and A1-A4");
                return int(mrCancel);
            }
            // Both lists show `sample` as `name` and its wells.
            auto lists_show = [&](TSample* sample, const QString& name, const QString& when) {
                const QString entry = name + QStringLiteral(" (%1)").arg(ToQString(sample->GetWellsText()));
                for (QComboBox* list : {page->cbBlankSample, page->cbXBlankSamples})
                    for (int i = 0; i < list->count(); ++i)
                        if (reinterpret_cast<TSample*>(list->itemData(i).value<quintptr>()) == sample)
                            check(list->itemText(i) == entry,
                                  when + QStringLiteral(": ") + list->objectName() + QStringLiteral(" shows ") +
                                      list->itemText(i));
            };
            auto click_cell = [&](int row, int column) {
                const QModelIndex index = grid->model()->index(row - 1, column - 1);
                grid->scrollTo(index);
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
            };

            // The name box.
            click_cell(6, 2);
            check(page->SelectedSample() == box_sample, "F5-F8 selected");
            QTest::mouseClick(page->edSampleName, Qt::LeftButton);
            page->edSampleName->selectAll();
            for (int i = 0; i < in_box.size(); ++i) {
                QTest::keyClick(page->edSampleName, in_box.at(i).toLatin1());
                lists_show(box_sample, in_box.left(i + 1), QStringLiteral("box key %1").arg(i + 1));
            }
            // The grid: a key opens the cell's editor.
            click_cell(6, 1);
            check(page->SelectedSample() == grid_sample, "F1-F4 selected");
            QTest::keyClick(grid, in_grid.at(0).toLatin1());
            QLineEdit* editor = nullptr;
            for (QLineEdit* line : grid->viewport()->findChildren<QLineEdit*>())
                if (line->isVisible()) editor = line;
            if (!check(editor != nullptr, "the cell's editor")) return int(mrCancel);
            lists_show(grid_sample, in_grid.left(1), QStringLiteral("grid key 1"));
            for (int i = 1; i < in_grid.size(); ++i) {
                QTest::keyClick(editor, in_grid.at(i).toLatin1());
                lists_show(grid_sample, in_grid.left(i + 1), QStringLiteral("grid key %1").arg(i + 1));
            }
            QTest::keyClick(editor, Qt::Key_Return);
            for (int i = 0; i < 100 && page->grid_editing; ++i) QTest::qWait(20);
            check(!page->grid_editing, "the editor closed");
            lists_show(grid_sample, in_grid, QStringLiteral("committed"));
            SaveShot(form, QStringLiteral("import_wizard_typed_names_%1").arg(int(scale * 100)));

            // F5-F8 chosen as PCR negative control, then A1-A4.
            check(ChooseSample(page->cbBlankSample, box_sample), "F5-F8 in the list");
            check(page->cbBlankSample->currentText() == in_box + QStringLiteral(" (F5-F8)"),
                  "the closed list shows " + page->cbBlankSample->currentText());
            lists_show(box_sample, in_box, QStringLiteral("chosen"));
            SaveShot(form, QStringLiteral("import_wizard_typed_name_chosen_%1").arg(int(scale * 100)));
            check(ChooseSample(page->cbBlankSample, first), "A1-A4 in the list");
            lists_show(box_sample, in_box, QStringLiteral("control moved on"));
            lists_show(grid_sample, in_grid, QStringLiteral("control moved on"));
            check(page->DisplayText(6, 2) == in_box, "the grid shows " + page->DisplayText(6, 2));

            form->wizard->Next();
            check(Active(form) == "pgLast", "last page: " + Active(form));
            form->wizard->Finish();
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrOk));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));

        const auto [box_stored, box_flags] = StoredSample(14);   // F5-F8
        QCOMPARE(box_stored, in_box);
        QCOMPARE(box_flags & 0x10, 0);
        const auto [grid_stored, grid_flags] = StoredSample(6);  // F1-F4
        QCOMPARE(grid_stored, in_grid);
        const auto [first_stored, first_flags] = StoredSample(1);
        QCOMPARE(first_stored, QStringLiteral("PCR Negative Control"));
        QCOMPARE(first_flags & 0x10, 0x10);
    }

    // An import that fails shows the error page with the engine's text; Back
    // returns to the data-file page with the file kept; after a good import
    // a failing one keeps the earlier run.
    void errorPage()
    {
        PTInstrument instrument = AddInstrument(ZktStdInstrument, L"Bench ZKT");
        const QString bad = WriteFile(QStringLiteral("bad.csv"), "not an export\r\n");
        const QString good = ZktExport(instrument);
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            form->edDataFile->SetFileName(bad);
            form->wizard->Next();
            check(Active(form) == "pgError", "error page: " + Active(form));
            SaveShot(form, QStringLiteral("import_wizard_error"));
            check(form->lblErrorText->Html().startsWith(
                      QStringLiteral("<BR><BR><IMG SRC=\"idx:3\" ALIGN=\"BOTTOM\"> Error importing data:<BR><IND X=\"48\">")),
                  "error text " + form->lblErrorText->Html());
            check(form->ImportedRun() == nullptr, "nothing imported");
            check(!form->wizard->Button(wbNext)->isVisible(), "no Next on the error page");
            form->btPrevClick();
            check(Active(form) == "pgDataFile" && form->edDataFile->FileName() == bad, "back keeps the file");
            form->edDataFile->SetFileName(good);
            form->wizard->Next();
            const PTRun first = form->ImportedRun();
            check(first != nullptr, "imported");
            form->btPrevClick();
            form->edDataFile->SetFileName(bad);
            form->wizard->Next();
            check(Active(form) == "pgError" && form->ImportedRun() == first, "earlier run kept");
            hook.task_answers.push_back(mrYes);
            form->wizard->Cancel();
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrCancel));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        QCOMPARE(hook.task_dialogs.size(), size_t(1));  // the exit question only
    }

    // Refusals on the error page: the engine's first line as it was, the
    // reason on a line of its own under it; texts from the file (a channel
    // named with markup) and file names stay literal, the page's own markup
    // renders.
    void refusalsSayWhy()
    {
        PTInstrument zkt = AddInstrument(ZktStdInstrument, L"Bench ZKT");
        PTInstrument orbi = AddInstrument(Orbi5StdInstrument, L"Bench Orbi");
        // A workbook of Excel 2007 or later, named as the older kind.
        QFile xlsx(QStringLiteral(SORBEL_FIXTURES_DIR "/workbooks/workbook.xlsx"));
        QVERIFY(xlsx.open(QIODevice::ReadOnly));
        const QByteArray zip = xlsx.readAll();
        const QString workbook = WriteFile(QStringLiteral("run <b>7 &amp; 8.xls"), zip.toStdString());
        // A text export whose second detector is one the kit does not read.
        const TStdInstrument& std_instrument = *zkt->std_instrument;
        std::vector<TZktCurve> curves = ZktPlateCurves(std_instrument, 3);
        curves[1].detector = "<b>DS</b> &amp;";
        const QString wrong_channel = WriteFile(QStringLiteral("other <b>kit &amp; export.csv"), ZktDataFile(curves));
        const QString good = ZktExport(zkt, QStringLiteral("plate <b>7 &amp; 8.csv"));
        const QString head =
            QStringLiteral("<BR><BR><IMG SRC=\"idx:3\" ALIGN=\"BOTTOM\"> Error importing data:<BR><IND X=\"48\">");
        const QString line_break = QStringLiteral("<BR><IND X=\"48\">");
        // The label's text as shown, one entry a line.
        auto shown_lines = [](THtmlLabel* label) {
            QTextDocument document;
            document.setHtml(label->text());
            QStringList lines;
            QString text = document.toPlainText();
            text.replace(QChar::ParagraphSeparator, QLatin1Char('\n')).replace(QChar::LineSeparator, QLatin1Char('\n'));
            for (QString line : text.split(QLatin1Char('\n'))) {
                // Pictures stand as object characters; blanks may be fixed ones.
                line = line.remove(QChar::ObjectReplacementCharacter).replace(QChar::Nbsp, QLatin1Char(' ')).trimmed();
                if (!line.isEmpty()) lines << line;
            }
            return lines;
        };
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            form->listFrame->listbox->setCurrentRow(1);
            check(form->SelectedInstrument() == orbi, "Orbitrak5 instrument selected");
            form->wizard->Next();
            form->edDataFile->SetFileName(workbook);
            form->wizard->Next();
            check(Active(form) == "pgError", "error page for the .xlsx: " + Active(form));
            const QString xlsx_reason = QStringLiteral(
                "The file is an Excel 2007 or later workbook (.xlsx). Open it in Excel, save it as an Excel 97-2003 "
                "workbook (.xls) and import that file.");
            check(form->lblErrorText->Html() == head + QStringLiteral("Cannot open file for import") + line_break + xlsx_reason,
                  "xlsx error text " + form->lblErrorText->Html());
            check(shown_lines(form->lblErrorText) ==
                      QStringList({QStringLiteral("Error importing data:"), QStringLiteral("Cannot open file for import"),
                                   xlsx_reason}),
                  "xlsx shown " + shown_lines(form->lblErrorText).join(QStringLiteral(" | ")));
            SaveShot(form, QStringLiteral("import_wizard_error_xlsx"));

            form->btPrevClick();
            form->btPrevClick();
            form->listFrame->listbox->setCurrentRow(0);
            check(form->SelectedInstrument() == zkt, "ZKT instrument selected");
            form->wizard->Next();
            form->edDataFile->SetFileName(wrong_channel);
            form->wizard->Next();
            check(Active(form) == "pgError", "error page for the channel: " + Active(form));
            const QString first = QStringLiteral("Cannot find match for channel \"<b>DS</b> &amp;\" and well 1");
            const QString expected =
                QStringLiteral("Instrument model: ZKT4100 v1.4, kit: Plenar-12. Channels expected for this kit: "
                               "FAM, VIC, CY5, TEXAS RED.");
            check(form->lblErrorText->Html() == head + first.toHtmlEscaped() + line_break + expected,
                  "channel error text " + form->lblErrorText->Html());
            check(shown_lines(form->lblErrorText) ==
                      QStringList({QStringLiteral("Error importing data:"), first, expected}),
                  "channel shown " + shown_lines(form->lblErrorText).join(QStringLiteral(" | ")));
            SaveShot(form, QStringLiteral("import_wizard_error_channel"));

            // A file name with markup stays literal where the wizard names it.
            form->btPrevClick();
            form->edDataFile->SetFileName(good);
            form->wizard->Next();
            check(Active(form) == "pgSamplesFile", "good import: " + Active(form));
            check(shown_lines(form->lblSamplesFile) ==
                      QStringList({QStringLiteral("Select sample names file file for plate <b>7 &amp; 8.csv")}),
                  "samples label " + shown_lines(form->lblSamplesFile).join(QStringLiteral(" | ")));
            check(form->lblSamplesFile->text().contains(QStringLiteral("font-weight")) ||
                      form->lblSamplesFile->text().contains(QStringLiteral("<b>")),
                  "the label's own bold renders: " + form->lblSamplesFile->text());
            hook.task_answers.push_back(mrYes);
            form->wizard->Cancel();
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrCancel));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
    }

    // A save that fails is shown with the engine's text and keeps the wizard
    // on its last page with the run; Finish again stores it and closes.
    void failedSaveStaysAndRetries()
    {
        PTInstrument instrument = AddInstrument(ZktStdInstrument, L"Bench ZKT");
        const QString data = ZktExport(instrument);
        TXDatabase::Instance()->GetSession()
            << "CREATE TRIGGER refuse_run BEFORE INSERT ON RUN BEGIN SELECT RAISE(ABORT, 'runs refused today'); END";
        const QString log_path = settings->Folder() + QStringLiteral("/wizard.log");
        TXLog::Instance()->SetDestination(log_path.toStdWString());
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            form->edDataFile->SetFileName(data);
            form->wizard->Next();
            form->wizard->Next();
            form->wizard->Next();
            check(Active(form) == "pgLast", "last page");
            form->wizard->Finish();
            check(form->isVisible() && Active(form) == "pgLast", "stays on the last page");
            check(form->ImportedRun() != nullptr && form->ImportedRun()->id < 0, "run still imported, no row id");
            check(hook.message_boxes.size() == 1 && hook.message_boxes[0].text.contains("runs refused today"),
                  "error shown");
            check(hook.task_dialogs.empty(), "no exit question");
            TXDatabase::Instance()->GetSession() << "DROP TRIGGER refuse_run";
            form->wizard->Finish();
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrOk));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        QCOMPARE(StoredRuns(), 1);
        int samples = 0;
        TXDatabase::Instance()->GetSession() << "SELECT COUNT(*) FROM SAMPLE", soci::into(samples);
        QCOMPARE(samples, instrument->std_instrument->layout->GetSampleCount());
        QCOMPARE(TXDatabase::Instance()->runs.size(), size_t(1));
        // The failure is also written to the log.
        TXLog::Instance()->SetDestination(L"");
        QFile log(log_path);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray bytes = log.readAll();
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
        QVERIFY2(text.contains(QStringLiteral("ui\\import_wizard(")) && text.contains(QStringLiteral("Error saving run!")),
                 qPrintable(text.left(400)));
    }

    // Escape asks the exit question once a run is imported.
    void escapeAsksOnceImported()
    {
        PTInstrument instrument = AddInstrument(ZktStdInstrument, L"Bench ZKT");
        const QString data = ZktExport(instrument);
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            QTest::keyClick(form, Qt::Key_Escape);  // nothing imported: closes
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrCancel));
        QCOMPARE(hook.task_dialogs.size(), size_t(0));

        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            form->edDataFile->SetFileName(data);
            form->wizard->Next();
            hook.task_answers.push_back(mrNo);
            form->reject();
            if (!form->isVisible()) return int(mrAbort);
            hook.task_answers.push_back(mrYes);
            form->reject();
            return int(mrAbort);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrCancel));
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
    }
};

QTEST_MAIN(ImportWizardTest)
#include "import_wizard_test.moc"
