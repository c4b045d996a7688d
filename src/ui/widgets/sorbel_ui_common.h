#pragma once
// The small helpers that every window uses, so that all of them report
// errors, ask questions, show status icons, colour sample rows, remember
// folders and build captions in one way. Main thread only. Every dialog goes
// through the dialog hook (dialog_hook.h).
#include <QColor>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <string>

#include "ui/widgets/dialog_hook.h"

class QObject;
class QWidget;
class TImageList;
class TInstrument;
class TRun;
class TSample;
class TTarget;

// ----- texts -------------------------------------------------------------------

// The product name; the only place it is spelled for captions.
extern const QString ProductName;

QString ToQString(const std::wstring& text);
std::wstring ToWString(const QString& text);

// The format with the product name in place of its "%s"; the product name
// itself for an empty format.
QString FormatApplicationCaption(const QString& format = QString());
// The format with its first "%s" replaced by the model name of the
// instrument's standard instrument and its second by the instrument's name.
QString FormatForInstrument(const QString& format, const TInstrument& instrument);

// ----- error box and task dialogs --------------------------------------------

// "Application error <message>(General Error)\nNo file information:-1", with
// "no description" for an empty message.
QString ApplicationErrorText(const QString& message);
// The application error box: caption "Application Error", OK only, no icon.
void ShowApplicationError(const QString& message);

// One modal task dialog; the modal result of the pressed button (mrYes 6).
int ShowTaskDialog(QWidget* owner, const QString& title, const QString& instruction, const QString& content,
                   TDialogButtons buttons, TDialogIcon icon);
// Yes and No with the warning icon; true for Yes (closing the dialog is No).
bool AskWarningYesNo(QWidget* owner, const QString& title, const QString& instruction, const QString& content);
// Yes and No with the question icon; true for Yes.
bool AskQuestionYesNo(QWidget* owner, const QString& title, const QString& instruction, const QString& content);
// OK with the information icon; always true.
bool ShowInfoMessage(QWidget* owner, const QString& title, const QString& instruction, const QString& content);
// OK with the error icon; always true.
bool ShowErrorMessage(QWidget* owner, const QString& title, const QString& instruction, const QString& content);

// ----- status image lists and icon maps ----------------------------------------

// statusImages16, statusImages24 or statusImages48 of the application's image
// lists (image_list.h); std::out_of_range "Invalid icon size" for any other size.
TImageList* GetStatusImageList(int size);

// Indices into the status image lists; -1 means no icon.
int RunStatusToImageIndex(int run_status);
int SampleStatusToImageIndex(int sample_status);
int TargetStatusToImageIndex(int result_index);
int RunStatusImageIndex(const TRun& run);
int SampleStatusImageIndex(const TSample& sample);
int TargetStatusImageIndex(const TTarget& target);

// ----- last-used folders ---------------------------------------------------------

// The component's owner: the nearest ancestor that is a window or that was
// marked with MarkAsOwner (a frame); null when there is none.
QObject* ComponentOwner(const QObject* component);
// Marks a frame as the owner of the controls on it (their settings keys
// begin with the frame's name).
void MarkAsOwner(QObject* frame);
// The settings key of the component: the owner's name followed directly by
// the component's name; empty when the component is null or has no owner.
QString LastFolderKey(const QObject* component);
// The stored folder of the component (stored settings only, not the command
// line); empty when none, when the component is null or has no owner.
QString LoadLastFolder(const QObject* component);
// Stores the folder of `file_name` (up to and including its last "/") under
// the component's key; nothing for a null component, one without owner, or
// a file name without folder.
void SaveLastFolder(const QString& file_name, const QObject* component);

// ----- dilution colours ------------------------------------------------------------

// The row colour of a dilution factor (compared exactly): 1 white, 2 light
// blue, 5 light green, 10 light yellow, anything else orange.
QColor DilutionColour(double dilution);
// DilutionColour of the sample's dilution; white for a null sample.
QColor DilutionRowColour(const TSample* sample);

// ----- dates ---------------------------------------------------------------------------

// Dates are Unix seconds counted from local time taken as UTC (-1 not set):
// shown as they were stored, without a time-zone suffix.
// UnixTimeToText of vcl/dates.h as a QString.
QString DateTimeText(std::int32_t unix_time, const QString& placeholder, bool date_only = false);
// The calendar date-time of a Unix time, as a QDateTime in UTC (so that Qt
// shows the stored wall-clock time unchanged); invalid for -1.
QDateTime UnixTimeToQDateTime(std::int32_t unix_time);
// The Unix time of the wall-clock fields of `date_time` (local time taken as
// UTC, whatever its time spec); -1 for an invalid date-time.
std::int32_t QDateTimeToUnixTime(const QDateTime& date_time);
