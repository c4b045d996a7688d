// A sample name typed on the import wizard's names page, key by key as a
// user types it, in a grid cell's editor or in the name box, at the
// desktop's font and a quarter larger one, on a 1366 x 768 screen: while
// the name is typed the window keeps its place and size and the cells, the
// name box, the dilution buttons and the bottom row's control groups and
// lists stay where they are, so that nothing moves under the pointer, and
// every list stays inside its group's frame (the lists' entries follow the
// name key by key); once the name is taken the window may grow to show it,
// within its screen, with the lists still inside their frames.
// Typed as the page opens, a name goes to the first sample, whatever well
// it is in, never to a sample found by its first letter. The custom
// dilution is stored as typed after Backspace, Delete or a selection, an
// empty or invalid one is refused with its reason when the field is left
// or Next is pressed, and a click anywhere on a dilution's coloured row
// chooses it.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QWindow>
#include <QtTest>

#include <soci/soci.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/db/xdatabase.h"
#include "core/scripts/database_utils.h"
#include "core/instruments/instrument.h"
#include "core/readers/mxpro_export_fixture.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "ui/runs/import_wizard.h"
#include "ui/runs/plate_frame.h"
#include "ui/runs/plate_tool_form.h"
#include "ui/runs/sample_names_page.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/wizard.h"

namespace {

constexpr int ZktStdInstrument = 1;  // text export, 24 samples of four wells
// Mx3000P: single wells, numbered down the columns (B1 is sample 2, A2 is
// sample 9); its export carries the names ("Sample <n>").
constexpr int MxStdInstrument = 10;
constexpr double Threshold = 0.1;

// Where the things a user aims at lie on the screen: the window, every
// cell of the grid, the name box and the dilution buttons.
struct TLayoutSeen {
    QRect window;
    std::map<QString, QRect> parts;
};

TLayoutSeen Seen(QWidget* form, TSampleNamesPage* page)
{
    TLayoutSeen seen;
    seen.window = form->frameGeometry();
    QTableWidget* grid = page->sampleGrid;
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0; c < grid->columnCount(); ++c) {
            const QRect cell = grid->visualRect(grid->model()->index(r, c));
            seen.parts[QStringLiteral("cell %1,%2").arg(r + 1).arg(c + 1)] =
                QRect(grid->viewport()->mapToGlobal(cell.topLeft()), cell.size());
        }
    const auto place = [&](QWidget* widget, const QString& what) {
        seen.parts[what] = QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    };
    place(page->edSampleName, QStringLiteral("name box"));
    for (QAbstractButton* button : page->dilutionRG->buttons()) place(button, button->text());
    // The bottom row: the control groups and their lists.
    for (QWidget* widget : std::initializer_list<QWidget*>{page->grpExtractionNegativeBox, page->grpPcrNegative,
                                                           page->cbXBlankSamples, page->cbXBlankRuns,
                                                           page->cbBlankSample})
        place(widget, widget->objectName());
    return seen;
}

// The bottom row's groups whole in the page and each control list inside
// its group's frame; one line for each that is not, empty when all are.
QString OutOfFrames(TSampleNamesPage* page)
{
    QStringList out;
    for (QGroupBox* group : {page->grpExtractionNegativeBox, page->grpPcrNegative}) {
        const QWidget* panel = group->parentWidget();
        const QRect in_panel(group->mapTo(panel, QPoint(0, 0)), group->size());
        if (!panel->rect().contains(in_panel)) out << group->objectName() + QStringLiteral(" cut by the page");
        for (QComboBox* list : group->findChildren<QComboBox*>()) {
            const QRect in_group(list->mapTo(group, QPoint(0, 0)), list->size());
            // Within the group's frame line.
            if (!group->rect().adjusted(1, 1, -1, -1).contains(in_group))
                out << QStringLiteral("%1 at %2..%3 out of %4 (width %5)")
                           .arg(list->objectName())
                           .arg(in_group.left())
                           .arg(in_group.right())
                           .arg(group->objectName())
                           .arg(group->width());
        }
    }
    return out.join(QStringLiteral("; "));
}

// Counts the resizes of a window.
class TResizeCount : public QObject {
public:
    explicit TResizeCount(QWidget* window) { window->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) ++count;
        return false;
    }
};

// What moved between `before` and `now`, one line each; empty when nothing.
QString Moved(const TLayoutSeen& before, const TLayoutSeen& now)
{
    const auto where = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    QStringList moved;
    if (now.window != before.window)
        moved << QStringLiteral("window %1 -> %2").arg(where(before.window), where(now.window));
    for (const auto& [what, rect] : before.parts) {
        const auto found = now.parts.find(what);
        if (found != now.parts.end() && found->second != rect)
            moved << QStringLiteral("%1 %2 -> %3").arg(what, where(rect), where(found->second));
    }
    return moved.join(QStringLiteral("; "));
}

// Where a click aims at `widget`: its centre, or the middle of its
// indicator for a radio button.
QPoint AimAt(QWidget* widget)
{
    QPoint aim = widget->rect().center();
    if (qobject_cast<QRadioButton*>(widget) != nullptr) aim.setX(std::min(8, aim.x()));
    return aim;
}

// The same in its window.
QPoint InWindow(QWidget* widget) { return widget->window()->windowHandle()->mapFromGlobal(widget->mapToGlobal(AimAt(widget))); }

// A click of the left button at `aim` in `widget` (where AimAt aims when
// not given), given to the window as the window system gives it.
void ClickInWindow(QWidget* widget, std::optional<QPoint> aim = std::nullopt)
{
    QWindow* window = widget->window()->windowHandle();
    QTest::mouseClick(window, Qt::LeftButton, {},
                      window->mapFromGlobal(widget->mapToGlobal(aim ? *aim : AimAt(widget))));
}

// Keys given to `window` as the window system gives them, to the widget
// with the focus: each step is a key's name ("Tab", "Backspace", "Delete",
// "End", "Home", "Ctrl+A") or a text typed character by character.
void PressKeys(QWindow* window, const QStringList& steps)
{
    static const std::map<QString, std::pair<Qt::Key, Qt::KeyboardModifiers>> named = {
        {QStringLiteral("Tab"), {Qt::Key_Tab, Qt::NoModifier}},
        {QStringLiteral("Backspace"), {Qt::Key_Backspace, Qt::NoModifier}},
        {QStringLiteral("Delete"), {Qt::Key_Delete, Qt::NoModifier}},
        {QStringLiteral("End"), {Qt::Key_End, Qt::NoModifier}},
        {QStringLiteral("Home"), {Qt::Key_Home, Qt::NoModifier}},
        {QStringLiteral("Ctrl+A"), {Qt::Key_A, Qt::ControlModifier}}};
    for (const QString& step : steps) {
        const auto key = named.find(step);
        if (key != named.end()) {
            QTest::keyClick(window, key->second.first, key->second.second);
            continue;
        }
        for (const QChar c : step) {
            Qt::Key code = Qt::Key_unknown;
            if (c == QLatin1Char(' '))
                code = Qt::Key_Space;
            else if (c.unicode() < 128 && c.isLetterOrNumber())
                code = Qt::Key(c.toUpper().unicode());
            else if (c == QLatin1Char(','))
                code = Qt::Key_Comma;
            else if (c == QLatin1Char('.'))
                code = Qt::Key_Period;
            QTest::sendKeyEvent(QTest::Click, window, code, QString(c), Qt::NoModifier);
        }
    }
}

