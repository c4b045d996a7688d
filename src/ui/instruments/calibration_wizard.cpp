/*
 * Drives the instrument calibration wizard on a modal form, using four pages: instrument list,
 * data file, last page with a comment and links, and error page. FormShow clears the held run and
 * instrument and selects the first listed instrument. It goes straight to the data-file page when
 * only one instrument is listed. A chosen file enables Next, whose handler imports the file as a
 * calibration run, loads the Ct map and calls Calculate, which leads to pgLast or pgError. Finish
 * stores the thresholds as the instrument's calibration. The held run and thresholds decide
 * whether leaving asks for confirmation, and folder_saved makes the data file's folder be
 * remembered once, whichever of Finish, done or the destructor comes first.
 */
#include "ui/instruments/calibration_wizard.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/instruments/calibration.h"
#include "core/instruments/ct_map.h"
#include "core/instruments/instrument.h"
#include "core/runs/run.h"
#include "core/db/xdatabase.h"
#include "ui/instruments/calibration_table_frame.h"
#include "ui/shell/html_list_frame.h"
#include "ui/shell/progress_dialog.h"
#include "ui/shell/window_launchers.h"
#include "ui/widgets/cancellable_read.h"
#include "ui/widgets/cancellable_wait.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/last_folder.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/wizard.h"
#include "ui/widgets/window_parts.h"

namespace {

// Runs during the dynamic initialisation of this file's statics, so the list links' launchers are
// registered before any list shows them; the constructor only names the flag so that it is used.
const bool links_installed = [] {
    InstallCalibrationLinkWindows();
    return true;
}();

// Heading for a wizard page: rich text whose IMG tags index the 24x24 wizard images, kept top-left
// and wrapped to the page's width.
THtmlLabel* PageHeading(TWizardPage* page, const QString& markup)
{
    auto* label = new THtmlLabel(markup, ApplicationImageLists().wizardImages24x24, page);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    return label;
}

// Texts of the exit question asked by ConfirmExit, shared by Cancel and by closing the window.
const QString ExitTitle = QStringLiteral("Exit calibration?");
const QString ExitInstruction = QStringLiteral("Exit the Instrument Calibration?");
const QString ExitContent = QStringLiteral("If you exit the calibration it will not be saved");

}  // namespace

