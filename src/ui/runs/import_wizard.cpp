#include "ui/runs/import_wizard.h"

#include <QFileInfo>
#include <QFrame>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <memory>
#include <sstream>
#include <string>

#include "core/instruments/instrument.h"
#include "core/readers/text_file.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/catalogue/std_instrument.h"
#include "core/catalogue/std_kit.h"
#include "core/db/db_session.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/shell/html_list_frame.h"
#include "ui/runs/plate_tool_form.h"
#include "ui/shell/progress_dialog.h"
#include "ui/runs/sample_names_page.h"
#include "ui/shell/window_launchers.h"
#include "ui/widgets/cancellable_read.h"
#include "ui/widgets/cancellable_wait.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/last_folder.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/window_room.h"
#include "ui/widgets/wizard.h"

namespace {

const QString InstrumentText = QStringLiteral(
    "<FONT SIZE=\"16\" COLOR=\"clWindowText\">Select instrument</FONT><BR><BR><IMG SRC=\"idx:0\">Instrument needs to "
    "be calibrated before you  can import sample runs.<BR><BR><B>Select calibrated instrument from the list below:</B>");
const QString DataFileText = QStringLiteral(
    "<FONT SIZE=\"16\" COLOR=\"clWindowText\">Select data file to import</FONT><BR><BR><IMG SRC=\"idx:0\" "
    "ALIGN=\"BOTTOM\"> Data file must be exported from the instrument software<BR><IND X=\"25\"> according to the "
    "instructions in users' manual");
const QString SamplesFileText = QStringLiteral(
    "<FONT SIZE=\"16\" COLOR=\"clWindowText\">Select samples name file</FONT><BR><BR><IMG SRC=\"idx:0\" "
    "ALIGN=\"BOTTOM\"> To simplify data entry you <B>may</B> provide a file with the <BR><IND X=\"25\"> plate sample "
    "names exported from the instrument software");
const QString LastText = QStringLiteral(
    "<FONT SIZE=\"16\" COLOR=\"clWindowText\">Ready!</FONT><BR><BR><IMG SRC=\"idx:0\" ALIGN=\"BOTTOM\">  The run has "
    "data was successfully imported. <BR><IND X=\"24\">   Press \"Finish\" to save the result to the database");
const QString ErrorText = QStringLiteral("<FONT SIZE=\"16\" COLOR=\"clRed\">Error importing data</FONT>");

// The marker of a page prepared for no instrument yet.
const void* const NoInstrumentTag = reinterpret_cast<const void*>(-1);

QString FileNameOnly(const QString& path) { return QFileInfo(path).fileName(); }

// A file's name as a note shows it: without its folder; a path whose last
// part names nothing (a folder typed with a trailing "/") as it was typed.
QString NoteFileName(const QString& path)
{
    const QString name = FileNameOnly(path);
    return name.isEmpty() ? path : name;
}

// The file name without folder and without its last extension (and dot).
QString RunNameOf(const QString& path)
{
    QString name = FileNameOnly(path);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    return name;
}

// The engine's warnings for a names file that could not be opened or read,
// and the line under them that says why.
const QString CannotOpenNamesFile = QStringLiteral("Cannot open sample names file ");
const QString CannotReadNamesFile = QStringLiteral("Cannot read sample names file ");
const QString ReasonPrefix = QStringLiteral("Reason: ");

// Why a names file could not be read, from the names step's warnings;
// empty when it was read.
QString NamesFileOpenFailure(const QString& warnings)
{
    const QStringList lines = warnings.split(QLatin1Char('\n'));
    if (lines.size() < 2 || !(lines[0].startsWith(CannotOpenNamesFile) || lines[0].startsWith(CannotReadNamesFile)) ||
        !lines[1].startsWith(ReasonPrefix))
        return QString();
    return lines[1].mid(ReasonPrefix.size());
}

// An engine message for the error page: its text escaped (names from the
// file, such as a channel, stay literal), each of its lines under the first,
// at the first line's indent.
QString ErrorLinesHtml(const QString& error)
{
    QStringList lines = error.split(QLatin1Char('\n'));
    for (QString& line : lines) line = line.toHtmlEscaped();
    return lines.join(QStringLiteral("<BR><IND X=\"48\">"));
}

// The progress dialog's indicator for one engine operation.
std::unique_ptr<TXProgressIndicator> NewIndicator()
{
    return std::unique_ptr<TXProgressIndicator>(CreateProgressDialogIndicator());
}

}  // namespace