// The stored name and dilution of plate sample `sample_no` (one run stored).
std::pair<QString, double> StoredSample(int sample_no)
{
    std::string name;
    double dilution = -1.0;
    TXDatabase::Instance()->GetSession() << "SELECT name, dilution FROM SAMPLE WHERE plate_sample_no=:n",
        soci::use(sample_no), soci::into(name), soci::into(dilution);
    return {QString::fromStdString(name), dilution};
}

QString FocusName()
{
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr ? focus->objectName() + QLatin1Char(' ') + focus->metaObject()->className()
                            : QStringLiteral("none");
}

// The plate sample of a single well ("C2") on the Mx3000P's plate: samples
// are numbered down the columns.
int MxSampleOf(const QString& well)
{
    return (well.mid(1).toInt() - 1) * 8 + (well.at(0).toLatin1() - 'A') + 1;
}

// Where the names page is inconsistent: the cell the grid highlights, the
// sample the "Selected sample" box shows (its title and name), the sample
// the page names with what is typed and the position the plate window
// highlights are one sample, or, with none selected, nothing is
// highlighted and the box is empty and disabled. Empty when consistent.
QString SelectionMismatch(TSampleNamesPage* page)
{
    QTableWidget* grid = page->sampleGrid;
    const QModelIndexList highlighted = grid->selectionModel()->selectedIndexes();
    TSample* selected = page->SelectedSample();
    const int plate = PlateToolWindow() != nullptr ? PlateToolWindow()->plate->Selection() : -1;
    QStringList out;
    if (selected == nullptr) {
        if (!highlighted.isEmpty())
            out << QStringLiteral("no sample selected, but cell %1,%2 highlighted")
                       .arg(highlighted[0].row() + 1)
                       .arg(highlighted[0].column() + 1);
        if (page->grpSampleProperties->isEnabled()) out << QStringLiteral("the box is enabled");
        if (!page->edSampleName->text().isEmpty()) out << "the box shows the name " + page->edSampleName->text();
        if (page->grpSampleProperties->title() != QStringLiteral("Selected sample"))
            out << "the box is titled " + page->grpSampleProperties->title();
        if (plate != -1) out << QStringLiteral("the plate window highlights %1").arg(plate);
        return out.join(QStringLiteral("; "));
    }
    const QString wells = ToQString(selected->GetWellsText());
    if (highlighted.size() != 1 ||
        page->SampleAtCell(highlighted[0].row() + 1, highlighted[0].column() + 1) != selected)
        out << QStringLiteral("%1 selected, %2 cells highlighted%3")
                   .arg(wells)
                   .arg(highlighted.size())
                   .arg(highlighted.isEmpty() ? QString()
                                              : QStringLiteral(" (%1,%2)")
                                                    .arg(highlighted[0].row() + 1)
                                                    .arg(highlighted[0].column() + 1));
    if (grid->currentIndex() != (highlighted.isEmpty() ? QModelIndex() : highlighted[0]))
        out << QStringLiteral("the grid's cursor is on %1,%2").arg(grid->currentIndex().row() + 1).arg(grid->currentIndex().column() + 1);
    if (page->grpSampleProperties->title() != QStringLiteral("Sample ") + wells)
        out << QStringLiteral("%1 selected, the box is titled %2").arg(wells, page->grpSampleProperties->title());
    if (!page->grpSampleProperties->isEnabled()) out << QStringLiteral("the box is disabled");
    if (!page->grid_editing && page->edSampleName->text() != ToQString(selected->name))
        out << QStringLiteral("the box shows %1, the sample is named %2").arg(page->edSampleName->text(), ToQString(selected->name));
    if (plate != selected->plate_sample_no)
        out << QStringLiteral("%1 selected, the plate window highlights %2").arg(wells).arg(plate);
    return out.join(QStringLiteral("; "));
}

}  // namespace

class SampleNameTypingTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;

    // A calibrated instrument and a text export of its whole plate, or of
    // every sample but the first (A1-A4 holds no sample).
    QString ZktExport(bool without_first = false)
    {
        const PTStdInstrument std_instrument =
            AddTestInstrument(ZktStdInstrument, L"Bench ZKT", Threshold)->std_instrument;
        return WriteFile(QStringLiteral("plate.run.csv"),
                         ZktDataFile(ZktPlateCurves(*std_instrument, [&](int sample_no, std::size_t mapping) {
                             if (without_first && sample_no == 1) return std::vector<double>();
                             return mapping == 0 ? CurveWithCt(21.0, Threshold) : FlatCurve();
                         })));
    }

    // A calibrated Mx3000P and its export with a sample in each of `wells`
    // ("A1", "C2"), named "Sample <n>" by its plate sample number.
    QString MxExport(const QStringList& wells)
    {
        const PTStdInstrument std_instrument = AddTestInstrument(MxStdInstrument, L"Bench Mx", Threshold)->std_instrument;
        std::vector<TMxBlock> blocks;
        for (TMxBlock& block : MxPlateBlocks(*std_instrument))
            if (wells.contains(QString::fromStdString(block.well))) blocks.push_back(std::move(block));
        return WriteFile(QStringLiteral("plate.txt"), MxExportFile(blocks));
    }

    QString WriteFile(const QString& name, const std::string& bytes)
    {
        const QString path = settings->Folder() + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
            return QString();
        return path;
    }

    // The wizard, active, on the names page of `data` (with the names file
    // `names` when given).
    static TSampleNamesPage* ToNamesPage(TfrmImportWizard* form, const QString& data, const QString& names,
                                         TFirstFailure& check)
    {
        if (!check(QTest::qWaitForWindowActive(form), QStringLiteral("the wizard is not active"))) return nullptr;
        form->edDataFile->SetFileName(data);
        form->wizard->Next();
        // An export that carries the names leads to the names page at once.
        if (form->ActivePage() != form->pgSampleNames) {
            if (!names.isEmpty()) form->edSamplesFile->SetFileName(names);
            form->wizard->Next();
        }
        // The import's progress window took the activation; the window
        // manager gives it back to the wizard (the offscreen platform does
        // not).
        form->activateWindow();
        if (!check(QTest::qWaitForWindowActive(form), QStringLiteral("the wizard is not active again")))
            return nullptr;
        if (!check(form->ActivePage() == form->pgSampleNames, QStringLiteral("not on the names page"))) return nullptr;
        return form->pgSampleNames;
    }

    // Runs the import wizard on `data` (with the names file `names` when
    // given) to its names page, runs `on_page` there and, when it returns
    // true, presses Next and Finish through the window; the first failure
    // seen, empty when none and the run was stored.
    static QString ImportThroughNamesPage(
        TScriptedDialogHook& hook, const QString& data, const QString& names,
        const std::function<bool(TfrmImportWizard*, TSampleNamesPage*, TFirstFailure&)>& on_page)
    {
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            TSampleNamesPage* page = ToNamesPage(form, data, names, check);
            if (page == nullptr || !on_page(form, page, check)) return int(mrCancel);
            ClickInWindow(form->wizard->Button(wbNext));
            if (!check(form->ActivePage() == form->pgLast, QStringLiteral("Next did not act"))) return int(mrCancel);
            ClickInWindow(form->wizard->Button(wbFinish));
            return int(mrCancel);
        });
        const int result = RunImportWizard(nullptr);
        check(result == mrOk, QStringLiteral("the wizard ended with %1").arg(result));
        return check.text;
    }

