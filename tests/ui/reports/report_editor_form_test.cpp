// The report template browser and editor: a new template's first look and
// Save rules, renaming, saving new and stored templates, a failed save that
// lists nothing, deletion, and when the browser refills its list.
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <QtTest>

#include <soci/soci.h>

#include <memory>
#include <string>

#include "core/reports/report.h"
#include "core/scripts/database_utils.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/shell/html_list_frame.h"
#include "ui/reports/report_browser_form.h"
#include "ui/reports/report_editor_form.h"
#include "ui/reports/report_properties_frame.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/dialog_hook.h"

// Each slot runs on a new database that init opens and cleanup releases. The helpers below write
// templates both to the REPORT table and to the in-memory reports list, and the tests check these
// two stores separately.
class ReportEditorTest : public QObject {
    Q_OBJECT

private:
    // Holds the folder where init places the database file. It is reset only after
    // TXDatabase::Release, so teardown runs in the reverse order of init.
    std::unique_ptr<TTestSettings> settings;

    // InvalidRowId makes SaveToDb store a new row. The template is also appended to the shared
    // reports list, because the editor and browser tests compare that list and the table on their
    // own terms.
    static PTReport AddTemplate(const std::wstring& name, int type, unsigned long flags)
    {
        auto report = std::make_shared<TReport>(InvalidRowId, name, type, flags);
        report->SaveToDb();
        TXDatabase::Instance()->reports.push_back(report);
        return report;
    }

    // Reads the count straight from the table, not from the in-memory list. It starts at -1 so
    // that a query that fills nothing fails the comparison instead of looking like 0.
    static int StoredTemplates()
    {
        int count = -1;
        TXDatabase::Instance()->GetSession() << "SELECT COUNT(*) FROM REPORT", soci::into(count);
        return count;
    }

    // Binds id to :id and reads the narrow stored name back. It then widens it through QString so
    // it can be compared with the templates' std::wstring names. When no row matches, the name
    // stays empty.
    static std::wstring StoredName(int id)
    {
        std::string name;
        TXDatabase::Instance()->GetSession() << "SELECT name FROM REPORT WHERE id=:id", soci::use(id),
            soci::into(name);
        return QString::fromStdString(name).toStdWString();
    }

private slots:
    void init()
    {
        settings = std::make_unique<TTestSettings>();
        const std::wstring path = (settings->Folder() + QStringLiteral("/sorbeldb.bin")).toStdWString();
        QCOMPARE(open_database(nullptr, path), DatabaseReady);
        // Start from no templates (a new database holds a few).
        TXDatabase::Instance()->Execute("DELETE FROM REPORT");
        // Clears the in-memory list as well as the table, so both stores start at zero.
        TXDatabase::Instance()->reports.clear();
    }

    void cleanup()
    {
        // The database goes first, before the settings that located its file and before the log.
        TXDatabase::Release();
        settings.reset();
        TXLog::Release();
    }

    // "Add template": "Unnamed", every option, the delete link hidden and
    // Save disabled; a click enables Save; Close asks and, on Yes, nothing
    // is listed or stored.
    void newTemplateDiscarded()
    {
        // The modal scripts run in order, one for each modal dialog. The first runs inside the
        // browser, where clicking "new" opens the editor modally. The second script therefore
        // runs, nested, before the browser's Close is clicked.
        TScriptedDialogHook hook;
        hook.task_answers = {mrYes};
        hook.modal_scripts.push_back([](QDialog* dialog) {
            auto* browser = qobject_cast<TfrmReportBrowser*>(dialog);
            browser->HTMLabel2AnchorClick(QStringLiteral("new"));
            browser->btClose->click();
            return 0;
        });
        hook.modal_scripts.push_back([](QDialog* dialog) {
            auto* editor = qobject_cast<TfrmReportEditor*>(dialog);
            // When the second script gets a dialog that is not the editor, it returns at once.
            if (editor == nullptr) return 0;
            // QCOMPARE and QVERIFY return from the enclosing function when they fail. The inner
            // lambda confines that return, so the script still closes the editor and returns an
            // int.
            [&] {
                QCOMPARE(editor->edName->text(), QStringLiteral("Unnamed"));
                QVERIFY(!editor->lblRemoveTemplate->isVisibleTo(editor));
                QVERIFY(!editor->btSave->isEnabled());
                QVERIFY(editor->frameProps->AdvOfficeRadioButton[6]->isChecked());
                QVERIFY(editor->frameProps->AdvOfficeCheckBox[0]->isChecked());
                editor->resize(593, 518);
                SaveShot(editor, QStringLiteral("report_editor_new"));
                // Any option change on the new template makes it modified, so Save is enabled even
                // though the name is still the default.
                editor->frameProps->AdvOfficeCheckBox[2]->click();
                QVERIFY(editor->btSave->isEnabled());
            }();
            // The template was modified, so Close asks the exit question. Its queued answer,
            // mrYes, discards the template.
            editor->btClose->click();
            return int(mrNone);
        });
        ShowReportBrowser(nullptr);
        QCOMPARE(hook.modal_forms, std::vector<QString>({"frmReportBrowser", "frmReportEditor"}));
        QCOMPARE(hook.task_dialogs.size(), std::size_t(1));
        QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Exit template editing?"));
        QCOMPARE(hook.task_dialogs[0].instruction, QStringLiteral("Exit Template Editor?"));
        QCOMPARE(hook.task_dialogs[0].content, QStringLiteral("If you exit the editor, your changes will not be saved"));
        QCOMPARE(hook.task_dialogs[0].defaultButton, TDialogButtons(dbNo));  // No keeps the edits at hand
        QVERIFY(!hook.task_dialogs[0].plainLettersAnswer);
        QVERIFY(TXDatabase::Instance()->reports.empty());
        QCOMPARE(StoredTemplates(), 0);
    }

