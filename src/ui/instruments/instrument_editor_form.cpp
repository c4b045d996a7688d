#include "ui/shell/window_database_work.h"
#include "ui/instruments/instrument_editor_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/instruments/instrument.h"
#include "core/catalogue/plate_layout.h"
#include "core/runs/run.h"
#include "core/catalogue/std_instrument.h"
#include "core/catalogue/std_kit.h"
#include "core/db/xdatabase.h"
#include "ui/instruments/calibration_table_frame.h"
#include "ui/instruments/kit_selection_form.h"
#include "ui/widgets/date_edit.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/ui_text.h"
#include "core/platform/dates.h"
#include "core/platform/text_encoding.h"
#include "ui/widgets/window_parts.h"

const QString NewInstrumentName = QStringLiteral("<New instrument>");

namespace {

const char* const CannotCreateText = "ERROR: CANNOT CREATE INSTRUMENT!";

bool ArchiveMode()
{
    return TXDatabase::Instance()->archive_mode;
}

// Puts `text` into a line edit that shows it from its start (a text longer
// than the field is cut at its end, not at its start) and carries the whole
// text in its hint.
void SetStartShown(QLineEdit* edit, const QString& text)
{
    edit->setText(text);
    edit->setCursorPosition(0);
    edit->setToolTip(text.isEmpty() ? QString() : PlainToolTip(text));
}

// The most characters (of the font's average width) a model field widens
// to: the model texts of the standard data show whole; a longer text shows
// its start with the whole text in its hint.
constexpr int ModelFieldChars = 60;

// The editor is never narrower than this, nor than its fields.
constexpr int EditorMinimumWidth = 440;

// Puts `text` into a model field (disabled: it can be neither scrolled nor
// selected) and widens the field to show it whole, up to ModelFieldChars
// characters and half the screen; the hint carries the whole text.
void SetModelText(QLineEdit* edit, const QString& text)
{
    SetStartShown(edit, text);
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    option.features = QStyleOptionFrame::None;
    const QFontMetrics metrics = edit->fontMetrics();
    const QMargins text_margins = edit->textMargins();
    const QMargins margins = edit->contentsMargins();
    // The line edit's own inner margin is 2 pixels a side; one more for the
    // cursor's room at the end.
    const int inner = metrics.horizontalAdvance(text) + 2 * 2 + 1 + text_margins.left() + text_margins.right() +
                      margins.left() + margins.right();
    const int need =
        edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(inner, metrics.height()), edit).width();
    int most = metrics.averageCharWidth() * ModelFieldChars;
    if (const QScreen* screen = edit->screen()) most = std::min(most, screen->availableGeometry().width() / 2);
    edit->setMinimumWidth(std::min(need, most));
}

QLineEdit* DisabledEdit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setEnabled(false);
    return edit;
}

}  // namespace

