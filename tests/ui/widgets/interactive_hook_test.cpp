// The interactive dialog hook, the one a person answers: the buttons and
// results of its message boxes and task dialogs, its file dialog's settings,
// and the modal loop. A timer answers each dialog once it is open.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>

#include "ui/support/ui_test_support.h"
#include "ui/widgets/dialog_hook.h"
#include "core/platform/message_pump.h"

namespace {

// How often the engine's message pump was called.
int pumped = 0;

// Runs `answer` on the modal widget as soon as it is open.
void WhenOpen(std::function<void(QWidget*)> answer)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        }
    });
    timer->start();
}

QMessageBox* Box(QWidget* widget)
{
    return qobject_cast<QMessageBox*>(widget);
}

// A path of 180 characters without a blank: a folder the user cannot write,
// named with underscores (no place to break a line in its 120 characters),
// in the home folder.
QString LongPath()
{
    QString folder = QStringLiteral("Reports_of_the_infection_control_board_for_the_surgical_wards_3_and_4");
    const QString file = QStringLiteral("/SorbelPCR_12-03-2019-10-15-00.html");
    const QString home = QStringLiteral("/home/lab_technician/");
    while (home.size() + folder.size() + file.size() < 180) folder += QStringLiteral("_x");
    return (home + folder + file).left(180 - file.size()) + file;
}

// A path of 180 characters as LongPath, with letters that are more than one
// UTF-16 unit: emoji (surrogate pairs, one joined sequence) or letters with
// combining accents, placed so that counting twenty units ends inside them.
QString LongPathWith(const QString& kind)
{
    QString path = LongPath();
    const QString home = QStringLiteral("/home/lab_technician/");
    QString folder;
    if (kind == QLatin1String("emoji")) {
        // 19 letters, then an emoji: its high half is unit 20.
        folder = QStringLiteral("ABCDEFGHIJKLMNOPQRS\U0001F600TUVWXYZ\U0001F9EA\U0001F9EA\U0001F9EAabcdefghijklmnop"
                                "\U0001F469\u200D\U0001F52C_Labor");
    } else if (kind == QLatin1String("accents")) {
        // 19 letters, then e and its acute accent: the accent is unit 21.
        folder = QStringLiteral("ABCDEFGHIJKLMNOPQRSe\u0301TUVWXYZ_Proben_pra\u0308parierte_Keime_a\u0300\u0301\u0302bcdefghijklmnopqrstu");
    } else if (kind == QLatin1String("own zero-width space")) {
        folder = QStringLiteral("Probe\u200BNr_\u200B\u200BABCDEFGHIJKLMNOPQRSTUVWXYZ\u200Babcdefghij");
    } else {
        return path;
    }
    return (home + folder + path.mid(home.size() + folder.size())).left(180);
}

// Where a break mark in `shown` splits a character (a surrogate pair, a
// letter and its combining marks, a joined emoji sequence), empty when none.
QString SplitCharacter(const QString& shown)
{
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown.at(i) != QChar(0x200B)) continue;
        const bool after_high = i > 0 && shown.at(i - 1).isHighSurrogate();
        const bool joiner_before = i > 0 && shown.at(i - 1) == QChar(0x200D);
        bool joins_next = false;
        if (i + 1 < shown.size()) {
            const QChar next = shown.at(i + 1);
            joins_next = next.isLowSurrogate() || next == QChar(0x200D) || next.category() == QChar::Mark_NonSpacing ||
                         next.category() == QChar::Mark_SpacingCombining || next.category() == QChar::Mark_Enclosing;
        }
        if (after_high || joiner_before || joins_next)
            return QStringLiteral("a break mark splits a character at %1: ").arg(i) + shown.mid(std::max<qsizetype>(i - 4, 0), 8);
    }
    return QString();
}