TfrmImportWizard::TfrmImportWizard(QWidget* owner) : TModalForm(owner), data_page_tag(NoInstrumentTag)
{
    setObjectName(QStringLiteral("frmImportWizard"));
    setWindowTitle(QString());
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);

    auto* background = new QVBoxLayout(this);
    background->setContentsMargins(8, 4, 8, 8);
    auto* top = new QHBoxLayout();
    btPrev = new QToolButton(this);
    btPrev->setObjectName(QStringLiteral("btPrev"));
    btPrev->setFixedSize(33, 33);
    btPrev->setArrowType(Qt::LeftArrow);
    btPrev->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid #7a9cc8; border-radius: 16px; "
                                         "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f4f8fd, "
                                         "stop:1 #c5d8f0); }"));
    btPrev->setToolTip(QStringLiteral("<b>Menu Options</b><br>Click for Menu Options"));
    lblWizardTitle = new QLabel(QStringLiteral("Import run"), this);
    lblWizardTitle->setObjectName(QStringLiteral("lblWizardTitle"));
    QFont title_font(QStringLiteral("Tahoma"));
    title_font.setPixelSize(19);
    lblWizardTitle->setFont(title_font);
    QPalette title_palette = lblWizardTitle->palette();
    title_palette.setColor(QPalette::WindowText, QColor(8, 55, 114));
    lblWizardTitle->setPalette(title_palette);
    top->addWidget(btPrev);
    top->addWidget(lblWizardTitle, 1);
    background->addLayout(top);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("pnlBackground"));
    frame->setFrameShape(QFrame::StyledPanel);
    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    wizard = new TWizard(frame);
    wizard->setObjectName(QStringLiteral("wizard"));
    wizard->SetButtonBarHeight(42);
    frame_layout->addWidget(wizard);
    background->addWidget(frame, 1);

    // pgInstrument
    THtmlLabel* panel = nullptr;
    pgInstrument = MakePage(QStringLiteral("pgInstrument"), InstrumentText, &panel);
    pgInstrument->SetVisibleButtons(wbNext | wbCancel);
    pgInstrument->SetEnabledButtons(wbNext | wbCancel);
    listFrame = new TframeHTMLList(pgInstrument);
    listFrame->setObjectName(QStringLiteral("listFrame"));
    pgInstrument->layout()->addWidget(listFrame);

    // pgDataFile
    pgDataFile = MakePage(QStringLiteral("pgDataFile"), DataFileText, &panel);
    pgDataFile->SetVisibleButtons(wbNext | wbCancel);
    pgDataFile->SetEnabledButtons(wbBack | wbCancel);
    lblDataFile = new THtmlLabel(QString(), ApplicationImageLists().wizardImages24x24, pgDataFile);
    lblDataFile->setObjectName(QStringLiteral("lblDataFile"));
    edDataFile = new TFileNameEdit(pgDataFile);
    edDataFile->setObjectName(QStringLiteral("edDataFile"));
    edDataFile->SetDialogKind(TFileNameEdit::TDialogKind::Open);
    edDataFile->SetFileMustExist(true);
    pgDataFile->layout()->addWidget(lblDataFile);
    pgDataFile->layout()->addWidget(edDataFile);
    static_cast<QVBoxLayout*>(pgDataFile->layout())->addStretch(1);

    // pgSamplesFile
    pgSamplesFile = MakePage(QStringLiteral("pgSamplesFile"), SamplesFileText, &panel);
    pgSamplesFile->SetVisibleButtons(wbNext | wbCancel);
    pgSamplesFile->SetEnabledButtons(wbBack | wbNext | wbCancel);
    lblSamplesFile =
        new THtmlLabel(QStringLiteral("Select samples name file:"), ApplicationImageLists().wizardImages24x24, pgSamplesFile);
    lblSamplesFile->setObjectName(QStringLiteral("lblSamplesFile"));
    edSamplesFile = new TFileNameEdit(pgSamplesFile);
    edSamplesFile->setObjectName(QStringLiteral("edSamplesFile"));
    edSamplesFile->SetDialogKind(TFileNameEdit::TDialogKind::Open);
    edSamplesFile->SetFileMustExist(true);
    pgSamplesFile->layout()->addWidget(lblSamplesFile);
    pgSamplesFile->layout()->addWidget(edSamplesFile);
    static_cast<QVBoxLayout*>(pgSamplesFile->layout())->addStretch(1);

    // pgSampleNames
    pgSampleNames = new TSampleNamesPage(imported_run);
    wizard->AddPage(pgSampleNames);

    // pgLast
    pgLast = MakePage(QStringLiteral("pgLast"), LastText, &panel);
    pgLast->SetVisibleButtons(wbFinish | wbCancel);
    pgLast->SetEnabledButtons(wbBack | wbFinish | wbCancel);
    pgLast->layout()->addWidget(new QLabel(QStringLiteral("You can describe the imported run:"), pgLast));
    edRunName = new QLineEdit(pgLast);
    edRunName->setObjectName(QStringLiteral("edRunName"));
    pgLast->layout()->addWidget(edRunName);
    lblShowRun = new THtmlLabel(QStringLiteral("<FONT SIZE=\"11\"><IMG SRC=\"idx:1\"> <A HREF=\"Show\">View Run</A>"),
                                ApplicationImageLists().wizardImages24x24, pgLast);
    lblShowRun->setObjectName(QStringLiteral("lblShowRun"));
    pgLast->layout()->addWidget(lblShowRun);
    static_cast<QVBoxLayout*>(pgLast->layout())->addStretch(1);

    // pgError
    pgError = MakePage(QStringLiteral("pgError"), ErrorText, &panel);
    pgError->SetVisibleButtons(wbCancel);
    pgError->SetEnabledButtons(wbBack | wbNext | wbCancel);
    pgError->SetEnableJumpToPage(false);
    lblErrorText = new THtmlLabel(QString(), ApplicationImageLists().wizardImages24x24, pgError);
    lblErrorText->setObjectName(QStringLiteral("lblErrorText"));
    lblErrorText->setWordWrap(true);
    pgError->layout()->addWidget(lblErrorText);
    static_cast<QVBoxLayout*>(pgError->layout())->addStretch(1);

    // The wizard's own Back button is never shown; btPrev goes back.
    for (int i = 0; i < wizard->PageCount(); ++i) {
        TWizardPage* page = wizard->Page(i);
        page->SetVisibleButtons(page->VisibleButtons() & ~wbBack);
    }

    edDataFile->SetInitialDir(LoadLastFolder(edDataFile));
    edSamplesFile->SetInitialDir(LoadLastFolder(edSamplesFile));

    connect(btPrev, &QToolButton::clicked, this, Guarded(this, [this] { btPrevClick(); }));
    connect(wizard, &TWizard::activePageChanged, this, Guarded(this, [this] { wizardActivePageChanged(); }));
    connect(pgDataFile, &TWizardPage::enterPage, this, Guarded(this, [this](TWizardPage* from) { pgDataFileEnterPage(from); }));
    connect(pgDataFile, &TWizardPage::nextButtonClick, this, [this](bool& stop) {
        if (!GuardSlot(this, [&] { pgDataFileNextButtonClick(stop); })) stop = true;
    });
    connect(edDataFile, &TFileNameEdit::changed, this, Guarded(this, [this] { edDataFileChange(); }));
    connect(edSamplesFile, &TFileNameEdit::changed, this, Guarded(this, [this] { edDataFileChange(); }));
    connect(pgSamplesFile, &TWizardPage::enterPage, this,
            Guarded(this, [this](TWizardPage* from) { pgSamplesFileEnterPage(from); }));
    connect(pgSamplesFile, &TWizardPage::nextButtonClick, this, [this](bool& stop) {
        if (!GuardSlot(this, [&] { pgSamplesFileNextButtonClick(stop); })) stop = true;
    });
    connect(pgLast, &TWizardPage::enterPage, this, Guarded(this, [this] { pgLastEnterPage(); }));
    connect(pgLast, &TWizardPage::finishButtonClick, this, [this](bool& stop) {
        if (!GuardSlot(this, [&] { pgLastFinishButtonClick(stop); })) stop = true;
    });
    connect(edRunName, &QLineEdit::textChanged, this, Guarded(this, [this] { edRunNameChange(); }));
    connect(lblShowRun, &THtmlLabel::anchorClicked, this,
            Guarded(this, [this](const QString& href) { lblShowRunAnchorClick(href); }));
    // A click that changes the selected item selects that instrument; a
    // double click (after the select) moves on.
    listFrame->SetEvents([this](int) { wizard->Next(); }, [this](int index) { InstrumentSelection(index); });
    wizardActivePageChanged();
    // The design's size is where the window starts; every page's texts and
    // controls at the current font may ask for more, also once a page has
    // filled its lists: the layout, not a fixed minimum, keeps the window
    // at least as large as they need.
    resize(sizeHint().expandedTo(QSize(587, 522)));
    // Within the screen: a page with more than that scrolls.
    KeepWithinScreen(this);
}