// Builds the four pages, adds them to the wizard in the order instrument, data file, last, error,
// and connects every handler; FormShow later decides which page is shown first.
TfrmCalibrationWizard::TfrmCalibrationWizard(QWidget* owner) : TModalForm(owner)
{
    (void)links_installed;
    setObjectName(QStringLiteral("frmCalibrationWizard"));
    setWindowTitle(FormatApplicationCaption());
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    setMinimumSize(540, 500);
    resize(540, 500);

    pnlBackground = AddBackgroundPanel(this);
    auto* layout = new QVBoxLayout(pnlBackground);
    layout->setContentsMargins(8, 8, 8, 8);

    auto* top = new QHBoxLayout;
    btPrev = NewRoundBackButton(pnlBackground);
    top->addWidget(btPrev);
    lblWizardTitle =
        NewTitleLabel(QStringLiteral("Instrument calibration"), QStringLiteral("lblWizardTitle"), pnlBackground);
    top->addWidget(lblWizardTitle, 1);
    layout->addLayout(top);

    pnlBorder = new QFrame(pnlBackground);
    pnlBorder->setObjectName(QStringLiteral("pnlBorder"));
    static_cast<QFrame*>(pnlBorder)->setFrameShape(QFrame::StyledPanel);
    auto* border = new QVBoxLayout(pnlBorder);
    border->setContentsMargins(1, 1, 1, 1);
    wizard = new TWizard(pnlBorder);
    wizard->setObjectName(QStringLiteral("wizard"));
    wizard->SetButtonBarHeight(42);
    border->addWidget(wizard);
    layout->addWidget(pnlBorder, 1);

    // The link labels take their pictures from the 24x24 list: idx 1 marks a link, 2 a warning
    // heading after success, 3 an error heading.
    TImageList* link_images = ApplicationImageLists().wizardImages24x24;

    // Instrument page.
    pgInstrument = NewWhiteWizardPage("pgInstrument");
    {
        auto* column = new QVBoxLayout(pgInstrument);
        column->addWidget(PageHeading(
            pgInstrument,
            QStringLiteral("<FONT SIZE=\"16\" COLOR=\"clWindowText\">Select instrument</FONT><BR><BR><IMG "
                           "SRC=\"idx:0\" VALIGN=\"BOTTOM\">Before first time use of   Sentiva assays,  after "
                           "changes to the PCR plastics, or after the instrument has undergone maintenance, the "
                           "system will require   calibration.<BR><BR><BR><B>Select an instrument from the list "
                           "below:</B>")));
        listFrame = new TframeHTMLList(pgInstrument);
        listFrame->setObjectName(QStringLiteral("listFrame"));
        column->addWidget(listFrame, 1);
    }
    // The visible set is what the wizard's bar shows; the enabled set also drives btPrev, which
    // follows the wbBack bit of the active page.
    pgInstrument->SetVisibleButtons(wbNext | wbCancel);
    pgInstrument->SetEnabledButtons(wbNext | wbCancel);

    // Data-file page.
    pgDataFile = NewWhiteWizardPage("pgDataFile");
    {
        auto* column = new QVBoxLayout(pgDataFile);
        column->addWidget(PageHeading(
            pgDataFile, QStringLiteral("<FONT SIZE=\"16\" COLOR=\"clWindowText\">Select calibration data "
                                       "file</FONT><BR><BR><IMG SRC=\"idx:0\" ALIGN=\"BOTTOM\"> Calibration data "
                                       "file must contain 3 samples created according to the manual")));
        lblDataFile = new THtmlLabel(pgDataFile);
        lblDataFile->setObjectName(QStringLiteral("lblDataFile"));
        column->addWidget(lblDataFile);
        edDataFile = new TFileNameEdit(pgDataFile);
        edDataFile->setObjectName(QStringLiteral("edDataFile"));
        edDataFile->SetDialogKind(TFileNameEdit::TDialogKind::Open);
        edDataFile->SetFileMustExist(true);
        column->addWidget(edDataFile);
        column->addStretch(1);
    }
    pgDataFile->SetVisibleButtons(wbNext | wbCancel);
    // Back is enabled but not shown: going back goes through btPrev, and edDataFileChange later
    // replaces this set as the file name changes.
    pgDataFile->SetEnabledButtons(wbBack | wbNext | wbCancel);

    // Last page.
    pgLast = NewWhiteWizardPage("pgLast");
    {
        auto* column = new QVBoxLayout(pgLast);
        column->addWidget(PageHeading(
            pgLast, QStringLiteral("<FONT SIZE=\"16\" COLOR=\"clWindowText\">Calibration completed!</FONT><BR><BR>"
                                   "<IMG SRC=\"idx:0\" ALIGN=\"BOTTOM\">  The instrument calibration has been "
                                   "generated. <BR><IND X=\"24\">   Press \"Finish\" to save the calibration to "
                                   "the database")));
        column->addWidget(new QLabel(QStringLiteral("You can provide some comments for the calibration:"), pgLast));
        edCalibrationName = new QLineEdit(pgLast);
        edCalibrationName->setObjectName(QStringLiteral("edCalibrationName"));
        column->addWidget(edCalibrationName);
        lblLinks = new THtmlLabel(QStringLiteral("<FONT SIZE=\"11\"><IMG SRC=\"idx:1\"> <A HREF=\"Thresholds\">View "
                                                 "calculated thresholds</A><BR><IMG SRC=\"idx:1\"> <A "
                                                 "HREF=\"Show\">View calibration run</A></FONT>"),
                                  link_images, pgLast);
        lblLinks->setObjectName(QStringLiteral("lblLinks"));
        column->addWidget(lblLinks);
        auto* scroll = new QScrollArea(pgLast);
        scroll->setObjectName(QStringLiteral("scrollBox"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* warnings = new QWidget;
        warnings->setAutoFillBackground(true);
        warnings->setPalette(pgLast->palette());
        auto* warning_column = new QVBoxLayout(warnings);
        lblFinalWarning = new THtmlLabel(QString(), link_images, warnings);
        lblFinalWarning->setObjectName(QStringLiteral("lblFinalWarning"));
        lblFinalWarningDetails = new THtmlLabel(QString(), link_images, warnings);
        lblFinalWarningDetails->setObjectName(QStringLiteral("lblFinalWarningDetails"));
        lblFinalWarningDetails->setWordWrap(true);
        lblFinalWarningDetails->setContentsMargins(24, 0, 0, 0);
        warning_column->addWidget(lblFinalWarning);
        warning_column->addWidget(lblFinalWarningDetails);
        warning_column->addStretch(1);
        scroll->setWidget(warnings);
        column->addWidget(scroll, 1);
    }
    pgLast->SetVisibleButtons(wbFinish | wbCancel);
    pgLast->SetEnabledButtons(wbBack | wbFinish | wbCancel);

    // Error page.
    pgError = NewWhiteWizardPage("pgError");
    {
        auto* column = new QVBoxLayout(pgError);
        column->addWidget(PageHeading(
            pgError, QStringLiteral("<FONT SIZE=\"16\" COLOR=\"clRed\">Error processing calibration data</FONT>")));
        lblShowRun = new THtmlLabel(QStringLiteral("<FONT SIZE=\"14\"><IMG SRC=\"idx:1\" ALIGN=\"middle\"> <A "
                                                   "HREF=\"Show\">Show imported run</A></FONT>"),
                                    link_images, pgError);
        lblShowRun->setObjectName(QStringLiteral("lblShowRun"));
        column->addWidget(lblShowRun);
        lblErrorText = new THtmlLabel(QString(), link_images, pgError);
        lblErrorText->setObjectName(QStringLiteral("lblErrorText"));
        lblErrorText->setWordWrap(true);
        lblErrorText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        column->addWidget(lblErrorText, 1);
    }
    pgError->SetVisibleButtons(wbCancel);
    // Only Cancel shows; wbBack stays enabled so btPrev can return to the data-file page, and
    // jumping to this page is turned off.
    pgError->SetEnabledButtons(wbBack | wbNext | wbCancel);
    pgError->SetEnableJumpToPage(false);

    // Every page's Cancel goes through pgCTCancelButtonClick, which may set stop to keep the
    // wizard open.
    for (TWizardPage* page : {pgInstrument, pgDataFile, pgLast, pgError}) {
        wizard->AddPage(page);
        connect(page, &TWizardPage::cancelButtonClick, this, [this](bool& stop) { pgCTCancelButtonClick(stop); });
    }
    wizard->Button(wbNext)->setText(QStringLiteral("&Next >"));
    wizard->Button(wbFinish)->setText(QStringLiteral("&Finish"));
    wizard->Button(wbCancel)->setText(QStringLiteral("Cancel"));
    wizard->Button(wbBack)->setText(QStringLiteral("< &Back"));

    connect(wizard, &TWizard::activePageChanged, this, Guarded(this, [this] { wizardActivePageChanged(); }));
    connect(pgDataFile, &TWizardPage::enterPage, this, [this](TWizardPage* from) { pgDataFileEnterPage(from); });
    connect(pgError, &TWizardPage::enterPage, this, [this] { pgErrorEnterPage(); });
    connect(pgDataFile, &TWizardPage::nextButtonClick, this,
            [this](bool& stop) { pgDataFileNextButtonClick(stop); });
    connect(pgLast, &TWizardPage::finishButtonClick, this, [this](bool& stop) { pgLastFinishButtonClick(stop); });
    connect(edDataFile, &TFileNameEdit::changed, this, Guarded(this, [this] { edDataFileChange(); }));
    connect(btPrev, &QToolButton::clicked, this, Guarded(this, [this] { btPrevClick(); }));
    // All five labels share one handler, which acts only on the "Show" and "Thresholds" anchors
    // and ignores any other.
    for (THtmlLabel* label : {lblLinks, lblShowRun, lblFinalWarning, lblFinalWarningDetails, lblErrorText})
        connect(label, &THtmlLabel::anchorClicked, this,
                Guarded(this, [this](const QString& anchor) { lblShowRunAnchorClick(anchor); }));

    // FormCreate: the data file's dialog starts in the remembered folder.
    edDataFile->SetInitialDir(LoadLastFolder(edDataFile));
}

// Saves the folder unless Finish or done already did; folder_saved makes this a no-op then.
TfrmCalibrationWizard::~TfrmCalibrationWizard()
{
    FormDestroy();
}

// folder_saved is set before the save, so a save that fails is not tried again at each later call.
void TfrmCalibrationWizard::FormDestroy()
{
    if (folder_saved) return;
    folder_saved = true;
    TLastFolders folders;
    folders.Add(edDataFile->FileName(), edDataFile);
    folders.SaveOrLog();
}

// When CanClose refused, the form is still visible and nothing is saved here; only a close that
// really hid the form saves the folder.
void TfrmCalibrationWizard::done(int result)
{
    TModalForm::done(result);
    if (!isHidden() || folder_saved) return;
    // The folder is remembered while the windows keep painting.
    TCancellableSync sync(this, nullptr);
    sync.SetCancelling(false);
    FormDestroy();
}

// shown keeps FormShow to the first show, so showing the form again does not reset the held run or
// selection.
void TfrmCalibrationWizard::showEvent(QShowEvent* event)
{
    TModalForm::showEvent(event);
    if (shown) return;
    shown = true;
    GuardSlot(this, [this] { FormShow(); });
}

// Starts from nothing held, so CanClose lets a fresh wizard close without asking.
void TfrmCalibrationWizard::FormShow()
{
    calibration_run.reset();
    instrument.reset();
    // Item 0 is chosen up front, so with a single instrument the data-file page already has its
    // instrument and filter.
    SelectInstrument(0);
    const bool several = listFrame->listbox->count() > 1;
    // The wizard stands on pgInstrument; moving on prepares pgDataFile.
    wizard->SetActivePage(several ? pgInstrument : pgDataFile);
    // Called directly so btPrev matches the page set just above.
    wizardActivePageChanged();
}

// The file name is cleared and the buttons re-evaluated first, so a file picked for one instrument
// never stays for another.
void TfrmCalibrationWizard::SelectInstrument(int position)
{
    edDataFile->SetFileName(QString());
    edDataFileChange();
    instrument.reset();
    if (position < 0) return;
    const int index = listFrame->GetItemData(position);
    const auto& instruments = TXDatabase::Instance()->instruments;
    // A position of -1 or list data outside the database's instruments leaves no instrument; Next
    // on the data-file page then does nothing.
    if (index < 0 || static_cast<std::size_t>(index) >= instruments.size()) return;
    instrument = instruments[index];
    // The open dialog's filter is the model's data file mask.
    edDataFile->SetFilter(ToQString(instrument->std_instrument->model->dfm));
}

// btPrev mirrors the active page's wbBack; with no active page it is disabled.
void TfrmCalibrationWizard::wizardActivePageChanged()
{
    TWizardPage* page = wizard->ActivePage();
    btPrev->setEnabled(page != nullptr && (page->EnabledButtons() & wbBack) != 0);
}

// Prepares only when arriving from pgInstrument for an instrument other than the last one
// prepared; coming back from pgLast or pgError keeps the file name. prepared_for is only compared,
// never dereferenced.
void TfrmCalibrationWizard::pgDataFileEnterPage(TWizardPage* from)
{
    if (from != pgInstrument || instrument.get() == prepared_for) return;
    prepared_for = instrument.get();
    edDataFile->SetFileName(QString());
    if (instrument) {
        lblDataFile->SetHtml(FormatForInstrumentHtml(QStringLiteral("Select calibration data file for <B>%s (%s)</B>"),
                                                 *instrument));
        edDataFile->SetDialogTitle(
            FormatForInstrument(QStringLiteral("Open calibration data file for %s (%s)"), *instrument));
    }
}

// The link to the imported run shows only while a run is held.
void TfrmCalibrationWizard::pgErrorEnterPage()
{
    lblShowRun->setVisible(calibration_run != nullptr);
}

// Example: one listed instrument and a readable path gives wbCancel|wbNext, with no Back because
// FormShow skipped the instrument page.
void TfrmCalibrationWizard::edDataFileChange()
{
    const QString path = edDataFile->FileName();
    TWizardButtons buttons = wbCancel;
    if (NamesSomethingToRead(path)) buttons |= wbNext;
    if (listFrame->listbox->count() > 1) buttons |= wbBack;
    pgDataFile->SetEnabledButtons(buttons);
    // btPrev is refreshed only while the data-file page is the one shown.
    if (wizard->ActivePage() == pgDataFile) wizardActivePageChanged();
}

// stop is always set: the wizard never advances by itself, and this handler picks the next page
// through Calculate or pgError.
void TfrmCalibrationWizard::pgDataFileNextButtonClick(bool& stop)
{
    stop = true;
    if (!instrument) return;
    QString error;
    bool cancelled = false;
    {
        // The progress indicator lives only for the import block, so it is gone before any page
        // change or the posted Cancel.
        std::unique_ptr<TProgressDlgIndicator> progress(CreateProgressDialogIndicator());
        try {
            // The whole path goes to the engine; a pipe's bytes are waited
            // for with the wizard's Cancel at hand.
            PTRun run;
            {
                TCancellableRead read(this, wizard->Button(wbCancel));
                run = TRun::CreateCalibrationRun(ToWString(edDataFile->FileName()), instrument, progress.get());
            }
            // The held run changes only once the import has returned, so a failed or cancelled
            // import keeps the run held before.
            calibration_run = run;
            // The comment field is preset to "Calibrated from " and the file's name without its
            // folder.
            edCalibrationName->setText(QStringLiteral("Calibrated from ") + QFileInfo(edDataFile->FileName()).fileName());
        } catch (const TTextReadCancelled&) {
            cancelled = true;
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    }
    if (cancelled) {
        // Cancel was pressed while the file was waited for: the wizard
        // stays where it was, and the Cancel takes its course once this
        // step has returned. Posted only now: the progress display pumps
        // the events as it goes, and the Cancel would close the wizard
        // (and write the settings) before the step returned.
        QTimer::singleShot(0, this, Guarded(this, [this] { wizard->Cancel(); }));
        return;
    }
    // error stays null unless the import threw; its text is escaped and its line breaks become
    // <BR> inside the list.
    if (!error.isNull()) {
        lblErrorText->SetHtml(
            QStringLiteral("<BR><BR><IMG SRC=\"idx:3\" ALIGN=\"BOTTOM\"> Error importing data from file:<BR><UL>%1</UL>")
                .arg(HtmlEscaped(error).replace(QLatin1Char('\n'), QStringLiteral("<BR>"))));
        wizard->SetActivePage(pgError);
        return;
    }
    // ct_map is filled for the instrument's standard instrument before Calculate passes it to the
    // calculation.
    LoadCtMap(instrument->std_instrument.get(), ct_map, std::wstring());
    Calculate();
}

// Clears all three message labels first, so messages from an earlier attempt never remain beside
// new ones.
void TfrmCalibrationWizard::Calculate()
{
    lblFinalWarning->SetHtml(QString());
    lblFinalWarningDetails->SetHtml(QString());
    lblErrorText->SetHtml(QString());
    std::wostringstream messages;
    // The lines as rich text: the engine's markup (non-breaking spaces, the
    // support link) stays markup, the names in them are escaped.
    std::vector<std::wstring> lines;
    // Any exception counts as failure, and its text becomes one more escaped line beside the
    // calculation's own lines.
    bool success = false;
    try {
        success = CalculateCalibration(instrument.get(), thresholds, calibration_run.get(), ct_map, messages, true,
                                       &lines);
    } catch (const std::exception& e) {
        // The exception's text is plain: it shows as written, line by line.
        lines.push_back(L"Calculation error: " +
                        ToWString(HtmlEscaped(QString::fromUtf8(e.what())).replace(QLatin1Char('\n'), QStringLiteral("<BR>"))));
        success = false;
    }
    // A failed calibration is never stored.
    if (!success) thresholds.clear();
    // Lines after success go to pgLast as warnings under picture 2; after failure they go, with
    // the heading under picture 3, to the error page's text.
    if (!lines.empty()) {
        const QString heading =
            QStringLiteral("<IMG SRC=\"idx:%1\" align=\"middle\"> Warnings occured during Ct calculation:")
                .arg(success ? 2 : 3);
        QString list = QStringLiteral("<UL>");
        for (const std::wstring& line : lines) list += QStringLiteral("<LI>") + ToQString(line) + QStringLiteral("</LI>");
        list += QStringLiteral("</UL>");
        if (success) {
            lblFinalWarning->SetHtml(heading);
            lblFinalWarningDetails->SetHtml(list);
        } else {
            lblErrorText->SetHtml(heading + list);
        }
    }
    // Calculate alone chooses the page after an import that did not throw.
    wizard->SetActivePage(success ? pgLast : pgError);
}

// "Show" opens the held run, passing the thresholds only when there are some; "Thresholds" opens
// the table titled with the instrument's name, with no date (-1) and the note "Current
// calibration".
void TfrmCalibrationWizard::lblShowRunAnchorClick(const QString& anchor)
{
    if (anchor == QStringLiteral("Show")) {
        if (calibration_run)
            ShowCalibrationRunWindow(*calibration_run, thresholds.empty() ? nullptr : &thresholds, this);
    } else if (anchor == QStringLiteral("Thresholds")) {
        ShowInstrumentCalibrationTable(this, thresholds, instrument ? ToQString(instrument->name) : QString(), -1,
                                       QStringLiteral("Current calibration"));
    }
}

// may_close and the folder are set only after SetCalibration returns, so a store that throws
// leaves the close question in force and the folder unsaved.
void TfrmCalibrationWizard::pgLastFinishButtonClick(bool& stop)
{
    // A failure leaves the wizard open (the wizard's guard shows it).
    if (!instrument || thresholds.empty()) {
        stop = true;
        return;
    }
    // The calibration's transaction waits for another program's lock and
    // for its commit's syncs, and then the settings for theirs, on a thread
    // of their own while the window keeps painting; input meanwhile reaches
    // no control.
    TCancellableSync sync(this, nullptr);
    sync.SetCancelling(false);
    instrument->SetCalibration(thresholds, ToWString(edCalibrationName->text()), -1);
    may_close = true;
    FormDestroy();
}

// Back from data file goes to the instrument page, back from last or error to data file; on the
// instrument page nothing happens.
void TfrmCalibrationWizard::btPrevClick()
{
    TWizardPage* page = wizard->ActivePage();
    if (page == pgDataFile) wizard->SetActivePage(pgInstrument);
    else if (page == pgLast || page == pgError) wizard->SetActivePage(pgDataFile);
}

bool TfrmCalibrationWizard::ConfirmExit()
{
    return AskQuestionYesNo(this, ExitTitle, ExitInstruction, ExitContent, TQuestion::DiscardsWork);
}

// Without a held run Cancel proceeds at once; after a confirmed exit may_close stops CanClose from
// asking a second time.
void TfrmCalibrationWizard::pgCTCancelButtonClick(bool& stop)
{
    if (!calibration_run) return;
    if (ConfirmExit()) may_close = true;
    else stop = true;
}

// Closes without asking when allowed already or when neither a run nor thresholds are held; once
// confirmed, may_close stays set.
bool TfrmCalibrationWizard::CanClose(int)
{
    if (may_close || (!calibration_run && thresholds.empty())) return true;
    if (!ConfirmExit()) return false;
    may_close = true;
    return true;
}

// Opens the wizard unless the database is an archive or has no instruments; index goes to
// ShowInstruments with the list.
void RunCalibrationWizard(QWidget* owner, int index)
{
    GuardLauncher([&] {
        TXDatabase* db = TXDatabase::Instance();
        // An archive is read only: no calibration can be stored in it.
        if (db->archive_mode) return;
        if (db->instruments.empty()) {
            ShowErrorMessage(owner, QStringLiteral("Error: No instruments configured"),
                             QStringLiteral("Before starting calibration, please configure an instrument"),
                             QStringLiteral("Use \"Instruments\" to add and edit your intstruments"));
            return;
        }
        // The list's callbacks capture the raw form pointer; the form, held by form, outlives the
        // modal run and owns the list frame.
        auto form = std::make_shared<TfrmCalibrationWizard>(owner);
        TfrmCalibrationWizard* wizard = form.get();
        // The first list callback moves the wizard to its next page; the second selects the
        // instrument of the list's current row.
        form->listFrame->SetEvents([wizard](int) { wizard->wizard->Next(); },
                                   [wizard](int) {
                                       GuardSlot(wizard, [wizard] {
                                           wizard->SelectInstrument(wizard->listFrame->listbox->currentRow());
                                       });
                                   });
        form->listFrame->ShowInstruments(false, index, false);
        ExecModal(form.get());
    });
}

// Fills only empty slots, so repeated calls, as from ShowInstrumentBrowser, keep whatever launcher
// was set first.
void InstallCalibrationLinkWindows()
{
    THtmlListLinkWindows& windows = HtmlListLinkWindows();
    if (!windows.RunCalibrationWizard)
        windows.RunCalibrationWizard = [](QWidget* owner, int index) { RunCalibrationWizard(owner, index); };
    if (!windows.ShowInstrumentThresholdsForListItem)
        windows.ShowInstrumentThresholdsForListItem = [](QWidget* owner, int index) {
            const auto& instruments = TXDatabase::Instance()->instruments;
            // An index outside the database's instruments opens nothing.
            if (index >= 0 && static_cast<std::size_t>(index) < instruments.size())
                ShowInstrumentThresholdsForListItem(owner, *instruments[index]);
        };
}

// Forwards to ShowCalibrationRun; a null thresholds pointer means none are shown with the run.
void ShowCalibrationRunWindow(TRun& run, const TStdTargetValueMap* thresholds, QWidget* owner)
{
    ShowCalibrationRun(run, thresholds, owner);
}