// What hides part of `text` in `label` of `box`, empty when every character
// shows: the label's lines, broken as the label breaks them at its width,
// each fit its width and together its height; the label lies inside the
// box and the box on the screen.
QString HiddenPart(QMessageBox* box, QLabel* label, const QString& text)
{
    if (label == nullptr || !label->isVisible()) return QStringLiteral("no label shows it");
    const QString shown = label->text();
    if (shown != LineBreakable(text)) return QStringLiteral("the label shows other text: ") + label->text();
    if (const QString split = SplitCharacter(shown); !split.isEmpty()) return split;
    const QRect room = label->contentsRect();
    // As the label draws it: its line breaks are line separators.
    QString drawn = label->text();
    drawn.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator)).replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(drawn, label->font());
    QTextOption option;
    option.setWrapMode(label->wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room.width());
        if (line.naturalTextWidth() > room.width() + 0.5)
            return QStringLiteral("line %1 needs %2, has %3").arg(lines).arg(line.naturalTextWidth()).arg(room.width());
        height += line.height();
        ++lines;
    }
    layout.endLayout();
    if (height > room.height() + 0.5) return QStringLiteral("%1 lines need %2, have %3").arg(lines).arg(height).arg(room.height());
    const QRect in_box(label->mapTo(box, room.topLeft()), room.size());
    if (!box->rect().contains(in_box))
        return QStringLiteral("the label reaches past the box (%1 wide)").arg(box->width());
    const QRect screen = box->screen()->availableGeometry();
    if (box->width() > screen.width() || box->height() > screen.height())
        return QStringLiteral("the box is larger than the screen");
    return QString();
}

}  // namespace

class InteractiveHookTest : public QObject {
    Q_OBJECT
    TDialogHook hook;  // the interactive hook itself

private slots:
    void messageBoxButtons_data()
    {
        QTest::addColumn<unsigned>("buttons");
        QTest::addColumn<int>("press");  // a QMessageBox::StandardButton, or 0 for Escape
        QTest::addColumn<int>("result");
        const unsigned yes_no = dbYes | dbNo;
        QTest::newRow("yes") << yes_no << int(QMessageBox::Yes) << int(mrYes);
        QTest::newRow("no") << yes_no << int(QMessageBox::No) << int(mrNo);
        QTest::newRow("yes/no escape") << yes_no << 0 << int(mrNo);
        QTest::newRow("ok") << unsigned(dbOk) << int(QMessageBox::Ok) << int(mrOk);
        QTest::newRow("ok escape") << unsigned(dbOk) << 0 << int(mrOk);
        QTest::newRow("ok/cancel escape") << unsigned(dbOk | dbCancel) << 0 << int(mrCancel);
        QTest::newRow("retry") << unsigned(dbRetry | dbCancel) << int(QMessageBox::Retry) << int(mrRetry);
    }
    void messageBoxButtons()
    {
        QFETCH(unsigned, buttons);
        QFETCH(int, press);
        QFETCH(int, result);
        QString caption, text;
        WhenOpen([&](QWidget* modal) {
            caption = modal->windowTitle();
            text = Box(modal)->text();
            if (press)
                Box(modal)->button(QMessageBox::StandardButton(press))->click();
            else
                QTest::keyClick(modal, Qt::Key_Escape);
        });
        TMessageBoxRequest request;
        request.caption = "Application Error";
        request.text = "Application error <b>x</b>(General Error)\nNo file information:-1";
        request.buttons = buttons;
        QCOMPARE(hook.MessageBox(request), result);
        QCOMPARE(caption, QString("Application Error"));
        QCOMPARE(text, request.text);  // shown as plain text
    }