TfrmImportWizard::~TfrmImportWizard()
{
    // FormDestroy: the folders of the chosen files are remembered (when
    // neither Finish nor the close did).
    SaveFolders();
}

void TfrmImportWizard::SaveFolders()
{
    if (folders_saved) return;
    folders_saved = true;
    TLastFolders folders;
    if (!edDataFile->FileName().isEmpty()) folders.Add(edDataFile->FileName(), edDataFile);
    if (!edSamplesFile->FileName().isEmpty()) folders.Add(edSamplesFile->FileName(), edSamplesFile);
    folders.SaveOrLog();
}

TWizardPage* TfrmImportWizard::MakePage(const QString& name, const QString& text, THtmlLabel** panel)
{
    auto* page = new TWizardPage();
    page->setObjectName(name);
    page->setAutoFillBackground(true);
    QPalette white = page->palette();
    white.setColor(QPalette::Window, Qt::white);
    page->setPalette(white);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 12, 24, 12);
    *panel = new THtmlLabel(text, ApplicationImageLists().wizardImages24x24, page);
    (*panel)->setObjectName(QStringLiteral("lbl") + name.mid(2) + QStringLiteral("Text"));
    (*panel)->setWordWrap(true);
    layout->addWidget(*panel);
    wizard->AddPage(page);
    return page;
}