TfrmInstrumentEditor::TfrmInstrumentEditor(QWidget* owner) : TModalForm(owner)
{
    setObjectName(QStringLiteral("frmInstrumentEditor"));
    setWindowTitle(FormatApplicationCaption());
    setMinimumWidth(EditorMinimumWidth);
    // Picture 1 leads on, picture 2 warns.
    TImageList* images = ApplicationImageLists().wizardImages24x24;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    lblWizardTitle = NewTitleLabel(QStringLiteral("Edit instrument"), QStringLiteral("lblWizardTitle"), this);
    layout->addWidget(lblWizardTitle);

    auto* pnlInstrument = NewWhitePanel(this);
    pnlInstrument->setObjectName(QStringLiteral("pnlInstrument"));
    auto* panel = new QVBoxLayout(pnlInstrument);
    auto* form = new QFormLayout;
    panel->addLayout(form);

    edInstrumentType = new QComboBox(pnlInstrument);
    edInstrumentType->setObjectName(QStringLiteral("edInstrumentType"));
    form->addRow(QStringLiteral("Instrument model"), edInstrumentType);
    edInstrumentName = new QLineEdit(pnlInstrument);
    edInstrumentName->setObjectName(QStringLiteral("edInstrumentName"));
    edInstrumentName->installEventFilter(this);
    form->addRow(QStringLiteral("Instrument name"), edInstrumentName);
    edRefDate = new QWidget(pnlInstrument);
    edRefDate->setObjectName(QStringLiteral("edRefDate"));
    auto* date_row = new QHBoxLayout(edRefDate);
    date_row->setContentsMargins(0, 0, 0, 0);
    edRefDateCheck = new QCheckBox(edRefDate);
    edRefDateCheck->setObjectName(QStringLiteral("edRefDateCheck"));
    edRefDatePicker = new TDateEdit(edRefDate);
    edRefDatePicker->setObjectName(QStringLiteral("edRefDatePicker"));
    edRefDatePicker->setEnabled(false);
    date_row->addWidget(edRefDateCheck);
    date_row->addWidget(edRefDatePicker, 1);
    lblRefDate = new QLabel(QStringLiteral("Last service date"), pnlInstrument);
    form->addRow(lblRefDate, edRefDate);
    edApplication = new QLineEdit(pnlInstrument);
    edApplication->setObjectName(QStringLiteral("edApplication"));
    edApplication->setReadOnly(true);
    edApplication->setEnabled(false);
    form->addRow(QStringLiteral("Application:"), edApplication);

    lblShowCalibration = new THtmlLabel(
        QStringLiteral("<P ALIGN=\"LEFT\"><FONT SIZE=\"12\"><IMG SRC=\"IDX:1\" ALIGN=\"MIDDLE> <A "
                       "HREF=\"show_cal\">View calibration</A></FONT></P>"),
        images, pnlInstrument);
    lblShowCalibration->setObjectName(QStringLiteral("lblShowCalibration"));
    lblDeleteInstrument = new THtmlLabel(
        QStringLiteral("<P ALIGN=\"LEFT\"><FONT SIZE=\"12\"><IMG SRC=\"IDX:2\" ALIGN=\"MIDDLE> <A "
                       "HREF=\"delete\">Delete instrument</A></FONT></P>"),
        images, pnlInstrument);
    lblDeleteInstrument->setObjectName(QStringLiteral("lblDeleteInstrument"));
    lblShowDetails = new THtmlLabel(pnlInstrument);
    lblShowDetails->setObjectName(QStringLiteral("lblShowDetails"));
    panel->addWidget(lblShowCalibration);
    panel->addWidget(lblDeleteInstrument);
    panel->addWidget(lblShowDetails);

    pnlItype = new QGroupBox(pnlInstrument);
    pnlItype->setObjectName(QStringLiteral("pnlItype"));
    pnlItype->setTitle(QStringLiteral("Instrument model parameters"));
    auto* details = new QVBoxLayout(pnlItype);
    auto* details_text = new THtmlLabel(
        QStringLiteral("<IMG SRC=\"idx:0\"> \"Instrument model\" describes the properties common <br/><IND "
                       "X=\"30\">for all instruments of the particular model (manufacturer)"),
        ApplicationImageLists().wizardImages16x16, pnlItype);
    details->addWidget(details_text);
    auto* details_form = new QFormLayout;
    details->addLayout(details_form);
    edTypeName = DisabledEdit(pnlItype, "edTypeName");
    edTypeDesc = DisabledEdit(pnlItype, "edTypeDesc");
    edDFM = DisabledEdit(pnlItype, "edDFM");
    edSFM = DisabledEdit(pnlItype, "edSFM");
    edLayout = DisabledEdit(pnlItype, "edLayout");
    details_form->addRow(QStringLiteral("Model name"), edTypeName);
    details_form->addRow(QStringLiteral("Model description"), edTypeDesc);
    details_form->addRow(QStringLiteral("Data file mask"), edDFM);
    details_form->addRow(QStringLiteral("Sample file mask"), edSFM);
    details_form->addRow(QStringLiteral("Plate layout code"), edLayout);
    panel->addWidget(pnlItype);
    layout->addWidget(pnlInstrument, 1);

    btSave = NewPlainButton(QStringLiteral("Save"), QStringLiteral("btSave"), this);
    btSave->setEnabled(false);
    btClose = NewPlainButton(QStringLiteral("Close"), QStringLiteral("btClose"), this);
    AddButtonRow(layout, {btSave, btClose});

    connect(edInstrumentType, &QComboBox::currentIndexChanged, this,
            Guarded(this, [this] { edInstrumentTypeChange(); }));
    connect(edInstrumentName, &QLineEdit::textChanged, this, Guarded(this, [this] { edInstrumentNameChange(); }));
    connect(edRefDateCheck, &QCheckBox::toggled, this, Guarded(this, [this](bool on) {
                edRefDatePicker->setEnabled(on);
                edRefDateChange();
            }));
    connect(edRefDatePicker, &TDateEdit::dateChanged, this, Guarded(this, [this] { edRefDateChange(); }));
    for (THtmlLabel* label : {lblShowCalibration, lblDeleteInstrument, lblShowDetails})
        connect(label, &THtmlLabel::anchorClicked, this,
                Guarded(this, [this](const QString& anchor) { lblAnchorAnchorClick(anchor); }));
    // Save closes with OK once its handler ran to its end; a failure keeps
    // the window open with Save enabled.
    connect(btSave, &QPushButton::clicked, this, [this] {
        if (GuardSlot(this, [this] { btSaveClick(); })) CloseWithResult(mrOk);
    });
    SetButtonResult(btClose, mrCancel);
}

