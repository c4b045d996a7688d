// A sample name typed on the import wizard's names page, key by key as a
// user types it, in a grid cell's editor or in the name box, at the
// desktop's font and a quarter larger one, on a 1366 x 768 screen: while
// the name is typed the window keeps its place and size and the cells, the
// name box, the dilution buttons and the bottom row's control groups and
// lists stay where they are, so that nothing moves under the pointer, and
// every list stays inside its group's frame (the lists' entries follow the
// name key by key); once the name is taken the window may grow to show it,
// within its screen, with the lists still inside their frames.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QWindow>
#include <QtTest>

#include <map>
#include <memory>
#include <string>

#include "core/db/xdatabase.h"
#include "core/scripts/database_utils.h"
#include "core/instruments/instrument.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "ui/runs/import_wizard.h"
#include "ui/runs/sample_names_page.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/wizard.h"

namespace {

constexpr int ZktStdInstrument = 1;  // text export, 24 samples of four wells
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

// Where a click aims at `widget`, in its window: its centre, or the
// middle of its indicator for a radio button (a click beside its text does
// nothing).
QPoint InWindow(QWidget* widget)
{
    QPoint aim = widget->rect().center();
    if (qobject_cast<QRadioButton*>(widget) != nullptr) aim.setX(std::min(8, aim.x()));
    return widget->window()->windowHandle()->mapFromGlobal(widget->mapToGlobal(aim));
}

}  // namespace

class SampleNameTypingTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;

    // A calibrated instrument and a text export of its whole plate.
    QString ZktExport()
    {
        const PTStdInstrument std_instrument =
            AddTestInstrument(ZktStdInstrument, L"Bench ZKT", Threshold)->std_instrument;
        const std::string bytes = ZktDataFile(ZktPlateCurves(*std_instrument, [](int, std::size_t mapping) {
            return mapping == 0 ? CurveWithCt(21.0, Threshold) : FlatCurve();
        }));
        const QString path = settings->Folder() + QStringLiteral("/plate.run.csv");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
            return QString();
        return path;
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
};

SORBEL_SCREENS_TEST_MAIN(SampleNameTypingTest, QSize(1366, 768))

#include "sample_name_typing_test.moc"