TWizardPage* TfrmImportWizard::ActivePage() const { return wizard->ActivePage(); }

int TfrmImportWizard::InstrumentCount() const { return listFrame->listbox->count(); }

void TfrmImportWizard::ShowInstruments() { listFrame->ShowInstruments(true, -1, false); }

void TfrmImportWizard::FormShow()
{
    imported_run.reset();
    selected_instrument.reset();
    InstrumentSelection(listFrame->GetItemData(listFrame->listbox->currentRow()));
    if (InstrumentCount() == 1)
        wizard->SetActivePage(pgDataFile);
    else
        wizard->SetActivePage(pgInstrument);
    wizardActivePageChanged();
}

void TfrmImportWizard::InstrumentSelection(int index)
{
    edDataFile->SetFileName(QString());
    edSamplesFile->SetFileName(QString());
    edDataFileChange();
    selected_instrument.reset();
    if (index < 0) return;
    const auto& instruments = TXDatabase::Instance()->instruments;
    if (index >= static_cast<int>(instruments.size())) return;
    selected_instrument = instruments[index];
    const TStdInstrumentModel& model = *selected_instrument->std_instrument->model;
    edDataFile->SetFilter(ToQString(model.dfm));
    edSamplesFile->SetFilter(ToQString(model.sfm));
}

