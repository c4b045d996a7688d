// The import wizard on its names page, with the four warnings of a names
// file that left the last four samples unnamed, under real window managers
// (openbox, which keeps no panel, and icewm with its taskbar) on a laptop's
// 1366 x 768 screen at the desktop's font and at QT_FONT_DPI=120 (the
// screen scaled 1.25): the wizard's frame lies within the work area the
// window manager gives windows, to the screen's own pixel (never a pixel
// under icewm's taskbar), and the page uses that room before anything
// scrolls: the page shows whole, its grid every row, and the note every
// warning, as it opens and after three names of 70 characters typed into
// the grid (the control lists give way; the note is not squeezed). At QT_FONT_DPI=144 (scaled 1.5) the page is taller than the work
// area: the wizard then takes its whole height, its frame still within.
//
// The test runs itself as a child on the xcb platform; the child prints one
// line per problem. Where Xvfb or a row's window manager is not installed,
// the row is skipped.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QWindow>
#include <QtTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/catalogue/plate_layout.h"
#include "core/instruments/instrument.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/scripts/database_utils.h"
#include "ui/runs/import_wizard.h"
#include "ui/runs/sample_names_page.h"
#include "ui/support/fit_check.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/support/x_desktop.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/wizard.h"

namespace {

const char* const ChildOption = "--names-page-desktop-child";
constexpr int ZktStdInstrument = 1;  // text export, 24 samples of four wells

void Print(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString Where(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

bool WriteBytes(const QString& path, const std::string& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

// Waits until the window manager has framed `window` and left its frame
// where it is for half a second (ten seconds at most).
void WaitUntilSettled(QWidget* window)
{
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer quiet;
    quiet.start();
    QRect last;
    while (clock.elapsed() < 10000) {
        QTest::qWait(50);
        const QRect frame = window->frameGeometry();
        const QMargins margins = window->windowHandle()->frameMargins();
        if (frame != last || margins.top() == 0) {
            last = frame;
            quiet.restart();
        } else if (quiet.elapsed() >= 500) {
            return;
        }
    }
}

// A 32-bit property of an X window, the values it holds (none where unset).
std::vector<uint32_t> Cardinals(xcb_connection_t* connection, xcb_window_t window, const char* name)
{
    std::vector<uint32_t> values;
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
    if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 64), nullptr);
        if (reply != nullptr && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    std::free(atom);
    return values;
}

// Where the X server has `window`'s frame and the window manager's work
// area, in the screen's own pixels: a scaled screen's logical pixels round
// them. Problems where the frame is not within the work area.
QStringList ServerFrameProblems(QWidget* window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) return {QStringLiteral("no X connection")};
    const auto client = xcb_window_t(window->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, client), nullptr);
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, client, root, 0, 0), nullptr);
    const std::vector<uint32_t> extents = Cardinals(connection, client, "_NET_FRAME_EXTENTS");
    const std::vector<uint32_t> work = Cardinals(connection, root, "_NET_WORKAREA");
    QStringList problems;
    if (size == nullptr || at == nullptr || extents.size() != 4 || work.size() < 4) {
        problems << QStringLiteral("the X server does not tell the frame or the work area");
    } else {
        const QRect frame(at->dst_x - int(extents[0]), at->dst_y - int(extents[2]),
                          size->width + int(extents[0] + extents[1]), size->height + int(extents[2] + extents[3]));
        const QRect area{int(work[0]), int(work[1]), int(work[2]), int(work[3])};
        if (!area.contains(frame))
            problems << QStringLiteral("on the X server the frame %1 is not within the work area %2 (the screen's pixels)")
                            .arg(Where(frame), Where(area));
    }
    std::free(size);
    std::free(at);
    return problems;
}

