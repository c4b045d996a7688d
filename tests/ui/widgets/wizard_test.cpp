// The wizard control's Back, Next, Finish and Cancel, with the page signals
// in the order the wizards rely on and the form's results 1 and 2.
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include <stdexcept>

#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/modal_form.h"
#include "ui/widgets/wizard.h"

namespace {

// A wizard form with five pages; the third cannot be jumped to. Every page
// signal is written to `log`.
class TWizardForm : public TModalForm {
public:
    TWizardForm()
    {
        setObjectName("frmTestWizard");
        auto* layout = new QVBoxLayout(this);
        wizard = new TWizard(this);
        wizard->setObjectName("wizard");
        layout->addWidget(wizard);
        const char* names[] = {"pgInstrument", "pgDataFile", "pgError", "pgSamplesFile", "pgLast"};
        for (const char* name : names) {
            auto* page = new TWizardPage();
            page->setObjectName(name);
            wizard->AddPage(page);
            pages << page;
            connect(page, &TWizardPage::enterPage, this, [this, page](TWizardPage* from) {
                log << "enter " + page->objectName() + " from " + (from ? from->objectName() : "none");
            });
            connect(page, &TWizardPage::exitPage, this, [this, page](TWizardPage* to) {
                log << "exit " + page->objectName() + " to " + to->objectName();
            });
            connect(page, &TWizardPage::nextButtonClick, this, [this, page](bool& stop) {
                log << "next " + page->objectName();
                if (on_next) on_next(page, stop);
            });
            connect(page, &TWizardPage::finishButtonClick, this, [this](bool& stop) {
                log << "finish";
                stop = stop_finish;
            });
            connect(page, &TWizardPage::cancelButtonClick, this, [this](bool& stop) {
                log << "cancel";
                stop = stop_cancel;
            });
        }
        Page("pgError")->SetEnableJumpToPage(false);
        Page("pgLast")->SetVisibleButtons(wbFinish | wbCancel);
        Page("pgLast")->SetEnabledButtons(wbBack | wbFinish | wbCancel);
        connect(wizard, &TWizard::activePageChanged, this, [this] { log << "changed"; });
    }

    TWizardPage* Page(const QString& name) const
    {
        for (TWizardPage* page : pages)
            if (page->objectName() == name) return page;
        return nullptr;
    }
    QString Active() const { return wizard->ActivePage()->objectName(); }

    TWizard* wizard;
    QList<TWizardPage*> pages;
    QStringList log;
    std::function<void(TWizardPage*, bool&)> on_next;
    bool stop_finish = false, stop_cancel = false, allow_close = true;

protected:
    bool CanClose(int) override { return allow_close; }
};

}  // namespace

class WizardTest : public QObject {
    Q_OBJECT
private slots:
    void firstPageIsActiveWithoutSignals()
    {
        TWizardForm form;
        QCOMPARE(form.Active(), QString("pgInstrument"));
        QVERIFY(form.log.isEmpty());
        QCOMPARE(form.wizard->PageCount(), 5);
        QCOMPARE(form.wizard->PageIndex(form.Page("pgLast")), 4);
    }

    void nextSkipsPagesThatCannotBeJumpedTo()
    {
        TWizardForm form;
        form.wizard->Next();
        QCOMPARE(form.Active(), QString("pgDataFile"));
        QCOMPARE(form.log, (QStringList{"next pgInstrument", "exit pgInstrument to pgDataFile",
                                        "enter pgDataFile from pgInstrument", "changed"}));
        form.log.clear();
        form.wizard->Next();
        QCOMPARE(form.Active(), QString("pgSamplesFile"));  // pgError skipped
        form.Page("pgLast")->setEnabled(false);
        form.wizard->Next();  // no page left to go to
        QCOMPARE(form.Active(), QString("pgSamplesFile"));
        form.Page("pgLast")->setEnabled(true);
        form.wizard->Next();
        QCOMPARE(form.Active(), QString("pgLast"));
        // Back goes the same way backwards, again past pgError.
        form.Page("pgLast")->SetVisibleButtons(wbBack | wbFinish | wbCancel);
        form.wizard->Back();
        QCOMPARE(form.Active(), QString("pgSamplesFile"));
        form.wizard->Back();
        QCOMPARE(form.Active(), QString("pgDataFile"));
    }

    void aHandlerThatStopsKeepsThePage()
    {
        TWizardForm form;
        form.on_next = [](TWizardPage*, bool& stop) { stop = true; };
        form.wizard->Next();
        QCOMPARE(form.Active(), QString("pgInstrument"));
        QCOMPARE(form.log, QStringList{"next pgInstrument"});
    }

    void aHandlerThatChoosesThePageIsMovedOnFromThere()
    {
        // As the import wizard does for a data file that carries the names:
        // the handler makes the samples-file page active, the move goes on
        // from there to the last page.
        TWizardForm form;
        form.wizard->SetActivePage(form.Page("pgDataFile"));
        form.log.clear();
        form.on_next = [&form](TWizardPage* page, bool&) {
            if (page->objectName() == "pgDataFile") form.wizard->SetActivePage(form.Page("pgSamplesFile"));
        };
        form.wizard->Next();
        QCOMPARE(form.Active(), QString("pgLast"));
        QCOMPARE(form.log, (QStringList{"next pgDataFile", "exit pgDataFile to pgSamplesFile",
                                        "enter pgSamplesFile from pgDataFile", "changed",
                                        "exit pgSamplesFile to pgLast", "enter pgLast from pgSamplesFile", "changed"}));
    }

