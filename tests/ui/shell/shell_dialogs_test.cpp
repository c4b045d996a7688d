// The status legend's rows, the database location dialog's "Apply" rule,
// its two answers and the places it refuses or makes a folder for, and the
// agreement dialog with and without its document.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QtTest>

#include <memory>

#include "core/base/xconfig.h"
#include "core/base/xlog.h"
#include "ui/shell/agreement_form.h"
#include "ui/shell/database_location_form.h"
#include "ui/shell/status_legend_form.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/ui_text.h"

class ShellDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { TXLog::Release(); }

    // 15 rows without quality control, 25 with it; every row has its icon,
    // 30 pixels high, in the 67-pixel column.
    void legendRows_data()
    {
        QTest::addColumn<QString>("command_line");
        QTest::addColumn<int>("rows");
        QTest::newRow("without QC") << QString() << 15;
        QTest::newRow("with QC") << QStringLiteral("/EnableQC:1") << 25;
    }
    void legendRows()
    {
        QFETCH(QString, command_line);
        QFETCH(int, rows);
        TTestSettings settings(command_line);
        TfrmStatusIcons form;
        form.show();
        QCOMPARE(form.grid->rowCount(), rows);
        QCOMPARE(form.grid->horizontalHeaderItem(0)->text(), QStringLiteral("Icon"));
        QCOMPARE(form.grid->horizontalHeaderItem(1)->text(), QStringLiteral("Description"));
        QCOMPARE(form.grid->columnWidth(0), 67);
        const int images[] = {5, 5, 6, 17, 18, 14, 15, 16, 8, 9, 10, 11, 12, 13, 7, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
        for (int row = 0; row < rows; ++row) {
            auto* icon = qobject_cast<QLabel*>(form.grid->cellWidget(row, 0));
            QVERIFY(icon != nullptr);
            QCOMPARE(icon->property("imageIndex").toInt(), images[row]);
            QVERIFY(!icon->pixmap().isNull());
            QCOMPARE(icon->alignment(), Qt::AlignCenter);
            // The design's row height is the least; wrapped descriptions may ask for more.
            QVERIFY(form.grid->rowHeight(row) >= 30);
        }
        QCOMPARE(form.grid->item(0, 1)->text(), QStringLiteral("PCR Negative control IAC failure"));
        QCOMPARE(form.grid->item(2, 1)->text(), QStringLiteral("Sample IAC failure"));
        QCOMPARE(form.grid->item(6, 1)->text(),
                 QStringLiteral("Bacterial DNA detected in low quantity. Warning: PCR negative control or extraction "
                                "negative control is positive for the target and is more than 3 cycles away from the "
                                "target Ct."));
        QCOMPARE(form.grid->item(13, 1)->text(),
                 QStringLiteral("Bacterial DNA detected in high quantity. Warning: PCR negative control or extraction "
                                "negative control is positive for the target and is less than 3 cycles away from the "
                                "target Ct."));
        if (rows == 25) {
            QCOMPARE(form.grid->item(15, 1)->text(),
                     QStringLiteral("QC sample wells tested in first test quarter of heating block"));
            QCOMPARE(form.grid->item(24, 1)->text(), QStringLiteral("Lower limit of quality control fluorescense values"));
            SaveShot(&form, QStringLiteral("status_legend_qc"));
        }
        // Shown again, the rows are built again, not added.
        form.hide();
        form.show();
        QCOMPARE(form.grid->rowCount(), rows);
    }

    // "Apply" is enabled only while the field is not empty and differs from
    // the current path (case counts); No keeps everything; Yes stores the path and ends.
    void databaseLocation()
    {
        TTestSettings settings;
        const QString current = ToQString(TXConfiguration::Instance()->GetDatabasePath());
        int terminated = 0;
        TfrmDatabasePath::TerminateApplication = [&] { ++terminated; };
        TScriptedDialogHook hook;
        hook.task_answers = {mrNo, mrYes};

        TfrmDatabasePath form;
        form.show();
        QCOMPARE(form.edDBPath->FileName(), current);
        QVERIFY(!form.btOk->isEnabled());
        form.edDBPath->Editor()->setText(current + QStringLiteral("x"));
        QVERIFY(form.btOk->isEnabled());
        form.edDBPath->Editor()->setText(current);
        QVERIFY(!form.btOk->isEnabled());
        form.edDBPath->Editor()->setText(current.toUpper());
        QVERIFY(form.btOk->isEnabled());
        // A cleared field cannot be applied (a start refuses an empty path).
        form.edDBPath->Editor()->setText(QString());
        QVERIFY(!form.btOk->isEnabled());
        form.edDBPath->Editor()->setText(current.toUpper());
        SaveShot(&form, QStringLiteral("database_location"));

        const QString moved = settings.Folder() + QStringLiteral("/other/moved.bin");
        form.edDBPath->Editor()->setText(moved);
        form.btOk->click();  // No
        QVERIFY(!form.isVisible());
        QCOMPARE(form.result(), int(mrOk));
        QCOMPARE(terminated, 0);
        QCOMPARE(ToQString(TXConfiguration::Instance()->GetStoredValue(L"Database", L"")), QString());
        QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Database path changed!"));
        QCOMPARE(hook.task_dialogs[0].icon, TDialogIcon::Question);

        form.show();
        QVERIFY(QDir().mkpath(settings.Folder() + QStringLiteral("/other")));
        form.edDBPath->Editor()->setText(moved);
        form.btOk->click();  // Yes
        QCOMPARE(terminated, 1);
        QCOMPARE(ToQString(TXConfiguration::Instance()->GetStoredValue(L"Database", L"")), moved);
        TfrmDatabasePath::TerminateApplication = nullptr;

        // The browse dialog: a save dialog with the design's settings.
        hook.file_answers.push_back(QString());
        form.edDBPath->Browse();
        QCOMPARE(hook.file_dialogs.size(), size_t(1));
        QVERIFY(hook.file_dialogs[0].save);
        QCOMPARE(hook.file_dialogs[0].title, QStringLiteral("Select Database File"));
        QCOMPARE(hook.file_dialogs[0].filter, QStringLiteral("Sorbel Database Files (*.bin)"));
    }

    // A place the next start could not use is not stored: a folder that does
    // not exist is made when the user agrees (and the path stored), or the
    // window stays open for another place; any other refused place (a file
    // where its folder should be, a folder named as the file) is named with
    // its reason and the window stays open. At both fonts.
    void databaseLocationPlaces_data()
    {
        AddFontScaleRows();
    }
    void databaseLocationPlaces()
    {
        QFETCH(double, scale);
        const TScaledApplicationFont font(scale);
        TTestSettings settings;
        const QString base = settings.Folder();
        const QString before = ToQString(TXConfiguration::Instance()->GetDatabasePath());
        int terminated = 0;
        TfrmDatabasePath::TerminateApplication = [&] { ++terminated; };
        TScriptedDialogHook hook;
        TfrmDatabasePath form;
        form.show();
        const QString shot = scale > 1.0 ? QStringLiteral("larger") : QStringLiteral("default");

        // No to making the missing folder: nothing made, nothing stored, the
        // window stays open.
        const QString missing = base + QStringLiteral("/lab data/2024");
        const QString in_missing = missing + QStringLiteral("/sorbeldb.bin");
        form.edDBPath->Editor()->setText(in_missing);
        SaveShot(&form, QStringLiteral("database_location_missing_folder_") + shot);
        hook.task_answers = {mrYes, mrNo};
        form.btOk->click();
        QVERIFY(form.isVisible());
        QCOMPARE(terminated, 0);
        QVERIFY(!QFileInfo::exists(base + QStringLiteral("/lab data")));
        QCOMPARE(ToQString(TXConfiguration::Instance()->GetDatabasePath()), before);
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        QCOMPARE(hook.task_dialogs[1].title, QStringLiteral("Database folder missing"));
        QCOMPARE(hook.task_dialogs[1].instruction,
                 QStringLiteral("The folder of the database file does not exist.\nMake it?"));
        QCOMPARE(hook.task_dialogs[1].content,
                 QStringLiteral("Folder: %1\n\nPress Yes to make the folder; the next start creates the database "
                                "there.\nPress No to choose another place.")
                     .arg(missing));
        QCOMPARE(hook.task_dialogs[1].icon, TDialogIcon::Question);

        // Places that no folder can be made for: named, refused, open.
        QFile plain(base + QStringLiteral("/plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        const struct {
            QString path;
            QString reason;
        } refused[] = {
            {base + QStringLiteral("/plain/sorbeldb.bin"),
             QStringLiteral("its folder %1/plain is not a folder").arg(base)},
            {base, QStringLiteral("a folder, not a file")},
        };
        for (const auto& place : refused) {
            hook.task_dialogs.clear();
            hook.task_answers = {mrYes, mrOk};
            form.edDBPath->Editor()->setText(place.path);
            form.btOk->click();
            QVERIFY(form.isVisible());
            QCOMPARE(hook.task_dialogs.size(), size_t(2));
            QCOMPARE(hook.task_dialogs[1].title, QStringLiteral("Database location refused"));
            QCOMPARE(hook.task_dialogs[1].instruction, QStringLiteral("The database file cannot be used at this place."));
            QCOMPARE(hook.task_dialogs[1].content,
                     QStringLiteral("File: %1\nReason: %2\n\nPlease choose another place.").arg(place.path, place.reason));
            QCOMPARE(hook.task_dialogs[1].icon, TDialogIcon::Error);
            QCOMPARE(terminated, 0);
            QCOMPARE(ToQString(TXConfiguration::Instance()->GetDatabasePath()), before);
        }

        // A folder that cannot be made (sysfs takes no folders): the reason,
        // and the window stays open.
        if (QFileInfo(QStringLiteral("/sys/kernel")).isDir()) {
            hook.task_dialogs.clear();
            hook.task_answers = {mrYes, mrYes, mrOk};
            form.edDBPath->Editor()->setText(QStringLiteral("/sys/sorbel-none/sorbeldb.bin"));
            form.btOk->click();
            QVERIFY(form.isVisible());
            QCOMPARE(hook.task_dialogs.size(), size_t(3));
            QCOMPARE(hook.task_dialogs[2].title, QStringLiteral("Database folder missing"));
            QCOMPARE(hook.task_dialogs[2].instruction, QStringLiteral("The folder could not be made."));
            QCOMPARE(hook.task_dialogs[2].content,
                     QStringLiteral("Folder: /sys/sorbel-none\nReason: permission denied"));
            QCOMPARE(terminated, 0);
        }

        // Yes to making it: the folder is made (the user's own), the path
        // stored, the program ends.
        hook.task_dialogs.clear();
        hook.task_answers = {mrYes, mrYes};
        form.edDBPath->Editor()->setText(in_missing);
        form.btOk->click();
        QVERIFY(!form.isVisible());
        QCOMPARE(terminated, 1);
        QVERIFY(QFileInfo(missing).isDir());
        QCOMPARE(QFileInfo(missing).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        QCOMPARE(ToQString(TXConfiguration::Instance()->GetStoredValue(L"Database", L"")), in_missing);
        QCOMPARE(hook.unanswered, 0);
        TfrmDatabasePath::TerminateApplication = nullptr;
    }

    // The shipped document is shown; printing asks the print dialog; a
    // missing document gives the warning box and no dialog.
    void agreement()
    {
        TScriptedDialogHook hook;
        QString text;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = qobject_cast<TEULAForm*>(dialog);
            text = form->RichEdit1->toPlainText();
            form->btnPrint->click();
            SaveShot(form, QStringLiteral("agreement"));
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(form, &escape);
            return form->isVisible() ? -1 : 0;
        });
        hook.print_answers.push_back(true);
        ShowEULA(nullptr);
        QVERIFY(text.contains(QStringLiteral("End User License Agreement")));
        QCOMPARE(hook.print_dialogs, 1);
        QCOMPARE(hook.message_boxes.size(), size_t(0));
        QCOMPARE(hook.modal_forms, std::vector<QString>({"EULAForm"}));

        ShowEULADocument(nullptr, L"no_such_document");
        QCOMPARE(hook.modal_forms.size(), size_t(1));
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        QCOMPARE(hook.message_boxes[0].caption, QStringLiteral("Error"));
        QCOMPARE(hook.message_boxes[0].text,
                 QStringLiteral("Error displaying End User License Agreement Document!  Please contact your vendor!"));
        QCOMPARE(hook.message_boxes[0].icon, TDialogIcon::Warning);
    }
};

QTEST_MAIN(ShellDialogsTest)
#include "shell_dialogs_test.moc"