    void taskDialogTexts()
    {
        QString title, instruction, content;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        Qt::TextFormat content_format = Qt::AutoText;
        WhenOpen([&](QWidget* modal) {
            title = modal->windowTitle();
            instruction = Box(modal)->text();
            content = Box(modal)->informativeText();
            icon = Box(modal)->icon();
            Box(modal)->button(QMessageBox::Yes)->click();
        });
        TTaskDialogRequest request;
        request.title = "Remove selected run(s)?";
        request.instruction = "Note: Once removed, run data \nwill no longer be available";
        request.content = "";
        request.buttons = dbYes | dbNo;
        request.icon = TDialogIcon::Warning;
        QCOMPARE(hook.TaskDialog(request), int(mrYes));
        QCOMPARE(title, request.title);
        QCOMPARE(instruction, request.instruction);
        QCOMPARE(content, QString());
        QCOMPARE(icon, QMessageBox::Warning);

        // A content that holds a name looking like markup shows as it is.
        request.content = "Run <b>12</b> of <i>lab</i> & co";
        WhenOpen([&](QWidget* modal) {
            content = Box(modal)->informativeText();
            if (auto* label = modal->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
                content_format = label->textFormat();
            Box(modal)->button(QMessageBox::No)->click();
        });
        QCOMPARE(hook.TaskDialog(request), int(mrNo));
        QCOMPARE(content, request.content);
        QCOMPARE(content_format, Qt::PlainText);
    }

    // A question that throws work away shows the same buttons in the same
    // order as any question, with No focused and the default instead of
    // Yes; a plain letter answers it not (not even No's: Escape then does),
    // Alt with the letter does.
    void questionThatDiscardsWork()
    {
        struct TSeen {
            QStringList buttons;  // captions from left to right
            QString focused, default_button;
            bool open_after_letters = false;
        };
        auto ask = [this](bool discards, Qt::Key letter, Qt::KeyboardModifiers modifiers, TSeen& seen) {
            WhenOpen([&seen, letter, modifiers](QWidget* modal) {
                QMessageBox* box = Box(modal);
                if (!QTest::qWaitForWindowActive(box)) qWarning("the box is not active");
                QList<QAbstractButton*> buttons = box->buttons();
                std::sort(buttons.begin(), buttons.end(),
                          [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
                for (QAbstractButton* button : buttons) seen.buttons << button->text();
                if (auto* focused = qobject_cast<QAbstractButton*>(box->focusWidget())) seen.focused = focused->text();
                if (QPushButton* button = box->defaultButton()) seen.default_button = button->text();
                const QString text = modifiers & Qt::AltModifier ? QString() : QKeySequence(letter).toString().toLower();
                QTest::sendKeyEvent(QTest::Click, box->windowHandle(), letter, text, modifiers);
                seen.open_after_letters = box->isVisible() && !box->button(QMessageBox::Yes)->isDown() &&
                                          !box->button(QMessageBox::No)->isDown();
                if (seen.open_after_letters) QTest::keyClick(box->windowHandle(), Qt::Key_Escape);
            });
            TTaskDialogRequest request;
            request.title = "Exit Run Import?";
            request.instruction = "Exit the Run Import?";
            request.content = "If you exit the wizard the data will not be saved";
            request.buttons = dbYes | dbNo;
            request.icon = TDialogIcon::Question;
            if (discards) {
                request.defaultButton = dbNo;
                request.plainLettersAnswer = false;
            }
            return hook.TaskDialog(request);
        };
        TSeen plain, discarding;
        QCOMPARE(ask(false, Qt::Key_Y, Qt::NoModifier, plain), int(mrYes));  // a plain letter answers other questions
        QCOMPARE(plain.focused, QString("&Yes"));
        QCOMPARE(ask(true, Qt::Key_Y, Qt::NoModifier, discarding), int(mrNo));
        QVERIFY(discarding.open_after_letters);
        QCOMPARE(discarding.buttons, plain.buttons);
        QCOMPARE(discarding.focused, QString("&No"));
        QCOMPARE(discarding.default_button, QString("&No"));
        TSeen seen;
        QCOMPARE(ask(true, Qt::Key_N, Qt::NoModifier, seen), int(mrNo));
        QVERIFY(seen.open_after_letters);
        QCOMPARE(ask(true, Qt::Key_Y, Qt::AltModifier, seen), int(mrYes));
        QCOMPARE(ask(true, Qt::Key_N, Qt::AltModifier, seen), int(mrNo));
        QVERIFY(!seen.open_after_letters);
    }

    // A path of 180 characters without a blank shows whole in a message box
    // (its text) and a task dialog (its instruction and its content), at the
    // default font and at a 25% larger one: its lines break inside it. The
    // text selected and copied holds the path as it is, and the text's own
    // line end (CR LF, a line separator) as it is.
    void longPathShowsWhole_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("where");  // 0 box text, 1 instruction, 2 content
        QTest::addColumn<QString>("kind");  // of path: LongPathWith
        for (const char* kind : {"plain", "emoji", "accents", "own zero-width space", "CR LF", "line separator"})
            for (double scale : {1.0, 1.25})
                for (int where : {0, 1, 2})
                    QTest::addRow("%s path, %s, %s", kind, scale > 1.0 ? "larger font" : "default font",
                                  where == 0 ? "box" : where == 1 ? "instruction" : "content")
                        << scale << where << QString::fromLatin1(kind);
    }
    void longPathShowsWhole()
    {
        QFETCH(double, scale);
        QFETCH(int, where);
        const TScaledApplicationFont font(scale);
        QFETCH(QString, kind);
        const QString path = LongPathWith(kind);
        QCOMPARE(path.size(), 180);
        QVERIFY(!path.contains(QLatin1Char(' ')));
        const QString line_end = kind == QLatin1String("CR LF")            ? QStringLiteral("\r\n")
                                 : kind == QLatin1String("line separator") ? QString(QChar::LineSeparator)
                                                                           : QStringLiteral("\n");
        const QString text = QStringLiteral("Cannot write the report file ") + path + line_end + QStringLiteral("Permission denied");
        QString hidden = QStringLiteral("not shown");
        QString copied;
        WhenOpen([&](QWidget* modal) {
            QMessageBox* box = Box(modal);
            QCoreApplication::processEvents();
            QLabel* label = box->findChild<QLabel*>(where == 2 ? "qt_msgbox_informativelabel" : "qt_msgbox_label");
            hidden = HiddenPart(box, label, text);
            SaveShot(box, QStringLiteral("message_box_long_path_%1_%2_%3")
                                  .arg(kind.left(5)).arg(where).arg(scale > 1.0 ? "larger" : "default"));
            QGuiApplication::clipboard()->clear();
            if (label != nullptr) {
                // A CR LF is one place of the label's text.
                label->setSelection(0, int(label->text().size() - label->text().count(QStringLiteral("\r\n"))));
                QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
            }
            copied = QGuiApplication::clipboard()->text();
            box->button(QMessageBox::Ok)->click();
        });
        if (where == 0) {
            TMessageBoxRequest request;
            request.caption = QStringLiteral("Application Error");
            request.text = text;
            QCOMPARE(hook.MessageBox(request), int(mrOk));
        } else {
            TTaskDialogRequest request;
            request.title = QStringLiteral("Error creating report");
            request.instruction = where == 1 ? text : QStringLiteral("There was an error creating report.");
            request.content = where == 2 ? text : QStringLiteral("Please change the parameters and try again");
            request.icon = TDialogIcon::Error;
            QCOMPARE(hook.TaskDialog(request), int(mrOk));
        }
        QVERIFY2(hidden.isEmpty(), qPrintable(hidden));
        QCOMPARE(copied, text);
    }

    // Break chances go into long runs without blanks only: after each
    // separator and after every twenty characters without one.
    void breakChances_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");  // "|" marks a break chance
        QTest::newRow("short words") << "Disk full: C:\\data\\run1.xls" << "Disk full: C:\\data\\run1.xls";
        QTest::newRow("path") << "at /home/lab/Reports_2019/r.html now"
                              << "at /|home/|lab/|Reports_|2019/|r.|html now";
        QTest::newRow("no separator") << "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij"
                                      << "ABCDEFGHIJKLMNOPQRST|UVWXYZabcdefghij";
        QTest::newRow("lines kept") << "a\n/aaaaaaaaaaaaaaaaaaaaaaaaa/\tb" << "a\n/|aaaaaaaaaaaaaaaaaaaa|aaaaa/\tb";
        // Only between whole characters: a surrogate pair, a letter with
        // its accents, a joined emoji sequence stay together.
        QTest::newRow("surrogate pair at twenty") << QStringLiteral("ABCDEFGHIJKLMNOPQRS\U0001F600TUVWXYZ.txt")
                                                  << QStringLiteral("ABCDEFGHIJKLMNOPQRS\U0001F600|TUVWXYZ.|txt");
        QTest::newRow("accent at twenty one") << QStringLiteral("ABCDEFGHIJKLMNOPQRSe\u0301TUVWXYZabc")
                                              << QStringLiteral("ABCDEFGHIJKLMNOPQRSe\u0301|TUVWXYZabc");
        QTest::newRow("accented separator") << QStringLiteral("abcdefghij_\u0301klmnopqrstuvwxyz")
                                            << QStringLiteral("abcdefghij_\u0301|klmnopqrstuvwxyz");
        QTest::newRow("joined emoji") << QStringLiteral("ABCDEFGHIJKLMNOPQR\U0001F469\u200D\U0001F52Cxyz")
                                      << QStringLiteral("ABCDEFGHIJKLMNOPQR\U0001F469\u200D\U0001F52C|xyz");
        // The text's own zero-width spaces stay and count as characters.
        QTest::newRow("own zero-width space") << QStringLiteral("ABCDEFGHIJ\u200BKLMNOPQRSTUVWXYZ")
                                              << QStringLiteral("ABCDEFGHIJ\u200BKLMNOPQRS|TUVWXYZ");
    }
    void breakChances()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(LineBreakable(text), shown.replace(QLatin1Char('|'), QChar(0x200B)));
    }

