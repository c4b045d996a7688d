// The instrument browser, editor and kit selection: kit order and Escape,
// the model order by priority, the name placeholder and Save rules, a new
// instrument listed only once stored, delete refusal, archive mode.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolTip>
#include <QtTest>

#include <soci/soci.h>

#include <memory>
#include <string>

#include "core/support/curve_fixture.h"
#include "core/instruments/instrument.h"
#include "core/runs/run.h"
#include "core/scripts/database_utils.h"
#include "core/catalogue/std_kit.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/instruments/calibration_wizard.h"
#include "ui/shell/html_list_frame.h"
#include "ui/instruments/instrument_browser_form.h"
#include "ui/instruments/instrument_editor_form.h"
#include "ui/instruments/kit_selection_form.h"
#include "ui/support/date_typing.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/date_edit.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/ui_text.h"

namespace {

constexpr int PlainStdInstrument = 10;  // Mx3000P / Cardo-3, no quality control

// Scans the database's kit list in order and returns the first kit whose name matches exactly, as
// a raw pointer into the shared pointer that the list holds; returns nullptr when no kit has that
// name. The pointer stays usable only while the database list keeps that kit.
TStdKit* KitNamed(const std::wstring& name)
{
    // Iterates by const reference, so the shared pointers are neither copied nor reference-counted
    // during the search.
    for (const PTStdKit& kit : TXDatabase::Instance()->std_kits)
        if (kit->name == name) return kit.get();
    return nullptr;
}

// The Mx3005P standard instrument of a kit (quality control).
PTStdInstrument QcStdInstrument()
{
    // Looks the standard instrument up by its model name and kit name pair, not by row id, so the
    // tests that use it don't depend on how rows are numbered.
    return TXDatabase::Instance()->GetStdInstrument(L"Mx3005P", L"Plenar-12");
}

// Replaces the whole text in one setText call instead of sending key presses. Qt then emits
// textChanged but not textEdited, so the form sees only what a programmatic change signals.
void Type(QLineEdit* edit, const QString& text)
{
    edit->setText(text);
}

// How `edit` falls short of showing `text` whole, empty when it shows it:
// the field holds the text and its room (inside the frame and the inner
// margins) is as wide as the text.
QString CutText(QLineEdit* edit, const QString& text)
{
    // A field that holds other text is reported with what it does hold, before any widths are
    // measured.
    if (edit->text() != text) return QStringLiteral("holds \"%1\"").arg(edit->text());
    // Builds the same frame option the line edit's style would use, so subElementRect returns the
    // contents rect the widget really paints into.
    QStyleOptionFrame option;
    option.initFrom(edit);
    // A frameless field gets a line width of 0, so no frame is taken off its room.
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QMargins text_margins = edit->textMargins();
    // Room is the contents rect width less the text margins on both sides and a further 4 pixels.
    // Example: a 120-pixel contents rect with no text margins leaves 116, so a text that needs 116
    // fits and one that needs 117 is reported as cut.
    const int room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() -
                     text_margins.left() - text_margins.right() - 2 * 2;
    // The horizontal advance of the text in the field's own font is the width it needs to show
    // whole.
    const int need = edit->fontMetrics().horizontalAdvance(text);
    if (need <= room) return QString();
    return QStringLiteral("\"%1\" needs %2, has %3").arg(text).arg(need).arg(room);
}

// The hint that hovering `widget` shows (a disabled field too).
QString HoverHint(QWidget* widget)
{
    // Builds a tooltip help event at a point 4 pixels inside the widget's corner, with the
    // matching global position, so no real mouse movement is needed.
    QHelpEvent hover(QEvent::ToolTip, QPoint(4, 4), widget->mapToGlobal(QPoint(4, 4)));
    // sendEvent is synchronous, so any tooltip the widget shows is already up when the next line
    // reads it.
    QCoreApplication::sendEvent(widget, &hover);
    const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
    // Hiding the tooltip before returning keeps a hint from one call from being read by the next.
    QToolTip::hideText();
    return shown;
}

}  // namespace

// Each test function works on a fresh test database opened in init and released in cleanup; the
// standard instruments, kits and models come from that database's standard data.
class InstrumentEditorTest : public QObject {
    Q_OBJECT

private:
    // Owns the settings for the current test database; cleanup hands it back to
    // ReleaseTestDatabase.
    std::unique_ptr<TTestSettings> settings;

    // Counts the rows in the INSTRUMENT table itself, so a test can check what was written to the
    // database apart from the in-memory instrument list.
    int StoredInstruments()
    {
        // Starts at -1, so a count that was never read shows up as a mismatch rather than as zero.
        int count = -1;
        TXDatabase::Instance()->GetSession() << "SELECT COUNT(*) FROM INSTRUMENT", soci::into(count);
        return count;
    }

