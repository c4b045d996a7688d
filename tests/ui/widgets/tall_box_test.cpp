// Boxes whose texts are taller than the screen, on a screen of 1366 x 768:
// the long part of the text scrolls, the first and last lines and the
// buttons stay on the screen, and the box's texts, buttons and results stay
// as they were. Through the real boxes of the interactive dialog hook, at
// the default font and a 25% larger one.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include "core/db/xdatabase.h"
#include "core/instruments/instrument.h"
#include "core/runs/run.h"
#include "core/scripts/database_utils.h"
#include "core/support/curve_fixture.h"
#include "ui/instruments/instrument_editor_form.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/ui_text.h"

namespace {

constexpr int PlainStdInstrument = 10;  // Mx3000P / Cardo-3, no quality control

// Runs `answer` on the first open modal box for which `wanted` holds.
void WhenOpen(std::function<bool(QWidget*)> wanted, std::function<void(QMessageBox*)> answer)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, wanted, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || !wanted(box)) return;
        timer->stop();
        timer->deleteLater();
        QCoreApplication::processEvents();
        answer(box);
    });
    timer->start();
}

bool Titled(QWidget* box, const QString& title)
{
    return box->windowTitle() == title;
}

// How `widget` of `box` falls short of being seen whole, empty when it is:
// shown, inside the box, and the box with its frame inside the room the
// screen leaves a window (its free area less a panel and a title bar, as
// windows keep it). A label also has the height its text needs at its
// width.
QString NotSeen(QMessageBox* box, QWidget* widget)
{
    if (widget == nullptr || !widget->isVisible()) return QStringLiteral("not shown");
    const QRect in_box(widget->mapTo(box, QPoint(0, 0)), widget->size());
    if (!box->rect().contains(in_box))
        return QStringLiteral("reaches past the box: %1,%2 %3x%4 in %5x%6")
            .arg(in_box.x()).arg(in_box.y()).arg(in_box.width()).arg(in_box.height()).arg(box->width()).arg(box->height());
    const QRect room = RoomForWindow(box->screen());
    if (!room.contains(box->frameGeometry()))
        return QStringLiteral("the box (%1,%2 %3x%4) leaves the room %5x%6")
            .arg(box->frameGeometry().x()).arg(box->frameGeometry().y())
            .arg(box->frameGeometry().width()).arg(box->frameGeometry().height())
            .arg(room.width()).arg(room.height());
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        const int needed = label->heightForWidth(label->width());
        if (needed > label->height()) return QStringLiteral("its text needs %1, has %2").arg(needed).arg(label->height());
    }
    return QString();
}

// Selects all of `label` and copies it with Ctrl+C; the clipboard's text.
QString CopyAll(QLabel* label)
{
    QGuiApplication::clipboard()->clear();
    label->setSelection(0, int(label->text().size()));
    QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
    return QGuiApplication::clipboard()->text();
}

}  // namespace

class TallBoxTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TTestSettings> settings;