    void fileDialogSettingsAndChoice()
    {
        QTemporaryDir dir;
        const QString existing = dir.filePath("run1.txt");
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QString title;
        QStringList filters;
        QFileDialog::AcceptMode mode = QFileDialog::AcceptSave;
        QFileDialog::FileMode file_mode = QFileDialog::AnyFile;
        WhenOpen([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            mode = dialog->acceptMode();
            file_mode = dialog->fileMode();
            dialog->selectFile(existing);
            static_cast<QDialog*>(dialog)->accept();
        });
        TFileDialogRequest request;
        request.title = "Open run data file for Mx3005P (Lab 1)";
        request.folder = dir.path();
        request.filter = "Text file (*.txt);;Any file (*.*)";
        request.fileMustExist = true;
        QCOMPARE(hook.FileDialog(request), existing);
        QCOMPARE(title, request.title);
        QCOMPARE(filters, (QStringList{"Text file (*.txt)", "Any file (*.*)"}));
        QCOMPARE(mode, QFileDialog::AcceptOpen);
        QCOMPARE(file_mode, QFileDialog::ExistingFile);

        WhenOpen([&](QWidget* modal) { qobject_cast<QFileDialog*>(modal)->reject(); });
        request.save = true;
        QCOMPARE(hook.FileDialog(request), QString());
    }