    // Stores the new instrument first and only then appends it to the database's in-memory list,
    // so both the table and the list hold it, as after a load.
    PTInstrument AddInstrument(const PTStdInstrument& std_instrument, const std::wstring& name)
    {
        auto created = std::make_shared<TInstrument>(name, std_instrument);
        created->Save();
        TXDatabase::Instance()->instruments.push_back(created);
        return created;
    }

private slots:
    // QtTest calls init before each test function and before each data row of a data-driven one,
    // so no trigger, flag or instrument carries over from one test to the next.
    void init()
    {
        settings = std::make_unique<TTestSettings>();
        // The test stops here unless the test database opens ready.
        QCOMPARE(OpenTestDatabase(*settings), DatabaseReady);
    }

    void cleanup() { ReleaseTestDatabase(settings); }

    // Active kits by name; Escape does not close; Close and the close box
    // give null; a double click chooses.
    void kitSelection()
    {
        // The form fills its list when it is constructed, so the rows can be read before it is
        // shown.
        TfrmSelectKit form;
        QStringList names;
        // Each row is selected in turn and read back through SelectedKit, which checks the
        // row-to-kit mapping rather than only the item text.
        for (int row = 0; row < form.listbox->count(); ++row) {
            form.listbox->setCurrentRow(row);
            names << ToQString(form.SelectedKit()->name);
        }
        QCOMPARE(names, QStringList({"Cardo-3", "Cardo-4.2", "Mollicute-8", "Plenar-12", "Plenar-16"}));
        QCOMPARE(form.listbox->ItemHtml(0), QStringLiteral("<FONT SIZE=\"12\"><B><IMG  SRC=\"IDX:0\">Cardo-3</FONT>"));
        form.show();
        QCOMPARE(form.listbox->currentRow(), 0);
        // The Escape key press goes straight to the form, and the check after it requires the form
        // to stay visible.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&form, &escape);
        QVERIFY(form.isVisible());
        SaveShot(&form, QStringLiteral("kit_selection"));
        form.hide();

        // The hook hands each modal dialog to the next script in the order the scripts were added.
        // The four SelectKit calls below use the four scripts in turn: Close, the close box, a
        // double click on row 3 and the OK button on row 1.
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([](QDialog* dialog) {
            qobject_cast<TfrmSelectKit*>(dialog)->btClose->click();
            return 0;
        });
        hook.modal_scripts.push_back([](QDialog* dialog) {
            dialog->close();  // the close box
            return 0;
        });
        hook.modal_scripts.push_back([](QDialog* dialog) {
            auto* kits = qobject_cast<TfrmSelectKit*>(dialog);
            kits->listbox->setCurrentRow(3);
            // The row is made current before the double click is emitted, so the item signalled
            // and the selected row agree.
            emit kits->listbox->itemDoubleClicked(kits->listbox->item(3));
            return 0;
        });
        hook.modal_scripts.push_back([](QDialog* dialog) {
            auto* kits = qobject_cast<TfrmSelectKit*>(dialog);
            kits->listbox->setCurrentRow(1);
            kits->Button1->click();
            return 0;
        });
        // The first two calls end in Close and the close box, and both must return nullptr.
        QCOMPARE(SelectKit(nullptr), static_cast<TStdKit*>(nullptr));
        QCOMPARE(SelectKit(nullptr), static_cast<TStdKit*>(nullptr));
        // Row 3 and row 1 of the list are the fourth and second kit names in the order checked
        // above.
        QCOMPARE(SelectKit(nullptr), KitNamed(L"Plenar-12"));
        QCOMPARE(SelectKit(nullptr), KitNamed(L"Cardo-4.2"));
    }

