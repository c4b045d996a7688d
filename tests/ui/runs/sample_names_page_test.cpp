// The sample names page on runs of the standard instruments: grid shapes for
// one, two and four wells per sample, the cell mapping, positions without a
// sample, the PCR and extraction negative controls (texts, colours, the
// selection moving off a new control, "Use other run:"), and the dilutions
// (radio items, the custom edit with the locale's decimal separator, and the
// recalculation a dilution change asks for).
#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QProxyStyle>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableWidget>
#include <QtTest>

#include <map>
#include <memory>

#include "core/support/curve_fixture.h"
#include "core/catalogue/plate_layout.h"
#include "core/runs/run.h"
#include "core/scripts/database_utils.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/runs/sample_names_page.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/choice_list.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/ui_text.h"

namespace {

constexpr int OneWellStd = 10;   // Mx3000P, R08C12P01
constexpr int TwoWellStd = 8;    // R08C12P02
constexpr int FourWellStd = 3;   // Mx3005P, R08C12P04

// The style of one widget, keeping every text it draws and the rectangle it
// is drawn in: what a list actually shows, not what it holds.
class TDrawnTexts : public QProxyStyle {
public:
    struct TDrawn {
        QRect rect;
        QString text;
    };
    mutable std::vector<TDrawn> drawn;

    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                      const QString& text, QPalette::ColorRole role) const override
    {
        drawn.push_back({rect, text});
        QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, role);
    }
};

}  // namespace

class SampleNamesPageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    PTRun run;

    // A run on a calibrated test instrument of the standard instrument with
    // every plate sample (but `missing`), samples named "N<n>".
    PTRun MakeRun(int std_id, int missing = 0)
    {
        PTInstrument instrument = TestInstrument(std_id);
        const int count = instrument->std_instrument->layout->GetSampleCount();
        std::vector<int> numbers;
        for (int n = 1; n <= count; ++n)
            if (n != missing) numbers.push_back(n);
        PTRun made = TestRun(instrument, numbers, L"Names run");
        for (const PTSample& sample : made->samples) sample->name = L"N" + std::to_wstring(sample->plate_sample_no);
        return made;
    }

    // The grid cell of plate sample `n`.
    struct TCell {
        int row, column;
    };
    static TCell CellOf(const TSampleNamesPage& page, int n)
    {
        TCell cell{0, 0};
        page.CellOfSample(n, cell.row, cell.column);
        return cell;
    }

    static void Activate(QComboBox* list, int index)
    {
        list->setCurrentIndex(index);
        emit list->activated(index);
    }

    static int IndexOf(QComboBox* list, TSample* sample)
    {
        for (int i = 0; i < list->count(); ++i)
            if (reinterpret_cast<TSample*>(list->itemData(i).value<quintptr>()) == sample) return i;
        return -1;
    }