void TfrmInstrumentEditor::SetInstrument(const std::shared_ptr<TInstrument>& an_instrument, TStdKit* a_kit)
{
    instrument = an_instrument;
    kit = a_kit;
}

void TfrmInstrumentEditor::showEvent(QShowEvent* event)
{
    TModalForm::showEvent(event);
    if (shown) return;
    GuardSlot(this, [this] { FormShow(); });
    shown = true;
}

void TfrmInstrumentEditor::FormShow()
{
    TXDatabase* db = TXDatabase::Instance();
    SetStartShown(edApplication, QStringLiteral("Sentiva ") + (kit != nullptr ? ToQString(kit->name) : QString()));

    // The offered models, highest priority first. A stored instrument shows
    // its own model even when its standard instrument is no longer offered
    // for new instruments (inactive): its model cannot change, and another
    // entry selected in its place would name the wrong model and file types.
    TStdInstrument* own = instrument ? instrument->std_instrument.get() : nullptr;
    std::vector<TStdInstrument*> models;
    for (const PTStdInstrument& std_instrument : db->std_instruments)
        if (std_instrument->active != 0 && std_instrument->kit.get() == kit) models.push_back(std_instrument.get());
    if (own != nullptr && std::find(models.begin(), models.end(), own) == models.end()) models.push_back(own);
    std::stable_sort(models.begin(), models.end(),
                     [](const TStdInstrument* a, const TStdInstrument* b) { return a->model->pri > b->model->pri; });
    {
        const QSignalBlocker blocker(edInstrumentType);
        edInstrumentType->clear();
        for (TStdInstrument* model : models)
            edInstrumentType->addItem(ToQString(model->model->name), QVariant::fromValue<void*>(model));
        int selected = models.empty() ? -1 : 0;
        if (own != nullptr)
            selected = static_cast<int>(std::find(models.begin(), models.end(), own) - models.begin());
        edInstrumentType->setCurrentIndex(selected);
    }
    ToggleDetails(false);

    const bool archive = ArchiveMode();
    if (instrument) {
        stored_name = ToQString(instrument->name);
        const bool qc = instrument->std_instrument->IsQcEnabled();
        edRefDate->setVisible(qc);
        if (qc) {
            const QSignalBlocker check_blocker(edRefDateCheck);
            const QSignalBlocker date_blocker(edRefDatePicker);
            const bool set = instrument->qc_date_ref != -1;
            edRefDateCheck->setChecked(set);
            edRefDatePicker->setEnabled(set);
            edRefDatePicker->setDate(set ? UnixTimeToQDateTime(instrument->qc_date_ref).date()
                                         : QDate::currentDate());
        }
    } else {
        stored_name = NewInstrumentName;
        edRefDate->setVisible(false);
    }
    lblRefDate->setVisible(!edRefDate->isHidden());
    edInstrumentType->setEnabled(!instrument && !archive);
    lblDeleteInstrument->setVisible(instrument != nullptr && !archive);
    lblShowCalibration->setVisible(instrument != nullptr);
    // An archive is read only: nothing can be saved or deleted.
    btSave->setVisible(!archive);
    edInstrumentName->setReadOnly(archive);
    edRefDate->setEnabled(!archive);

    edInstrumentTypeChange();
    {
        const QSignalBlocker blocker(edInstrumentName);
        SetStartShown(edInstrumentName, stored_name);
    }
    btSave->setEnabled(false);
}