    // A new Plenar-12 instrument: models by priority, the placeholder name,
    // Save only for a changed name; saved, it is stored and then listed.
    void newInstrumentIsListedOnceStored()
    {
        TfrmInstrumentEditor form;
        // A null instrument puts the editor into new-instrument mode for the kit given.
        form.SetInstrument(nullptr, KitNamed(L"Plenar-12"));
        form.show();
        QStringList models;
        for (int i = 0; i < form.edInstrumentType->count(); ++i) models << form.edInstrumentType->itemText(i);
        QCOMPARE(models, QStringList({"Orbitrak5", "ZKT4100/4100 Fast", "Mx3000P", "Mx3005P"}));
        // The first model in the list, the one with the highest priority, is selected by default,
        // and the model name field follows it.
        QCOMPARE(form.edInstrumentType->currentIndex(), 0);
        QVERIFY(form.edInstrumentType->isEnabled());
        QCOMPARE(form.edApplication->text(), QStringLiteral("Sentiva Plenar-12"));
        QCOMPARE(form.edTypeName->text(), QStringLiteral("Orbitrak5"));
        // For an instrument not yet stored, the delete link, the calibration link, the reference
        // date and the model panel are all hidden.
        QVERIFY(!form.lblDeleteInstrument->isVisibleTo(&form));
        QVERIFY(!form.lblShowCalibration->isVisibleTo(&form));
        QVERIFY(!form.edRefDate->isVisibleTo(&form));
        QVERIFY(!form.pnlItype->isVisibleTo(&form));
        // The anchor handler is called directly with the link's name. The first call opens the
        // model panel and the second call closes it again.
        form.lblAnchorAnchorClick(QStringLiteral("show_details"));
        QVERIFY(form.pnlItype->isVisibleTo(&form));
        QVERIFY(form.lblShowDetails->Html().contains(QStringLiteral("Hide model information")));
        SaveShot(&form, QStringLiteral("instrument_editor_new"));
        form.lblAnchorAnchorClick(QStringLiteral("show_details"));

        // A new instrument starts with the placeholder name, and Save stays disabled while the
        // name equals it.
        QCOMPARE(form.edInstrumentName->text(), NewInstrumentName);
        QVERIFY(!form.btSave->isEnabled());
        // Entering the field clears the placeholder. Leaving it empty restores the placeholder,
        // and Save goes back to disabled.
        form.edInstrumentNameEnter();
        QCOMPARE(form.edInstrumentName->text(), QString());
        QVERIFY(form.btSave->isEnabled());  // "" differs from the placeholder
        form.edInstrumentNameExit();
        QCOMPARE(form.edInstrumentName->text(), NewInstrumentName);
        QVERIFY(!form.btSave->isEnabled());

        // Index 2 is the third model in the priority order; the model name field follows the
        // selection.
        form.edInstrumentType->setCurrentIndex(2);
        QCOMPARE(form.edTypeName->text(), QStringLiteral("Mx3000P"));
        Type(form.edInstrumentName, QStringLiteral("Bench 1"));
        QVERIFY(form.btSave->isEnabled());
        form.btSave->click();
        QCOMPARE(form.result(), int(mrOk));
        // After a successful save the saved name becomes the new baseline, so Save is disabled
        // again.
        QVERIFY(!form.btSave->isEnabled());
        // The instrument has to be in both the table and the in-memory list, with a real row id,
        // its name and the model and kit chosen.
        QCOMPARE(StoredInstruments(), 1);
        QCOMPARE(TXDatabase::Instance()->instruments.size(), size_t(1));
        const PTInstrument& created = TXDatabase::Instance()->instruments[0];
        QVERIFY(created->id != InvalidRowId);
        QCOMPARE(created->name, std::wstring(L"Bench 1"));
        QCOMPARE(created->std_instrument->model->name, std::wstring(L"Mx3000P"));
        QCOMPARE(created->std_instrument->kit.get(), KitNamed(L"Plenar-12"));
        // Instrument() must return the same shared pointer that the list holds, not a copy.
        QCOMPARE(form.Instrument(), created);
    }

    // An insert that the database refuses: the error names the failure,
    // nothing is listed, Save stays enabled and closing asks first.
    void failedInsertListsNothing()
    {
        // The trigger aborts every insert into INSTRUMENT with the message 'refused', so the
        // editor's save fails inside the database.
        TXDatabase::Instance()->Execute(
            "CREATE TRIGGER refuse BEFORE INSERT ON INSTRUMENT BEGIN SELECT RAISE(ABORT, 'refused'); END");
        // The hook is declared before the forms, so it is destroyed after them. Its single No
        // answer is for the question that Close asks.
        TScriptedDialogHook hook;
        hook.task_answers = {mrNo};
        TfrmInstrumentEditor form;
        form.SetInstrument(nullptr, KitNamed(L"Cardo-3"));
        form.show();
        Type(form.edInstrumentName, QStringLiteral("Refused"));
        form.btSave->click();
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        // The error text starts with the fixed heading and carries the database's message after
        // it.
        QVERIFY(hook.message_boxes[0].text.startsWith(QStringLiteral("ERROR: CANNOT CREATE INSTRUMENT!")));
        QVERIFY(hook.message_boxes[0].text.contains(QStringLiteral("refused")));
        QVERIFY(TXDatabase::Instance()->instruments.empty());
        QVERIFY(form.Instrument() == nullptr);
        QVERIFY(form.isVisible());
        // A failed insert leaves the form open and Save enabled, so the user can try again.
        QVERIFY(form.btSave->isEnabled());
        form.btClose->click();  // asks; No keeps it open
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(hook.task_dialogs[0].instruction, QStringLiteral("Leave the instrument editor and discard edits?"));
        // The question must default to No and must not take plain-letter answers.
        QCOMPARE(hook.task_dialogs[0].defaultButton, TDialogButtons(dbNo));  // No keeps the edits at hand
        QVERIFY(!hook.task_dialogs[0].plainLettersAnswer);
        QVERIFY(form.isVisible());

        // A kit whose models are all inactive: an empty model list, and
        // Save has nothing to create.
        for (const PTStdInstrument& std_instrument : TXDatabase::Instance()->std_instruments)
            if (std_instrument->kit.get() == KitNamed(L"Cardo-3")) std_instrument->active = 0;
        TfrmInstrumentEditor empty;
        empty.SetInstrument(nullptr, KitNamed(L"Cardo-3"));
        empty.show();
        QCOMPARE(empty.edInstrumentType->count(), 0);
        Type(empty.edInstrumentName, QStringLiteral("None"));
        empty.btSave->click();
        // With no model there is no insert to attempt, so the message is the bare heading with no
        // database reason after it.
        QCOMPARE(hook.message_boxes.size(), size_t(2));
        QCOMPARE(hook.message_boxes[1].text, QStringLiteral("ERROR: CANNOT CREATE INSTRUMENT!"));
        QVERIFY(TXDatabase::Instance()->instruments.empty());
    }