private slots:
    void init()
    {
        settings = std::make_unique<TTestSettings>();
        QCOMPARE(OpenTestDatabase(*settings), DatabaseReady);
    }

    void cleanup() { ReleaseTestDatabase(settings); }


    void windowKeepsItsSizeWhileANameIsTyped_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("in_grid");
        QTest::newRow("default font, grid") << 1.0 << true;
        QTest::newRow("font +25%, grid") << 1.25 << true;
        QTest::newRow("default font, name box") << 1.0 << false;
        QTest::newRow("font +25%, name box") << 1.25 << false;
    }

    void windowKeepsItsSizeWhileANameIsTyped()
    {
        QFETCH(double, scale);
        QFETCH(bool, in_grid);
        const TScaledApplicationFont scaled(scale);
        const QString data = ZktExport();
        QVERIFY(!data.isEmpty());
        // Far longer than a cell, and than the window at either font.
        const QString typed = QStringLiteral(
            "Hollow Creek Dairy, herd Lindenhof, cow 4711, quarter LF 045, second sampling after treatment, "
            "retested");

        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            form->edDataFile->SetFileName(data);
            form->wizard->Next();
            form->wizard->Next();
            TSampleNamesPage* page = form->pgSampleNames;
            if (!check(form->ActivePage() == page, QStringLiteral("not on the names page"))) return int(mrCancel);
            QTest::qWait(50);
            QTableWidget* grid = page->sampleGrid;
            const int row = 3, column = 2;
            TSample* sample = page->SampleAtCell(row, column);
            const QModelIndex index = grid->model()->index(row - 1, column - 1);
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
            if (!check(page->SelectedSample() == sample && sample != nullptr, QStringLiteral("cell not selected")))
                return int(mrCancel);

            // The editor typed into: the grid's, opened by the first key as a
            // user opens it, or the name box, clicked.
            QLineEdit* editor = page->edSampleName;
            int from = 0;
            if (in_grid) {
                QTest::keyClick(grid, typed.at(0).toLatin1());
                editor = nullptr;
                for (QLineEdit* line : grid->viewport()->findChildren<QLineEdit*>())
                    if (line->isVisible()) editor = line;
                if (!check(page->grid_editing && editor != nullptr, QStringLiteral("no editor opened")))
                    return int(mrCancel);
                from = 1;
            } else {
                QTest::mouseClick(editor, Qt::LeftButton);
                editor->selectAll();
            }
            QApplication::processEvents();
            SaveShot(form, QStringLiteral("sample_name_typing_%1_%2").arg(int(scale * 100)).arg(in_grid));
            const TLayoutSeen before = Seen(form, page);
            for (int i = from; i < typed.size(); ++i) {
                QTest::keyClick(editor, typed.at(i).toLatin1());
                QApplication::processEvents();
                const QString moved = Moved(before, Seen(form, page));
                if (!check(moved.isEmpty(), QStringLiteral("key %1: %2").arg(i + 1).arg(moved))) return int(mrCancel);
                const QString out = OutOfFrames(page);
                if (!check(out.isEmpty(), QStringLiteral("key %1: %2").arg(i + 1).arg(out))) return int(mrCancel);
            }
            check(editor->text() == typed, QStringLiteral("typed: ") + editor->text());
            // A pause in the typing moves nothing either.
            QTest::qWait(100);
            check(Moved(before, Seen(form, page)).isEmpty(),
                  QStringLiteral("after a pause: ") + Moved(before, Seen(form, page)));

            // Enter takes the name; the window may then grow to show it, once,
            // and stays within the room its screen has for it.
            const TResizeCount resizes(form);
            QTest::keyClick(editor, Qt::Key_Return);
            QTest::qWait(100);
            check(resizes.count <= 1, QStringLiteral("resized %1 times after Enter").arg(resizes.count));
            check(!page->grid_editing, QStringLiteral("the editor stays open"));
            check(ToQString(sample->name) == typed, QStringLiteral("name taken: ") + ToQString(sample->name));
            check(page->StoredText(row, column) == typed, QStringLiteral("cell: ") + page->StoredText(row, column));
            const QRect room = RoomForWindow(form->screen());
            const QRect window = form->frameGeometry();
            check(room.contains(window), QStringLiteral("window %1,%2 %3x%4 beyond the room %5x%6")
                                             .arg(window.x())
                                             .arg(window.y())
                                             .arg(window.width())
                                             .arg(window.height())
                                             .arg(room.width())
                                             .arg(room.height()));
            check(window.width() >= before.window.width() && window.height() >= before.window.height(),
                  QStringLiteral("the window shrank"));
            const QString out = OutOfFrames(page);
            check(out.isEmpty(), QStringLiteral("name taken: ") + out);
            SaveShot(form, QStringLiteral("sample_name_typed_%1_%2").arg(int(scale * 100)).arg(in_grid));
            return int(mrCancel);
        });
        // Cancel asks whether to leave the imported run.
        hook.task_answers.push_back(mrYes);
        RunImportWizard(nullptr);
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
    }

    // A name wider than its column typed into the name box or a grid cell,
    // then a click held as a person holds it (pressed, 150 ms, released at
    // the same point of the screen) on the 1:5 dilution or on Next, given
    // to the active window as the window system gives it: the press takes
    // the focus from the name, and nothing moves or resizes under the
    // pointer until the release, so that the click acts, 10 of 10; the
    // window may grow for the name after.
    void heldClickAfterALongNameActs_data()
    {
        QTest::addColumn<bool>("on_next");
        QTest::addColumn<bool>("in_grid");
        QTest::newRow("name box, 1:5 dilution") << false << false;
        QTest::newRow("name box, Next") << true << false;
        QTest::newRow("grid cell, 1:5 dilution") << false << true;
        QTest::newRow("grid cell, Next") << true << true;
    }

    void heldClickAfterALongNameActs()
    {
        QFETCH(bool, on_next);
        QFETCH(bool, in_grid);
        const QString data = ZktExport();
        QVERIFY(!data.isEmpty());
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            if (!check(QTest::qWaitForWindowActive(form), QStringLiteral("the wizard is not active"))) return int(mrCancel);
            form->edDataFile->SetFileName(data);
            form->wizard->Next();
            form->wizard->Next();
            TSampleNamesPage* page = form->pgSampleNames;
            if (!check(form->ActivePage() == page, QStringLiteral("not on the names page"))) return int(mrCancel);
            // The import's progress window took the activation; once it is
            // gone the window manager gives it back to the wizard (the
            // offscreen platform does not), so that a press moves the focus
            // as on a desktop: the name box loses it and its name is taken.
            form->activateWindow();
            if (!check(QTest::qWaitForWindowActive(form), QStringLiteral("the wizard is not active again")))
                return int(mrCancel);
            QWindow* window = form->windowHandle();
            for (int round = 1; round <= 10; ++round) {
                const int row = 1 + (round - 1) % 8, column = 1 + (round - 1) % 3;
                QTableWidget* grid = page->sampleGrid;
                const QRect cell = grid->visualRect(grid->model()->index(row - 1, column - 1));
                QTest::mouseClick(window, Qt::LeftButton, {},
                                  window->mapFromGlobal(grid->viewport()->mapToGlobal(cell.center())));
                TSample* sample = page->SampleAtCell(row, column);
                // The grid's editor opens with the first key typed on the
                // selected cell, as a user opens it.
                QWidget* const typed_in = in_grid ? static_cast<QWidget*>(grid) : page->edSampleName;
                if (!in_grid) {
                    QTest::mouseClick(window, Qt::LeftButton, {}, InWindow(page->edSampleName));
                    page->edSampleName->selectAll();
                }
                if (!check(sample != nullptr && page->SelectedSample() == sample && form->focusWidget() == typed_in,
                           QStringLiteral("round %1: sample %2,%3 not ready for its name").arg(round).arg(row).arg(column)))
                    return int(mrCancel);
                const QString name = QStringLiteral("hollow creek dairy herd lindenhof cow %1 quarter lf second sampling")
                                         .arg(4700 + round);
                for (const QChar c : name)
                    QTest::keyClick(window, c == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key(c.toUpper().unicode()));
                if (!check(!in_grid || page->grid_editing,
                           QStringLiteral("round %1: the grid's editor did not open").arg(round)))
                    return int(mrCancel);
                QWidget* target = on_next ? static_cast<QWidget*>(form->wizard->Button(wbNext))
                                          : page->dilutionRG->button(drOne5);
                // The pointer stays at one point of the screen: the release
                // lands there, wherever the window and its controls are by
                // then (mapped with the window's place at that moment).
                const QPoint pointer = window->mapToGlobal(InWindow(target));
                const QRect aimed(target->mapToGlobal(QPoint(0, 0)), target->size());
                if (!check(QApplication::activeWindow() == form,
                           QStringLiteral("round %1: the wizard is not the active window").arg(round)))
                    return int(mrCancel);
                const TResizeCount resizes(form);
                QTest::mousePress(window, Qt::LeftButton, {}, window->mapFromGlobal(pointer));
                if (!check(QApplication::focusWidget() == target,
                           QStringLiteral("round %1: the press did not take the focus from the name").arg(round)))
                    return int(mrCancel);
                QTest::qWait(150);
                const QRect before_release(target->mapToGlobal(QPoint(0, 0)), target->size());
                const int resized = resizes.count;
                QTest::mouseRelease(window, Qt::LeftButton, {}, window->mapFromGlobal(pointer));
                QTest::qWait(50);
                check(resized == 0 && before_release == aimed,
                      QStringLiteral("round %1: the window resized %2 times, the target moved from %3,%4 to %5,%6")
                          .arg(round).arg(resized).arg(aimed.x()).arg(aimed.y()).arg(before_release.x())
                          .arg(before_release.y()));
                check(ToQString(sample->name) == name, QStringLiteral("round %1: name %2").arg(round).arg(ToQString(sample->name)));
                if (on_next) {
                    if (!check(form->ActivePage() == form->pgLast,
                               QStringLiteral("round %1: Next did not act").arg(round)))
                        return int(mrCancel);
                    form->btPrevClick();
                    if (!check(form->ActivePage() == page, QStringLiteral("round %1: not back").arg(round)))
                        return int(mrCancel);
                } else if (!check(sample->dilution == 5.0 && page->dilutionRG->checkedId() == drOne5,
                                  QStringLiteral("round %1: the dilution is 1:%2").arg(round).arg(sample->dilution))) {
                    return int(mrCancel);
                }
            }
            return int(mrCancel);
        });
        hook.task_answers.push_back(mrYes);
        RunImportWizard(nullptr);
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
    }

    // A name typed as the page opens, with the focus on the grid as the
    // wizard gives it, names the first sample (A5-A8 when A1-A4 holds none),
    // and the dilution clicked next is that sample's: a first letter that
    // starts another sample's name ("Milk 145" in C1-C4) selects nothing,
    // and one that starts none drops nothing.
    void nameTypedAsThePageOpensNamesTheFirstSample_data()
    {
        QTest::addColumn<bool>("without_first");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("first");
        // Samples are numbered down the plate's rows: B1-B4 is sample 2.
        QTest::newRow("A1 empty, the first letter starts C1's name")
            << true << QStringLiteral("Milchprobe Hof Weißbach, Kuh 7") << 2;
        QTest::newRow("A1 empty, the first letter starts no name")
            << true << QStringLiteral("Zwischenprobe 12 µl, 4 °C, Kuh ş") << 2;
        QTest::newRow("A1 holds the first sample") << false << QStringLiteral("Milchprobe Hof Weißbach, Kuh 7") << 1;
    }

    void nameTypedAsThePageOpensNamesTheFirstSample()
    {
        QFETCH(bool, without_first);
        QFETCH(QString, typed);
        QFETCH(int, first);
        const QString data = ZktExport(without_first);
        QVERIFY(!data.isEmpty());
        // C1-C4 (wells 25 to 28, sample 3) is named "Milk 145"; the others
        // show their wells.
        const QString names = WriteFile(QStringLiteral("names.txt"),
                                        ZktNamesFile({{25, "Milk 145"}, {26, "Milk 145"}, {27, "Milk 145"}, {28, "Milk 145"}}));
        TScriptedDialogHook hook;
        const QString failure = ImportThroughNamesPage(hook, data, names, [&](TfrmImportWizard* form, TSampleNamesPage* page,
                                                                        TFirstFailure& check) {
            check(page->DisplayText(3, 1) == QStringLiteral("Milk 145"), "C1-C4 shows " + page->DisplayText(3, 1));
            check(form->focusWidget() == page->sampleGrid, "the focus is on " + FocusName());
            PressKeys(form->windowHandle(), {typed});
            SaveShot(form, QStringLiteral("name_typed_as_the_page_opens"));
            // The click on 1:10 takes the name, then sets its dilution.
            ClickInWindow(page->dilutionRG->button(drOne10));
            return true;
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(StoredSample(first), std::make_pair(typed, 10.0));
        QCOMPARE(StoredSample(3), std::make_pair(QStringLiteral("Milk 145"), 1.0));
    }

    // "Custom, 1:" clicked (it shows 20), then keys: the field shows what
    // was typed (emptied on the way, it stays empty and takes what is typed
    // next) and that is stored. A text that is no dilution is refused with
    // its reason when the field is left (Tab, a click on another sample's
    // cell or in the plate window) or Next is pressed: the field keeps the
    // focus and its text, the page and its selected sample stay, and the
    // sample keeps 1:20 from before the typing; the 30 typed then is stored.
    void customDilutionStoredAsTypedOrRefused_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("leave");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<double>("stored");
        QTest::newRow("Tab, Backspace, 40") << QStringList{"Tab", "Backspace", "40"} << "40" << "" << "" << 40.0;
        QTest::newRow("Tab, Delete, 40") << QStringList{"Tab", "Delete", "40"} << "40" << "" << "" << 40.0;
        QTest::newRow("Tab, typed over the selection") << QStringList{"Tab", "40"} << "40" << "" << "" << 40.0;
        QTest::newRow("End, Backspace twice, 25")
            << QStringList{"Tab", "End", "Backspace", "Backspace", "25"} << "25" << "" << "" << 25.0;
        QTest::newRow("Home, Delete twice, 100")
            << QStringList{"Tab", "Home", "Delete", "Delete", "100"} << "100" << "" << "" << 100.0;
        QTest::newRow("End, 0") << QStringList{"Tab", "End", "0"} << "200" << "" << "" << 200.0;
        QTest::newRow("emptied, then 1 on the way to 15")
            << QStringList{"Tab", "Backspace", "1", "Backspace", "15"} << "15" << "" << "" << 15.0;
        QTest::newRow("a decimal comma") << QStringList{"Tab", "Backspace", "2,5"} << "2.5" << "" << "" << 2.5;
        const QString empty = QStringLiteral("The custom dilution is empty");
        const QString not_above_one = QStringLiteral("The custom dilution must be greater than 1");
        QTest::newRow("empty, Tab") << QStringList{"Tab", "Backspace"} << "" << "Tab" << empty << 30.0;
        QTest::newRow("empty, Next") << QStringList{"Tab", "Delete"} << "" << "Next" << empty << 30.0;
        QTest::newRow("empty, another cell") << QStringList{"Tab", "Backspace"} << "" << "cell" << empty << 30.0;
        QTest::newRow("1, Next") << QStringList{"Tab", "1"} << "1" << "Next" << not_above_one << 30.0;
        QTest::newRow("1.0, Tab") << QStringList{"Tab", "1.0"} << "1.0" << "Tab" << not_above_one << 30.0;
        QTest::newRow("0.5, another cell") << QStringList{"Tab", "0.5"} << "0.5" << "cell" << not_above_one << 30.0;
        QTest::newRow("empty, another sample in the plate window")
            << QStringList{"Tab", "Backspace"} << "" << "plate" << empty << 30.0;
        QTest::newRow("a point alone, Next")
            << QStringList{"Tab", "."} << "." << "Next" << "\".\" is not a number" << 30.0;
    }

    void customDilutionStoredAsTypedOrRefused()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, shown);
        QFETCH(QString, leave);
        QFETCH(QString, reason);
        QFETCH(double, stored);
        const QString data = ZktExport();
        QVERIFY(!data.isEmpty());
        TScriptedDialogHook hook;
        const QString failure = ImportThroughNamesPage(hook, data, QString(), [&](TfrmImportWizard* form, TSampleNamesPage* page,
                                                                                  TFirstFailure& check) {
            TSample* sample = page->SelectedSample();
            if (leave == QLatin1String("plate")) {
                ClickInWindow(page->btShowPlate);
                if (!check(PlateToolWindow() != nullptr && PlateToolWindow()->isVisible(), "no plate window"))
                    return false;
                form->activateWindow();
                check(QTest::qWaitForWindowActive(form), QStringLiteral("the wizard is not active again"));
            }
            ClickInWindow(page->dilutionRG->button(drCustom));
            check(sample != nullptr && sample->dilution == 20.0, QStringLiteral("Custom gives 1:20"));
            PressKeys(form->windowHandle(), keys);
            SaveShot(form, QStringLiteral("custom_dilution_typed"));
            check(form->focusWidget() == page->edCustomDilution, "the focus is on " + FocusName());
            check(page->edCustomDilution->text() == shown, "the field shows " + page->edCustomDilution->text());
            if (leave.isEmpty()) {
                check(sample->dilution == stored, QStringLiteral("the sample's dilution is %1").arg(sample->dilution));
                return true;
            }
            hook.task_answers.push_back(mrOk);
            if (leave == QLatin1String("Tab")) {
                PressKeys(form->windowHandle(), {"Tab"});
            } else if (leave == QLatin1String("Next")) {
                ClickInWindow(form->wizard->Button(wbNext));
            } else if (leave == QLatin1String("plate")) {
                PlateToolWindow()->activateWindow();
                // As a click on sample 5's wells does.
                PlateToolWindow()->plate->SelectPosition(5);
                check(PlateToolWindow()->plate->Selection() == sample->plate_sample_no,
                      QStringLiteral("the plate window shows sample %1").arg(PlateToolWindow()->plate->Selection()));
                check(QTest::qWaitForWindowActive(form), QStringLiteral("the wizard is not active again"));
            } else {
                QTableWidget* grid = page->sampleGrid;
                ClickInWindow(grid->viewport(), grid->visualRect(grid->model()->index(1, 1)).center());
            }
            // A refused press says why once it has been handled.
            QTest::qWaitFor([&] { return !hook.task_dialogs.empty(); }, 5000);
            if (!check(hook.task_dialogs.size() == 1, QStringLiteral("%1 refusals").arg(hook.task_dialogs.size())))
                return false;
            const TTaskDialogRequest& asked = hook.task_dialogs[0];
            check(asked.title == QStringLiteral("Custom dilution") && asked.instruction == reason,
                  QStringLiteral("asked: %1 / %2").arg(asked.title, asked.instruction));
            check(asked.content.contains(QStringLiteral("greater than 1")), "content: " + asked.content);
            check(form->ActivePage() == page, QStringLiteral("the page was left"));
            check(page->SelectedSample() == sample, QStringLiteral("another sample is selected"));
            check(form->focusWidget() == page->edCustomDilution, "after the refusal the focus is on " + FocusName());
            check(page->edCustomDilution->text() == shown, "the field shows " + page->edCustomDilution->text());
            check(page->dilutionRG->checkedId() == drCustom, QStringLiteral("another item chosen"));
            check(sample->dilution == 20.0, QStringLiteral("the sample's dilution is %1").arg(sample->dilution));
            // A dilution typed now is taken.
            PressKeys(form->windowHandle(), {"Ctrl+A", "30"});
            return true;
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(hook.task_dialogs.size(), size_t(leave.isEmpty() ? 0 : 1));
        QCOMPARE(StoredSample(1).second, stored);
    }

    // A click on a dilution's coloured row right of its label chooses it,
    // as a click on its circle does, and the sample stores it.
    void clickOnADilutionsRowChoosesIt_data()
    {
        QTest::addColumn<int>("item");
        QTest::addColumn<double>("dilution");
        QTest::newRow("1:2") << int(drOne2) << 2.0;
        QTest::newRow("1:5") << int(drOne5) << 5.0;
        QTest::newRow("1:10") << int(drOne10) << 10.0;
        QTest::newRow("1:1 after 1:5") << int(drNone1) << 1.0;
    }

    void clickOnADilutionsRowChoosesIt()
    {
        QFETCH(int, item);
        QFETCH(double, dilution);
        const QString data = ZktExport();
        QVERIFY(!data.isEmpty());
        std::vector<int> chosen;
        TScriptedDialogHook hook;
        const QString failure = ImportThroughNamesPage(hook, data, QString(), [&](TfrmImportWizard*, TSampleNamesPage* page,
                                                                            TFirstFailure& check) {
            // The samples of the first row.
            QTableWidget* grid = page->sampleGrid;
            for (int column = 1; column <= 3; ++column) {
                ClickInWindow(grid->viewport(), grid->visualRect(grid->model()->index(0, column - 1)).center());
                TSample* sample = page->SelectedSample();
                if (!check(sample != nullptr && sample == page->SampleAtCell(1, column),
                           QStringLiteral("cell 1,%1 not selected").arg(column)))
                    return false;
                chosen.push_back(sample->plate_sample_no);
                if (item == drNone1) ClickInWindow(page->dilutionRG->button(drOne5));
                QAbstractButton* button = page->dilutionRG->button(item);
                const QString label = button->text();
                const int label_end = 24 + button->fontMetrics().horizontalAdvance(label);
                if (!check(button->width() - 4 > label_end,
                           QStringLiteral("no room right of %1: %2 wide").arg(label).arg(button->width())))
                    return false;
                ClickInWindow(button, QPoint(button->width() - 4, button->height() / 2));
                check(page->dilutionRG->checkedId() == item && sample->dilution == dilution,
                      QStringLiteral("%1 on sample %2: item %3 chosen, dilution %4")
                          .arg(label).arg(column).arg(page->dilutionRG->checkedId()).arg(sample->dilution));
            }
            return true;
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(chosen.size(), size_t(3));
        for (int sample_no : chosen) QCOMPARE(StoredSample(sample_no).second, dilution);
    }

    // Names typed on a plate with empty wells between its samples, after
    // arrows, Tab, Home, End, Page Up and Down, clicks on samples, empty
    // wells, the control's well and the headers, and a choice in the plate
    // window, each given to the wizard as a user gives it: an arrow goes to
    // the next sample that way, over empty wells and the control (none
    // that way: it stays); a click on an empty or control well selects no
    // sample, and what is typed then goes nowhere. After every step the
    // highlighted cell, the "Selected sample" box and the plate window show
    // one sample (or none), and the stored run holds each name typed for
    // the sample highlighted as it was typed, every other sample its own.
    // Each step is a key ("Up", "Ctrl+End"), "=" and a text typed, "click
    // C2", "click column 2", "click row C" or "plate C2" (its well clicked in
    // the plate window); " @C2" after it is the sample highlighted then
    // ("@-": none), and " #edSampleName" the widget that has the focus then.
    // With the mouse: "ctrl-click C1" and "shift-click C1" (a click with the
    // key held), "click below column 3" and "dblclick below column 3" (in
    // the grid's blank area below its last row), "drag below column 3 to
    // C3" and "drag C1 to F3" (the button held from one place to the other,
    // through the cells between), "wheel down" and "wheel up" over the
    // grid. The stored names may carry the dilution stored ("E1=Name/40").
    void namesGoToTheHighlightedSample_data()
    {
        QTest::addColumn<QStringList>("wells");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("stored");
        // Column 1 full, column 2 from C2 with B2 and D2 empty; the PCR
        // negative control (the sample furthest down the plate) in H12.
        const QStringList plate = {"A1", "B1", "C1", "D1", "E1", "F1", "G1", "H1",
                                   "C2", "E2", "F2", "G2", "H2", "H12"};
        QStringList down_the_first_column;
        for (const char row : QByteArrayLiteral("ABCDEFGH")) {
            const QString well = QStringLiteral("%1%2").arg(QLatin1Char(row)).arg(1);
            down_the_first_column << QStringLiteral("=Name ") + well + QStringLiteral(" @") + well << "Return";
            if (row != 'H') down_the_first_column << "Down";
        }
        QStringList first_column_names;
        for (const char row : QByteArrayLiteral("ABCDEFGH"))
            first_column_names << QStringLiteral("%1%2=Name %1%2").arg(QLatin1Char(row)).arg(1);
        QTest::newRow("down the first column, up the second over its empty wells")
            << plate
            << down_the_first_column + QStringList{"Right @H2", "Up @G2", "Up @F2", "Up @E2", "Up @C2",
                                                   "=Tast D2", "Return", "Up @C2", "=Tast C2", "Return",
                                                   "Up @C2", "=Tast B2", "Return @C2"}
            << first_column_names + QStringList{"C2=Tast B2"};
        QTest::newRow("down over empty wells and the control, left and right along a row")
            << QStringList{"B1", "C1", "F1", "B2", "F3", "H3", "F12", "H12"}
            << QStringList{"click C1 @C1", "Down @F1", "=Name F1", "Return", "Down @F1", "Right @F3",
                           "Right @F12", "Right @F12", "Down @F12", "=Name F12", "Return", "Left @F3",
                           "Down @H3", "Up @F3", "Up @F3", "Left @F1", "Up @C1", "Up @B1", "Right @B2",
                           "=Name B2", "Return"}
            << QStringList{"F1=Name F1", "F12=Name F12", "B2=Name B2"};
        QTest::newRow("clicks on an empty well and on the control select nothing")
            << QStringList{"B1", "C1", "E1", "H12"}
            << QStringList{"click B1 @B1", "=Name B1", "Return", "click D1 @-", "=Lost in D1", "Return @-",
                           "click C1 @C1", "=Name C1", "click H12 @-", "=Lost in H12", "Return @-",
                           "Left @-", "click E1 @E1", "=Name E1", "Return"}
            << QStringList{"B1=Name B1", "C1=Name C1", "E1=Name E1"};
        QTest::newRow("from an empty well clicked, the arrows go to the next sample")
            << QStringList{"B1", "C1", "E1", "B3", "H12"}
            << QStringList{"click D1 @-", "Down @E1", "click D1 @-", "Up @C1", "click B2 @-", "Right @B3",
                           "=Name B3", "Return", "click A1 @-", "Down @B1", "=Name B1", "Return"}
            << QStringList{"B3=Name B3", "B1=Name B1"};
        QTest::newRow("Tab, Home, End, Page Up and Page Down land on samples")
            << QStringList{"B1", "C1", "E1", "C2", "B3", "H3", "H12"}
            << QStringList{"click B1 @B1", "Tab @B3", "Tab @C1", "Tab @C2", "Backtab @C1", "End @C2",
                           "Home @C1", "PgDown @E1", "PgUp @B1", "Ctrl+End @H3", "Ctrl+Home @B1",
                           "Tab @B3", "=Name B3", "Return", "Tab @C1", "=Name C1", "Return @C1"}
            << QStringList{"B3=Name B3", "C1=Name C1"};
        // A click on a sample selects it, whatever key is held (Ctrl never
        // takes the highlight from it); a click or a double-click below the
        // rows changes nothing; a drag selects the sample it was pressed on
        // and nothing on its way, a drag from below the rows or from an
        // empty well nothing at all; the wheel only scrolls.
        QTest::newRow("Ctrl and Shift clicks, clicks below the rows")
            << QStringList{"B1", "C1", "E1", "C2", "B3", "H12"}
            << QStringList{"click C1 @C1", "ctrl-click C1 @C1", "=Ctrl C1", "Return @C1", "ctrl-click C1 @C1",
                           "click below column 1 @C1", "=Below C1", "Return @C1", "dblclick below column 3 @C1",
                           "=Double below C1", "Return @C1", "ctrl-click E1 @E1", "=Ctrl E1", "Return @E1",
                           "shift-click B3 @B3", "=Shift B3", "Return @B3", "ctrl-click B3 @B3", "click D1 @-",
                           "ctrl-click D1 @-", "=Lost in D1", "Return @-", "click below column 2 @-",
                           "=Lost below", "Return @-", "Down @E1", "=Name E1", "Return @E1"}
            << QStringList{"C1=Double below C1", "E1=Name E1", "B3=Shift B3"};
        QTest::newRow("drags from below the rows, across wells and from an empty well")
            << QStringList{"A1", "B1", "C1", "D1", "E1", "F1", "G1", "H1", "C3", "F3", "H12"}
            << QStringList{"click F1 @F1", "drag below column 3 to C3 @F1", "=Drag F1", "Return @F1",
                           "drag C1 to F3 @C1", "=Drag C1", "Return @C1", "drag below column 1 to A1 @C1",
                           "wheel down @C1", "wheel up @C1", "=Wheel C1", "Return @C1", "drag B3 to F3 @-",
                           "=Lost", "Return @-", "Down @C3", "drag C3 to H3 @C3", "=Name C3", "Return @C3",
                           "ctrl-click C3 @C3", "drag below column 3 to F3 @C3", "=Again C3", "Return @C3"}
            << QStringList{"F1=Drag F1", "C1=Wheel C1", "C3=Again C3"};
        // Tab past the last sample and Shift+Tab before the first leave the
        // grid, Ctrl+Tab and Ctrl+Shift+Tab at once; from the grid Tab goes
        // to the name box, the dilution items (the arrows choose among
        // them) and the custom dilution's field, and Shift+Tab back.
        QTest::newRow("Tab and Ctrl+Tab leave the grid for the sample's fields")
            << QStringList{"B1", "C1", "E1", "H12"}
            << QStringList{"click B1 @B1", "Tab @C1 #sampleGrid", "Tab @E1 #sampleGrid", "Tab @E1 #edSampleName",
                           "=Boxed E1", "Tab @E1 #dilutionRG0", "Down @E1 #dilutionRG1", "Down #dilutionRG2",
                           "Down #dilutionRG3", "Down #dilutionRG4", "Tab @E1 #edCustomDilution", "=40",
                           "Backtab #dilutionRG4", "Backtab #edSampleName", "Backtab @E1 #sampleGrid",
                           "Backtab @C1 #sampleGrid", "Backtab @B1 #sampleGrid", "Backtab @B1 #!sampleGrid",
                           "click C1 @C1", "Ctrl+Tab @C1 #edSampleName", "=Boxed C1", "Backtab @C1 #sampleGrid",
                           "Ctrl+Shift+Tab @C1 #!sampleGrid", "click B1 @B1", "=Typed B1", "Tab @C1", "click E1 @E1",
                           "=Cell E1", "Tab @E1 #edSampleName", "click B1 @B1"}
            << QStringList{"B1=Typed B1/1", "C1=Boxed C1/1", "E1=Cell E1/40"};
        QTest::newRow("header clicks keep the sample, the plate window chooses one")
            << QStringList{"B1", "C1", "E1", "C2", "H12"}
            << QStringList{"click C1 @C1", "click column 2 @C1", "click row E @C1", "=Name C1", "Return",
                           "plate E1 @E1", "=Name E1", "Return", "plate C2 @C2", "Down @C2", "=Name C2",
                           "Return", "plate H12 @C2", "Up @C2", "Left @C1"}
            << QStringList{"C1=Name C1", "E1=Name E1", "C2=Name C2"};
    }

    void namesGoToTheHighlightedSample()
    {
        QFETCH(QStringList, wells);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, stored);
        const QString data = MxExport(wells);
        QVERIFY(!data.isEmpty());
        TScriptedDialogHook hook;
        const QString failure = ImportThroughNamesPage(hook, data, QString(), [&](TfrmImportWizard* form,
                                                                                  TSampleNamesPage* page,
                                                                                  TFirstFailure& check) {
            QWindow* window = form->windowHandle();
            QTableWidget* grid = page->sampleGrid;
            const auto cell_of = [&](const QString& well) {
                return grid->visualRect(grid->model()->index(well.at(0).toLatin1() - 'A', well.mid(1).toInt() - 1));
            };
            // The plate window shows beside the wizard, as "Show plate" shows it.
            ClickInWindow(page->btShowPlate);
            if (!check(PlateToolWindow() != nullptr && PlateToolWindow()->isVisible(), "no plate window")) return false;
            form->activateWindow();
            if (!check(QTest::qWaitForWindowActive(form), QStringLiteral("the wizard is not active again"))) return false;
            ClickInWindow(grid->viewport(), cell_of(QStringLiteral("A1")).center());
            // A place in the grid's blank area below its last row, in column `column`.
            const auto below = [&](int column, QPoint& at) {
                const QRect cell = grid->visualRect(grid->model()->index(grid->rowCount() - 1, column - 1));
                at = QPoint(cell.center().x(), cell.bottom() + (grid->viewport()->height() - cell.bottom()) / 2);
                return check(grid->viewport()->height() - cell.bottom() > 8,
                             QStringLiteral("the grid has no blank area below its rows"));
            };
            // Where a step's place lies: "below column 3" or a well.
            const auto place = [&](const QString& what, QPoint& at) {
                if (what.startsWith(QLatin1String("below column ")))
                    return below(what.section(QLatin1Char(' '), 2).toInt(), at);
                at = cell_of(what).center();
                return true;
            };
            const auto in_window = [&](QPoint at) { return window->mapFromGlobal(grid->viewport()->mapToGlobal(at)); };
            for (const QString& step_text : steps) {
                const QString step = step_text.section(QStringLiteral(" @"), 0, 0).section(QStringLiteral(" #"), 0, 0);
                const QString expected =
                    step_text.section(QStringLiteral(" @"), 1).section(QStringLiteral(" #"), 0, 0);
                const QString focus = step_text.section(QStringLiteral(" #"), 1);
                static const std::map<QString, std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {
                    {"Up", {Qt::Key_Up, {}}},           {"Down", {Qt::Key_Down, {}}},
                    {"Left", {Qt::Key_Left, {}}},       {"Right", {Qt::Key_Right, {}}},
                    {"Home", {Qt::Key_Home, {}}},       {"End", {Qt::Key_End, {}}},
                    {"PgUp", {Qt::Key_PageUp, {}}},     {"PgDown", {Qt::Key_PageDown, {}}},
                    {"Tab", {Qt::Key_Tab, {}}},         {"Backtab", {Qt::Key_Backtab, Qt::ShiftModifier}},
                    {"Return", {Qt::Key_Return, {}}},   {"Ctrl+Home", {Qt::Key_Home, Qt::ControlModifier}},
                    {"Ctrl+End", {Qt::Key_End, Qt::ControlModifier}},
                    {"Ctrl+Tab", {Qt::Key_Tab, Qt::ControlModifier}},
                    {"Ctrl+Shift+Tab", {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier}}};
                static const std::map<QString, Qt::KeyboardModifiers> held = {
                    {"click", {}}, {"ctrl-click", Qt::ControlModifier}, {"shift-click", Qt::ShiftModifier}};
                const QString verb = step.section(QLatin1Char(' '), 0, 0);
                const QString target = step.section(QLatin1Char(' '), 1);
                QPoint at;
                if (const auto key = keys.find(step); key != keys.end()) {
                    QTest::keyClick(window, key->second.first, key->second.second);
                } else if (held.count(verb) != 0 && (target.startsWith(QLatin1String("below ")) ||
                                                     verb != QLatin1String("click"))) {
                    if (!place(target, at)) return false;
                    QTest::mouseClick(window, Qt::LeftButton, held.at(verb), in_window(at));
                } else if (verb == QLatin1String("dblclick")) {
                    if (!place(target, at)) return false;
                    QTest::mouseDClick(window, Qt::LeftButton, {}, in_window(at));
                } else if (verb == QLatin1String("drag")) {
                    QPoint to;
                    if (!place(target.section(QLatin1String(" to "), 0, 0), at) ||
                        !place(target.section(QLatin1String(" to "), 1), to))
                        return false;
                    QTest::mousePress(window, Qt::LeftButton, {}, in_window(at));
                    for (int k = 1; k <= 12; ++k) {
                        QTest::mouseMove(window, in_window(at + (to - at) * k / 12));
                        QApplication::processEvents();
                    }
                    QTest::mouseRelease(window, Qt::LeftButton, {}, in_window(to));
                } else if (verb == QLatin1String("wheel")) {
                    const QPoint centre = grid->viewport()->rect().center();
                    QWheelEvent wheel(centre, grid->viewport()->mapToGlobal(centre), QPoint(),
                                      QPoint(0, target == QLatin1String("down") ? -120 : 120), Qt::NoButton,
                                      Qt::NoModifier, Qt::NoScrollPhase, false);
                    QApplication::sendEvent(grid->viewport(), &wheel);
                } else if (step.startsWith(QLatin1Char('='))) {
                    PressKeys(window, {step.mid(1)});
                } else if (step.startsWith(QLatin1String("click column "))) {
                    QHeaderView* header = grid->horizontalHeader();
                    const int section = step.section(QLatin1Char(' '), 2).toInt() - 1;
                    ClickInWindow(header, QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                                                 header->height() / 2));
                } else if (step.startsWith(QLatin1String("click row "))) {
                    QHeaderView* header = grid->verticalHeader();
                    const int section = step.section(QLatin1Char(' '), 2).at(0).toLatin1() - 'A';
                    ClickInWindow(header, QPoint(header->width() / 2,
                                                 header->sectionViewportPosition(section) + header->sectionSize(section) / 2));
                } else if (step.startsWith(QLatin1String("click "))) {
                    ClickInWindow(grid->viewport(), cell_of(step.section(QLatin1Char(' '), 1)).center());
                } else if (step.startsWith(QLatin1String("plate "))) {
                    TWellImage* well = PlateToolWindow()->plate->Wells(MxSampleOf(step.section(QLatin1Char(' '), 1)))[0];
                    QTest::mouseClick(well, Qt::LeftButton, {}, well->rect().center());
                    form->activateWindow();
                    if (!check(QTest::qWaitForWindowActive(form), QStringLiteral("the wizard is not active again")))
                        return false;
                } else {
                    check(false, "unknown step " + step);
                    return false;
                }
                QApplication::processEvents();
                SaveShot(form, QStringLiteral("names_to_the_highlighted_sample"));
                const QString mismatch = SelectionMismatch(page);
                if (!check(mismatch.isEmpty(), QStringLiteral("after %1: %2").arg(step_text, mismatch))) return false;
                // "#name": the focus on that widget; "#!name": elsewhere.
                if (!focus.isEmpty()) {
                    const bool away = focus.startsWith(QLatin1Char('!'));
                    const QWidget* has = QApplication::focusWidget();
                    const bool on = has != nullptr && has->objectName() == focus.mid(away ? 1 : 0);
                    if (!check(on != away, QStringLiteral("after %1: the focus is on %2").arg(step_text, FocusName())))
                        return false;
                }
                if (expected.isEmpty()) continue;
                TSample* selected = page->SelectedSample();
                // A single well's wells text is "C1-C1".
                const QString shown = selected != nullptr ? ToQString(selected->GetWellsText()).section(QLatin1Char('-'), 0, 0)
                                                          : QStringLiteral("-");
                if (!check(shown == expected, QStringLiteral("after %1: %2 selected").arg(step_text, shown))) return false;
            }
            // The name being typed is taken as a user leaves the grid.
            ClickInWindow(page->dilutionRG->button(drNone1));
            return true;
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        std::map<int, QString> expected;
        for (const QString& well : wells) expected[MxSampleOf(well)] = QStringLiteral("Sample %1").arg(MxSampleOf(well));
        std::map<int, double> dilutions;
        for (const QString& name : stored) {
            const int sample_no = MxSampleOf(name.section(QLatin1Char('='), 0, 0));
            expected[sample_no] = name.section(QLatin1Char('='), 1).section(QLatin1Char('/'), 0, 0);
            if (name.contains(QLatin1Char('/'))) dilutions[sample_no] = name.section(QLatin1Char('/'), 1).toDouble();
        }
        // The control's name is the program's own.
        expected.erase(MxSampleOf(wells.back()));
        for (const auto& [sample_no, name] : expected)
            QVERIFY2(StoredSample(sample_no).first == name,
                     qPrintable(QStringLiteral("sample %1 stored as \"%2\", not \"%3\"")
                                    .arg(sample_no)
                                    .arg(StoredSample(sample_no).first, name)));
        for (const auto& [sample_no, dilution] : dilutions)
            QVERIFY2(StoredSample(sample_no).second == dilution,
                     qPrintable(QStringLiteral("sample %1 stored with the dilution %2, not %3")
                                    .arg(sample_no)
                                    .arg(StoredSample(sample_no).second)
                                    .arg(dilution)));
    }

    // A custom dilution typed key by key or pasted with Ctrl+V is judged
    // alike: either decimal mark is the decimal separator, an exponent is
    // a number, blanks around it are ignored; a text with any other
    // character is refused whole with its reason when the field is left
    // (never cut down to another number: "1:20" is not 120), and the
    // sample keeps its dilution until a number is given. Chosen again, the
    // sample shows its dilution as a user writes it.
    void customDilutionTypedOrPastedAlike_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<double>("stored");
        QTest::addColumn<QString>("shown_again");
        for (const bool pasted : {false, true}) {
            const QString how = pasted ? QStringLiteral(", pasted") : QStringLiteral(", typed");
            QTest::newRow(qPrintable("1e3" + how)) << "1e3" << pasted << "1e3" << "" << 1000.0 << "1000";
            QTest::newRow(qPrintable("40,5" + how)) << "40,5" << pasted << "40.5" << "" << 40.5 << "40.5";
            QTest::newRow(qPrintable("40" + how)) << "40" << pasted << "40" << "" << 40.0 << "40";
            QTest::newRow(qPrintable("blanks around 25" + how)) << " 25 " << pasted << " 25 " << "" << 25.0 << "25";
            QTest::newRow(qPrintable("1:20" + how))
                << "1:20" << pasted << "1:20" << "\"1:20\" is not a number" << 30.0 << "30";
            QTest::newRow(qPrintable("2x5" + how)) << "2x5" << pasted << "2x5" << "\"2x5\" is not a number" << 30.0 << "30";
            QTest::newRow(qPrintable("1,000" + how))
                << "1,000" << pasted << "1.000" << "The custom dilution must be greater than 1" << 30.0 << "30";
        }
    }

    void customDilutionTypedOrPastedAlike()
    {
        QFETCH(QString, text);
        QFETCH(bool, pasted);
        QFETCH(QString, shown);
        QFETCH(QString, reason);
        QFETCH(double, stored);
        QFETCH(QString, shown_again);
        const QString data = ZktExport();
        QVERIFY(!data.isEmpty());
        TScriptedDialogHook hook;
        const QString failure = ImportThroughNamesPage(hook, data, QString(), [&](TfrmImportWizard* form, TSampleNamesPage* page,
                                                                                  TFirstFailure& check) {
            TSample* sample = page->SelectedSample();
            // Tab from "Custom, 1:" selects the field's text.
            ClickInWindow(page->dilutionRG->button(drCustom));
            PressKeys(form->windowHandle(), {"Tab"});
            if (pasted) {
                QApplication::clipboard()->setText(text);
                QTest::keyClick(form->windowHandle(), Qt::Key_V, Qt::ControlModifier);
            } else {
                PressKeys(form->windowHandle(), {text});
            }
            check(page->edCustomDilution->text() == shown, "the field shows " + page->edCustomDilution->text());
            check(sample->dilution == (reason.isEmpty() ? stored : 20.0),
                  QStringLiteral("the sample's dilution is %1").arg(sample->dilution));
            if (!reason.isEmpty()) hook.task_answers.push_back(mrOk);
            PressKeys(form->windowHandle(), {"Tab"});
            if (!reason.isEmpty()) {
                QTest::qWaitFor([&] { return !hook.task_dialogs.empty(); }, 5000);
                if (!check(hook.task_dialogs.size() == 1, QStringLiteral("%1 refusals").arg(hook.task_dialogs.size())))
                    return false;
                check(hook.task_dialogs[0].instruction == reason, "refused: " + hook.task_dialogs[0].instruction);
                check(form->focusWidget() == page->edCustomDilution, "after the refusal the focus is on " + FocusName());
                PressKeys(form->windowHandle(), {"Ctrl+A", "30"});
            }
            // Another sample, then this one again.
            QTableWidget* grid = page->sampleGrid;
            ClickInWindow(grid->viewport(), grid->visualRect(grid->model()->index(0, 1)).center());
            ClickInWindow(grid->viewport(), grid->visualRect(grid->model()->index(0, 0)).center());
            check(page->SelectedSample() == sample, QStringLiteral("the sample is not selected again"));
            check(page->dilutionRG->checkedId() == drCustom && page->edCustomDilution->text() == shown_again,
                  "shown again as " + page->edCustomDilution->text());
            return true;
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(hook.task_dialogs.size(), size_t(reason.isEmpty() ? 0 : 1));
        QCOMPARE(StoredSample(1).second, stored);
    }
};

SORBEL_SCREENS_TEST_MAIN(SampleNameTypingTest, QSize(1366, 768))

#include "sample_name_typing_test.moc"
