#pragma once
// The list of instruments or report templates that several windows embed:
// each item is a small HTML text bound to the index of its object in the
// database's instrument or report-template list. The frame tells its window
// which object was selected or double-clicked through two closures and
// handles the links of instrument items itself.
#include <QFrame>
#include <QString>
#include <functional>

#include "ui/shell/window_launchers.h"

class THtmlListBox;


class TframeHTMLList : public QFrame {
    Q_OBJECT
public:
    using TIndexEvent = std::function<void(int)>;

    explicit TframeHTMLList(QWidget* parent = nullptr);

    // Instrument items: with index -1 every instrument in database order
    // (only those with calibration thresholds when only_calibrated is set),
    // else only the instrument at that index.
    void ShowInstruments(bool only_calibrated, int index, bool with_links);
    // Instruments whose standard instrument supports quality control (index
    // -1), or only the one at index; items without links.
    void ShowQcInstruments(int index);
    // One item per report template, in database order.
    void ShowReportTemplates();
    // The HTML of the instrument at `index` of the database's list.
    static QString InstrumentItemHtml(int index, bool with_links);
    // The HTML of the report template at `index` of the database's list.
    static QString ReportTemplateItemHtml(int index);
    // The database index of the item at `position`; -1 outside the list.
    int GetItemData(int position) const;
    // Stores the two closures (either may be empty).
    void SetEvents(TIndexEvent on_dbl_click, TIndexEvent on_select);

    // Handlers of the list box.
    void listboxClick();
    void listboxDblClick();
    void listboxAnchorClick(int position, const QString& anchor);

    // The list position last reported as selected; -1 after construction.
    int Tag() const { return tag; }

    THtmlListBox* listbox;
    TIndexEvent OnSelect;
    TIndexEvent OnDblClick;

private:
    // Replaces the items, keeping the item index where it still exists.
    void Refill(const std::function<void()>& add_items);

    int tag = -1;
    bool filling = false;
};