void TfrmImportWizard::pgDataFileEnterPage(TWizardPage* from)
{
    if (from != pgInstrument) return;
    if (data_page_tag == selected_instrument.get()) return;
    data_page_tag = selected_instrument.get();
    edDataFile->SetFileName(QString());
    if (selected_instrument) {
        lblDataFile->SetHtml(FormatForInstrumentHtml(QStringLiteral("Select run data file for <B>%s (%s)</B>"), *selected_instrument));
        edDataFile->SetDialogTitle(FormatForInstrument(QStringLiteral("Open run data file for %s (%s)"), *selected_instrument));
    }
}

void TfrmImportWizard::edDataFileChange()
{
    pgDataFile->SetEnabledButtons(NamesSomethingToRead(edDataFile->FileName()) && selected_instrument
                                      ? wbBack | wbNext | wbCancel
                                      : wbBack | wbCancel);
}

void TfrmImportWizard::pgDataFileNextButtonClick(bool& stop)
{
    stop = false;
    QString error;
    try {
        auto indicator = NewIndicator();
        PTRun run;
        {
            TCancellableRead read(this, wizard->Button(wbCancel));
            run = TRun::Import(ToWString(edDataFile->FileName()), selected_instrument, indicator.get());
        }
        run->Calculate(indicator.get());
        imported_run = run;
        names_read_run = nullptr;
        edRunName->setText(RunNameOf(edDataFile->FileName()));
        edRunNameChange();
        if (imported_run->DataFileHasSampleNames()) {
            wizard->SetActivePage(pgSamplesFile);
            edSamplesFile->SetFileName(edDataFile->FileName());
            bool samples_stop = false;
            pgSamplesFileNextButtonClick(samples_stop);
            if (samples_stop) stop = true;
        }
    } catch (const TTextReadCancelled&) {
        // Cancel was pressed while the file was waited for: the wizard
        // stays where it was, and the Cancel takes its course.
        stop = true;
        CancelAfterRead();
        return;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        if (error.isEmpty()) error = QStringLiteral("Unknown");
    }
    if (!error.isEmpty()) {
        stop = true;
        lblErrorText->SetHtml(QString());
        lblErrorText->SetHtml(QStringLiteral("<BR><BR><IMG SRC=\"idx:3\" ALIGN=\"BOTTOM\"> Error importing data:<BR><IND X=\"48\">") +
                              ErrorLinesHtml(error));
        wizard->SetActivePage(pgError);
    }
}

void TfrmImportWizard::pgSamplesFileEnterPage(TWizardPage* from)
{
    if (from != pgDataFile) return;
    if (samples_edit_tag == selected_instrument.get()) return;
    samples_edit_tag = selected_instrument.get();
    edSamplesFile->SetFileName(QString());
    if (selected_instrument) {
        const QString data_file = FileNameOnly(edDataFile->FileName());
        lblSamplesFile->SetHtml(QStringLiteral("Select sample names file file for <B>") + data_file.toHtmlEscaped() +
                                QStringLiteral("</B>"));
        edSamplesFile->SetDialogTitle(QStringLiteral("Open sample names file for ") + data_file);
    }
}