    // Name rules: renaming enables Save, the stored name typed back disables
    // it, an empty name disables it whatever else changed.
    void nameRules()
    {
        // One sort bit is set per sort group, so the radio buttons can show exactly the stored
        // bits. The form therefore starts unmodified and Save starts disabled.
        PTReport report = AddTemplate(L"Mastitis", rtHtml, 1u << roSortSamplesByName | 1u << roSortTargetsByName);
        PTReport edited = report;
        TfrmReportEditor form;
        // edited shares the stored template. The observer passes each change of the modified flag
        // to UpdateSaveButton, and the binding is made before SetTemplate.
        form.frameProps->BindReportOptions(edited, [&form](bool m) { form.UpdateSaveButton(m); });
        form.SetTemplate(edited);
        form.show();
        QCOMPARE(form.edName->text(), QStringLiteral("Mastitis"));
        QVERIFY(!form.btSave->isEnabled());
        form.edName->setText(QStringLiteral("mastitis"));
        QVERIFY(form.btSave->isEnabled());
        form.edName->setText(QStringLiteral("Mastitis"));
        QVERIFY(!form.btSave->isEnabled());
        form.frameProps->AdvOfficeCheckBox[3]->click();
        QVERIFY(form.btSave->isEnabled());
        form.edName->clear();
        QVERIFY(!form.btSave->isEnabled());
        QCOMPARE(form.edName->placeholderText(), QStringLiteral("<Enter Report Name>"));
        form.edName->setText(QStringLiteral("Mastitis"));
        QVERIFY(form.btSave->isEnabled());
        // Clicking the same box again undoes the option change. With the stored name typed back,
        // nothing differs from the template, so Save goes off again.
        form.frameProps->AdvOfficeCheckBox[3]->click();
        QVERIFY(!form.btSave->isEnabled());
        form.hide();
    }

    // Saving a new template appends it with a row id; saving a stored one
    // updates its row and keeps its place; Close without change asks nothing
    // and the browser does not refill.
    void saveNewAndStored()
    {
        PTReport first = AddTemplate(L"First", rtHtml, 1u << roSortSamplesByName | 1u << roSortTargetsByName);
        TScriptedDialogHook hook;
        TfrmReportBrowser browser;
        browser.show();
        QCOMPARE(browser.listFrame->listbox->count(), 1);
        SaveShot(&browser, QStringLiteral("report_browser"));

        hook.modal_scripts.push_back([](QDialog* dialog) {
            auto* editor = qobject_cast<TfrmReportEditor*>(dialog);
            editor->edName->setText(QStringLiteral("Second"));
            editor->frameProps->AdvOfficeRadioButton[3]->click();
            editor->btSave->click();
            return 0;
        });
        // The script runs while the editor is open. Radio button 3 is "Comma-separated file",
        // which is why the saved type is rtCsv.
        browser.HTMLabel2AnchorClick(QStringLiteral("new"));
        auto& reports = TXDatabase::Instance()->reports;
        QCOMPARE(reports.size(), std::size_t(2));
        // The stored template keeps index 0, and the new one is appended after it.
        QCOMPARE(reports[0], first);
        QVERIFY(reports[1]->id != InvalidRowId);
        QCOMPARE(reports[1]->name, std::wstring(L"Second"));
        QCOMPARE(reports[1]->type, int(rtCsv));
        QCOMPARE(StoredName(reports[1]->id), std::wstring(L"Second"));
        QCOMPARE(browser.listFrame->listbox->count(), 2);

        hook.modal_scripts.push_back([](QDialog* dialog) {
            auto* editor = qobject_cast<TfrmReportEditor*>(dialog);
            editor->edName->setText(QStringLiteral("First renamed"));
            editor->btSave->click();
            return 0;
        });
        // Index 0 is "First", so saving here updates its row instead of inserting a new one.
        browser.EditTemplate(0);
        QCOMPARE(reports.size(), std::size_t(2));
        QCOMPARE(reports[0], first);
        QCOMPARE(StoredName(first->id), std::wstring(L"First renamed"));
        QVERIFY(browser.listFrame->listbox->ItemHtml(0).contains(QStringLiteral("First renamed")));

        // No change: Close asks nothing, and the list is not refilled.
        browser.listFrame->listbox->SetItemHtml(0, QStringLiteral("marker"));
        hook.modal_scripts.push_back([](QDialog* dialog) {
            qobject_cast<TfrmReportEditor*>(dialog)->btClose->click();
            return 0;
        });
        browser.EditTemplate(0);
        QVERIFY(hook.task_dialogs.empty());
        QCOMPARE(browser.listFrame->listbox->ItemHtml(0), QStringLiteral("marker"));
        // Every dialog the editor raised had a scripted answer.
        QCOMPARE(hook.unanswered, 0);
        browser.hide();
    }

