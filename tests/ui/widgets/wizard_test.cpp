// The wizard control's Back, Next, Finish and Cancel, with the page signals
// in the order the wizards rely on and the form's results 1 and 2.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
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

// A drop-down list of fruits, the first chosen.
QComboBox* MakeChoice(QWidget* parent)
{
    auto* choice = new QComboBox(parent);
    choice->addItems({"apple", "banana", "nectarine"});
    return choice;
}

// A wizard form whose page "pgTest" holds what `content` names, in its
// order ("heading": a heading with a link; "button": a push button; "edit",
// "list", "choice"; "disabled edit", "hidden edit"), each named after its place
// ("edit2"); a first page "pgStart" holds a heading. Cancels are counted.
class TFocusForm : public TModalForm {
public:
    explicit TFocusForm(const QStringList& content)
    {
        setObjectName("frmFocusWizard");
        auto* layout = new QVBoxLayout(this);
        wizard = new TWizard(this);
        layout->addWidget(wizard);
        start = new TWizardPage();
        start->setObjectName("pgStart");
        (new QVBoxLayout(start))->addWidget(new THtmlLabel("<A HREF=\"Show\">Show</A>", nullptr, start));
        start->SetVisibleButtons(wbNext | wbCancel);
        wizard->AddPage(start);
        page = new TWizardPage();
        page->setObjectName("pgTest");
        auto* column = new QVBoxLayout(page);
        for (int i = 0; i < content.size(); ++i) {
            const QString& what = content[i];
            QWidget* widget = nullptr;
            if (what == "heading")
                widget = new THtmlLabel("Ready!<BR><A HREF=\"Show\">View Run</A>", nullptr, page);
            else if (what == "button")
                widget = new QPushButton("Show plate", page);
            else if (what == "list")
                widget = new QListWidget(page);
            else if (what == "choice")
                widget = MakeChoice(page);
            else
                widget = new QLineEdit(page);
            widget->setObjectName(what.section(' ', -1) + QString::number(i + 1));
            widget->setEnabled(what != "disabled edit");
            column->addWidget(widget);
            widget->setVisible(what != "hidden edit");
        }
        wizard->AddPage(page);
        for (TWizardPage* each : {start, page})
            connect(each, &TWizardPage::cancelButtonClick, this, [this](bool&) { ++cancels; });
    }

    // The object name of the widget with the form's focus.
    QString Focused() const { return focusWidget() != nullptr ? focusWidget()->objectName() : QString("none"); }

    TWizard* wizard;
    TWizardPage* start;
    TWizardPage* page;
    int cancels = 0;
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

    // A page shown after a click on Next (which took the focus and is
    // hidden or kept on the new page): the page's first field has the
    // focus, else Next, else Finish, else the page; a heading with a link
    // and a push button are no fields. Space, Return, Enter and a letter
    // typed through the window go there: never to Cancel, and the form
    // stays.
    void keysOnAShownPageGoToItsField_data()
    {
        QTest::addColumn<QStringList>("content");
        QTest::addColumn<unsigned>("visible");
        QTest::addColumn<QString>("focused");
        QTest::addColumn<QString>("typed");  // what the focused edit holds then
        const unsigned last = wbFinish | wbCancel, middle = wbNext | wbCancel;
        QTest::newRow("last page: heading, edit") << QStringList{"heading", "edit"} << last << "edit2" << " a";
        QTest::newRow("heading, button, list") << QStringList{"heading", "button", "list"} << middle << "list3" << "";
        QTest::newRow("unusable edits first") << QStringList{"disabled edit", "hidden edit", "edit"} << last << "edit3"
                                              << " a";
        QTest::newRow("no field: Next") << QStringList{"heading", "button"} << middle << "btNext" << "";
        QTest::newRow("no field: Finish") << QStringList{"heading"} << last << "btFinish" << "";
        QTest::newRow("only Cancel: the page") << QStringList{"heading"} << unsigned(wbCancel) << "pgTest" << "";
    }

