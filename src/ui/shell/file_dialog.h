#pragma once
// The small load and save file window: one file-name field whose browse
// button opens the open or save dialog, and "Ok" and "Cancel".
#include <QString>

#include "ui/widgets/modal_form.h"

class QLabel;
class QPushButton;
class QWidget;
class TFileNameEdit;

class TfrmLoadFileDlg : public TModalForm {
    Q_OBJECT
public:
    explicit TfrmLoadFileDlg(QWidget* owner);

    QWidget* pnlBackground;
    TFileNameEdit* edFile;
    QPushButton* btOk;
    QPushButton* btCancel;

    // "Ok" is enabled exactly while the field is not empty.
    void edFileChange();
};

// Asks for one file to load (`load`) or one file name to save to. `filter` is
// in the windows' form ("Text file|*.txt|Any file|*.*"); an empty caption or
// label gives the default of the mode; `initial_file` is put in the field.
// The browse dialog starts in `initial_folder` when it is given, else in the
// folder of an initial file given with its path, else in the documents
// folder. The chosen file name, or an empty text when the user cancelled.
QString RunLoadSaveFileDialog(QWidget* owner, const QString& filter, bool load, const QString& caption,
                              const QString& label, const QString& initial_file,
                              const QString& initial_folder = QString());