    // A stored Mx3005P instrument: the model is fixed, the reference date
    // picker starts unchecked; renaming back or unchecking disables Save.
    void storedInstrumentSaveRules()
    {
        // Looks the standard instrument up by model and kit name.
        PTInstrument instrument = AddInstrument(QcStdInstrument(), L"QC bench");
        TfrmInstrumentEditor form;
        form.SetInstrument(instrument, instrument->std_instrument->kit.get());
        form.show();
        // The model of a stored instrument can't be changed, so its list is disabled and shows the
        // stored model.
        QVERIFY(!form.edInstrumentType->isEnabled());
        QCOMPARE(form.edInstrumentType->currentText(), QStringLiteral("Mx3005P"));
        QVERIFY(form.edRefDate->isVisibleTo(&form));
        QVERIFY(!form.edRefDateCheck->isChecked());
        QVERIFY(form.lblDeleteInstrument->isVisibleTo(&form));
        // With the reference date unchecked, GetRefDate returns -1.
        QCOMPARE(form.GetRefDate(), -1);
        QVERIFY(!form.btSave->isEnabled());
        SaveShot(&form, QStringLiteral("instrument_editor_stored"));

        Type(form.edInstrumentName, QStringLiteral("QC bench 2"));
        QVERIFY(form.btSave->isEnabled());
        // Typing the stored name back disables Save, so Save depends on a difference from the
        // stored values, not on whether an edit took place.
        Type(form.edInstrumentName, QStringLiteral("QC bench"));
        QVERIFY(!form.btSave->isEnabled());

        // The date typed key by key: the whole date over the selected text,
        // then the month after a click into it.
        form.edRefDateCheck->setChecked(true);
        QVERIFY(form.btSave->isEnabled());
        // The window must be active before the date is typed key by key, so the key presses reach
        // the focused picker.
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // The date is formatted in the C locale with the picker's own display format, so the typed
        // keys match its sections whatever the system locale is.
        QVERIFY(TypeOverDate(form.edRefDatePicker, QLocale::c().toString(QDate(2024, 7, 5), DateEditFormat())));
        QVERIFY(TypeDatePart(form.edRefDatePicker, QDateTimeEdit::MonthSection, QStringLiteral("03")));
        // Moving focus away commits the typed sections, and the date is read back only after that.
        form.edInstrumentName->setFocus();
        QCOMPARE(form.edRefDatePicker->date(), QDate(2024, 3, 5));
        QVERIFY(form.btSave->isEnabled());
        // GetRefDate is the Unix time of midnight on the picked date, converted the same way the
        // test computes it.
        QCOMPARE(form.GetRefDate(), QDateTimeToUnixTime(QDateTime(QDate(2024, 3, 5), QTime(0, 0))));
        // Unchecking brings back the stored state (no date, stored name), so Save is disabled.
        // Checking it again and renaming makes a real change.
        form.edRefDateCheck->setChecked(false);
        QVERIFY(!form.btSave->isEnabled());
        form.edRefDateCheck->setChecked(true);
        Type(form.edInstrumentName, QStringLiteral("Renamed"));
        form.btSave->click();
        QCOMPARE(form.result(), int(mrOk));
        QCOMPARE(instrument->name, std::wstring(L"Renamed"));
        QCOMPARE(instrument->qc_date_ref, QDateTimeToUnixTime(QDateTime(QDate(2024, 3, 5), QTime(0, 0))));
        // Reloading replaces the in-memory list from the database, so the next checks read what
        // was stored. The test's own pointer still holds the old object.
        TXDatabase::Instance()->LoadDatabase(nullptr);
        QCOMPARE(TXDatabase::Instance()->instruments[0]->name, std::wstring(L"Renamed"));
        QCOMPARE(TXDatabase::Instance()->instruments[0]->qc_date_ref, instrument->qc_date_ref);
    }

