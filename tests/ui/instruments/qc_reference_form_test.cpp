// The reference measurement selection: the listed reference runs, the
// pre-selected item, the result and the log line of each way of closing it.
#include <QPushButton>
#include <QtTest>

#include <sstream>

#include "ui/instruments/qc_reference_form.h"
#include "ui/support/qc_ui_fixture.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/ui_text.h"
#include "core/platform/dates.h"

class QcReferenceFormTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TQcDatabase> db;
    PTInstrument instrument;
    std::wstringbuf log_buffer;

    std::wstring Log() const { return log_buffer.str(); }

    // Runs the selection, choosing list row `row` (-1: none) and answering
    // with `result`; keeps the rows listed and the pre-selected row.
    bool Select(int row, int result, QStringList* items = nullptr, int* preselected = nullptr)
    {
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([=](QDialog* form) {
            auto* dialog = qobject_cast<TfrmSelectIQRefDate*>(form);
            if (dialog == nullptr) return int(mrCancel);
            if (items)
                for (int i = 0; i < dialog->listbox->count(); ++i) items->append(dialog->listbox->ItemHtml(i));
            if (preselected) *preselected = dialog->listbox->currentRow();
            if (row >= 0) dialog->listbox->setCurrentRow(row);
            else dialog->listbox->clearSelection();
            return result;
        });
        return SelectQualityReferenceDate(nullptr, 0);
    }

private slots:
    void init()
    {
        db = std::make_unique<TQcDatabase>();
        QVERIFY(db->ok);
        instrument = db->AddInstrument(L"Lab 1");
        log_buffer.str(std::wstring());
        TXLog::Instance()->SetStream(new logstream(&log_buffer));
    }

    void cleanup()
    {
        instrument.reset();
        db.reset();
    }

    // Without reference runs only "Earlier date" is listed; choosing it sets
    // the reference date to -1 and logs "DEFAULT".
    void onlyEarlierDate()
    {
        TQcDatabase::AddRun(*instrument, QcFirstDay, TQcDatabase::Same(100));
        QStringList items;
        QVERIFY(Select(0, mrOk, &items));
        QCOMPARE(items, QStringList{QStringLiteral("Earlier date")});
        QCOMPARE(instrument->qc_date_ref, -1);
        QVERIFY(Log().find(L" Setting QC date for Lab 1 to DEFAULT\n") != std::wstring::npos);
    }

    // The item of the current reference date is pre-selected; OK without a
    // change returns false and logs nothing; Close returns false.
    void preselectedAndUnchanged()
    {
        TQcDatabase::AddRun(*instrument, QcFirstDay, TQcDatabase::Same(100), true);
        TQcDatabase::AddRun(*instrument, QcFirstDay + QcDay, TQcDatabase::Same(100));
        TQcDatabase::AddRun(*instrument, QcFirstDay + 2 * QcDay, TQcDatabase::Same(100), true);
        QCOMPARE(instrument->qc_date_ref, QcFirstDay + 2 * QcDay);
        QStringList items;
        int preselected = -2;
        QVERIFY(!Select(2, mrOk, &items, &preselected));
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[1], ToQString(UnixTimeToText(QcFirstDay, L"none", true)));
        QCOMPARE(preselected, 2);
        QVERIFY(Log().find(L"Setting QC date") == std::wstring::npos);
        QVERIFY(!Select(1, mrCancel));
        QCOMPARE(instrument->qc_date_ref, QcFirstDay + 2 * QcDay);
        // Another run is chosen: its date becomes the reference date.
        QVERIFY(Select(1, mrOk));
        QCOMPARE(instrument->qc_date_ref, QcFirstDay);
        QVERIFY(Log().find(L" Setting QC date for Lab 1 to " + UnixTimeToText(QcFirstDay, L"DEFAULT", false) + L"\n") !=
                std::wstring::npos);
    }

    // Two reference runs of the same date: both listed, the later one
    // pre-selected.
    void sameDateTwice()
    {
        TQcDatabase::AddRun(*instrument, QcFirstDay, TQcDatabase::Same(100), true);
        TQcDatabase::AddRun(*instrument, QcFirstDay, TQcDatabase::Same(100), true);
        QStringList items;
        int preselected = -2;
        QVERIFY(!Select(2, mrOk, &items, &preselected));
        QCOMPARE(items.size(), 3);
        QCOMPARE(preselected, 2);
    }

    // Nothing pre-selected and OK with nothing selected: -1, logged, true
    // even though the date was -1 already.
    void noSelectionClearsDate()
    {
        TQcDatabase::AddRun(*instrument, QcFirstDay, TQcDatabase::Same(100));
        QCOMPARE(instrument->qc_date_ref, -1);
        QVERIFY(Select(-1, mrOk));
        QCOMPARE(instrument->qc_date_ref, -1);
        QVERIFY(Log().find(L"to DEFAULT\n") != std::wstring::npos);
    }

    void shot()
    {
        TQcDatabase::AddRun(*instrument, QcFirstDay, TQcDatabase::Same(100), true);
        TQcDatabase::AddRun(*instrument, QcFirstDay + 9 * QcDay, TQcDatabase::Same(100), true);
        TfrmSelectIQRefDate form;
        form.Fill(*instrument);
        form.show();
        SaveShot(&form, QStringLiteral("qc_reference"));
    }
};

QTEST_MAIN(QcReferenceFormTest)
#include "qc_reference_form_test.moc"