private slots:
    void init()
    {
        settings = std::make_unique<TTestSettings>();
        const std::wstring path = (settings->Folder() + QStringLiteral("/sorbeldb.bin")).toStdWString();
        QCOMPARE(open_database(nullptr, path), DatabaseReady);
    }

    void cleanup()
    {
        run.reset();
        QLocale::setDefault(QLocale::c());
        TXDatabase::Release();
        settings.reset();
        TXLog::Release();
    }

    void gridShapes_data()
    {
        QTest::addColumn<int>("std_id");
        QTest::addColumn<QStringList>("columns");
        QTest::newRow("one well") << OneWellStd
                                  << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"};
        QTest::newRow("two wells") << TwoWellStd << QStringList{"1-2", "3-4", "5-6", "7-8", "9-10", "11-12"};
        QTest::newRow("four wells") << FourWellStd << QStringList{"1-4", "5-8", "9-12"};
    }

    // Rows A to H, the column headers of the layout, and every sample in the
    // cell that CellOfSample names, showing its name.
    void gridShapes()
    {
        QFETCH(int, std_id);
        QFETCH(QStringList, columns);
        run = MakeRun(std_id);
        TSampleNamesPage page(run);
        page.resize(559, 391);
        page.Fill();
        if (std_id == FourWellStd) SaveShot(&page, QStringLiteral("sample_names_page"));
        QCOMPARE(page.GridRows(), 8);
        QCOMPARE(page.GridColumns(), int(columns.size()));
        QStringList rows, shown;
        for (int r = 1; r <= 8; ++r) rows << page.HeaderText(r, 0);
        for (int c = 1; c <= page.GridColumns(); ++c) shown << page.HeaderText(0, c);
        QCOMPARE(rows, (QStringList{"A", "B", "C", "D", "E", "F", "G", "H"}));
        QCOMPARE(shown, columns);
        for (const PTSample& sample : run->samples) {
            int row = 0, column = 0;
            page.CellOfSample(sample->plate_sample_no, row, column);
            QCOMPARE(page.SampleAtCell(row, column), sample.get());
            QCOMPARE(page.DisplayText(row, column), ToQString(sample->name));
        }
        // After the fill the box shows the sample of row 1, column 1.
        QCOMPARE(page.SelectedSample(), run->samples[0].get());
        QCOMPARE(page.edSampleName->text(), QStringLiteral("N1"));
        QCOMPARE(page.grpSampleProperties->title(), QStringLiteral("Sample ") + ToQString(run->samples[0]->GetWellsText()));
        QVERIFY(!page.NeedsRecalculation());
    }

    // A position without a sample: empty cell, not selectable, not listed.
    void missingPosition()
    {
        run = MakeRun(OneWellStd, 2);
        TSampleNamesPage page(run);
        page.Fill();
        const TCell cell = CellOf(page, 2);
        QVERIFY(page.SampleAtCell(cell.row, cell.column) == nullptr);
        QCOMPARE(page.DisplayText(cell.row, cell.column), QString());
        QVERIFY(!page.SelectCell(cell.row, cell.column));
        QCOMPARE(page.SelectedSample(), run->samples[0].get());
        QCOMPARE(page.cbBlankSample->count(), int(run->samples.size()));
        QCOMPARE(page.cbXBlankSamples->count(), int(run->samples.size()));
    }

    // The fill selects the first sample that may be selected, whatever well
    // it is in, so that a key typed on the grid edits its name; with none,
    // nothing is selected, the "Selected sample" box is disabled and a typed
    // key names no sample and selects none (the grid never searches).
    void firstSampleSelectedWhereverItIs_data()
    {
        QTest::addColumn<QList<int>>("present");
        QTest::addColumn<int>("pcr_control");
        QTest::addColumn<int>("selected");
        QTest::newRow("A1 holds the first sample") << QList<int>{1, 2, 3, 4} << 4 << 1;
        QTest::newRow("A1 empty") << QList<int>{2, 3, 4, 13} << 13 << 2;
        QTest::newRow("A1 to A3 empty") << QList<int>{4, 5, 13} << 13 << 4;
        QTest::newRow("the first sample the PCR control") << QList<int>{2, 3, 4} << 2 << 3;
        QTest::newRow("the only sample the PCR control") << QList<int>{13} << 13 << 0;
    }

    void firstSampleSelectedWhereverItIs()
    {
        QFETCH(QList<int>, present);
        QFETCH(int, pcr_control);
        QFETCH(int, selected);
        run = TestRun(TestInstrument(OneWellStd), std::vector<int>(present.begin(), present.end()), L"Names run");
        for (const PTSample& sample : run->samples) {
            sample->name = L"M" + std::to_wstring(sample->plate_sample_no);
            if (sample->plate_sample_no == pcr_control) run->SetPcrNegativeControl(sample.get());
        }
        TSampleNamesPage page(run);
        page.show();
        page.Fill();
        page.sampleGrid->setFocus();
        TSample* first = nullptr;
        for (const PTSample& sample : run->samples)
            if (sample->plate_sample_no == selected) first = sample.get();
        QCOMPARE(page.SelectedSample(), first);
        QCOMPARE(page.grpSampleProperties->isEnabled(), first != nullptr);
        const QString typed = QStringLiteral("Milchprobe 7");
        // The first key opens the selected cell's editor, which takes the
        // others; with no sample selected, every key reaches the grid.
        QTest::keyClicks(page.sampleGrid, first != nullptr ? typed.left(1) : typed);
        if (first == nullptr) {
            SaveShot(&page, QStringLiteral("sample_names_page_no_sample"));
            QVERIFY(!page.grid_editing);
            QVERIFY(!page.sampleGrid->currentIndex().isValid());
            for (const PTSample& sample : run->samples)
                QCOMPARE(sample->name, L"M" + std::to_wstring(sample->plate_sample_no));
            return;
        }
        QVERIFY(page.grid_editing);
        QLineEdit* editor = nullptr;
        for (QLineEdit* line : page.sampleGrid->viewport()->findChildren<QLineEdit*>())
            if (line->isVisible()) editor = line;
        QVERIFY(editor != nullptr);
        QTest::keyClicks(editor, typed.mid(1));
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(ToQString(first->name), typed);
        for (const PTSample& sample : run->samples)
            if (sample.get() != first) QCOMPARE(sample->name, L"M" + std::to_wstring(sample->plate_sample_no));
    }

    // Names typed in the box or the grid name the sample; an empty text
    // changes nothing.
    void names()
    {
        run = MakeRun(OneWellStd);
        TSampleNamesPage page(run);
        page.Fill();
        const TCell c3 = CellOf(page, 3);
        page.SelectCell(c3.row, c3.column);
        page.edSampleName->setText(QStringLiteral("Milk 3"));
        QCOMPARE(run->samples[2]->name, std::wstring(L"Milk 3"));
        QCOMPARE(page.StoredText(c3.row, c3.column), QStringLiteral("Milk 3"));
        page.edSampleName->clear();
        QCOMPARE(run->samples[2]->name, std::wstring(L"Milk 3"));
        QVERIFY(!page.EditCell(c3.row, c3.column, QString()));
        QVERIFY(page.EditCell(c3.row, c3.column, QStringLiteral("Cheese")));
        QCOMPARE(run->samples[2]->name, std::wstring(L"Cheese"));
        QCOMPARE(page.edSampleName->text(), QStringLiteral("Cheese"));
    }

    // Control samples: texts and red, not selectable, and each change asks
    // for recalculation; a selected sample made a control hands the
    // selection to the ordinary sample before it; "None" gives it back.
    void controls()
    {
        run = MakeRun(OneWellStd);
        TSampleNamesPage page(run);
        page.Fill();
        TSample* s5 = run->samples[4].get();
        TSample* s6 = run->samples[5].get();
        const TCell c5 = CellOf(page, 5), c6 = CellOf(page, 6);

        Activate(page.cbBlankSample, IndexOf(page.cbBlankSample, s5));
        QVERIFY(s5->flags & sfPcrNegativeControl);
        QVERIFY(page.NeedsRecalculation());
        QCOMPARE(page.DisplayText(c5.row, c5.column), QStringLiteral("PCR Negative Control"));
        QCOMPARE(page.sampleGrid->item(c5.row - 1, c5.column - 1)->foreground().color(), QColor(255, 0, 0));
        QVERIFY(!page.CanEditCell(c5.row, c5.column));
        QVERIFY(!page.SelectCell(c5.row, c5.column));

        page.ClearNeedsRecalculation();
        page.SelectCell(c6.row, c6.column);
        QCOMPARE(page.SelectedSample(), s6);
        // Marking the selected sample: the selection moves back past the
        // PCR control to sample 4.
        page.cbXBlankSamples->setCurrentIndex(IndexOf(page.cbXBlankSamples, s6));
        page.grpExtractionNegative->button(xnMarkSample)->click();
        QCOMPARE(run->extraction_blank, s6);
        QVERIFY(s6->flags & sfExtractionControl);
        QCOMPARE(page.DisplayText(c6.row, c6.column), QStringLiteral("Extraction Negative Control"));
        QVERIFY(page.NeedsRecalculation());
        QCOMPARE(page.SelectedSample(), run->samples[3].get());
        QVERIFY(page.cbXBlankSamples->isEnabled());
        QVERIFY(!page.cbXBlankRuns->isEnabled());

        // Both controls in one sample.
        page.cbXBlankSamples->setCurrentIndex(IndexOf(page.cbXBlankSamples, s5));
        emit page.cbXBlankSamples->activated(page.cbXBlankSamples->currentIndex());
        QCOMPARE(page.DisplayText(c5.row, c5.column), QStringLiteral("PCR/Extraction Negative Control"));
        QCOMPARE(page.DisplayText(c6.row, c6.column), QStringLiteral("N6"));

        // "None": the sample is ordinary again, undiluted.
        page.grpExtractionNegative->button(xnNone)->click();
        QVERIFY(run->extraction_blank == nullptr);
        QVERIFY(!(s5->flags & sfExtractionControl));
        QCOMPARE(s5->dilution, 1.0);
        QCOMPARE(page.DisplayText(c5.row, c5.column), QStringLiteral("PCR Negative Control"));
    }

    // Long names in the control lists, at the default font and a quarter
    // larger: texts of control samples ("PCR/Extraction Negative Control
    // (H9-H12)") show whole in the closed lists, longer names show their
    // start with the whole text in the hint (which follows the choice), and
    // the open lists are as wide as their longest entry.
    void longNamesInTheControlLists_data()
    {
        AddFontScaleRows();
    }

    void longNamesInTheControlLists()
    {
        QFETCH(double, scale);
        const TScaledApplicationFont scaled(scale);

        run = MakeRun(FourWellStd);
        for (const PTSample& sample : run->samples)
            sample->name = L"Hollow Creek Dairy, herd Lindenhof, quarter milk of cow " +
                           std::to_wstring(4700 + sample->plate_sample_no);
        TSample* last = run->samples.back().get();
        run->SetPcrNegativeControl(last);
        last->name = L"PCR/Extraction Negative Control";
        PTRun stored = MakeRun(FourWellStd);
        stored->name = L"Mastitis panel 7, bulk tank and quarter milk, herd Lindenhof-Obersteinbach";
        stored->SetExtractionBlank(stored->samples[1].get());
        TXDatabase::Instance()->runs.push_back(stored);
        struct TForgetRuns {
            ~TForgetRuns() { TXDatabase::Instance()->runs.clear(); }
        } forget;

        TSampleNamesPage page(run);
        page.resize(559, 391);
        page.Fill();
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        // The text the closed list shows: its edit field, less the pixel
        // either side that the label keeps.
        auto room = [](QComboBox* list) {
            QStyleOptionComboBox option;
            option.initFrom(list);
            option.editable = list->isEditable();
            option.frame = list->hasFrame();
            return list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list)
                       .width() - 2;
        };
        const QString control = QStringLiteral("PCR/Extraction Negative Control (H9-H12)");
        QCOMPARE(page.cbBlankSample->currentText(), control);
        QVERIFY2(page.cbBlankSample->fontMetrics().horizontalAdvance(control) <= room(page.cbBlankSample),
                 qPrintable(QStringLiteral("%1 has %2").arg(control).arg(room(page.cbBlankSample))));
        QCOMPARE(page.cbBlankSample->toolTip(), control);
        page.cbXBlankSamples->setCurrentIndex(IndexOf(page.cbXBlankSamples, last));
        QVERIFY(page.cbXBlankSamples->fontMetrics().horizontalAdvance(control) <= room(page.cbXBlankSamples));

        // A long name: its start shows, the hint carries it whole.
        Activate(page.cbBlankSample, IndexOf(page.cbBlankSample, run->samples[3].get()));
        const QString name = QStringLiteral("%1 (%2)").arg(ToQString(run->samples[3]->name),
                                                           ToQString(run->samples[3]->GetWellsText()));
        QCOMPARE(page.cbBlankSample->toolTip(), name);
        QVERIFY(page.cbBlankSample->fontMetrics().horizontalAdvance(name.left(ChoiceShownLength)) <=
                room(page.cbBlankSample));
        QCOMPARE(page.cbXBlankRuns->toolTip(), page.cbXBlankRuns->itemText(0));
        QVERIFY(page.cbXBlankRuns->toolTip().startsWith(QStringLiteral("Mastitis panel 7, bulk tank")));

        for (QComboBox* list : {page.cbBlankSample, page.cbXBlankSamples, page.cbXBlankRuns}) {
            list->showPopup();
            QAbstractItemView* view = list->view();
            const QFontMetrics fm(view->font());
            for (int i = 0; i < list->count(); ++i)
                QVERIFY2(view->viewport()->width() >= fm.horizontalAdvance(list->itemText(i)),
                         qPrintable(list->objectName() + QLatin1Char(' ') + list->itemText(i)));
            list->hidePopup();
        }
    }

    // The names file's note under the controls is as high as its text: a
    // line for a short note, every line of a note with a few warnings
    // (without scrolling), and no more than the picture and eleven lines
    // for a long list, which scrolls; it shrinks again with a shorter
    // note. At the default font and a quarter larger.
    void namesNoteFollowsItsText_data()
    {
        AddFontScaleRows();
    }

    void namesNoteFollowsItsText()
    {
        QFETCH(double, scale);
        const TScaledApplicationFont scaled(scale);

        run = MakeRun(FourWellStd);
        TSampleNamesPage page(run);
        page.resize(900, 600);
        page.Fill();
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto* box = page.findChild<QScrollArea*>(QStringLiteral("sbSampleNamesError"));
        QVERIFY(box != nullptr);
        THtmlLabel* note = page.lblSampleNamesError;
        const int line = note->fontMetrics().lineSpacing();
        // A note as the wizard writes it for a names file with `count` warnings.
        auto warnings = [](int count) {
            QString html = QStringLiteral(
                "<IMG SRC=\"idx:2\"> <B>NOTE:</B>  Names file <B>names.txt</B> was loaded with errors.<BR><IND "
                "X=\"26\">Please review and correct the sample names.<BR><IND X=\"26\"><B>Warnings:</B>");
            for (int i = 1; i <= count; ++i)
                html += QStringLiteral("<BR><IND X=\"26\">  -Sample A%1 - possibly incorrect name").arg(i);
            return html;
        };
        auto whole = [&] {
            return box->viewport()->height() >= note->heightForWidth(box->viewport()->width()) &&
                   !box->verticalScrollBar()->isVisible();
        };

        note->SetHtml(QStringLiteral("<IMG SRC=\"idx:0\">Please specify the sample names, since the sample names "
                                     "file was not provided"));
        QTRY_VERIFY2(whole(), qPrintable(QStringLiteral("one line in %1").arg(box->height())));
        const int one_line = box->height();
        QVERIFY2(one_line < 3 * line, qPrintable(QStringLiteral("one line takes %1").arg(one_line)));

        note->SetHtml(warnings(3));
        QTRY_VERIFY2(whole(), qPrintable(QStringLiteral("three warnings in %1 of %2")
                                             .arg(box->viewport()->height())
                                             .arg(note->heightForWidth(box->viewport()->width()))));
        QVERIFY(box->height() > one_line);

        note->SetHtml(warnings(12));
        QTRY_VERIFY(box->verticalScrollBar()->isVisible());
        QVERIFY2(box->height() <= std::max(24, line) + 11 * line + 4,
                 qPrintable(QStringLiteral("twelve warnings take %1").arg(box->height())));

        note->SetHtml(QString());
        QTRY_COMPARE(box->height(), std::max(24, line) + 4);
    }

    // Names of 60 characters that differ only at their end, at the default
    // font and a quarter larger, on a plate of one well per sample (twelve
    // columns): on the page at the design's size the columns share the
    // grid's width, every one of them in view (the grid never scrolls
    // sideways), the names cut in their middle and whole in the cells'
    // hints; a name typed into a cell and committed leaves every cell where
    // it was; on a page wide enough every column is as wide as its longest
    // name.
    void namesInTheGrid_data()
    {
        AddFontScaleRows();
    }

    void namesInTheGrid()
    {
        QFETCH(double, scale);
        const TScaledApplicationFont scaled(scale);

        // "... cow 4711, quarter LF 001" to "... LF 096": 60 characters each.
        const std::wstring stem = L"Hollow Creek Dairy, herd Lindenhof, cow 4711, quarter LF ";
        auto long_name = [&](int n) { return stem + std::to_wstring(1000 + n).substr(1); };
        run = MakeRun(OneWellStd);
        for (const PTSample& sample : run->samples) sample->name = long_name(sample->plate_sample_no);
        QCOMPARE(int(run->samples[0]->name.size()), 60);

        TSampleNamesPage page(run);
        page.resize(559, 391);
        page.Fill();
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTableWidget* grid = page.sampleGrid;
        QCOMPARE(grid->textElideMode(), Qt::ElideMiddle);

        // The text of a cell needs its width in bold (the cell with the
        // focus shows bold) and the delegate's margins.
        QFont bold = grid->font();
        bold.setBold(true);
        const int margins = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
        // Every cell shows its sample's name, whole in its hint; with
        // `whole` every column is as wide as its names need, otherwise every
        // column is in view.
        auto check_cells = [&](const QString& when, bool whole) {
            QVERIFY2(grid->horizontalScrollBar()->maximum() == 0,
                     qPrintable(when + QStringLiteral(": the grid scrolls sideways")));
            for (int c = 1; c <= page.GridColumns(); ++c) {
                const QRect column = grid->visualRect(grid->model()->index(0, c - 1));
                QVERIFY2(grid->viewport()->rect().contains(column),
                         qPrintable(QStringLiteral("%1: column %2 at %3..%4 out of %5")
                                        .arg(when).arg(c).arg(column.left()).arg(column.right())
                                        .arg(grid->viewport()->width())));
                for (int r = 1; r <= page.GridRows(); ++r) {
                    TSample* sample = page.SampleAtCell(r, c);
                    if (sample == nullptr) continue;
                    const QTableWidgetItem* item = grid->item(r - 1, c - 1);
                    const QString name = ToQString(sample->name);
                    QCOMPARE(item->text(), name);
                    QCOMPARE(item->toolTip(), name);
                    const int need = QFontMetrics(bold).horizontalAdvance(name) + margins;
                    QVERIFY2(!whole || grid->columnWidth(c - 1) >= need,
                             qPrintable(QStringLiteral("%1: column %2 has %3 of %4 for %5")
                                            .arg(when).arg(c).arg(grid->columnWidth(c - 1)).arg(need).arg(name)));
                }
            }
        };
        check_cells(QStringLiteral("after the fill"), false);
        if (QTest::currentTestFailed()) return;
        SaveShot(&page, QStringLiteral("sample_names_long_names_%1").arg(int(scale * 100)));

        // A cell in the middle of the plate, edited as a user does: a double
        // click, a longer name typed, Enter.
        const int row = 4, column = 6;
        const QModelIndex edited = grid->model()->index(row - 1, column - 1);
        const QModelIndex next = grid->model()->index(row, column - 1);
        grid->scrollTo(next);
        grid->scrollTo(edited);
        QApplication::processEvents();
        const int y = grid->verticalScrollBar()->value();
        std::vector<QRect> cells_before;
        for (int c = 0; c < grid->columnCount(); ++c) cells_before.push_back(grid->visualRect(grid->model()->index(row, c)));
        QVERIFY(grid->viewport()->rect().contains(grid->visualRect(edited).center()));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(edited).center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(edited).center());
        QTRY_VERIFY(page.grid_editing);
        QLineEdit* editor = nullptr;
        for (QLineEdit* line : grid->viewport()->findChildren<QLineEdit*>())
            if (line->isVisible()) editor = line;
        QVERIFY(editor != nullptr);
        const QString typed = ToQString(stem) + QStringLiteral("045, second sampling, after treatment");
        editor->selectAll();
        QTest::keyClicks(editor, typed);
        // What is typed stays in the editor, and the box follows it.
        QCOMPARE(editor->text(), typed);
        QCOMPARE(page.edSampleName->text(), typed);
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(!page.grid_editing);
        QApplication::processEvents();

        TSample* sample = page.SampleAtCell(row, column);
        QCOMPARE(ToQString(sample->name), typed);
        QCOMPARE(page.StoredText(row, column), typed);
        check_cells(QStringLiteral("after the commit"), false);
        QCOMPARE(grid->verticalScrollBar()->value(), y);
        QVERIFY(grid->viewport()->rect().intersects(grid->visualRect(edited)));
        // The cells of the next row are where they were: the next click
        // lands on the sample below.
        for (int c = 0; c < grid->columnCount(); ++c)
            QCOMPARE(grid->visualRect(grid->model()->index(row, c)), cells_before[std::size_t(c)]);
        SaveShot(&page, QStringLiteral("sample_names_after_commit_%1").arg(int(scale * 100)));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(next).center());
        QCOMPARE(page.SelectedSample(), page.SampleAtCell(row + 1, column));
        QCOMPARE(page.edSampleName->text(), ToQString(page.SampleAtCell(row + 1, column)->name));

        // A name typed into the box is shown too.
        page.edSampleName->setText(typed + QStringLiteral(", retested"));
        check_cells(QStringLiteral("after the box"), false);

        // With the room for them, the names show whole.
        page.resize(page.sizeHint().width() + 20, page.height());
        QTRY_VERIFY(grid->width() >= grid->sizeHint().width());
        QApplication::processEvents();
        check_cells(QStringLiteral("on a wide page"), true);
    }

    // The labels the grid shows for control samples, on a run of short
    // names, in bold too (as a cell with the focus shows them), at the
    // default font and a quarter larger: both controls in the last column
    // (the run's own or chosen on the page), or the PCR negative control in
    // the last column and the extraction negative control marked in the
    // middle one; then one sample both controls. Every label and every
    // column header shows whole in the grid as it is, without scrolling
    // sideways:
    // the columns share the width, and the window makes room for them.
    void controlLabelsFitTheirCells_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("chosen_on_page");
        QTest::addColumn<int>("extraction_no");
        for (const double scale : {1.0, 1.25}) {
            const QString font = scale == 1.0 ? QStringLiteral("default font") : QStringLiteral("font +25%");
            // Sample 20 is E9-E12 (last column), sample 13 E5-E8.
            QTest::newRow(qPrintable(font + QStringLiteral(", the run's controls"))) << scale << false << 20;
            QTest::newRow(qPrintable(font + QStringLiteral(", chosen on the page"))) << scale << true << 20;
            QTest::newRow(qPrintable(font + QStringLiteral(", two columns"))) << scale << true << 13;
        }
    }

    void controlLabelsFitTheirCells()
    {
        QFETCH(double, scale);
        QFETCH(bool, chosen_on_page);
        QFETCH(int, extraction_no);
        const TScaledApplicationFont scaled(scale);

        run = MakeRun(FourWellStd);
        TSample* extraction = run->samples[extraction_no - 1].get();
        TSample* pcr = run->samples[23].get();  // H9-H12
        if (!chosen_on_page) {
            run->SetPcrNegativeControl(pcr);
            run->SetExtractionBlank(extraction);
        }
        TSampleNamesPage page(run);
        page.resize(559, 391);
        page.Fill();
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        if (chosen_on_page) {
            Activate(page.cbBlankSample, IndexOf(page.cbBlankSample, pcr));
            page.cbXBlankSamples->setCurrentIndex(IndexOf(page.cbXBlankSamples, extraction));
            page.grpExtractionNegative->button(xnMarkSample)->click();
        }
        QApplication::processEvents();
        QTableWidget* grid = page.sampleGrid;
        QFont bold = grid->font();
        bold.setBold(true);
        const int margins = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
        auto check = [&](TSample* sample, const QString& label) {
            const TCell cell = CellOf(page, sample->plate_sample_no);
            const QTableWidgetItem* item = grid->item(cell.row - 1, cell.column - 1);
            QCOMPARE(item->text(), label);
            QCOMPARE(item->foreground().color(), QColor(255, 0, 0));
            // The part of the cell the view shows, once the window has made
            // its room (a top-level window grows a moment later).
            const QModelIndex index = grid->model()->index(cell.row - 1, cell.column - 1);
            const int bold_need = QFontMetrics(bold).horizontalAdvance(label) + margins;
            // The page at the design's height is lower than its rows ask:
            // they scroll, and the cell's row is brought into view.
            QTRY_VERIFY((grid->scrollTo(index), grid->visualRect(index) & grid->viewport()->rect()).width() >= bold_need);
            QTRY_COMPARE(grid->horizontalScrollBar()->maximum(), 0);
            QTRY_VERIFY(!grid->geometry().intersects(page.grpSampleProperties->geometry()) &&
                        !grid->geometry().intersects(page.btShowPlate->geometry()));
            const QRect shown = grid->visualRect(index) & grid->viewport()->rect();
            for (const QFont& font : {grid->font(), bold}) {
                const int need = QFontMetrics(font).horizontalAdvance(label) + margins;
                QVERIFY2(shown.width() >= need,
                         qPrintable(QStringLiteral("%1 shows %2 of %3%4")
                                        .arg(label)
                                        .arg(shown.width())
                                        .arg(need)
                                        .arg(font.bold() ? QStringLiteral(" in bold") : QString())));
            }
        };
        auto check_headers = [&] {
            QHeaderView* header = grid->horizontalHeader();
            const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
            for (int c = 0; c < grid->columnCount(); ++c) {
                const QString text = grid->horizontalHeaderItem(c)->text();
                const int left = header->sectionViewportPosition(c);
                const int need = QFontMetrics(header->font()).horizontalAdvance(text) + 2 * margin;
                QVERIFY2(left >= 0 && left + header->sectionSize(c) <= header->viewport()->width() &&
                             header->sectionSize(c) >= need,
                         qPrintable(QStringLiteral("header %1 at %2 of %3, needs %4 in %5")
                                        .arg(text)
                                        .arg(left)
                                        .arg(header->sectionSize(c))
                                        .arg(need)
                                        .arg(header->viewport()->width())));
            }
        };
        check(pcr, QStringLiteral("PCR Negative Control"));
        check(extraction, QStringLiteral("Extraction Negative Control"));
        check_headers();
        if (QTest::currentTestFailed()) return;
        SaveShot(&page, QStringLiteral("sample_names_two_labels_%1_%2").arg(int(scale * 100)).arg(extraction_no));

        // The PCR negative control made the extraction negative control too.
        if (chosen_on_page) {
            Activate(page.cbXBlankSamples, IndexOf(page.cbXBlankSamples, pcr));
        } else {
            run->SetExtractionBlank(pcr);
            page.Fill();
        }
        QApplication::processEvents();
        check(pcr, QStringLiteral("PCR/Extraction Negative Control"));
        check_headers();
        SaveShot(&page, QStringLiteral("sample_names_control_labels_%1_%2").arg(int(scale * 100)).arg(extraction_no));
    }

    // A PCR or extraction negative control that stops being one on the page
    // shows at once, in its cell, the name box and the control lists, the
    // name it will be saved under: its own name from before its label, or
    // its wells when it had none. Names are the same at both fonts; the
    // grid is looked at at both.
    void formerControlShowsItsSavedName_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("own_name");
        QTest::addColumn<QString>("saved_name");
        QTest::newRow("default font, no name of its own") << 1.0 << QString() << QStringLiteral("H9-H12");
        QTest::newRow("font +25%, no name of its own") << 1.25 << QString() << QStringLiteral("H9-H12");
        QTest::newRow("default font, a name of its own") << 1.0 << QStringLiteral("Water 7") << QStringLiteral("Water 7");
        QTest::newRow("font +25%, a name of its own") << 1.25 << QStringLiteral("Water 7") << QStringLiteral("Water 7");
    }

    void formerControlShowsItsSavedName()
    {
        QFETCH(double, scale);
        QFETCH(QString, own_name);
        QFETCH(QString, saved_name);
        const TScaledApplicationFont scaled(scale);

        // The imported run as the wizard has it: calculated, the control by
        // position labelled.
        run = MakeRun(FourWellStd);
        TSample* former = run->samples[23].get();  // H9-H12
        former->name = ToWString(own_name);
        run->SetPcrNegativeControl(nullptr);
        run->UpdateControlNames();
        QCOMPARE(ToQString(former->name), QStringLiteral("PCR Negative Control"));
        TSampleNamesPage page(run);
        page.resize(559, 391);
        page.Fill();
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTableWidget* grid = page.sampleGrid;
        const TCell cell = CellOf(page, former->plate_sample_no);
        const QTableWidgetItem* item = grid->item(cell.row - 1, cell.column - 1);
        QCOMPARE(item->text(), QStringLiteral("PCR Negative Control"));

        auto check_former = [&](const QString& when) {
            QApplication::processEvents();
            QVERIFY2(item->text() == saved_name, qPrintable(when + QStringLiteral(": ") + item->text()));
            QCOMPARE(page.StoredText(cell.row, cell.column), saved_name);
            QCOMPARE(item->foreground().color(), page.palette().color(QPalette::WindowText));
            QCOMPARE(page.cbBlankSample->itemText(IndexOf(page.cbBlankSample, former)),
                     saved_name + QStringLiteral(" (H9-H12)"));
            QVERIFY(page.SelectCell(cell.row, cell.column));
            QCOMPARE(page.edSampleName->text(), saved_name);
            QCOMPARE(ToQString(former->name), saved_name);
        };

        // The PCR negative control moved to A1-A4.
        Activate(page.cbBlankSample, IndexOf(page.cbBlankSample, run->samples[0].get()));
        QCOMPARE(run->pcr_negative_control, run->samples[0].get());
        check_former(QStringLiteral("PCR control moved"));
        SaveShot(&page, QStringLiteral("sample_names_former_control_%1").arg(int(scale * 100)));

        // Back to H9-H12, made the extraction negative control as well, then
        // neither: the same name comes back through both labels.
        Activate(page.cbBlankSample, IndexOf(page.cbBlankSample, former));
        page.cbXBlankSamples->setCurrentIndex(IndexOf(page.cbXBlankSamples, former));
        page.grpExtractionNegative->button(xnMarkSample)->click();
        QApplication::processEvents();
        QCOMPARE(item->text(), QStringLiteral("PCR/Extraction Negative Control"));
        run->UpdateControlNames();  // as the wizard's recalculation does
        Activate(page.cbBlankSample, IndexOf(page.cbBlankSample, run->samples[0].get()));
        QCOMPARE(item->text(), QStringLiteral("Extraction Negative Control"));
        page.grpExtractionNegative->button(xnNone)->click();
        check_former(QStringLiteral("both controls given up"));
    }

    // A name typed for a sample, key by key in the name box or in its grid
    // cell, at the default font and a quarter larger, shows at once in both
    // control lists: in the open lists (whole), in the closed list once the
    // sample is chosen as a control, and after the control moves on to
    // another sample; the sample keeps it. In the grid, an edit cancelled
    // with Escape or left empty gives the sample, the box and the lists the
    // cell's name back, the name that will be saved.
    void typedNamesInTheControlLists_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("in_grid");
        QTest::newRow("default font, name box") << 1.0 << false;
        QTest::newRow("font +25%, name box") << 1.25 << false;
        QTest::newRow("default font, grid") << 1.0 << true;
        QTest::newRow("font +25%, grid") << 1.25 << true;
    }

    void typedNamesInTheControlLists()
    {
        QFETCH(double, scale);
        QFETCH(bool, in_grid);
        const TScaledApplicationFont scaled(scale);

        // The imported run as the wizard has it: the control by position
        // (H9-H12) labelled; F5-F8 named "X40".
        run = MakeRun(FourWellStd);
        run->SetPcrNegativeControl(nullptr);
        run->UpdateControlNames();
        TSample* renamed = run->samples[13].get();
        QCOMPARE(ToQString(renamed->GetWellsText()), QStringLiteral("F5-F8"));
        renamed->name = L"X40";

        std::map<QComboBox*, std::unique_ptr<TDrawnTexts>> styles;
        TSampleNamesPage page(run);
        const std::vector<QComboBox*> lists{page.cbBlankSample, page.cbXBlankSamples};
        for (QComboBox* list : lists) {
            styles[list] = std::make_unique<TDrawnTexts>();
            list->setStyle(styles[list].get());
        }
        page.resize(559, 391);
        page.Fill();
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTableWidget* grid = page.sampleGrid;

        // The entry of `sample` in both lists is `name` and its wells.
        auto entries_show = [&](TSample* sample, const QString& name, const QString& when) {
            const QString entry = QStringLiteral("%1 (%2)").arg(name, ToQString(sample->GetWellsText()));
            for (QComboBox* list : lists) {
                const QString text = list->itemText(IndexOf(list, sample));
                QVERIFY2(text == entry, qPrintable(QStringLiteral("%1: %2 shows \"%3\", not \"%4\"")
                                                       .arg(when, list->objectName(), text, entry)));
            }
        };
        // The open list shows the sample's entry whole.
        auto open_list_shows = [&](QComboBox* list, TSample* sample) {
            list->showPopup();
            QAbstractItemView* view = list->view();
            QTRY_VERIFY(view->isVisible());
            const QModelIndex index = view->model()->index(IndexOf(list, sample), 0);
            const QString text = index.data().toString();
            QCOMPARE(text, list->itemText(index.row()));
            QVERIFY2(view->viewport()->width() >= QFontMetrics(view->font()).horizontalAdvance(text),
                     qPrintable(list->objectName() + QStringLiteral(" open: ") + text));
            list->hidePopup();
        };
        // The closed list paints its current entry, `entry`: whole, or its
        // start and end with the middle cut; its hint holds it whole.
        auto closed_list_shows = [&](QComboBox* list, const QString& entry) {
            QCOMPARE(list->currentText(), entry);
            QCOMPARE(list->toolTip(), entry);
            TDrawnTexts& style = *styles[list];
            style.drawn.clear();
            list->grab();
            QCOMPARE(style.drawn.size(), size_t(1));
            const QString shown = style.drawn.front().text;
            const int cut = shown.indexOf(QChar(0x2026));
            QVERIFY2(shown == entry || (cut > 0 && entry.startsWith(shown.left(cut)) &&
                                        entry.endsWith(shown.mid(cut + 1))),
                     qPrintable(list->objectName() + QStringLiteral(" paints ") + shown));
        };
        auto cell_center = [&](TSample* sample) {
            const TCell cell = CellOf(page, sample->plate_sample_no);
            const QModelIndex index = grid->model()->index(cell.row - 1, cell.column - 1);
            grid->scrollTo(index);
            return grid->visualRect(index).center();
        };
        // The grid's editor for the selected cell, opened by a key press as
        // a user opens it; null when none opened.
        auto open_editor = [&](QChar first) -> QLineEdit* {
            QTest::keyClick(grid, first.toLatin1());
            if (!page.grid_editing) return nullptr;
            for (QLineEdit* line : grid->viewport()->findChildren<QLineEdit*>())
                if (line->isVisible()) return line;
            return nullptr;
        };
        // Types `name` key by key, the lists checked after each key; the
        // widget typed into.
        auto type_name = [&](TSample* sample, const QString& name) -> QWidget* {
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell_center(sample));
            [&] { QCOMPARE(page.SelectedSample(), sample); }();
            QWidget* typed_into = page.edSampleName;
            int from = 0;
            if (in_grid) {
                typed_into = open_editor(name.at(0));
                if (typed_into == nullptr) return nullptr;
                from = 1;
                entries_show(sample, name.left(1), QStringLiteral("first key"));
            } else {
                QTest::mouseClick(page.edSampleName, Qt::LeftButton);
                page.edSampleName->selectAll();
            }
            for (int i = from; i < name.size(); ++i) {
                QTest::keyClick(typed_into, name.at(i).toLatin1());
                entries_show(sample, name.left(i + 1), QStringLiteral("key %1").arg(i + 1));
                if (QTest::currentTestFailed()) return nullptr;
            }
            return typed_into;
        };

        const QString typed = QStringLiteral("Renamed 40");
        QWidget* typed_into = type_name(renamed, typed);
        if (QTest::currentTestFailed()) return;
        QVERIFY(typed_into != nullptr);
        if (in_grid) {
            QTest::keyClick(typed_into, Qt::Key_Return);
            QTRY_VERIFY(!page.grid_editing);
        }
        QCOMPARE(ToQString(renamed->name), typed);
        const TCell cell = CellOf(page, renamed->plate_sample_no);
        QCOMPARE(page.StoredText(cell.row, cell.column), typed);
        entries_show(renamed, typed, QStringLiteral("typed"));
        for (QComboBox* list : lists) open_list_shows(list, renamed);
        SaveShot(&page, QStringLiteral("sample_names_typed_name_%1_%2").arg(int(scale * 100)).arg(in_grid));

        // Chosen as PCR negative control: the closed list shows the name;
        // the grid shows the label.
        Activate(page.cbBlankSample, IndexOf(page.cbBlankSample, renamed));
        QCOMPARE(run->pcr_negative_control, renamed);
        QCOMPARE(page.DisplayText(cell.row, cell.column), QStringLiteral("PCR Negative Control"));
        closed_list_shows(page.cbBlankSample, typed + QStringLiteral(" (F5-F8)"));
        entries_show(renamed, typed, QStringLiteral("PCR negative control"));
        SaveShot(&page, QStringLiteral("sample_names_typed_name_chosen_%1_%2").arg(int(scale * 100)).arg(in_grid));

        // The control moves on to A1-A4: the name stays everywhere, and the
        // former control H9-H12 shows its own name again.
        TSample* first = run->samples[0].get();
        TSample* by_position = run->samples[23].get();
        Activate(page.cbBlankSample, IndexOf(page.cbBlankSample, first));
        QCOMPARE(run->pcr_negative_control, first);
        QCOMPARE(page.DisplayText(cell.row, cell.column), typed);
        entries_show(renamed, typed, QStringLiteral("control moved on"));
        entries_show(by_position, QStringLiteral("N24"), QStringLiteral("former control"));
        for (QComboBox* list : lists) open_list_shows(list, renamed);

        // Marked as extraction negative control, then "None".
        page.cbXBlankSamples->setCurrentIndex(IndexOf(page.cbXBlankSamples, renamed));
        page.grpExtractionNegative->button(xnMarkSample)->click();
        QCOMPARE(run->extraction_blank, renamed);
        QCOMPARE(page.DisplayText(cell.row, cell.column), QStringLiteral("Extraction Negative Control"));
        closed_list_shows(page.cbXBlankSamples, typed + QStringLiteral(" (F5-F8)"));
        page.grpExtractionNegative->button(xnNone)->click();
        QCOMPARE(page.DisplayText(cell.row, cell.column), typed);
        entries_show(renamed, typed, QStringLiteral("extraction control given up"));
        QVERIFY(page.SelectCell(cell.row, cell.column));
        QCOMPARE(page.edSampleName->text(), typed);
        QCOMPARE(ToQString(renamed->name), typed);
        if (!in_grid) return;

        // A grid edit that is not taken: Escape, or every character deleted
        // and Enter.
        TSample* other = run->samples[4].get();  // E1-E4, "N5"
        for (const bool escape : {true, false}) {
            const QString what = escape ? QStringLiteral("Escape") : QStringLiteral("emptied");
            QLineEdit* editor = static_cast<QLineEdit*>(type_name(other, QStringLiteral("Discarded")));
            if (QTest::currentTestFailed()) return;
            QVERIFY(editor != nullptr);
            if (escape) {
                QTest::keyClick(editor, Qt::Key_Escape);
            } else {
                while (!editor->text().isEmpty()) QTest::keyClick(editor, Qt::Key_Backspace);
                QTest::keyClick(editor, Qt::Key_Return);
            }
            QTRY_VERIFY(!page.grid_editing);
            QCOMPARE(ToQString(other->name), QStringLiteral("N5"));
            QCOMPARE(page.edSampleName->text(), QStringLiteral("N5"));
            entries_show(other, QStringLiteral("N5"), what);
            const TCell other_cell = CellOf(page, other->plate_sample_no);
            QCOMPARE(page.DisplayText(other_cell.row, other_cell.column), QStringLiteral("N5"));
        }
    }

    // Sample and run names of 60 characters that differ only at their end,
    // in the closed control lists, at both fonts, on the page at its
    // smallest and on a wide one: the text each list paints fits its field
    // and is the whole entry where there is room; otherwise its start and
    // its end with the middle cut, the end that tells the names apart
    // showing; two such names never paint alike; the hint holds the whole.
    void namesThatDifferAtTheEndInTheClosedLists_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("cut");
        QTest::newRow("default font, smallest page") << 1.0 << 559 << true;
        QTest::newRow("font +25%, smallest page") << 1.25 << 559 << true;
        QTest::newRow("default font, wide page") << 1.0 << 1900 << false;
        QTest::newRow("font +25%, wide page") << 1.25 << 1900 << false;
    }

    void namesThatDifferAtTheEndInTheClosedLists()
    {
        QFETCH(double, scale);
        QFETCH(int, width);
        QFETCH(bool, cut);
        const TScaledApplicationFont scaled(scale);

        // "... cow 4711, quarter LF 001" to "... LF 096".
        const std::wstring stem = L"Hollow Creek Dairy, herd Lindenhof, cow 4711, quarter LF ";
        auto number = [](int n) { return std::to_wstring(1000 + n).substr(1); };
        run = MakeRun(OneWellStd);
        for (const PTSample& sample : run->samples) sample->name = stem + number(sample->plate_sample_no);
        QCOMPARE(int(run->samples[0]->name.size()), 60);
        // Two stored runs whose names differ in their last character ("...
        // run 01" and "... run 02"), their
        // extraction controls in the same wells.
        struct TForgetRuns {
            ~TForgetRuns() { TXDatabase::Instance()->runs.clear(); }
        } forget;
        for (int i = 1; i <= 2; ++i) {
            PTRun stored = MakeRun(OneWellStd);
            stored->name = L"Mastitis panel, bulk tank and quarter milk, Lindenhof run " + number(i).substr(1);
            QCOMPARE(int(stored->name.size()), 60);
            stored->SetExtractionBlank(stored->samples[1].get());
            TXDatabase::Instance()->runs.push_back(stored);
        }

        std::map<QComboBox*, std::unique_ptr<TDrawnTexts>> styles;
        TSampleNamesPage page(run);
        for (QComboBox* list : {page.cbBlankSample, page.cbXBlankSamples, page.cbXBlankRuns}) {
            styles[list] = std::make_unique<TDrawnTexts>();
            list->setStyle(styles[list].get());
        }
        page.resize(width, 420);
        page.Fill();
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        SaveShot(&page, QStringLiteral("sample_names_control_lists_%1_%2").arg(int(scale * 100)).arg(width));

        const QChar ellipsis(0x2026);
        // Paints `list` showing entry `index`; what it painted.
        auto painted = [&](QComboBox* list, int index) {
            list->setCurrentIndex(index);
            TDrawnTexts& style = *styles[list];
            style.drawn.clear();
            list->grab();
            const QString whole = list->itemText(index);
            const QString where = QStringLiteral("%1 \"%2\"").arg(list->objectName(), whole);
            [&] {
                QCOMPARE(style.drawn.size(), size_t(1));
                const TDrawnTexts::TDrawn& shown = style.drawn.front();
                QVERIFY2(list->fontMetrics().horizontalAdvance(shown.text) <= shown.rect.width(),
                         qPrintable(where + QStringLiteral(" paints \"%1\" in %2 pixels")
                                                .arg(shown.text)
                                                .arg(shown.rect.width())));
                QVERIFY2(list->toolTip() == whole, qPrintable(where + QStringLiteral(" hint ") + list->toolTip()));
                if (!cut) {
                    QVERIFY2(shown.text == whole, qPrintable(where + QStringLiteral(" paints ") + shown.text));
                    return;
                }
                const int at = shown.text.indexOf(ellipsis);
                QVERIFY2(at > 0, qPrintable(where + QStringLiteral(" paints ") + shown.text));
                QVERIFY(whole.startsWith(shown.text.left(at)));
                QVERIFY(whole.endsWith(shown.text.mid(at + 1)));
            }();
            return style.drawn.empty() ? QString() : style.drawn.front().text;
        };

        // Samples 45 and 46 in both sample lists: the end of each name and
        // its wells show.
        for (QComboBox* list : {page.cbBlankSample, page.cbXBlankSamples}) {
            QStringList shown;
            for (int n : {45, 46}) {
                TSample* sample = run->samples[n - 1].get();
                shown << painted(list, IndexOf(list, sample));
                if (QTest::currentTestFailed()) return;
                const QString ending =
                    QStringLiteral("LF %1 (%2)").arg(ToQString(number(n)), ToQString(sample->GetWellsText()));
                QVERIFY2(shown.back().endsWith(ending), qPrintable(list->objectName() + QLatin1Char(' ') + shown.back()));
            }
            QVERIFY(shown[0] != shown[1]);
        }
        // The two stored runs: alike but for their names' last character.
        QCOMPARE(page.cbXBlankRuns->count(), 2);
        const QString first = painted(page.cbXBlankRuns, 0);
        if (QTest::currentTestFailed()) return;
        const QString second = painted(page.cbXBlankRuns, 1);
        if (QTest::currentTestFailed()) return;
        const QString wells = ToQString(run->samples[1]->GetWellsText());
        QVERIFY2(first.endsWith(QStringLiteral("run 01 (%1)").arg(wells)), qPrintable(first));
        QVERIFY2(second.endsWith(QStringLiteral("run 02 (%1)").arg(wells)), qPrintable(second));
    }

    // "Use other run:" only while a stored run of the same kit owns its
    // extraction negative control; choosing it references that sample.
    void otherRunsExtractionControl()
    {
        run = MakeRun(OneWellStd);
        {
            TSampleNamesPage page(run);
            page.Fill();
            QVERIFY(!page.grpExtractionNegative->button(xnOtherRun)->isEnabled());
            QCOMPARE(page.cbXBlankRuns->count(), 0);
        }
        PTRun stored = MakeRun(OneWellStd);
        stored->name = L"Yesterday";
        stored->SetExtractionBlank(stored->samples[7].get());
        TXDatabase::Instance()->runs.push_back(stored);
        TSampleNamesPage page(run);
        page.Fill();
        QVERIFY(page.grpExtractionNegative->button(xnOtherRun)->isEnabled());
        QCOMPARE(page.cbXBlankRuns->count(), 1);
        QCOMPARE(page.cbXBlankRuns->itemText(0),
                 QStringLiteral("Yesterday (%1)").arg(ToQString(stored->samples[7]->GetWellsText())));
        page.grpExtractionNegative->button(xnOtherRun)->click();
        QCOMPARE(run->extraction_blank, stored->samples[7].get());
        QVERIFY(page.NeedsRecalculation());
        TXDatabase::Instance()->runs.clear();
    }

    // A sample that loses the extraction mark gets back the dilution it had
    // before it was marked, whichever choice takes the mark: another sample
    // of the list, another run's control, "None"; the other run's control
    // keeps its own; re-entering the page keeps what is remembered.
    void unmarkedSampleGetsItsDilutionBack()
    {
        PTRun other = MakeRun(OneWellStd);
        other->name = L"Yesterday";
        TSample* other_control = other->samples[7].get();
        other->SetExtractionBlank(other_control);
        TXDatabase::Instance()->runs.push_back(other);
        run = MakeRun(OneWellStd);
        TSample* s1 = run->samples[0].get();
        TSample* s2 = run->samples[1].get();
        s1->dilution = 10.0;
        s2->dilution = 2.5;
        TSampleNamesPage page(run);
        page.Fill();
        const TCell c1 = CellOf(page, 1);

        // "Mark sample:" takes the list's first sample at once.
        page.grpExtractionNegative->button(xnMarkSample)->click();
        QCOMPARE(run->extraction_blank, s1);
        QCOMPARE(s1->dilution, 1.0);
        Activate(page.cbXBlankSamples, IndexOf(page.cbXBlankSamples, s2));
        QCOMPARE(run->extraction_blank, s2);
        QCOMPARE(s1->dilution, 10.0);
        QCOMPARE(s2->dilution, 1.0);
        QCOMPARE(page.sampleGrid->item(c1.row - 1, c1.column - 1)->background().color(), QColor(252, 252, 151));
        page.SelectCell(c1.row, c1.column);
        QCOMPARE(page.dilutionRG->checkedId(), int(drOne10));

        page.grpExtractionNegative->button(xnOtherRun)->click();
        QCOMPARE(run->extraction_blank, other_control);
        QCOMPARE(s2->dilution, 2.5);
        QCOMPARE(other_control->dilution, 1.0);

        // Marked again, the page filled again (back from the last page),
        // then "None".
        page.grpExtractionNegative->button(xnMarkSample)->click();
        QCOMPARE(run->extraction_blank, s2);
        QCOMPARE(s2->dilution, 1.0);
        page.Fill();
        QCOMPARE(page.grpExtractionNegative->checkedId(), int(xnMarkSample));
        page.grpExtractionNegative->button(xnNone)->click();
        QVERIFY(run->extraction_blank == nullptr);
        QCOMPARE(s2->dilution, 2.5);
        QCOMPARE(s1->dilution, 10.0);
        TXDatabase::Instance()->runs.clear();
    }

    // Dilution items write the sample's dilution and ask for recalculation;
    // showing a sample again writes the same value and asks for nothing.
    void dilutionItems()
    {
        run = MakeRun(OneWellStd);
        TSampleNamesPage page(run);
        page.Fill();
        const TCell c1 = CellOf(page, 1), c2 = CellOf(page, 2);
        page.SelectCell(c2.row, c2.column);
        TSample* s2 = run->samples[1].get();
        page.dilutionRG->button(drOne5)->click();
        QCOMPARE(s2->dilution, 5.0);
        QVERIFY(page.NeedsRecalculation());
        QCOMPARE(page.sampleGrid->item(c2.row - 1, c2.column - 1)->background().color(), QColor(156, 245, 118));
        page.ClearNeedsRecalculation();
        page.SelectCell(c1.row, c1.column);
        page.SelectCell(c2.row, c2.column);
        QCOMPARE(page.dilutionRG->checkedId(), int(drOne5));
        QCOMPARE(s2->dilution, 5.0);
        QVERIFY(!page.NeedsRecalculation());
        QVERIFY(!page.edCustomDilution->isEnabled());
    }

    void customDilution_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("twenty");
        QTest::addColumn<QString>("forty_and_a_half");
        QTest::newRow("C") << "C" << "20" << "40.5";
        QTest::newRow("German") << "de_DE" << "20" << "40,5";
    }

    // The custom edit: the dilution as a user writes it with the locale's
    // separator, either decimal mark turned into it and every other
    // character kept, an empty text kept as it is (the sample keeps its
    // dilution), a value of 1 or less ignored, a text that is no number
    // (with a letter in it) not cut down to one, and each refused with its
    // reason; the engine's number stays a plain double.
    void customDilution()
    {
        QFETCH(QString, locale);
        QFETCH(QString, twenty);
        QFETCH(QString, forty_and_a_half);
        QLocale::setDefault(QLocale(locale));
        const QChar point = QLocale().decimalPoint().at(0);
        QCOMPARE(TSampleNamesPage::edCustomDilutionKeyPress(QLatin1Char(',')), point);
        QCOMPARE(TSampleNamesPage::edCustomDilutionKeyPress(QLatin1Char('.')), point);
        QCOMPARE(TSampleNamesPage::edCustomDilutionKeyPress(QLatin1Char('7')), QChar(QLatin1Char('7')));
        QCOMPARE(TSampleNamesPage::edCustomDilutionKeyPress(QLatin1Char('a')), QChar(QLatin1Char('a')));

        run = MakeRun(OneWellStd);
        run->samples[2]->dilution = 20.0;
        TSampleNamesPage page(run);
        page.Fill();
        const TCell c3 = CellOf(page, 3);
        page.SelectCell(c3.row, c3.column);
        QCOMPARE(page.dilutionRG->checkedId(), int(drCustom));
        QCOMPARE(page.edCustomDilution->text(), twenty);
        QVERIFY(page.edCustomDilution->isEnabled());
        QVERIFY(!page.NeedsRecalculation());

        QCOMPARE(page.CustomDilutionRefusal(), QString());
        page.edCustomDilution->clear();
        QCOMPARE(page.edCustomDilution->text(), QString());
        QCOMPARE(run->samples[2]->dilution, 20.0);
        QCOMPARE(page.CustomDilutionRefusal(), QStringLiteral("The custom dilution is empty"));
        page.edCustomDilution->setText(QStringLiteral("1"));
        QCOMPARE(run->samples[2]->dilution, 20.0);
        QCOMPARE(page.CustomDilutionRefusal(), QStringLiteral("The custom dilution must be greater than 1"));
        page.edCustomDilution->setText(QStringLiteral("x"));
        QCOMPARE(page.CustomDilutionRefusal(), QStringLiteral("\"x\" is not a number"));
        QCOMPARE(run->samples[2]->dilution, 20.0);
        // Inserted at once, as a paste inserts it.
        page.edCustomDilution->selectAll();
        page.edCustomDilution->insert(QStringLiteral("2x,5"));
        QCOMPARE(page.edCustomDilution->text(), QStringLiteral("2x") + point + QStringLiteral("5"));
        QCOMPARE(page.CustomDilutionRefusal(), QStringLiteral("\"2x") + point + QStringLiteral("5\" is not a number"));
        QCOMPARE(run->samples[2]->dilution, 20.0);
        page.edCustomDilution->selectAll();
        QTest::keyClicks(page.edCustomDilution, QStringLiteral("2,5"));
        QCOMPARE(page.edCustomDilution->text(), QStringLiteral("2") + point + QStringLiteral("5"));
        QCOMPARE(run->samples[2]->dilution, 2.5);
        QVERIFY(page.NeedsRecalculation());
        QCOMPARE(page.sampleGrid->item(c3.row - 1, c3.column - 1)->background().color(), QColor(245, 151, 68));
        // Another item chosen: the custom text is not judged.
        page.edCustomDilution->clear();
        page.dilutionRG->button(drOne5)->click();
        QCOMPARE(page.CustomDilutionRefusal(), QString());
        QCOMPARE(run->samples[2]->dilution, 5.0);
        // Shown again as written: 40.5, and 1000 without a group separator.
        run->samples[3]->dilution = 40.5;
        run->samples[4]->dilution = 1000.0;
        const TCell c4 = CellOf(page, 4), c5 = CellOf(page, 5);
        page.SelectCell(c4.row, c4.column);
        QCOMPARE(page.edCustomDilution->text(), forty_and_a_half);
        page.SelectCell(c5.row, c5.column);
        QCOMPARE(page.edCustomDilution->text(), QStringLiteral("1000"));
        QCOMPARE(run->samples[4]->dilution, 1000.0);
    }
};

QTEST_MAIN(SampleNamesPageTest)
#include "sample_names_page_test.moc"
