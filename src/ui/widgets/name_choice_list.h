#pragma once
// A drop-down list of names that may differ only at their end (samples of
// one herd, runs of one series): closed, it shows its current entry whole
// when it has the room, otherwise the entry's start and end with the middle
// cut ("Hollow Creek Dairy, her…quarter LF 045 (D9)"), so that the end that
// tells two names apart always shows. It asks its layout for the room of
// its widest entry, within the screen.
// Its minimum width, open list and hint are left to FitChoiceList.
#include <QComboBox>
#include <QString>

#include <vector>

class TNameChoiceList : public QComboBox {
    Q_OBJECT
public:
    explicit TNameChoiceList(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The text the closed list draws for its current entry at its present
    // width.
    QString ShownText() const;
    // The width the current entry's text has in the closed list.
    int TextRoom() const;
    // Measures entries `first` to `last` again.
    void Measure(int first, int last);
    // Takes the widest entry from the measures; asks the layout again when
    // it changed.
    void Settle();
    // Measures every entry again.
    void Remeasure();

    std::vector<int> widths;       // each entry's text, in pixels
    std::vector<bool> with_icon;   // whether each entry has an icon
    int widest = 0;  // the widest entry's text, in pixels
    bool icons = false;
};