    // A stored instrument whose standard instrument is no longer offered
    // (inactive) shows its own model and its file masks, not the first
    // offered one; a rename keeps the model; a new instrument of the same
    // kit is still offered the active models only.
    void storedInstrumentOnInactiveModel_data()
    {
        // Each row names a standard instrument by row id, together with the model texts and file
        // masks the editor must show for it.
        QTest::addColumn<int>("std_id");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("data_mask");
        QTest::addColumn<QString>("sample_mask");
        QTest::newRow("ZKT4100 v1.4") << 1 << "ZKT4100 v1.4" << "Zektor 4100 Fast Real-Time PCR System"
                                      << "Comma-separated file|*.csv" << "Text file|*.txt";
        QTest::newRow("Chromo4") << 2 << "Chromo4" << "Bio-Rad Chromo4 Real-Time PCR Detection System"
                                 << "Comma-separated file|*.csv" << "Plate description file|*.plate";
    }

    void storedInstrumentOnInactiveModel()
    {
        QFETCH(int, std_id);
        QFETCH(QString, model);
        QFETCH(QString, description);
        QFETCH(QString, data_mask);
        QFETCH(QString, sample_mask);
        // The first two checks hold the fixture to the preconditions the test needs: the row is
        // inactive and belongs to the kit.
        const PTStdInstrument std_instrument = TXDatabase::Instance()->GetStdInstrumentByRowid(std_id);
        QCOMPARE(std_instrument->active, 0);
        QCOMPARE(std_instrument->kit.get(), KitNamed(L"Plenar-12"));
        PTInstrument instrument = AddInstrument(std_instrument, L"Old bench");

        TfrmInstrumentEditor form;
        form.SetInstrument(instrument, std_instrument->kit.get());
        form.show();
        QVERIFY(!form.edInstrumentType->isEnabled());
        QCOMPARE(form.edInstrumentType->currentText(), model);
        // The editor selects the instrument's own standard instrument even though it is not among
        // the active models offered.
        QCOMPARE(form.SelectedStdInstrument(), std_instrument.get());
        form.lblAnchorAnchorClick(QStringLiteral("show_details"));
        // The form is shown here, so isVisible is used rather than isVisibleTo.
        QVERIFY(form.pnlItype->isVisible());
        QCOMPARE(form.edTypeName->text(), model);
        QCOMPARE(form.edTypeDesc->text(), description);
        QCOMPARE(form.edDFM->text(), data_mask);
        QCOMPARE(form.edSFM->text(), sample_mask);
        // Both rows share this layout text.
        QCOMPARE(form.edLayout->text(), QStringLiteral("R08C12P04NA1ScWr"));
        SaveShot(&form, QStringLiteral("instrument_editor_inactive_") + QString::number(std_id));

        Type(form.edInstrumentName, QStringLiteral("Old bench 2"));
        form.btSave->click();
        QCOMPARE(form.result(), int(mrOk));
        TXDatabase::Instance()->LoadDatabase(nullptr);
        QCOMPARE(TXDatabase::Instance()->instruments.size(), size_t(1));
        const PTInstrument& reloaded = TXDatabase::Instance()->instruments[0];
        QCOMPARE(reloaded->name, std::wstring(L"Old bench 2"));
        // After the reload, the stored row still points to the same standard instrument. The
        // rename did not move it to the first offered model.
        QCOMPARE(reloaded->std_instrument->id, std_id);

        TfrmInstrumentEditor fresh;
        fresh.SetInstrument(nullptr, KitNamed(L"Plenar-12"));
        fresh.show();
        QStringList offered;
        for (int i = 0; i < fresh.edInstrumentType->count(); ++i) offered << fresh.edInstrumentType->itemText(i);
        // A new instrument of the same kit is still offered only the active models, in the same
        // order as in the new-instrument test.
        QCOMPARE(offered, QStringList({"Orbitrak5", "ZKT4100/4100 Fast", "Mx3000P", "Mx3005P"}));
    }