void TfrmInstrumentEditor::edInstrumentTypeChange()
{
    TStdInstrument* std_instrument = SelectedStdInstrument();
    if (std_instrument == nullptr) return;
    const TStdInstrumentModel& model = *std_instrument->model;
    SetModelText(edDFM, ToQString(model.dfm));
    SetModelText(edSFM, ToQString(model.sfm));
    SetModelText(edTypeName, ToQString(model.name));
    SetModelText(edTypeDesc, ToQString(model.desc));
    SetModelText(edLayout, QString::fromStdString(std_instrument->layout->ToString()));
    // Shown model fields may have widened: the window follows them.
    if (!pnlItype->isHidden()) ToggleDetails(true);
}

void TfrmInstrumentEditor::ToggleDetails(bool visible)
{
    pnlItype->setVisible(visible);
    lblShowDetails->SetHtml(QStringLiteral("<P ALIGN=\"LEFT\"><A HREF=\"show_details\">%1 model information</A> </P>")
                                .arg(visible ? QStringLiteral("Hide") : QStringLiteral("Show")));
    if (layout() != nullptr) {
        // Model fields that changed width: each panel around them, from the
        // inside out, lays itself out again (its nested form too) and hands
        // the change on at once, so that the window is sized for the fields
        // as they are (a posted layout request would come too late here, and
        // never to a hidden panel).
        for (QWidget* panel = pnlItype; panel != nullptr; panel = panel->parentWidget()) {
            if (panel->layout() != nullptr) {
                panel->layout()->invalidate();
                panel->layout()->activate();
            }
            if (panel == this) break;
            panel->updateGeometry();
        }
        // The minimum width given is the window's own: the layout does not
        // raise it for the fields, this does.
        setMinimumWidth(std::max(EditorMinimumWidth, layout()->totalMinimumSize().width()));
        resize(width(), sizeHint().height());
        adjustSize();
    }
}

TStdInstrument* TfrmInstrumentEditor::SelectedStdInstrument() const
{
    if (edInstrumentType->currentIndex() < 0) return nullptr;
    return static_cast<TStdInstrument*>(edInstrumentType->currentData().value<void*>());
}

int TfrmInstrumentEditor::GetRefDate() const
{
    if (!edRefDate->isVisibleTo(this) || !edRefDateCheck->isChecked()) return -1;
    return QDateTimeToUnixTime(QDateTime(edRefDatePicker->date(), QTime(0, 0)));
}

void TfrmInstrumentEditor::edInstrumentNameEnter()
{
    if (edInstrumentName->text() == NewInstrumentName) edInstrumentName->clear();
}

void TfrmInstrumentEditor::edInstrumentNameExit()
{
    if (edInstrumentName->text().isEmpty()) edInstrumentName->setText(NewInstrumentName);
}

void TfrmInstrumentEditor::edInstrumentNameChange()
{
    const QString name = edInstrumentName->text();
    edInstrumentName->setToolTip(name.isEmpty() ? QString() : PlainToolTip(name));
    btSave->setEnabled(name != stored_name);
}

void TfrmInstrumentEditor::edRefDateChange()
{
    if (!edRefDate->isVisibleTo(this) || !instrument) return;
    btSave->setEnabled(GetRefDate() != instrument->qc_date_ref);
}