    void keysOnAShownPageGoToItsField()
    {
        QFETCH(QStringList, content);
        QFETCH(unsigned, visible);
        QFETCH(QString, focused);
        QFETCH(QString, typed);
        TFocusForm form(content);
        form.page->SetVisibleButtons(visible);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QCOMPARE(form.Focused(), QString("btNext"));  // the start page has no field
        QTest::mouseClick(form.wizard->Button(wbNext), Qt::LeftButton);
        QCOMPARE(form.wizard->ActivePage(), form.page);
        QCOMPARE(form.Focused(), focused);
        // Space presses a focused Next or Finish, as it should.
        const bool on_button = focused.startsWith("bt");
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_A}) {
            if (on_button && key == Qt::Key_Space) continue;
            QTest::keyClick(form.windowHandle(), key);
            QVERIFY2(form.isVisible() && form.cancels == 0, qPrintable(QString("key %1 closed the form").arg(key)));
        }
        if (auto* edit = qobject_cast<QLineEdit*>(form.focusWidget())) QCOMPARE(edit->text(), typed);
        QCOMPARE(form.wizard->ActivePage(), form.page);
    }

    // On a page whose Back and Next are hidden, Alt with their letters (B,
    // N), with a letter no button has (X) or with Shift types nothing into
    // a field and picks no entry of a list; the letters typed alone go in.
    void altWithALetterTypesNothing()
    {
        TFocusForm form({"heading", "edit", "choice"});
        form.page->SetVisibleButtons(wbFinish | wbCancel);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.wizard->SetActivePage(form.page);
        QCOMPARE(form.Focused(), QString("edit2"));
        QWindow* window = form.windowHandle();
        const std::pair<Qt::Key, Qt::KeyboardModifiers> alt_keys[] = {
            {Qt::Key_B, Qt::AltModifier}, {Qt::Key_N, Qt::AltModifier}, {Qt::Key_X, Qt::AltModifier},
            {Qt::Key_N, Qt::AltModifier | Qt::ShiftModifier}};
        QTest::keyClick(window, Qt::Key_F, Qt::AltModifier); qWarning("DEBUG visible after Alt+F %d", form.isVisible());
        for (const auto& [key, modifiers] : alt_keys) QTest::keyClick(window, key, modifiers);
        auto* edit = form.findChild<QLineEdit*>("edit2");
        QCOMPARE(edit->text(), QString());
        QTest::keyClick(window, Qt::Key_B);
        QTest::keyClick(window, Qt::Key_N);
        QCOMPARE(edit->text(), QString("bn"));
        auto* choice = form.findChild<QComboBox*>("choice3");
        choice->setFocus(Qt::TabFocusReason);
        for (const auto& [key, modifiers] : alt_keys) QTest::keyClick(window, key, modifiers);
        QCOMPARE(choice->currentText(), QString("apple"));
        QVERIFY(form.isVisible());
        QCOMPARE(form.wizard->ActivePage(), form.page);
    }

    // A button with the focus that its page disables or hides hands the
    // focus on as a shown page does, not along the bar to Cancel.
    void aFocusedButtonThatGoesHandsTheFocusOn()
    {
        TFocusForm form({"heading"});
        form.page->SetVisibleButtons(wbNext | wbFinish | wbCancel);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.wizard->SetActivePage(form.page);
        QCOMPARE(form.Focused(), QString("btNext"));
        form.page->SetEnabledButtons(wbFinish | wbCancel);
        QCOMPARE(form.Focused(), QString("btFinish"));
        form.page->SetVisibleButtons(wbCancel);
        QCOMPARE(form.Focused(), QString("pgTest"));
        // Cancel keeps a focus the user gave it.
        form.wizard->Button(wbCancel)->setFocus(Qt::TabFocusReason);
        form.page->SetVisibleButtons(wbFinish | wbCancel);
        QCOMPARE(form.Focused(), QString("btCancel"));
        for (TWizardButton button : {wbBack, wbNext, wbFinish, wbCancel, wbStart, wbLast, wbHelp})
            QVERIFY(!form.wizard->Button(button)->isDefault() && !form.wizard->Button(button)->autoDefault());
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