private slots:
    void init()
    {
        settings = std::make_unique<TTestSettings>();
        QCOMPARE(OpenTestDatabase(*settings), DatabaseReady);
    }
    void cleanup() { ReleaseTestDatabase(settings); }

    void screenIsTheLaptops()
    {
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1366, 768));
    }

    // The instrument editor refuses to remove an instrument that 92 runs
    // use: the box lists them all in a scrolling part, between its first
    // line and its closing line, above its OK button, within the screen.
    void removeRefusalForManyRunsFitsTheScreen_data() { AddFontScaleRows(); }
    void removeRefusalForManyRunsFitsTheScreen()
    {
        QFETCH(double, scale);
        const TScaledApplicationFont font(scale);
        auto std_instrument = TXDatabase::Instance()->GetStdInstrumentByRowid(PlainStdInstrument);
        auto instrument = std::make_shared<TInstrument>(L"Bench 4", std_instrument);
        instrument->Save();
        TXDatabase::Instance()->instruments.push_back(instrument);
        QStringList run_names;
        for (int n = 1; n <= 92; ++n) {
            run_names << QStringLiteral("Mastitis herd %1 Plenar-12 2019-03-%2").arg(n, 3, 10, QLatin1Char('0')).arg(n % 28 + 1, 2, 10, QLatin1Char('0'));
            TXDatabase::Instance()->runs.push_back(TestRun(instrument, PlateSamples(1), run_names.back().toStdWString()));
        }
        const QString lead = QStringLiteral("This instrument cannot be removed because there are runs in the database using it:");
        const QString closing = QStringLiteral("Please remove them first, then try again.");
        const QString instruction = QStringLiteral("Cannot remove the instrument: Runs exist");
        const QString content = lead + QLatin1Char('\n') + run_names.join(QLatin1Char('\n')) + QStringLiteral("\n \n") + closing;

        TfrmInstrumentEditor form;
        form.SetInstrument(instrument, std_instrument->kit.get());
        form.show();
        TFirstFailure check;
        bool refused_seen = false;
        QString whole_copy, body_copy;
        WhenOpen([](QWidget* box) { return Titled(box, QStringLiteral("Delete instrument?")); },
                 [](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        WhenOpen([](QWidget* box) { return Titled(box, QStringLiteral("Cannot remove instrument")); },
                 [&](QMessageBox* box) {
                     refused_seen = true;
                     SaveShot(box, QStringLiteral("tall_box_remove_refusal_%1").arg(scale > 1.0 ? "larger" : "default"));
                     auto* instruction_label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                     auto* lead_label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
                     auto* body = box->findChild<QLabel*>(QStringLiteral("boxScrolledText"));
                     auto* area = box->findChild<QScrollArea*>(QStringLiteral("boxScrollArea"));
                     auto* last = box->findChild<QLabel*>(QStringLiteral("boxLastLine"));
                     QAbstractButton* ok = box->button(QMessageBox::Ok);
                     check(NotSeen(box, ok).isEmpty(), QStringLiteral("OK button: ") + NotSeen(box, ok));
                     check(NotSeen(box, instruction_label).isEmpty(), QStringLiteral("instruction: ") + NotSeen(box, instruction_label));
                     check(NotSeen(box, lead_label).isEmpty(), QStringLiteral("first line: ") + NotSeen(box, lead_label));
                     check(NotSeen(box, last).isEmpty(), QStringLiteral("last line: ") + NotSeen(box, last));
                     check(NotSeen(box, area).isEmpty(), QStringLiteral("scrolled part: ") + NotSeen(box, area));
                     if (!check(lead_label && body && last && area, QStringLiteral("no scrolled part"))) {
                         ok->click();
                         return;
                     }
                     check(instruction_label->text() == instruction, QStringLiteral("instruction ") + instruction_label->text());
                     check(lead_label->text() == lead, QStringLiteral("first line ") + lead_label->text());
                     check(last->text() == QStringLiteral(" \n") + closing, QStringLiteral("last line ") + last->text());
                     check(body->text() == run_names.join(QLatin1Char('\n')), QStringLiteral("scrolled ") + body->text().left(200));
                     // The closing line sits below the scrolled part, the
                     // button below it.
                     check(last->mapTo(box, QPoint(0, 0)).y() >= area->mapTo(box, QPoint(0, area->height())).y(),
                           QStringLiteral("last line above the scrolled part's end"));
                     check(ok->mapTo(box, QPoint(0, 0)).y() >= last->mapTo(box, QPoint(0, last->height())).y(),
                           QStringLiteral("button above the last line's end"));
                     // Scrolling reaches the last run.
                     QScrollBar* bar = area->verticalScrollBar();
                     check(bar->maximum() > 0, QStringLiteral("nothing to scroll"));
                     bar->setValue(bar->maximum());
                     const int last_run_bottom = body->heightForWidth(body->width());
                     check(-body->y() + area->viewport()->height() >= last_run_bottom - 1,
                           QStringLiteral("the end of the list cannot be scrolled to"));
                     // Copied: the box's whole text, or the selected runs,
                     // without break marks.
                     QGuiApplication::clipboard()->clear();
                     QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
                     whole_copy = QGuiApplication::clipboard()->text();
                     body_copy = CopyAll(body);
                     ok->click();
                 });
        form.lblAnchorAnchorClick(QStringLiteral("delete"));
        QVERIFY(refused_seen);
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        QCOMPARE(whole_copy, instruction + QLatin1Char('\n') + content);
        QCOMPARE(body_copy, run_names.join(QLatin1Char('\n')));
        QVERIFY(form.isVisible());
        QCOMPARE(TXDatabase::Instance()->instruments.size(), size_t(1));
    }

    // Texts of every shape in a message box (its text) and a task dialog
    // (its content): a long list keeps its first and last lines outside the
    // scrolled part, one long paragraph scrolls whole, a short text keeps
    // the box as it was. The button's result stays.
    void tallTextsScroll_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("task");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("lead");  // null: no scrolled part at all
        QTest::addColumn<QString>("tail");
        QStringList lines;
        for (int n = 1; n <= 150; ++n) lines << QStringLiteral("Sample %1: the extraction control failed").arg(n);
        const QString list = QStringLiteral("Samples skipped:\n") + lines.join(QLatin1Char('\n')) + QStringLiteral("\nNothing was saved.");
        QString paragraph;
        for (int n = 1; n <= 700; ++n) paragraph += QStringLiteral("word%1 ").arg(n);
        paragraph += QStringLiteral("end");
        const QString two_lines = paragraph + QStringLiteral("\nNothing was saved.");
        for (double scale : {1.0, 1.25}) {
            const char* font = scale > 1.0 ? "font +25%" : "default font";
            for (bool task : {false, true}) {
                const char* where = task ? "task content" : "box text";
                QTest::addRow("list, %s, %s", where, font) << scale << task << list << QStringLiteral("Samples skipped:")
                                                           << QStringLiteral("Nothing was saved.");
                QTest::addRow("paragraph, %s, %s", where, font) << scale << task << paragraph << QString("") << QString("");
                QTest::addRow("paragraph and a line, %s, %s", where, font)
                    << scale << task << two_lines << QString("") << QStringLiteral("Nothing was saved.");
                QTest::addRow("short, %s, %s", where, font)
                    << scale << task << QStringLiteral("Disk full\nTry again") << QString() << QString();
            }
        }
    }
    void tallTextsScroll()
    {
        QFETCH(double, scale);
        QFETCH(bool, task);
        QFETCH(QString, text);
        QFETCH(QString, lead);
        QFETCH(QString, tail);
        const TScaledApplicationFont font(scale);
        TDialogHook hook;  // the interactive one
        TFirstFailure check;
        QString whole_copy;
        bool seen = false;
        WhenOpen([](QWidget*) { return true; }, [&](QMessageBox* box) {
            seen = true;
            auto* area = box->findChild<QScrollArea*>(QStringLiteral("boxScrollArea"));
            QAbstractButton* button = box->buttons().value(0);
            check(NotSeen(box, button).isEmpty(), QStringLiteral("button: ") + NotSeen(box, button));
            if (lead.isNull()) {
                check(area == nullptr, QStringLiteral("a short text scrolls"));
            } else if (check(area != nullptr, QStringLiteral("no scrolled part"))) {
                auto* first = box->findChild<QLabel*>(task ? QStringLiteral("qt_msgbox_informativelabel")
                                                           : QStringLiteral("qt_msgbox_label"));
                auto* last = box->findChild<QLabel*>(QStringLiteral("boxLastLine"));
                check(NotSeen(box, area).isEmpty(), QStringLiteral("scrolled part: ") + NotSeen(box, area));
                if (!lead.isEmpty()) check(NotSeen(box, first).isEmpty(), QStringLiteral("first line: ") + NotSeen(box, first));
                check(first->isVisible() == !lead.isEmpty(), QStringLiteral("first line shown: %1").arg(first->isVisible()));
                check(first->text() == lead, QStringLiteral("first line ") + first->text());
                if (!tail.isEmpty()) check(NotSeen(box, last).isEmpty(), QStringLiteral("last line: ") + NotSeen(box, last));
                check(last->isVisible() == !tail.isEmpty(), QStringLiteral("last line shown: %1").arg(last->isVisible()));
                check(last->text() == tail, QStringLiteral("last line ") + last->text());
            }
            SaveShot(box, QStringLiteral("tall_box_%1")
                              .arg(QString(QTest::currentDataTag()).replace(QRegularExpression("[^a-z0-9]+"), "_")));
            QGuiApplication::clipboard()->clear();
            QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
            whole_copy = QGuiApplication::clipboard()->text();
            button->click();
        });
        if (task) {
            TTaskDialogRequest request;
            request.title = QStringLiteral("Import");
            request.instruction = QStringLiteral("Some samples were skipped");
            request.content = text;
            request.buttons = dbYes | dbNo;
            request.icon = TDialogIcon::Warning;
            QCOMPARE(hook.TaskDialog(request), int(mrYes));
        } else {
            TMessageBoxRequest request;
            request.caption = QStringLiteral("Application Error");
            request.text = text;
            QCOMPARE(hook.MessageBox(request), int(mrOk));
        }
        QVERIFY(seen);
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        QCOMPARE(whole_copy, task ? QStringLiteral("Some samples were skipped\n") + text : text);
    }
};

// The window tests' offscreen screen, 1366 x 768 at 96 dpi, from a
// configuration file written before the application starts.
int main(int argc, char** argv)
{
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 2;
    file.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,
                   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(config));
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TallBoxTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tall_box_test.moc"
