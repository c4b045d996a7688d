/*
 * Drives a quality-control import through a four-page wizard: error, instrument, data file and
 * last page. FormShow selects the list's current instrument, or its first, and starts on the
 * instrument page when there is a choice, otherwise on the data file page. Naming a readable file
 * enables Next. Next imports and grades the run, then moves to the last page or to the error page,
 * and Finish adds the run to the instrument's quality history. The handlers share `instrument`,
 * `run` and `prepared_for`. StartInstrumentQualityWizard opens the wizard only when at least one
 * quality-control instrument is listed.
 */
#include "ui/instruments/qc_wizard.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/instruments/calibration.h"
#include "core/instruments/instrument.h"
#include "core/instruments/instrument_quality.h"
#include "core/instruments/qc_import.h"
#include "core/catalogue/std_instrument.h"
#include "core/db/xdatabase.h"
#include "ui/shell/window_launchers.h"
#include "core/platform/dates.h"
#include "ui/shell/html_list_frame.h"
#include "ui/shell/progress_dialog.h"
#include "ui/widgets/cancellable_read.h"
#include "ui/widgets/cancellable_wait.h"
#include "ui/widgets/date_edit.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/last_folder.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/window_parts.h"
#include "ui/widgets/wizard.h"

namespace {

// Linking the wizard brings the view and both list links with it.
const bool links_installed = [] {
    // Runs during this file's static initialization, before any wizard is built; the constructor's
    // reference to `links_installed` ties this to the wizard.
    InstallQualityLinkWindows();
    return true;
}();

// Every wizard text goes through this helper, so an `idx:n` image in its markup is drawn from the
// 24x24 wizard image list.
THtmlLabel* Label(QWidget* parent, const char* name, const QString& markup = QString())
{
    auto* label = new THtmlLabel(markup, ApplicationImageLists().wizardImages24x24, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Converted once from the wide-character constant and spliced into the last page's warning text.
const QString SupportAddress = QString::fromWCharArray(CalibrationSupportEmail);

}  // namespace

TfrmIQWizard::TfrmIQWizard(QWidget* owner) : TModalForm(owner)
{
    (void)links_installed;
    setObjectName(QStringLiteral("frmIQWizard"));
    setWindowTitle(QString());
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    // The layout gives the least size: the design's at a small font, more
    // at a larger one.
    resize(513, 412);
    KeepHeightForWidth(this);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    btPrev = NewRoundBackButton(this);
    top->addWidget(btPrev);
    lblWizardTitle = NewTitleLabel(QStringLiteral("Instrument Quality Control"), QStringLiteral("lblWizardTitle"), this);
    top->addWidget(lblWizardTitle, 1);
    layout->addLayout(top);
    wizard = new TWizard(this);
    wizard->setObjectName(QStringLiteral("wizard"));
    wizard->SetButtonBarHeight(42);
    layout->addWidget(wizard, 1);

    pgError = NewWhiteWizardPage("pgError");
    {
        auto* column = new QVBoxLayout(pgError);
        column->addWidget(Label(pgError, "lblErrorHeading",
                                QStringLiteral("<FONT SIZE=\"16\" COLOR=\"clRed\">Error importing instrument quality "
                                               "data</FONT>")));
        lblErrorText = Label(pgError, "lblErrorText");
        column->addWidget(lblErrorText, 1);
    }
    // The error page shows only Cancel but enables Back: the round back button reads the enabled
    // buttons, not the visible ones, so it still leads back to the data file page.
    pgError->SetVisibleButtons(wbCancel);
    pgError->SetEnabledButtons(wbBack | wbCancel);
    pgError->SetEnableJumpToPage(false);

    pgInstrument = NewWhiteWizardPage("pgInstrument");
    {
        auto* column = new QVBoxLayout(pgInstrument);
        column->addWidget(Label(pgInstrument, "lblInstrumentHeading",
                                QStringLiteral("<FONT SIZE=\"16\" COLOR=\"clWindowText\">Select instrument</FONT><BR>"
                                               "<BR><B>Select an instrument from the list below:<B>")));
        listFrame = new TframeHTMLList(pgInstrument);
        listFrame->setObjectName(QStringLiteral("listFrame"));
        column->addWidget(listFrame, 1);
    }
    pgInstrument->SetVisibleButtons(wbNext | wbCancel);
    pgInstrument->SetEnabledButtons(wbNext | wbCancel);

    pgDataFile = NewWhiteWizardPage("pgDataFile");
    {
        auto* column = new QVBoxLayout(pgDataFile);
        column->addWidget(Label(pgDataFile, "lblDataFileHeading",
                                QStringLiteral("<FONT SIZE=\"16\" COLOR=\"clWindowText\">Select quality control data "
                                               "file</FONT>")));
        lblDataFileMessage = Label(pgDataFile, "lblDataFileMessage",
                                   QStringLiteral("<IMG SRC=\"idx:0\" ALIGN=\"BOTTOM\">Quality control data file must "
                                                  "contain 16 replicates created according <BR><IND X=\"24\">to the "
                                                  "manual"));
        // Broken where the text says: the page is as high as its lines.
        lblDataFileMessage->setWordWrap(false);
        column->addWidget(lblDataFileMessage);
        lblDataFile = Label(pgDataFile, "lblDataFile");
        column->addWidget(lblDataFile);
        edDataFile = new TFileNameEdit(pgDataFile);
        edDataFile->setObjectName(QStringLiteral("edDataFile"));
        edDataFile->SetDialogKind(TFileNameEdit::TDialogKind::Open);
        edDataFile->SetFileMustExist(true);
        column->addWidget(edDataFile);
        lblImportDate = Label(pgDataFile, "lblImportDate");
        column->addWidget(lblImportDate);
        edImportDate = new TDateEdit(pgDataFile);
        edImportDate->setObjectName(QStringLiteral("edImportDate"));
        column->addWidget(edImportDate);
        cbSetRefDate = new QCheckBox(QStringLiteral("This is the first quality run after instrument has been serviced"),
                                     pgDataFile);
        cbSetRefDate->setObjectName(QStringLiteral("cbSetRefDate"));
        QFont bold = cbSetRefDate->font();
        bold.setBold(true);
        cbSetRefDate->setFont(bold);
        column->addWidget(cbSetRefDate);
        lblSetRefDate = Label(pgDataFile, "lblSetRefDate",
                              QStringLiteral("<IMG SRC=\"idx:0\" ALIGN=\"BOTTOM\"><b>Note</b> If you click above "
                                             "checkbox, the instrument date reference<br><ind x=\"24\">will be set to "
                                             "this run's import date.    "));
        lblSetRefDate->setWordWrap(false);
        column->addWidget(lblSetRefDate);
        column->addStretch(1);
    }
    pgDataFile->SetVisibleButtons(wbNext | wbCancel);
    // Next starts disabled; edDataFileChange adds it once the edit names something to read.
    pgDataFile->SetEnabledButtons(wbCancel);

    pgLast = NewWhiteWizardPage("pgLast");
    {
        auto* column = new QVBoxLayout(pgLast);
        column->addWidget(Label(pgLast, "lblLastHeading",
                                QStringLiteral("<FONT SIZE=\"16\" COLOR=\"clWindowText\">Done!</FONT>")));
        lblImportDone = Label(pgLast, "lblImportDone",
                              QStringLiteral("<IMG SRC=\"idx:0\" ALIGN=\"BOTTOM\">Instrument Quality Control results "
                                             "can be checked in the Instrument Quality  <BR><IND X=\"24\">view "
                                             "accessible  through Instrument editor"));
        lblImportDone->setWordWrap(false);  // broken where the text says
        column->addWidget(lblImportDone);
        lblWarnings = Label(pgLast, "lblWarnings");
        column->addWidget(lblWarnings, 1);
    }
    pgLast->SetVisibleButtons(wbFinish | wbCancel);
    pgLast->SetEnabledButtons(wbBack | wbFinish | wbCancel);

    // Added in this order, so pgDataFile is the page after pgInstrument, which GoToNextPage
    // reaches through Next.
    for (TWizardPage* page : {pgError, pgInstrument, pgDataFile, pgLast}) wizard->AddPage(page);
    wizard->Button(wbNext)->setText(QStringLiteral("&Next >"));
    wizard->Button(wbFinish)->setText(QStringLiteral("&Finish"));
    wizard->Button(wbCancel)->setText(QStringLiteral("Cancel"));
    wizard->Button(wbBack)->setText(QStringLiteral("< &Back"));

    // Keeps the round back button in step with whichever page becomes active.
    connect(wizard, &TWizard::activePageChanged, this,
            Guarded(this, [this] { wizardActivePageChanging(wizard->ActivePage()); }));
    // The page passes the page it was entered from, and preparation happens only when that page is
    // pgInstrument.
    connect(pgDataFile, &TWizardPage::enterPage, this, [this](TWizardPage* from) { pgDataFileEnterPage(from); });
    // The handler always sets `stop`, so the wizard's own step is stopped and the handler chooses
    // pgLast or pgError itself.
    connect(pgDataFile, &TWizardPage::nextButtonClick, this,
            [this](bool& stop) { pgDataFileNextButtonClick(stop); });
    connect(pgLast, &TWizardPage::enterPage, this, [this] { pgLastEnterPage(); });
    // A failed save is shown and keeps the wizard open on the last page.
    connect(pgLast, &TWizardPage::finishButtonClick, this, [this](bool& stop) {
        if (!GuardSlot(this, [&] { wizardFinishButtonClick(stop); })) stop = true;
    });
    connect(edDataFile, &TFileNameEdit::changed, this, Guarded(this, [this] { edDataFileChange(); }));
    connect(btPrev, &QToolButton::clicked, this, Guarded(this, [this] { btPrevClick(); }));

    // FormCreate: the data file's dialog starts in the remembered folder.
    edDataFile->SetInitialDir(LoadLastFolder(edDataFile));
}

void TfrmIQWizard::showEvent(QShowEvent* event)
{
    TModalForm::showEvent(event);
    // FormShow runs on the first show only, so showing the window again does not reset the chosen
    // instrument or the imported run.
    if (shown) return;
    shown = true;
    GuardSlot(this, [this] { FormShow(); });
}

bool TfrmIQWizard::HasInstrumentChoice() const
{
    // With a single listed instrument there is nothing to choose, so the instrument page is
    // skipped and Back from the data file page stays disabled.
    return listFrame->listbox->count() > 1;
}

void TfrmIQWizard::FormShow()
{
    instrument.reset();
    run.reset();
    // With no current row the first row is used; the row's item data is the instrument's index in
    // the database list.
    SelectInstrument(listFrame->GetItemData(listFrame->listbox->currentRow() < 0 ? 0 : listFrame->listbox->currentRow()));
    if (HasInstrumentChoice()) {
        wizard->SetActivePage(pgInstrument);
    } else {
        wizard->SetActivePage(pgDataFile);
        // Passing pgInstrument as the origin prepares the labels and checkbox for the selected
        // instrument, as if the user had just left the instrument page.
        pgDataFileEnterPage(pgInstrument);
    }
    // Sets the back button for the starting page.
    wizardActivePageChanging(wizard->ActivePage());
}

void TfrmIQWizard::SelectInstrument(int index)
{
    // Clearing the file first and refreshing drops Next, so a file picked for another instrument
    // cannot be imported for this one.
    edDataFile->SetFileName(QString());
    edDataFileChange();
    instrument.reset();
    const auto& instruments = TXDatabase::Instance()->instruments;
    // An index out of range, such as -1, leaves `instrument` null, and the import then goes to the
    // error page.
    if (index >= 0 && static_cast<std::size_t>(index) < instruments.size()) {
        instrument = instruments[static_cast<std::size_t>(index)];
        // The open dialog's filter comes from the instrument model's `dfm`.
        edDataFile->SetFilter(ToQString(instrument->std_instrument->model->dfm));
    }
    // Refreshes the buttons and the date again now that the instrument and the filter are set.
    edDataFileChange();
}

void TfrmIQWizard::GoToNextPage()
{
    wizard->Next();
}

void TfrmIQWizard::wizardActivePageChanging(TWizardPage* page)
{
    // Enabled only when the page enables wbBack; a null page disables it.
    btPrev->setEnabled(page != nullptr && (page->EnabledButtons() & wbBack) != 0);
}

void TfrmIQWizard::edDataFileChange()
{
    const QString path = edDataFile->FileName();
    TWizardButtons buttons = wbCancel;
    // The import date defaults to the file's time, converted through Unix time. When nothing
    // readable is named, it is the current time.
    if (NamesSomethingToRead(path)) {
        buttons |= wbNext;
        edImportDate->setDateTime(UnixTimeToQDateTime(FileTimeToUnixTime(ToWString(path))));
    } else {
        edImportDate->setDateTime(QDateTime::currentDateTime());
    }
    // Back is offered only when there is an instrument page to return to.
    if (HasInstrumentChoice()) buttons |= wbBack;
    pgDataFile->SetEnabledButtons(buttons);
    // The buttons of an inactive page change quietly; the back button is refreshed only while this
    // page is the one shown.
    if (wizard->ActivePage() == pgDataFile) wizardActivePageChanging(pgDataFile);
}

void TfrmIQWizard::pgDataFileEnterPage(TWizardPage* from)
{
    // Returning from pgLast or pgError keeps the chosen file. Coming from the instrument page with
    // the same instrument pointer as last time also keeps it. `prepared_for` is updated even for a
    // null instrument.
    if (from != pgInstrument || instrument.get() == prepared_for) return;
    prepared_for = instrument.get();
    edDataFile->SetFileName(QString());
    if (!instrument) return;
    lblDataFile->SetHtml(FormatForInstrumentHtml(QStringLiteral("Select quality control data file for <B>%s (%s)</B>"),
                                             *instrument));
    lblImportDate->SetHtml(FormatForInstrumentHtml(
        QStringLiteral("Select date of the quality measurement for <B>%s (%s)</B>"), *instrument));
    // The reference-date checkbox and its note appear only when the instrument already has runs;
    // for a first run they stay hidden.
    const bool has_runs = instrument->quality.HasRuns(false);
    cbSetRefDate->setVisible(has_runs);
    lblSetRefDate->setVisible(has_runs);
}

void TfrmIQWizard::pgDataFileNextButtonClick(bool& stop)
{
    stop = false;
    const QString path = edDataFile->FileName();
    try {
        // The progress indicator is owned here and destroyed when the try block ends, on success
        // and on every throw.
        std::unique_ptr<TProgressDlgIndicator> progress(CreateProgressDialogIndicator());
        // A missing instrument is reported through the same error page as a failed import.
        if (!instrument) throw std::runtime_error("no instrument");
        // The date edit's value becomes Unix seconds, the form the import takes.
        const int date = QDateTimeToUnixTime(edImportDate->dateTime());
        // A pipe's bytes are waited for with the wizard's Cancel at hand.
        PTInstrumentQualityRun imported;
        {
            TCancellableRead read(this, wizard->Button(wbCancel));
            imported = CreateInstrumentQualityRun(*instrument, ToWString(path), date,
                                                  cbSetRefDate->isChecked() ? 1 : 0, progress.get());
        }
        // `run` is replaced only after the import succeeds, so a failed attempt leaves the
        // previous run in place.
        run = imported;
        wizard->SetActivePage(pgLast);
    } catch (const TTextReadCancelled&) {
        // Cancel was pressed while the file was waited for: the wizard
        // stays where it was, and the Cancel takes its course.
        QTimer::singleShot(0, this, Guarded(this, [this] { wizard->Cancel(); }));
    } catch (const std::exception& error) {
        ShowImportError(path, QString::fromUtf8(error.what()));
    } catch (...) {
        // An exception of unknown type gives the error page with no reason below the heading.
        ShowImportError(path, QString());
    }
    stop = true;
}

void TfrmIQWizard::ShowImportError(const QString& path, const QString& reason)
{
    // %1 is the escaped path and %2 the escaped instrument name, or empty without an instrument.
    QString html = QStringLiteral("<B>Error importing instrument quality control data <BR>from file %1 for "
                                  "instrument %2. Please select a different file and try again")
                       .arg(HtmlEscaped(path), instrument ? HtmlEscaped(ToQString(instrument->name)) : QString());
    // The engine's reason under it, after a blank line, plain text line by
    // line.
    if (!reason.isEmpty()) {
        html += QStringLiteral("</B><BR>");
        // For a reason of "bad header\n\nrow 3", this appends "</B><BR><BR>bad header<BR>row 3".
        // The empty middle line is skipped.
        for (const QString& line : reason.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            html += QStringLiteral("<BR>") + HtmlEscaped(line);
    }
    lblErrorText->SetHtml(html);
    wizard->SetActivePage(pgError);
}

void TfrmIQWizard::pgLastEnterPage()
{
    // Cleared first, so a clean run shows no warnings left from an earlier run.
    lblWarnings->SetHtml(QString());
    if (!run || run->qc_warnings.empty()) return;
    // One line per warning, each starting on a line of its own; the engine's
    // lines are plain text.
    QString problems;
    for (QString line : ToQString(run->qc_warnings).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Handles CRLF text: "a\r\n\r\nb" splits into "a\r", "\r" and "b", which become "a", ""
        // and "b", and only the first and last are appended.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (!line.isEmpty()) problems += QStringLiteral("<BR>") + HtmlEscaped(line);
    }
    lblWarnings->SetHtml(QStringLiteral("<FONT COLOR=\"RED\">One or more of the replicate reactions has failed to "
                                        "amplify correctly.Please repeat the quality control run. If the problem "
                                        "persists, contact ") +
                         SupportAddress + QStringLiteral(".</FONT><BR>There were following problems:") + problems +
                         QStringLiteral("<BR><B>You can save the Instrument Quality measurements</B>"));
}

void TfrmIQWizard::wizardFinishButtonClick(bool& stop)
{
    // Without a run or an instrument nothing is stored, and `stop` keeps the value the wizard
    // passed in.
    if (!run || !instrument) return;
    // A failed save keeps the wizard open on the last page.
    stop = true;
    // The run's transaction waits for another program's lock and for its
    // commit's syncs, and then the settings for theirs, on a thread of their
    // own while the window keeps painting; input meanwhile reaches no
    // control.
    TCancellableSync sync(this, nullptr);
    // The sync is given no cancel button and cannot be cancelled, so AddRun always runs to its end
    // or throws.
    sync.SetCancelling(false);
    // If AddRun throws, `stop` is still true, and the connection in the constructor also forces
    // it, so the wizard stays open on the last page.
    instrument->quality.AddRun(run, cbSetRefDate->isChecked());
    stop = false;
    // The run is stored: the wizard finishes whatever the settings do.
    TLastFolders folders;
    // The folder of the imported file is remembered for the next open dialog, the one FormCreate's
    // LoadLastFolder reads.
    folders.Add(edDataFile->FileName(), edDataFile);
    folders.SaveOrLog();
}

void TfrmIQWizard::btPrevClick()
{
    TWizardPage* page = wizard->ActivePage();
    // Back from pgLast or pgError always goes to the data file page. From the data file page it
    // goes to the instrument page only when there is a choice, and elsewhere it does nothing.
    if (page == pgLast || page == pgError) wizard->SetActivePage(pgDataFile);
    else if (page == pgDataFile && HasInstrumentChoice()) wizard->SetActivePage(pgInstrument);
}

void StartInstrumentQualityWizard(QWidget* owner, int index)
{
    GuardLauncher([&] {
        TXDatabase* db = TXDatabase::Instance();
        // Checked before any form is built, so an empty database only shows the message.
        if (db->instruments.empty()) {
            ShowErrorMessage(owner, QStringLiteral("Error: No instruments configured"),
                             QStringLiteral("Before starting instrument quality wizard, please configure an instrument"),
                             QStringLiteral("Use \"Instruments\" to add and edit your intstruments"));
            return;
        }
        // The form lives until ExecModal returns inside this launcher, which keeps the raw
        // `wizard` pointer captured by the list's handlers valid.
        auto form = std::make_shared<TfrmIQWizard>(owner);
        TfrmIQWizard* wizard = form.get();
        // The first list handler selects the instrument and also advances; the second only selects
        // it.
        form->listFrame->SetEvents([wizard](int index) { GuardSlot(wizard, [&] { wizard->SelectInstrument(index); wizard->GoToNextPage(); }); },
                                   [wizard](int index) { GuardSlot(wizard, [&] { wizard->SelectInstrument(index); }); });
        form->listFrame->ShowQcInstruments(index);
        // Without an instrument that supports quality control no null
        // instrument may reach the import.
        if (form->listFrame->listbox->count() == 0) {
            ShowErrorMessage(owner, QStringLiteral("Error: No instruments configured"),
                             QStringLiteral("None of the instruments supports instrument quality control"),
                             QStringLiteral("Use \"Instruments\" to add and edit your intstruments"));
            return;
        }
        ExecModal(form.get());
    });
}