    // Opening a file goes through the desktop's opener (xdg-open), whose exit
    // code says whether a viewer started: a stand-in opener on PATH answers.
    void openDocumentTakesTheOpenersAnswer_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("opened");
        QTest::newRow("viewer started") << "exit 0" << true;
        QTest::newRow("no viewer") << "exit 4" << false;
        QTest::newRow("viewer in the foreground") << "sleep 30" << true;
    }
    void openDocumentTakesTheOpenersAnswer()
    {
        QFETCH(QString, body);
        QFETCH(bool, opened);
        QTemporaryDir dir;
        const QString seen = dir.filePath("seen.txt");
        QFile opener(dir.filePath("xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write(("#!/bin/sh\nprintf '%s' \"$1\" > '" + seen + "'\n" + body + "\n").toUtf8());
        opener.close();
        QVERIFY(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir.path()) + ":" + path);
        const QString report = dir.filePath("IQA report.mht");
        // The windows are given their paint and timer events while the
        // opener is waited for.
        pumped = 0;
        SetProcessMessagesHook([] { ++pumped; });
        QElapsedTimer clock;
        clock.start();
        const bool result = hook.OpenDocument(QUrl::fromLocalFile(report));
        const qint64 took = clock.elapsed();
        SetProcessMessagesHook(nullptr);
        qputenv("PATH", path);
        if (body.startsWith("sleep")) QVERIFY2(pumped > 0, "the windows were not given their events while waiting");
        QCOMPARE(result, opened);
        // A viewer in the foreground is not waited for.
        QVERIFY2(took < 10000, qPrintable(QString::number(took)));
        QFile argument(seen);
        QVERIFY(argument.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(argument.readAll()), report);
    }

    void modalLoop()
    {
        QDialog dialog;
        WhenOpen([&](QWidget*) { dialog.done(mrYes); });
        QCOMPARE(hook.ExecModal(&dialog), int(mrYes));
    }
};

QTEST_MAIN(InteractiveHookTest)
#include "interactive_hook_test.moc"
