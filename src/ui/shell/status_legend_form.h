#pragma once
// The status legend: one grid row per status icon that the windows draw,
// with its meaning; the quality-control icons too when quality control is
// enabled. The rows are built from the same icon maps and texts as the
// windows use, each time the window is shown.
#include <QString>

#include "ui/widgets/modal_form.h"

class QLabel;
class QPushButton;
class QTableWidget;
class TImageList;

class TfrmStatusIcons : public TModalForm {
    Q_OBJECT
public:
    explicit TfrmStatusIcons(QWidget* owner = nullptr);

    // Rebuilds the rows.
    void FormShow();
    // Adds a row with picture `image_index` of the grid's image list and
    // `text` at `row`, which then counts one up; nothing for index -1.
    void AddLegendRow(int& row, int image_index, const QString& text);

    QWidget* pnlBackground;
    QLabel* lblEditorTitle;
    QTableWidget* grid;
    QPushButton* btClose;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Row heights that show each wrapped description whole.
    void FitRows();

    TImageList* images = nullptr;
};

// Shows the legend modally; failures go to the application error box.
void ShowStatusLegend(QWidget* owner);