void TfrmInstrumentEditor::btSaveClick()
{
    if (ArchiveMode()) return;
    TXDatabase* db = TXDatabase::Instance();
    if (instrument) {
        // The name and the reference date are stored in one write: a refused
        // save stores neither and the instrument keeps what is stored, so
        // that Save again stores both.
        const std::wstring old_name = instrument->name;
        const int old_ref_date = instrument->qc_date_ref;
        const int ref_date = edRefDate->isVisibleTo(this) ? GetRefDate() : old_ref_date;
        instrument->name = ToWString(edInstrumentName->text());
        instrument->qc_date_ref = ref_date;
        try {
            RunWindowDatabaseWork(L"Saving", [&](TXProgressIndicator*) { instrument->Save(); });
        } catch (...) {
            instrument->name = old_name;
            instrument->qc_date_ref = old_ref_date;
            throw;
        }
        // The history is graded again against the new reference date.
        if (ref_date != old_ref_date) instrument->quality.evaluated = false;
    } else {
        TStdInstrument* std = SelectedStdInstrument();
        auto found = std::find_if(db->std_instruments.begin(), db->std_instruments.end(),
                                  [std](const PTStdInstrument& p) { return p.get() == std; });
        if (std == nullptr || found == db->std_instruments.end()) throw std::logic_error(CannotCreateText);
        auto created = std::make_shared<TInstrument>(ToWString(edInstrumentName->text()), *found);
        created->cal_date = -1;
        created->qc_date_ref = -1;
        // Listed only once its row exists: an instrument without a row id
        // must never be offered for runs.
        try {
            RunWindowDatabaseWork(L"Saving", [&](TXProgressIndicator*) { created->Save(); });
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string(CannotCreateText) + "\n" + e.what());
        }
        db->instruments.push_back(created);
        instrument = created;
    }
    stored_name = ToQString(instrument->name);
    btSave->setEnabled(false);
}

void TfrmInstrumentEditor::lblAnchorAnchorClick(const QString& anchor)
{
    if (anchor == QStringLiteral("show_details")) {
        ToggleDetails(!pnlItype->isVisibleTo(this));
    } else if (anchor == QStringLiteral("delete")) {
        DeleteInstrument();
    } else if (anchor == QStringLiteral("show_cal")) {
        if (instrument) ShowInstrumentThresholdsForListItem(this, *instrument);
    }
}

void TfrmInstrumentEditor::DeleteInstrument()
{
    if (!instrument || ArchiveMode()) return;
    if (!AskWarningYesNo(this, QStringLiteral("Delete instrument?"), QStringLiteral("Delete this instrument?"),
                         QStringLiteral("Note: If you remove this instrument all calibration data will be lost!")))
        return;
    std::vector<PTRun> runs;
    if (instrument->CollectRuns(&runs) == 0) {
        // The editor holds the instrument until its rows are gone: after a
        // refused deletion Delete and Save act on it as before.
        TInstrument* removed = instrument.get();
        RunWindowDatabaseWork(L"Deleting",
                              [removed](TXProgressIndicator*) { TXDatabase::Instance()->RemoveInstrument(removed); });
        instrument.reset();
        btSave->setEnabled(false);
        CloseWithResult(mrYes);
        return;
    }
    ShowErrorMessage(this, QStringLiteral("Cannot remove instrument"),
                     QStringLiteral("Cannot remove the instrument: Runs exist"),
                     QStringLiteral("This instrument cannot be removed because there are runs in the database using "
                                    "it:\n") +
                         ToQString(JoinLines(runs)) + QStringLiteral(" \nPlease remove them first, then try again."));
}

bool TfrmInstrumentEditor::CanClose(int result)
{
    if (result == mrCancel && btSave->isEnabled() &&
        !AskQuestionYesNo(this, QStringLiteral("Warning"),
                          QStringLiteral("Leave the instrument editor and discard edits?"),
                          QStringLiteral("If you decide to discard changes, all unsaved updates will be lost"),
                          TQuestion::DiscardsWork))
        return false;
    return true;
}

void TfrmInstrumentEditor::keyPressEvent(QKeyEvent* event)
{
    // Ctrl+Enter saves.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & Qt::ControlModifier)) {
        if (btSave->isEnabled() && btSave->isVisible()) btSave->click();
        return;
    }
    TModalForm::keyPressEvent(event);
}

bool TfrmInstrumentEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edInstrumentName) {
        if (event->type() == QEvent::FocusIn) GuardSlot(this, [this] { edInstrumentNameEnter(); });
        else if (event->type() == QEvent::FocusOut) GuardSlot(this, [this] { edInstrumentNameExit(); });
    }
    return TModalForm::eventFilter(watched, event);
}

int ShowInstrumentEditor(QWidget* owner, const std::shared_ptr<TInstrument>& instrument)
{
    return GuardLauncher(0, [&]() -> int {
        TStdKit* kit = instrument ? instrument->std_instrument->kit.get() : SelectKit(owner);
        if (kit == nullptr) return 0;
        auto form = std::make_shared<TfrmInstrumentEditor>(owner);
        form->SetInstrument(instrument, kit);
        return ExecModal(form.get());
    });
}