void TfrmImportWizard::pgSamplesFileNextButtonClick(bool& stop)
{
    stop = false;
    QString note;
    const QString path = edSamplesFile->FileName();
    // Any name given is read: one that names no file, a folder, or a named
    // pipe that no program writes to is told with its reason below.
    if (!path.isEmpty() && imported_run) {
        std::wstringstream warnings;
        bool result = false;
        bool failed = false;
        try {
            TCancellableRead read(this, wizard->Button(wbCancel));
            result = imported_run->ApplySampleNamesFile(ToWString(path), warnings, nullptr);
        } catch (const TTextReadCancelled&) {
            // Cancel was pressed while the names were waited for: no sample
            // was renamed, and the Cancel takes its course.
            stop = true;
            CancelAfterRead();
            return;
        } catch (const std::exception& e) {
            warnings << L"Unrecognized processing error: " << ToWString(QString::fromUtf8(e.what())) << L"\n";
            result = false;
            failed = true;
        } catch (...) {
            warnings << L"Unrecognized error\n";
            result = false;
            failed = true;
        }
        const QString failure = NamesFileOpenFailure(ToQString(warnings.str()));
        // The same file, read for this run before, that cannot be read
        // again (a named pipe whose writer has gone after the first reading):
        // the names read from it then are kept.
        const bool read_before = !failure.isEmpty() && names_read_run == imported_run.get() &&
                                 names_read_path == path && names_read.size() == imported_run->samples.size();
        if (read_before) {
            for (std::size_t i = 0; i < names_read.size(); ++i) imported_run->samples[i]->name = names_read[i];
            note = QStringLiteral("<IMG SRC=\"idx:2\"> <B>NOTE:</B>  Names file <B>") + NoteFileName(path).toHtmlEscaped() +
                   QStringLiteral("</B> could not be read again:<BR><IND X=\"26\">") + failure.toHtmlEscaped() +
                   QStringLiteral("<BR><IND X=\"26\">The names read from it before are kept.");
        } else if (!failure.isEmpty()) {
            // Every sample kept its wells as its name: the one reason says
            // it, not a warning for each sample.
            note = QStringLiteral("<IMG SRC=\"idx:2\"> <B>NOTE:</B>  Names file <B>") + NoteFileName(path).toHtmlEscaped() +
                   QStringLiteral("</B> could not be read:<BR><IND X=\"26\">") + failure.toHtmlEscaped() +
                   QStringLiteral("<BR><IND X=\"26\">Please specify the sample names.");
        } else if (!result) {
            note = QStringLiteral("<IMG SRC=\"idx:2\"> <B>NOTE:</B>  Names file <B>") + NoteFileName(path).toHtmlEscaped() +
                   QStringLiteral("</B> was loaded with errors.<BR><IND X=\"26\">Please review and correct the sample "
                                  "names.<BR><IND X=\"26\"><B>Warnings:</B>");
            std::wstring line;
            std::wistringstream lines(warnings.str());
            while (std::getline(lines, line))
                note += QStringLiteral("<BR><IND X=\"26\">  -") + ToQString(line).toHtmlEscaped();
        }
        if (failure.isEmpty() && !failed) {
            names_read_run = imported_run.get();
            names_read_path = path;
            names_read.clear();
            for (const PTSample& sample : imported_run->samples) names_read.push_back(sample->name);
        }
    } else {
        note = QStringLiteral("<IMG SRC=\"idx:0\">Please specify the sample names, since the sample names file was not provided");
    }
    pgSampleNames->lblSampleNamesError->SetHtml(QString());
    if (!note.isEmpty()) pgSampleNames->lblSampleNamesError->SetHtml(note);
}

void TfrmImportWizard::CancelAfterRead()
{
    QTimer::singleShot(0, this, Guarded(this, [this] { wizard->Cancel(); }));
}

void TfrmImportWizard::pgLastEnterPage()
{
    if (!imported_run) return;
    const std::vector<TSample*>& table = pgSampleNames->SampleTable();
    for (int r = 1; r <= pgSampleNames->GridRows(); ++r)
        for (int c = 1; c <= pgSampleNames->GridColumns(); ++c) {
            const QString text = pgSampleNames->StoredText(r, c);
            if (text.isEmpty()) continue;
            if (TSample* sample = pgSampleNames->SampleAtCell(r, c)) sample->name = ToWString(text);
        }
    (void)table;
    if (pgSampleNames->NeedsRecalculation()) {
        auto indicator = NewIndicator();
        imported_run->Recalculate(indicator.get());
        pgSampleNames->ClearNeedsRecalculation();
    }
    // The grid holds a control's own name, not its label: the run is saved,
    // shown and reported with the labels the grid showed.
    imported_run->UpdateControlNames();
}