    void anErrorPageIsReachedOnlyWhenAHandlerChoosesIt()
    {
        TWizardForm form;
        form.wizard->SetActivePage(form.Page("pgDataFile"));
        form.on_next = [&form](TWizardPage*, bool& stop) {
            stop = true;
            form.wizard->SetActivePage(form.Page("pgError"));
        };
        form.wizard->Next();
        QCOMPARE(form.Active(), QString("pgError"));
        // Setting the active page again, or a page of no wizard, changes nothing.
        form.log.clear();
        form.wizard->SetActivePage(form.Page("pgError"));
        TWizardPage stranger;
        form.wizard->SetActivePage(&stranger);
        form.wizard->SetActivePage(nullptr);
        QVERIFY(form.log.isEmpty());
    }

    void buttonsFollowThePageSets()
    {
        TWizardForm form;
        form.Page("pgInstrument")->SetVisibleButtons(wbNext | wbCancel);
        form.Page("pgInstrument")->SetEnabledButtons(wbNext | wbCancel);
        QVERIFY(form.wizard->Button(wbBack)->isHidden());
        QVERIFY(!form.wizard->Button(wbNext)->isHidden());
        QVERIFY(form.wizard->Button(wbFinish)->isHidden());
        QVERIFY(form.wizard->Button(wbNext)->isEnabled());
        // Changed at run time, as a window does when its file field empties.
        form.Page("pgInstrument")->SetEnabledButtons(wbCancel);
        QVERIFY(!form.wizard->Button(wbNext)->isEnabled());
        form.wizard->Next();  // a disabled Next does nothing
        QCOMPARE(form.Active(), QString("pgInstrument"));
        QVERIFY(form.log.isEmpty());
        form.wizard->SetActivePage(form.Page("pgLast"));
        QVERIFY(form.wizard->Button(wbNext)->isHidden());
        QVERIFY(!form.wizard->Button(wbFinish)->isHidden());
        QVERIFY(form.wizard->Button(wbBack)->isHidden());  // enabled but not visible
        form.wizard->Back();
        QCOMPARE(form.Active(), QString("pgLast"));
        QCOMPARE(form.wizard->Button(wbNext)->text(), QString("&Next >"));
        QCOMPARE(form.wizard->Button(wbBack)->text(), QString("< &Back"));
        QCOMPARE(form.wizard->Button(wbFinish)->text(), QString("&Finish"));
        QCOMPARE(form.wizard->Button(wbCancel)->text(), QString("Cancel"));
    }

    void finishAndCancelCloseTheFormWithOneAndTwo()
    {
        TScriptedDialogHook hook;
        TWizardForm form;
        form.wizard->SetActivePage(form.Page("pgLast"));
        hook.modal_scripts.push_back([&](QDialog*) {
            form.wizard->Button(wbFinish)->click();
            return int(mrNone);
        });
        QCOMPARE(ExecModal(&form), int(mrOk));

        hook.modal_scripts.push_back([&](QDialog*) {
            form.wizard->Button(wbCancel)->click();
            return int(mrNone);
        });
        QCOMPARE(ExecModal(&form), int(mrCancel));

        // Stopped by the page's handler, or refused by the form: still open.
        bool open_after_finish = false, open_after_cancel = false, open_after_refusal = false;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            form.stop_finish = true;
            form.wizard->Finish();
            open_after_finish = dialog->isVisible();
            form.stop_cancel = true;
            form.wizard->Cancel();
            open_after_cancel = dialog->isVisible();
            form.stop_cancel = false;
            form.allow_close = false;
            form.wizard->Cancel();
            open_after_refusal = dialog->isVisible();
            form.allow_close = true;
            form.wizard->Cancel();
            return int(mrNone);
        });
        QCOMPARE(ExecModal(&form), int(mrCancel));
        QVERIFY(open_after_finish);
        QVERIFY(open_after_cancel);
        QVERIFY(open_after_refusal);
        QCOMPARE(hook.unanswered, 0);
    }

    void aFailingHandlerIsShownAndTheWizardStays()
    {
        TScriptedDialogHook hook;
        hook.message_answers.push_back(mrOk);
        TWizardForm form;
        form.on_next = [](TWizardPage*, bool&) { throw std::runtime_error("Cannot open data file"); };
        form.show();
        form.wizard->Button(wbNext)->click();
        QCOMPARE(form.Active(), QString("pgInstrument"));
        QVERIFY(form.isVisible());
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        QCOMPARE(hook.message_boxes[0].text, QString("Cannot open data file."));
    }

    void shot()
    {
        TImageLists lists;
        TWizardForm form;
        form.resize(579, 495);
        auto* layout = new QVBoxLayout(form.Page("pgDataFile"));
        auto* label = new THtmlLabel("<FONT SIZE=\"16\" COLOR=\"clWindowText\">Select data file to import</FONT><BR><BR>"
                                     "<IMG SRC=\"idx:0\" ALIGN=\"BOTTOM\"> Data file must be exported from the "
                                     "instrument software<BR><IND X=\"25\"> according to the instructions in users' "
                                     "manual",
                                     lists.wizardImages24x24);
        layout->addWidget(label);
        layout->addStretch(1);
        form.Page("pgDataFile")->setAttribute(Qt::WA_StyledBackground);
        form.Page("pgDataFile")->setStyleSheet("background: white");
        form.Page("pgDataFile")->SetVisibleButtons(wbNext | wbCancel);
        form.wizard->SetActivePage(form.Page("pgDataFile"));
        SaveShot(&form, "wizard");
    }
};

QTEST_MAIN(WizardTest)
#include "wizard_test.moc"