// The problems of the names page as the wizard shows it: its frame out of
// the work area, and, unless the wizard fills the work area's height (a
// screen too small for the page), the page, its grid or its note scrolled
// or cut.
QStringList NamesPageProblems(QWidget* form, TSampleNamesPage* page)
{
    QStringList problems;
    QStringList cut;
    const QRect work = form->screen()->availableGeometry();
    const QRect frame = form->frameGeometry();
    Print(QStringLiteral("looked names page: frame %1, work area %2").arg(Where(frame), Where(work)));
    if (!work.contains(frame))
        problems << QStringLiteral("the wizard's frame %1 is not within the work area %2").arg(Where(frame), Where(work));
    problems << ServerFrameProblems(form);
    auto* area = form->findChild<QAbstractScrollArea*>(QStringLiteral("pgSampleNamesScroll"));
    if (area == nullptr || area->verticalScrollBar()->isVisible() || area->horizontalScrollBar()->isVisible())
        cut << QStringLiteral("the names page scrolls");
    if (page->sampleGrid->verticalScrollBar()->isVisible())
        cut << QStringLiteral("the grid shows %1 of its %2 rows")
                        .arg(page->sampleGrid->rowAt(page->sampleGrid->viewport()->height() - 1) + 1)
                        .arg(page->sampleGrid->rowCount());
    auto* note = page->findChild<QScrollArea*>(QStringLiteral("sbSampleNamesError"));
    THtmlLabel* label = page->lblSampleNamesError;
    if (note == nullptr) {
        cut << QStringLiteral("no note");
    } else {
        const int needs = label->heightForWidth(note->viewport()->width());
        if (note->verticalScrollBar()->isVisible() || note->viewport()->height() < needs)
            cut << QStringLiteral("the note shows %1 of the %2 px of its warnings")
                            .arg(note->viewport()->height())
                            .arg(needs);
    }
    // Nothing of the page cut by the window or scrolled out of view.
    QList<QWidget*> parts;
    parts << page->sampleGrid << page->grpSampleProperties << page->grpExtractionNegativeBox << page->grpPcrNegative
          << note;
    cut << FindOutOfView(form, parts);
    // Where the wizard has the work area's whole height, the page scrolls.
    if (frame.height() < work.height() - 2) problems << cut;
    if (!problems.isEmpty())
        problems << QStringLiteral("(the wizard's frame %1, the work area %2)").arg(Where(frame), Where(work));
    return problems;
}