void TfrmImportWizard::edRunNameChange()
{
    const QString text = edRunName->text();
    if (!text.isEmpty() && imported_run) imported_run->name = ToWString(text);
}

void TfrmImportWizard::lblShowRunAnchorClick(const QString& href)
{
    if (href != QLatin1String("Show")) return;
    edRunNameChange();
    if (imported_run) ShowRun(*imported_run, this);
}

void TfrmImportWizard::pgLastFinishButtonClick(bool& stop)
{
    edRunNameChange();
    stop = false;
    if (!imported_run) return;
    // The run's transaction waits for another program's lock and for its
    // commit's syncs, and then the settings for theirs, on a thread of their
    // own while the window keeps painting; input meanwhile reaches no
    // control. Once Finish was pressed there is nothing to cancel.
    TCancellableSync sync(this, nullptr);
    sync.SetCancelling(false);
    try {
        auto indicator = NewIndicator();
        imported_run->SaveToDb(indicator.get());
        TXDatabase::Instance()->runs.push_back(imported_run);
        imported_run.reset();
    } catch (const std::exception& e) {
        TXLog::Instance()->Stream() << L"ui\\import_wizard(386):Error saving run!\n";
        stop = true;
        // The run stays imported (the engine gave its rows back), so Finish
        // may be pressed again; the user is told why it did not close. A
        // lock another program holds, or a database file moved, deleted or
        // cut off under the program, is no fault of the program's: one box
        // says so in its own words, as the other wizards' saves say it,
        // without the application error's code-location lines.
        if (IsDatabaseInUseError(e) || dynamic_cast<const TDatabaseMovedWhileOpen*>(&e) != nullptr)
            ShowSlotException(this, QString::fromUtf8(e.what()));
        else
            ShowApplicationError(QString::fromUtf8(e.what()));
        return;
    }
    SaveFolders();
}

void TfrmImportWizard::btPrevClick()
{
    TWizardPage* page = wizard->ActivePage();
    if (page == pgDataFile)
        wizard->SetActivePage(pgInstrument);
    else if (page == pgSamplesFile)
        wizard->SetActivePage(pgDataFile);
    else if (page == pgSampleNames)
        wizard->SetActivePage(imported_run && imported_run->DataFileHasSampleNames() ? pgDataFile : pgSamplesFile);
    else if (page == pgLast)
        wizard->SetActivePage(pgSampleNames);
    else if (page == pgError)
        wizard->SetActivePage(pgDataFile);
}

void TfrmImportWizard::wizardActivePageChanged()
{
    TWizardPage* page = wizard->ActivePage();
    btPrev->setEnabled(page != nullptr && (page->EnabledButtons() & wbBack) != 0);
}

bool TfrmImportWizard::CanClose(int)
{
    if (wizard->ActivePage() == pgLast && !imported_run) return true;
    if (imported_run)
        return AskQuestionYesNo(this, QStringLiteral("Exit Run Import?"), QStringLiteral("Exit the Run Import?"),
                                QStringLiteral("If you exit the wizard the data will not be saved"),
                                TQuestion::DiscardsWork);
    return true;
}

void TfrmImportWizard::done(int result)
{
    TModalForm::done(result);
    if (!isHidden()) return;
    // FormClose: the plate tool goes with the wizard; the folders are
    // remembered (unless Finish did) while the windows keep painting.
    HidePlateTool();
    if (folders_saved) return;
    TCancellableSync sync(this, nullptr);
    sync.SetCancelling(false);
    SaveFolders();
}

int RunImportWizard(QWidget* owner)
{
    return GuardLauncher(0, [&] {
        auto form = std::make_unique<TfrmImportWizard>(owner);
        form->ShowInstruments();
        if (form->InstrumentCount() == 0) {
            ShowErrorMessage(owner, QStringLiteral("Error: No calibrated instruments found"),
                             QStringLiteral("Before importing data, please calibrate an instrument"),
                             QStringLiteral("Use \"Calibrate\" to calibrate instruments"));
            return int(mrCancel);
        }
        form->FormShow();
        return ExecModal(form.get());
    });
}
