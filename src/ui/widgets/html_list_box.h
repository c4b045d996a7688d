#pragma once
// A list box whose items are the windows' small HTML (html_text.h), each
// with an integer data word (-1 when none). Items wrap at the list's width,
// so that the list never scrolls sideways and every link stays in view (with
// a fixed item height long items are cut at the right edge instead); links
// report the item's row and the HREF through anchorClicked. The
// selected item is drawn with a silver border on a light-yellow to orange
// gradient with black text.
#include <QListWidget>

class TImageList;
class QTextDocument;

class THtmlListBox : public QListWidget {
    Q_OBJECT
public:
    explicit THtmlListBox(QWidget* parent = nullptr);

    // The space between an item's edges and its text, left and right.
    static constexpr int ItemPadding = 4;

    // The image list that "idx:N" pictures come from (not owned).
    void SetImages(TImageList* images);
    TImageList* Images() const { return images; }
    // A fixed item height in pixels; 0 sizes each item to its text.
    void SetItemHeight(int height);

    // Appends an item; returns its row.
    int AddItem(const QString& markup, int data = -1);
    void SetItemHtml(int row, const QString& markup);
    QString ItemHtml(int row) const;
    // The item's data word; -1 for a row outside the list.
    int ItemData(int row) const;
    void SetItemData(int row, int data);

    // The width the widest item needs on unwrapped lines, padding included.
    int IdealItemWidth() const;
    // The item's text laid out as it is drawn (for tests and hit tests).
    void LayoutItem(int row, QTextDocument& document) const;
    // The HREF of the link at `pos` (viewport coordinates); empty when none.
    QString AnchorAt(const QPoint& pos, int* row = nullptr) const;

signals:
    void anchorClicked(int row, const QString& href);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class THtmlItemDelegate;
    TImageList* images = nullptr;
    int item_height = 0;
    QString pressed_anchor;
};
