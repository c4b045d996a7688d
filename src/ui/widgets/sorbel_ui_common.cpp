/*
 * Shared window helpers: captions filled from "%s" formats, conversion between QString and
 * std::wstring, the application error box and task dialogs sent through DialogHook, status image
 * lookups, per-control last-used folders kept in the stored configuration, dilution row colours,
 * and conversion between stored Unix seconds and QDateTime. The functions stand apart from one
 * another. The only state they share is the owner property, which MarkAsOwner sets and
 * ComponentOwner reads, and the configuration singleton behind the folder functions.
 */
#include "ui/widgets/sorbel_ui_common.h"

#include <QApplication>
#include <QTimeZone>
#include <QWidget>

#include <stdexcept>

#include "core/instrument.h"
#include "core/run.h"
#include "core/sample.h"
#include "core/target.h"
#include "core/xconfig.h"
#include "ui/widgets/image_list.h"
#include "vcl/dates.h"

const QString ProductName = QStringLiteral("Sentiva Tavlen Lab Studio");

namespace {

// Dynamic property name; the value true marks a frame as an owner.
const char* const OwnerProperty = "sorbel_owner";

// Replaces the "%s" of `format`, left to right, by `values`; "%%" gives "%".
// Values are put in as they are (a "%s" inside a value stays).
QString FillFormat(const QString& format, std::initializer_list<QString> values)
{
    QString out;
    out.reserve(format.size() + 64);
    auto next = values.begin();
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        // A "%" that is last, or followed by anything other than "s" or "%", is copied as it is.
        // Example: "%s - %s%%" with the one value "A" gives "A - %s%", because the second "%s"
        // finds no value left and stays.
        if (c == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar d = format[i + 1];
            if (d == QLatin1Char('s') && next != values.end()) {
                out += *next++;
                ++i;
                continue;
            }
            if (d == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace

QString ToQString(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

std::wstring ToWString(const QString& text)
{
    return text.toStdWString();
}

QString FormatApplicationCaption(const QString& format)
{
    // Without this, an empty format would give an empty caption.
    if (format.isEmpty()) return ProductName;
    return FillFormat(format, {ProductName});
}

QString FormatForInstrument(const QString& format, const TInstrument& instrument)
{
    QString model;
    // A missing standard instrument or model leaves the first "%s" replaced by an empty string.
    if (instrument.std_instrument && instrument.std_instrument->model)
        model = ToQString(instrument.std_instrument->model->name);
    return FillFormat(format, {model, ToQString(instrument.name)});
}

// ----- error box and task dialogs --------------------------------------------

QString ApplicationErrorText(const QString& message)
{
    // No space is put between the message and "(General Error)".
    const QString text = message.isEmpty() ? QStringLiteral("no description") : message;
    // Put together piece by piece: a "%" in the message stays as it is.
    return QStringLiteral("Application error ") + text + QStringLiteral("(General Error)\nNo file information:-1");
}

void ShowApplicationError(const QString& message)
{
    TMessageBoxRequest request;
    request.caption = QStringLiteral("Application Error");
    request.text = ApplicationErrorText(message);
    request.icon = TDialogIcon::None;
    request.buttons = dbOk;
    DialogHook().MessageBox(request);
}

int ShowTaskDialog(QWidget* owner, const QString& title, const QString& instruction, const QString& content,
                   TDialogButtons buttons, TDialogIcon icon)
{
    TTaskDialogRequest request;
    request.parent = owner;
    request.title = title;
    request.instruction = instruction;
    request.content = content;
    request.buttons = buttons;
    request.icon = icon;
    return DialogHook().TaskDialog(request);
}

bool AskWarningYesNo(QWidget* owner, const QString& title, const QString& instruction, const QString& content)
{
    // Any result other than mrYes counts as No, including a dialog closed without a choice.
    return ShowTaskDialog(owner, title, instruction, content, dbYes | dbNo, TDialogIcon::Warning) == mrYes;
}

bool AskQuestionYesNo(QWidget* owner, const QString& title, const QString& instruction, const QString& content)
{
    return ShowTaskDialog(owner, title, instruction, content, dbYes | dbNo, TDialogIcon::Question) == mrYes;
}

bool ShowInfoMessage(QWidget* owner, const QString& title, const QString& instruction, const QString& content)
{
    // The dialog's result is ignored.
    ShowTaskDialog(owner, title, instruction, content, dbOk, TDialogIcon::Information);
    return true;
}

bool ShowErrorMessage(QWidget* owner, const QString& title, const QString& instruction, const QString& content)
{
    ShowTaskDialog(owner, title, instruction, content, dbOk, TDialogIcon::Error);
    return true;
}

// ----- status image lists and icon maps ----------------------------------------

TImageList* GetStatusImageList(int size)
{
    TImageLists& lists = ApplicationImageLists();
    switch (size) {
    case 16: return lists.statusImages16;
    case 24: return lists.statusImages24;
    case 48: return lists.statusImages48;
    default: throw std::out_of_range("Invalid icon size");
    }
}

int RunStatusToImageIndex(int run_status)
{
    // IAC failure of the PCR or the extraction negative control.
    return run_status == 0 || run_status == 2 ? 5 : -1;
}

int SampleStatusToImageIndex(int sample_status)
{
    return sample_status == 0 ? 6 : -1;
}

int TargetStatusToImageIndex(int result_index)
{
    static const int map[18] = {
        17, 18,              // -, +/-
        14, 15, 16, 15, 16,  // +: plain, warning far, near, extraction far, near
        8, 9, 10, 9, 10,     // ++
        11, 12, 13, 12, 13,  // +++
        7,                   // +++ with a Ct below 12
    };
    // The index is checked against the 18 table entries before indexing, so an unknown result
    // index gives no icon.
    if (result_index < 0 || result_index >= 18) return -1;
    return map[result_index];
}

int RunStatusImageIndex(const TRun& run)
{
    return RunStatusToImageIndex(run.GetStatus());
}

int SampleStatusImageIndex(const TSample& sample)
{
    return SampleStatusToImageIndex(sample.GetStatus());
}

int TargetStatusImageIndex(const TTarget& target)
{
    return TargetStatusToImageIndex(target.GetResultIndex());
}

// ----- last-used folders ---------------------------------------------------------

QObject* ComponentOwner(const QObject* component)
{
    if (!component) return nullptr;
    // The search starts at the parent, so a marked frame or a window is never its own owner. At
    // each ancestor the mark is tested before the window test, and the nearest ancestor matching
    // either wins.
    for (QObject* p = component->parent(); p; p = p->parent()) {
        if (p->property(OwnerProperty).toBool()) return p;
        if (p->isWidgetType() && static_cast<QWidget*>(p)->isWindow()) return p;
    }
    return nullptr;
}

void MarkAsOwner(QObject* frame)
{
    frame->setProperty(OwnerProperty, true);
}

QString LastFolderKey(const QObject* component)
{
    const QObject* owner = ComponentOwner(component);
    if (!owner) return QString();
    // No separator: an owner "frmImport" and a component "edFile" give the key "frmImportedFile".
    return owner->objectName() + component->objectName();
}

QString LoadLastFolder(const QObject* component)
{
    const QString key = LastFolderKey(component);
    // An empty key, from a missing owner or two empty names, reads and stores nothing.
    if (key.isEmpty()) return QString();
    return ToQString(TXConfiguration::Instance()->GetStoredValue(ToWString(key), L""));
}

void SaveLastFolder(const QString& file_name, const QObject* component)
{
    const QString key = LastFolderKey(component);
    if (key.isEmpty()) return;
    // Only "/" counts as a separator. Example: "C:/data/run.csv" stores "C:/data/", while a name
    // without "/" stores nothing.
    const qsizetype slash = file_name.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return;
    TXConfiguration::Instance()->SetStoredValue(ToWString(key), ToWString(file_name.left(slash + 1)));
}

// ----- dilution colours ------------------------------------------------------------

QColor DilutionColour(double dilution)
{
    // Exact comparison: 2.5 or 2.0000001 falls through to the last colour.
    if (dilution == 1.0) return QColor(255, 255, 255);
    if (dilution == 2.0) return QColor(127, 195, 242);
    if (dilution == 5.0) return QColor(156, 245, 118);
    if (dilution == 10.0) return QColor(252, 252, 151);
    return QColor(245, 151, 68);
}

QColor DilutionRowColour(const TSample* sample)
{
    // A null sample is treated as a dilution of 1.
    return DilutionColour(sample ? sample->dilution : 1.0);
}

// ----- dates ---------------------------------------------------------------------------

QString DateTimeText(std::int32_t unix_time, const QString& placeholder, bool date_only)
{
    return ToQString(UnixTimeToText(unix_time, ToWString(placeholder), date_only));
}

QDateTime UnixTimeToQDateTime(std::int32_t unix_time)
{
    // -1 is the stored value for no date.
    if (unix_time == -1) return QDateTime();
    return QDateTime::fromSecsSinceEpoch(unix_time, QTimeZone::utc());
}

std::int32_t QDateTimeToUnixTime(const QDateTime& date_time)
{
    if (!date_time.isValid()) return -1;
    // Only the date and time fields are kept and read as UTC, so 10:00 at UTC+2 gives the seconds
    // of 10:00 UTC, not 08:00 UTC.
    const QDateTime wall(date_time.date(), date_time.time(), QTimeZone::utc());
    return static_cast<std::int32_t>(wall.toSecsSinceEpoch());
}