    // Every model of the standard data, through a stored instrument on each
    // standard instrument (retired ones included) and through the model list
    // of a new instrument of each kit: the model fields (disabled: their text
    // can be neither scrolled nor selected) show the model's texts whole, at
    // the default font and at a 25% larger one, in a window that fits the
    // screen.
    void modelTextsReadable_data()
    {
        // Adds one row per font scale; the test reads it as the double column scale.
        AddFontScaleRows();
    }
    void modelTextsReadable()
    {
        QFETCH(double, scale);
        // The object is kept for the whole function body, so every form below is built at the
        // scaled font.
        const TScaledApplicationFont font(scale);
        QStringList problems;
        // Collects every problem instead of failing at the first one, so a single run reports all
        // the cut fields on all the forms.
        auto look = [&problems](TfrmInstrumentEditor& form, const QString& what) {
            TStdInstrument* std_instrument = form.SelectedStdInstrument();
            // The comma expression appends the problem and then returns from the lambda.
            if (std_instrument == nullptr) return problems << what + QStringLiteral(": no model"), void();
            const TStdInstrumentModel& model = *std_instrument->model;
            const struct {
                QLineEdit* edit;
                QString text;
            } fields[] = {{form.edTypeName, QString::fromStdWString(model.name)},
                          {form.edTypeDesc, QString::fromStdWString(model.desc)},
                          {form.edDFM, QString::fromStdWString(model.dfm)},
                          {form.edSFM, QString::fromStdWString(model.sfm)},
                          {form.edLayout, QString::fromStdString(std_instrument->layout->ToString())}};
            // CutText covers the text width; the geometry check after it adds a field that sticks
            // out of its panel or the window.
            for (const auto& field : fields) {
                QString why = CutText(field.edit, field.text);
                // The whole field lies inside its panel and the window.
                const QRect in_window(field.edit->mapTo(&form, QPoint(0, 0)), field.edit->size());
                // The field's geometry is checked against its parent's rect, and its position
                // mapped into the form is checked against the form's rect.
                if (!field.edit->parentWidget()->rect().contains(field.edit->geometry()) ||
                    !form.rect().contains(in_window))
                    why += QStringLiteral(" reaches past its panel or the window");
                if (!why.isEmpty()) problems << what + QLatin1Char(' ') + field.edit->objectName() + QStringLiteral(": ") + why;
            }
            // The frame geometry includes the window frame and is compared with the screen's
            // available width.
            if (form.frameGeometry().width() > form.screen()->availableGeometry().width())
                problems << what + QStringLiteral(": wider than the screen");
        };
        int models = 0;
        // Every standard instrument is used, inactive ones included, each with a stored instrument
        // named after its id.
        for (const PTStdInstrument& std_instrument : TXDatabase::Instance()->std_instruments) {
            PTInstrument instrument = AddInstrument(std_instrument, L"Cycler " + std::to_wstring(std_instrument->id));
            TfrmInstrumentEditor form;
            form.SetInstrument(instrument, std_instrument->kit.get());
            form.show();
            form.lblAnchorAnchorClick(QStringLiteral("show_details"));
            // Processing events lets the layout settle after the panel opens, before anything is
            // measured.
            QCoreApplication::processEvents();
            QVERIFY(form.pnlItype->isVisible());
            look(form, QString::fromStdWString(std_instrument->model->name + L" / " + std_instrument->kit->name));
            // The post-increment runs only when the model name matches, so models counts those
            // instruments and the screenshot is saved for the first of them only.
            if (std_instrument->model->name == L"Chromo4" && models++ == 0)
                SaveShot(&form, QStringLiteral("instrument_editor_chromo4_%1").arg(scale > 1.0 ? "larger" : "default"));
        }
        // There must be at least one instrument with that model, or the screenshot branch was
        // never run.
        QVERIFY(models > 0);
        // For new instruments each kit's offered models are selected one at a time, so every model
        // the list can show is measured.
        for (const PTStdKit& kit : TXDatabase::Instance()->std_kits) {
            TfrmInstrumentEditor form;
            form.SetInstrument(nullptr, kit.get());
            form.show();
            form.lblAnchorAnchorClick(QStringLiteral("show_details"));
            for (int i = 0; i < form.edInstrumentType->count(); ++i) {
                form.edInstrumentType->setCurrentIndex(i);
                QCoreApplication::processEvents();
                look(form, QStringLiteral("new on ") + form.edInstrumentType->itemText(i) + QStringLiteral(" / ") +
                               QString::fromStdWString(kit->name));
            }
        }
        // All the problems are joined, one per line, into the failure message.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // A name and a model description longer than their fields show their
    // start, not their end, and carry the whole text in their hint.
    void longTextsShowTheirStart()
    {
        const PTStdInstrument std_instrument = QcStdInstrument();
        const std::wstring description =
            L"Stratagene Mx3005P QPCR System with the 96-well block, five filters and the service kit of 2024";
        // The change is made on the in-memory model object, so the editor built below shows the
        // longer description.
        std_instrument->model->desc = description;
        const std::wstring name = L"Quality-monitored cycler of the night shift, room 2.14, bench 4 by the window";
        PTInstrument instrument = AddInstrument(std_instrument, name);
        TfrmInstrumentEditor form;
        form.SetInstrument(instrument, std_instrument->kit.get());
        form.show();
        form.lblAnchorAnchorClick(QStringLiteral("show_details"));
        QVERIFY(form.pnlItype->isVisible());
        const struct {
            QLineEdit* edit;
            std::wstring text;
        } fields[] = {{form.edInstrumentName, name}, {form.edTypeDesc, description}};
        for (const auto& field : fields) {
            const QString text = QString::fromStdWString(field.text);
            QCOMPARE(field.edit->text(), text);
            // Cut indeed: the field is narrower than its text.
            QVERIFY2(field.edit->fontMetrics().horizontalAdvance(text) > field.edit->width(),
                     qPrintable(field.edit->objectName()));
            // A cursor at position 0 means the field is scrolled to show the start of the text.
            QCOMPARE(field.edit->cursorPosition(), 0);
            QCOMPARE(field.edit->toolTip(), text);
            // Hovering shows it, on the disabled model field too.
            QCOMPARE(HoverHint(field.edit), text);
        }
        SaveShot(&form, QStringLiteral("instrument_editor_long_texts"));
        // A name typed later is the hint too.
        Type(form.edInstrumentName, QStringLiteral("Bench <2>"));
        QCOMPARE(form.edInstrumentName->toolTip(), PlainToolTip(QStringLiteral("Bench <2>")));
    }

    // A rename that the database refuses leaves the stored name in place.
    void failedRenameKeepsTheStoredName()
    {
        // The instrument is stored before the trigger exists, so only the later update is refused.
        PTInstrument instrument = AddInstrument(QcStdInstrument(), L"Kept");
        TXDatabase::Instance()->Execute(
            "CREATE TRIGGER refuse BEFORE UPDATE ON INSTRUMENT BEGIN SELECT RAISE(ABORT, 'refused'); END");
        TScriptedDialogHook hook;
        TfrmInstrumentEditor form;
        form.SetInstrument(instrument, instrument->std_instrument->kit.get());
        form.show();
        Type(form.edInstrumentName, QStringLiteral("Lost"));
        form.btSave->click();
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        QVERIFY(form.isVisible());
        QVERIFY(form.btSave->isEnabled());
        // The in-memory name stays as it was when the update fails.
        QCOMPARE(instrument->name, std::wstring(L"Kept"));
    }

    // An instrument used by two runs is not deleted; the error lists both;
    // without runs it is deleted and the editor closes with Yes.
    void deleteRefusedWhileRunsUseIt()
    {
        // The runs are added only to the in-memory list, and the delete check must find both of
        // them there.
        PTInstrument instrument = AddInstrument(TXDatabase::Instance()->GetStdInstrumentByRowid(PlainStdInstrument), L"Plain");
        TXDatabase::Instance()->runs.push_back(TestRun(instrument, PlateSamples(1), L"Run one"));
        TXDatabase::Instance()->runs.push_back(TestRun(instrument, PlateSamples(1), L"Run two"));
        TScriptedDialogHook hook;
        // Answers in order: No to the first confirmation, Yes to the second, OK to the refusal and
        // Yes to the third confirmation.
        hook.task_answers = {mrNo, mrYes, mrOk, mrYes};
        TfrmInstrumentEditor form;
        form.SetInstrument(instrument, instrument->std_instrument->kit.get());
        form.show();
        form.lblAnchorAnchorClick(QStringLiteral("delete"));  // No
        form.lblAnchorAnchorClick(QStringLiteral("delete"));  // Yes: refused
        // Three dialogs: two confirmations and the refusal. The refusal comes third.
        QCOMPARE(hook.task_dialogs.size(), size_t(3));
        QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Delete instrument?"));
        QCOMPARE(hook.task_dialogs[0].icon, TDialogIcon::Warning);
        QCOMPARE(hook.task_dialogs[2].title, QStringLiteral("Cannot remove instrument"));
        QCOMPARE(hook.task_dialogs[2].instruction, QStringLiteral("Cannot remove the instrument: Runs exist"));
        // The content lists the run names one per line, followed by a fixed closing line.
        QCOMPARE(hook.task_dialogs[2].content,
                 QStringLiteral("This instrument cannot be removed because there are runs in the database using it:\n"
                                "Run one\nRun two\n \nPlease remove them first, then try again."));
        QVERIFY(form.isVisible());
        QCOMPARE(StoredInstruments(), 1);

        // With no runs left in memory, the third confirmation's Yes deletes the instrument and
        // closes the editor with mrYes.
        TXDatabase::Instance()->runs.clear();
        form.lblAnchorAnchorClick(QStringLiteral("delete"));  // Yes: deleted
        QCOMPARE(form.result(), int(mrYes));
        QVERIFY(!form.isVisible());
        QCOMPARE(StoredInstruments(), 0);
        QVERIFY(TXDatabase::Instance()->instruments.empty());
    }

    // Archive mode: no Save, no Delete, no "Add instrument", no calibration.
    void archiveModeOffersNoChanges()
    {
        PTInstrument instrument = AddInstrument(QcStdInstrument(), L"Archived");
        // The flag is set on the database singleton before the form is built, and it is set back
        // at the end of the function.
        TXDatabase::Instance()->archive_mode = true;
        TfrmInstrumentEditor form;
        form.SetInstrument(instrument, instrument->std_instrument->kit.get());
        form.show();
        QVERIFY(!form.btSave->isVisibleTo(&form));
        QVERIFY(!form.lblDeleteInstrument->isVisibleTo(&form));
        // The calibration link stays visible in archive mode; the check below is that the wizard
        // opens no form and adds no calibration.
        QVERIFY(form.lblShowCalibration->isVisibleTo(&form));
        QVERIFY(form.edInstrumentName->isReadOnly());
        // With no answers scripted, the delete anchor has to leave the row in place.
        form.lblAnchorAnchorClick(QStringLiteral("delete"));
        QCOMPARE(StoredInstruments(), 1);

        TfrmInstrumentBrowser browser;
        browser.show();
        QVERIFY(!browser.lblAddInstrument->isVisibleTo(&browser));
        TScriptedDialogHook hook;
        // In archive mode the wizard call shows no modal form and adds no calibration.
        RunCalibrationWizard(nullptr, -1);
        QCOMPARE(hook.modal_forms.size(), size_t(0));
        QVERIFY(instrument->calibration.empty());
        TXDatabase::Instance()->archive_mode = false;
    }

    // The browser: "Add instrument" with the kit selection cancelled opens
    // no editor and fills the list again; a double click edits.
    void browserOpensTheEditor()
    {
        AddInstrument(TXDatabase::Instance()->GetStdInstrumentByRowid(PlainStdInstrument), L"First");
        TScriptedDialogHook hook;
        int browser_items = -1;
        // The browser is itself modal and takes the first script. The dialogs it opens from inside
        // that script take the next three scripts in order: kit selection, editor, then wizard.
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* browser = qobject_cast<TfrmInstrumentBrowser*>(dialog);
            browser_items = browser->listFrame->listbox->count();
            SaveShot(browser, QStringLiteral("instrument_browser"));
            // Cancelling the kit selection must open no editor, so the next form recorded is the
            // editor opened by the next line.
            browser->lblAddInstrumentAnchorClick(QStringLiteral("new"));  // the kit selection, cancelled
            browser->EditInstrumentAt(0);                                 // the editor, closed
            browser->listFrame->listboxAnchorClick(0, QStringLiteral("calibrate"));  // the wizard
            browser->btClose->click();
            return 0;
        });
        hook.modal_scripts.push_back([](QDialog* dialog) {
            qobject_cast<TfrmSelectKit*>(dialog)->btClose->click();
            return 0;
        });
        QString edited;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* editor = qobject_cast<TfrmInstrumentEditor*>(dialog);
            edited = editor->edInstrumentName->text();
            // Closing an unchanged editor asks no question; the check that no task dialog was
            // shown confirms it.
            editor->btClose->click();
            return 0;
        });
        hook.modal_scripts.push_back([](QDialog* dialog) {
            dialog->close();  // nothing imported: closes without a question
            return 0;
        });
        ShowInstrumentBrowser(nullptr);
        QCOMPARE(browser_items, 1);
        QCOMPARE(edited, QStringLiteral("First"));
        // Forms are recorded by object name, in the order they were opened.
        QCOMPARE(hook.modal_forms,
                 std::vector<QString>({"frmInstrumentBrowser", "frmSelectKit", "frmInstrumentEditor", "frmCalibrationWizard"}));
        QCOMPARE(hook.message_boxes.size(), size_t(0));
        QCOMPARE(hook.task_dialogs.size(), size_t(0));
    }
};

// QTEST_MAIN generates main, which creates the QApplication and runs every private slot of the
// class as a test.
QTEST_MAIN(InstrumentEditorTest)
#include "instrument_editor_form_test.moc"