    // A save that the database refuses is shown; the new template is neither
    // listed nor given a row id, and the editor stays open with Save enabled.
    void failedSaveListsNothing()
    {
        // The trigger aborts every INSERT into REPORT. The editor's own save path then meets a
        // real database error.
        TXDatabase::Instance()->Execute(
            "CREATE TRIGGER refuse BEFORE INSERT ON REPORT BEGIN SELECT RAISE(ABORT, 'refused'); END");
        TScriptedDialogHook hook;
        // With an empty pointer, BindReportOptions creates a new unsaved template in its place.
        PTReport report;
        TfrmReportEditor form;
        form.frameProps->BindReportOptions(report, [&form](bool m) { form.UpdateSaveButton(m); });
        form.SetTemplate(report);
        form.show();
        form.edName->setText(QStringLiteral("Refused"));
        form.btSave->click();
        // The refusal may be shown as either a message box or a task dialog, but only one dialog
        // in total.
        QCOMPARE(hook.message_boxes.size() + hook.task_dialogs.size(), std::size_t(1));
        QVERIFY(form.isVisible());
        QVERIFY(form.btSave->isEnabled());
        QCOMPARE(report->id, InvalidRowId);
        QVERIFY(TXDatabase::Instance()->reports.empty());
        // The edits are still unsaved, so Close asks the exit question. It must already have its
        // answer.
        hook.task_answers = {mrYes};
        form.btClose->click();
        QVERIFY(!form.isVisible());
    }

    // Deleting asks first; No keeps it; Yes deletes the row, unlists it and
    // closes with Yes, and the browser no longer shows it.
    void deleteTemplate()
    {
        // "Gone" is added first, so it sits in row 0, which is the row EditTemplate(0) opens.
        PTReport report = AddTemplate(L"Gone", rtText, 0);
        AddTemplate(L"Kept", rtHtml, 0);
        TScriptedDialogHook hook;
        // The answers are used in order: the first delete click gets No, the second gets Yes.
        hook.task_answers = {mrNo, mrYes};
        hook.modal_scripts.push_back([](QDialog* dialog) {
            auto* editor = qobject_cast<TfrmReportEditor*>(dialog);
            [&] { QVERIFY(editor->lblRemoveTemplate->isVisibleTo(editor)); }();
            editor->lblRemoveTemplateAnchorClick(QStringLiteral("delete"));
            [&] { QVERIFY(editor->isVisible()); }();
            editor->lblRemoveTemplateAnchorClick(QStringLiteral("delete"));
            return 0;
        });
        TfrmReportBrowser browser;
        browser.show();
        QCOMPARE(browser.listFrame->listbox->count(), 2);
        browser.EditTemplate(0);
        // Exactly two questions are asked, one for each delete click. No exit question follows
        // once the template is deleted.
        QCOMPARE(hook.task_dialogs.size(), std::size_t(2));
        QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Delete report?"));
        QCOMPARE(hook.task_dialogs[0].instruction, QStringLiteral("Delete this template?"));
        QCOMPARE(hook.task_dialogs[0].content, QStringLiteral("Note: This is an irreversible action!"));
        QCOMPARE(TXDatabase::Instance()->reports.size(), std::size_t(1));
        QCOMPARE(StoredTemplates(), 1);
        QCOMPARE(browser.listFrame->listbox->count(), 1);
        QVERIFY(browser.listFrame->listbox->ItemHtml(0).contains(QStringLiteral("Kept")));
        browser.hide();
    }
};

// QTEST_MAIN builds the application and runs each private slot, with init before it and cleanup
// after it.
QTEST_MAIN(ReportEditorTest)
#include "report_editor_form_test.moc"