int RunChild(int argc, char** argv)
{
    TGuardedApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        Print(QStringLiteral("problem the child runs on %1, not xcb").arg(QGuiApplication::platformName()));
        return 1;
    }
    auto settings = std::make_unique<TTestSettings>();
    if (OpenTestDatabase(*settings) != DatabaseReady) {
        Print(QStringLiteral("problem the database did not open"));
        return 1;
    }
    // One calibrated instrument: the wizard opens on its data-file page.
    const PTInstrument zkt = AddTestInstrument(ZktStdInstrument, L"Bench cycler of the microbiology laboratory", 0.1);
    const TPlateLayout& layout = *zkt->std_instrument->layout;
    const QString data = settings->Folder() + QStringLiteral("/plate.run.csv");
    const QString names_file = settings->Folder() + QStringLiteral("/names.txt");
    // Every sample but the last four (the last row's three and the one
    // before them) named: a warning for each.
    std::vector<std::pair<int, std::string>> names;
    const int named = layout.GetSampleCount() - layout.GetColumns() / layout.GetWellsPerSample() - 1;
    for (int s = 1; s <= named; ++s)
        for (int w = layout.SampleFirstWell(s); w <= layout.SampleLastWell(s); ++w)
            names.push_back({w, "Patient " + std::to_string(s)});
    if (!WriteBytes(data, ZktDataFile(ZktPlateCurves(*zkt->std_instrument))) ||
        !WriteBytes(names_file, ZktNamesFile(names))) {
        Print(QStringLiteral("problem the files were not written"));
        return 1;
    }

    TScriptedDialogHook hook;
    hook.modal_scripts.push_back([&](QDialog* dialog) {
        auto* form = qobject_cast<TfrmImportWizard*>(dialog);
        if (form == nullptr) return int(mrAbort);
        form->edDataFile->SetFileName(data);
        form->wizard->Next();
        form->edSamplesFile->SetFileName(names_file);
        form->wizard->Next();
        if (form->ActivePage() != form->pgSampleNames) {
            Print(QStringLiteral("problem the wizard is not on the names page"));
            return int(mrAbort);
        }
        const QString note = form->pgSampleNames->lblSampleNamesError->Html();
        if (!note.contains(QStringLiteral("<B>Warnings:</B>")) || note.count(QStringLiteral("  -")) != 4)
            Print(QStringLiteral("problem the names file did not give four warnings: ") + note);
        WaitUntilSettled(form);
        const QString shots = qEnvironmentVariable("SORBEL_SHOTS_DIR");
        if (!shots.isEmpty())
            form->screen()->grabWindow(0).save(shots + QStringLiteral("/names_page_desktop_%1_%2.png")
                                                           .arg(qEnvironmentVariable("QT_FONT_DPI", "96"))
                                                           .arg(form->screen()->availableGeometry().height()));
        for (const QString& problem : NamesPageProblems(form, form->pgSampleNames)) Print(QStringLiteral("problem ") + problem);
        // Three names of 70 characters typed into the first row's cells:
        // the grid and the control lists ask for more width, and the
        // window grows within its screen; the note still shows whole.
        TSampleNamesPage* page = form->pgSampleNames;
        QWindow* window = form->windowHandle();
        for (int column = 0; column < 3; ++column) {
            const QRect cell = page->sampleGrid->visualRect(page->sampleGrid->model()->index(0, column));
            QTest::mouseClick(window, Qt::LeftButton, {},
                              window->mapFromGlobal(page->sampleGrid->viewport()->mapToGlobal(cell.center())));
            const QByteArray name = QByteArray("Farm ") + QByteArray(1, char('A' + column)) +
                                    QByteArray(" herd 12 cow 4711 quarter LF second sampling after treatment 7");
            for (const char c : name.left(70)) QTest::keyClick(window, c);
            QTest::keyClick(window, Qt::Key_Return);
        }
        WaitUntilSettled(form);
        if (!shots.isEmpty())
            form->screen()->grabWindow(0).save(shots + QStringLiteral("/names_page_desktop_%1_%2_long_names.png")
                                                           .arg(qEnvironmentVariable("QT_FONT_DPI", "96"))
                                                           .arg(form->screen()->availableGeometry().height()));
        for (const QString& problem : NamesPageProblems(form, page))
            Print(QStringLiteral("problem after three names of 70 characters: ") + problem);
        return int(mrAbort);
    });
    hook.task_answers.push_back(mrYes);
    RunImportWizard(nullptr);
    ReleaseTestDatabase(settings);
    return 0;
}

}  // namespace

class NamesPageDesktopTest : public QObject {
    Q_OBJECT

private slots:
    void namesPageFitsTheWorkArea_data()
    {
        QTest::addColumn<QString>("manager");
        QTest::addColumn<int>("font_dpi");
        for (const char* manager : {"openbox", "icewm"})
            for (const int dpi : {0, 120, 144})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(manager),
                                                                      dpi == 0 ? QStringLiteral("default font")
                                                                               : QStringLiteral("QT_FONT_DPI=%1").arg(dpi))))
                    << QString::fromLatin1(manager) << dpi;
    }

    void namesPageFitsTheWorkArea()
    {
        QFETCH(QString, manager);
        QFETCH(int, font_dpi);
        QStringList problems;
        if (!RunChildOnDesktop(QSize(1366, 768), manager, font_dpi, ChildOption, problems))
            QSKIP(qPrintable(problems.join(QLatin1Char('\n'))));
        if (!problems.isEmpty()) QFAIL(qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], ChildOption) == 0) return RunChild(argc, argv);
    QApplication app(argc, argv);
    NamesPageDesktopTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "names_page_desktop_test.moc"
