// The shared window helpers: icon maps, captions, the error box, the task
// dialogs (answered through the scripted hook), status image lists, last-used
// folders, dilution colours and the date conversions.
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QtTest>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "core/instrument.h"
#include "core/sample.h"
#include "core/std_kit.h"
#include "core/xconfig.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "vcl/config_registry_reader.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/sorbel_ui_common.h"

// Each private slot is a Qt Test case; a slot ending in `_data` supplies rows, and QTest runs the
// slot of the same name once for each row.
class SorbelUiCommonTest : public QObject {
    Q_OBJECT
private slots:
    void runStatusIcons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("index");
        // Indexed by status: only statuses 0 and 2 have an image (index 5). The rows for 6 and -1
        // check that values past either end also give -1 rather than reading outside a table.
        const int expected[] = {5, -1, 5, -1, -1, -1};
        for (int s = 0; s < 6; ++s) QTest::addRow("run %d", s) << s << expected[s];
        QTest::newRow("run 6") << 6 << -1;
        QTest::newRow("run -1") << -1 << -1;
    }
    void runStatusIcons()
    {
        QFETCH(int, status);
        QFETCH(int, index);
        QCOMPARE(RunStatusToImageIndex(status), index);
    }

    void sampleStatusIcons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("index");
        // Only status 0 has an image (index 6); every other value, in range or not, gives -1.
        QTest::newRow("IAC failure") << 0 << 6;
        QTest::newRow("no targets") << 1 << -1;
        QTest::newRow("targets") << 2 << -1;
        QTest::newRow("more than 3") << 3 << -1;
        QTest::newRow("4") << 4 << -1;
        QTest::newRow("-1") << -1 << -1;
    }
    void sampleStatusIcons()
    {
        QFETCH(int, status);
        QFETCH(int, index);
        QCOMPARE(SampleStatusToImageIndex(status), index);
    }

    void targetStatusIcons_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("index");
        // Indexed by result code. For example, result 7 maps to image 8. Codes 3 and 5 share image
        // 15, and 4 and 6 share 16. Codes 18, 19 and -1 have no image.
        const int expected[] = {17, 18, 14, 15, 16, 15, 16, 8, 9, 10, 9, 10, 11, 12, 13, 12, 13, 7, -1, -1};
        for (int r = 0; r < 20; ++r) QTest::addRow("result %d", r) << r << expected[r];
        QTest::newRow("result -1") << -1 << -1;
    }
    void targetStatusIcons()
    {
        QFETCH(int, result);
        QFETCH(int, index);
        QCOMPARE(TargetStatusToImageIndex(result), index);
    }

    void statusImageLists()
    {
        struct {
            int size;
            const char* name;
            int count;
        } const lists[] = {{16, "statusImages16", 19}, {24, "statusImages24", 29}, {48, "statusImages48", 19}};
        for (const auto& expected : lists) {
            TImageList* list = GetStatusImageList(expected.size);
            QVERIFY(list);
            QCOMPARE(list->objectName(), QString(expected.name));
            QCOMPARE(list->Count(), expected.count);
            QCOMPARE(list->ImageSize(), expected.size);
            for (int i = 0; i < list->Count(); ++i) {
                const QPixmap pixmap = list->Pixmap(i);
                // Every image must be a square of the list's own size, whatever file it comes
                // from.
                QCOMPARE(pixmap.size(), QSize(expected.size, expected.size));
                // Drawn, not the transparent stand-in of a missing file.
                QVERIFY2(QFile::exists(list->ResourcePath(i)), qPrintable(list->ResourcePath(i)));
            }
            // `Count()` is the first index past the end, so it must give a null pixmap. A negative
            // index must likewise give no path.
            QVERIFY(list->Pixmap(list->Count()).isNull());
            QVERIFY(list->ResourcePath(-1).isEmpty());
        }
        // Any other size, whether zero, between the valid ones or odd, throws `std::out_of_range`
        // with that exact message. `QFAIL` is reached only if nothing was thrown.
        for (int size : {0, 32, 17}) {
            try {
                GetStatusImageList(size);
                QFAIL("no exception");
            } catch (const std::out_of_range& e) {
                QCOMPARE(QString(e.what()), QString("Invalid icon size"));
            }
        }
    }

    void otherImageLists()
    {
        TImageLists lists;
        struct {
            TImageList* list;
            const char* name;
            int size, count;
        } const expected[] = {
            {lists.plateImages, "plateImages", 28, 12},        {lists.buttonImages24, "buttonImages24", 24, 17},
            {lists.buttonImages48, "buttonImages48", 48, 2},   {lists.wizardImages24x24, "wizardImages24x24", 24, 4},
            {lists.wizardImages16x16, "wizardImages16x16", 16, 2},
        };
        for (const auto& e : expected) {
            QCOMPARE(e.list->objectName(), QString(e.name));
            QCOMPARE(e.list->Count(), e.count);
            // `Find` looks a list up by its object name and returns the same pointer the member
            // holds; an unknown name gives null.
            QCOMPARE(lists.Find(e.name), e.list);
            for (int i = 0; i < e.count; ++i) QVERIFY(QFile::exists(e.list->ResourcePath(i)));
        }
        QVERIFY(!lists.Find("nothing"));
        // An installed set replaces the one made on demand.
        SetApplicationImageLists(&lists);
        QCOMPARE(GetStatusImageList(16), lists.statusImages16);
        // Clearing it before `lists` goes out of scope keeps the installed pointer from outliving
        // this local set. Afterwards a size-16 request gets a list other than this one.
        SetApplicationImageLists(nullptr);
        QVERIFY(GetStatusImageList(16) != lists.statusImages16);
    }

    void shots()
    {
        // Every image list as one strip, for a person to look at (SORBEL_SHOTS_DIR).
        TImageLists lists;
        const QList<TImageList*> all = lists.findChildren<TImageList*>();
        // The width fits 29 cells of 52 pixels (the largest list's count) after a 150-pixel name
        // column. Each list's row is 56 pixels high, with 4 pixels of margin above and below.
        QPixmap sheet(29 * 52 + 150, all.size() * 56 + 8);
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        int y = 4;
        for (TImageList* list : all) {
            painter.drawText(QRect(4, y, 146, 52), Qt::AlignVCenter, list->objectName());
            for (int i = 0; i < list->Count(); ++i) {
                // Each image is centred in a 48-pixel slot. A 16-pixel image, for example, is
                // offset by (48 - 16) / 2 = 16 pixels both across and down.
                painter.drawPixmap(150 + i * 52 + (48 - list->ImageSize()) / 2, y + (48 - list->ImageSize()) / 2,
                                   list->Pixmap(i));
                painter.setPen(Qt::gray);
                // The index is drawn in grey under its cell, and the pen is set back to black so
                // the next list's name is drawn black.
                painter.drawText(QRect(150 + i * 52, y + 44, 48, 12), Qt::AlignCenter, QString::number(i));
                painter.setPen(Qt::black);
            }
            y += 56;
        }
        painter.end();
        QLabel label;
        label.setPixmap(sheet);
        label.resize(sheet.size());
        SaveShot(&label, "image_lists");
    }

    void captions()
    {
        // With no argument, or an empty one, the caption is just the application name. Otherwise
        // the name replaces the `%s` wherever it stands, at the start or in the middle.
        QCOMPARE(FormatApplicationCaption(), QString("Sentiva Tavlen Lab Studio"));
        QCOMPARE(FormatApplicationCaption(""), QString("Sentiva Tavlen Lab Studio"));
        QCOMPARE(FormatApplicationCaption("Exit %s ?"), QString("Exit Sentiva Tavlen Lab Studio ?"));
        QCOMPARE(FormatApplicationCaption("%s Orlane Edition"), QString("Sentiva Tavlen Lab Studio Orlane Edition"));

        auto model = std::make_shared<TStdInstrumentModel>(1, 200, L"Mx3005P", L"", L"Text file|*.txt", L"", L"");
        auto std_instrument = std::make_shared<TStdInstrument>(3, nullptr, 1, model, nullptr);
        // The instrument's own name contains `%s`, to check that text already put in is not
        // substituted a second time.
        TInstrument instrument(L"Lab 2 %s", std_instrument);
        // The first `%s` takes the model's name and the second takes the instrument's name. The
        // `%s` inside that name comes through unchanged.
        QCOMPARE(FormatForInstrument("Select run data file for <B>%s (%s)</B>", instrument),
                 QString("Select run data file for <B>Mx3005P (Lab 2 %s)</B>"));
        QCOMPARE(FormatForInstrument("Open calibration data file for %s (%s)", instrument),
                 QString("Open calibration data file for Mx3005P (Lab 2 %s)"));
    }

    void errorBoxText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("message") << "Disk full" << "Application error Disk full(General Error)\nNo file information:-1";
        // An empty message becomes "no description". The rows below check that percent signs,
        // `%s`, `%1` and newlines in a message pass through literally.
        QTest::newRow("empty") << "" << "Application error no description(General Error)\nNo file information:-1";
        QTest::newRow("percent") << "100% %s %1" << "Application error 100% %s %1(General Error)\nNo file information:-1";
        QTest::newRow("lines") << "a\nb" << "Application error a\nb(General Error)\nNo file information:-1";
    }
    void errorBoxText()
    {
        QFETCH(QString, message);
        QFETCH(QString, text);
        QCOMPARE(ApplicationErrorText(message), text);
    }

    void errorBoxShownThroughHook()
    {
        TScriptedDialogHook hook;
        // The answer is queued before the call, since the box is asked for while the error is
        // being shown.
        hook.message_answers.push_back(mrOk);
        ShowApplicationError("");
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        QCOMPARE(hook.message_boxes[0].caption, QString("Application Error"));
        QCOMPARE(hook.message_boxes[0].text, QString("Application error no description(General Error)\nNo file information:-1"));
        QCOMPARE(hook.message_boxes[0].icon, TDialogIcon::None);
        // The box has a caption, no icon and only an OK button.
        QCOMPARE(hook.message_boxes[0].buttons, TDialogButtons(dbOk));
    }

    void taskDialogs_data()
    {
        QTest::addColumn<int>("function");  // 0 warning, 1 question, 2 info, 3 error
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("result");
        QTest::addColumn<unsigned>("buttons");
        QTest::addColumn<int>("icon");
        const unsigned yes_no = dbYes | dbNo;
        // Warning and question dialogs offer Yes and No, and return true only for Yes. Closing
        // them (`mrCancel`) counts as No.
        QTest::newRow("warning yes") << 0 << int(mrYes) << true << yes_no << int(TDialogIcon::Warning);
        QTest::newRow("warning no") << 0 << int(mrNo) << false << yes_no << int(TDialogIcon::Warning);
        QTest::newRow("warning closed") << 0 << int(mrCancel) << false << yes_no << int(TDialogIcon::Warning);
        QTest::newRow("question yes") << 1 << int(mrYes) << true << yes_no << int(TDialogIcon::Question);
        QTest::newRow("question closed") << 1 << int(mrCancel) << false << yes_no << int(TDialogIcon::Question);
        // Information and error dialogs offer only OK, and return true whatever the answer, even
        // when closed.
        QTest::newRow("info") << 2 << int(mrOk) << true << unsigned(dbOk) << int(TDialogIcon::Information);
        QTest::newRow("info closed") << 2 << int(mrCancel) << true << unsigned(dbOk) << int(TDialogIcon::Information);
        QTest::newRow("error") << 3 << int(mrOk) << true << unsigned(dbOk) << int(TDialogIcon::Error);
    }
    void taskDialogs()
    {
        QFETCH(int, function);
        QFETCH(int, answer);
        QFETCH(bool, result);
        QFETCH(unsigned, buttons);
        QFETCH(int, icon);
        TScriptedDialogHook hook;
        hook.task_answers.push_back(answer);
        QWidget owner;
        // This table's order is the one the `function` column counts by. Reordering it would check
        // each row against the wrong dialog.
        bool (*const functions[])(QWidget*, const QString&, const QString&, const QString&) = {
            AskWarningYesNo, AskQuestionYesNo, ShowInfoMessage, ShowErrorMessage};
        QCOMPARE(functions[function](&owner, "Title", "Instruction", "Content"), result);
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        const TTaskDialogRequest& asked = hook.task_dialogs[0];
        // The owner widget passed in must reach the dialog as its parent, and each text must reach
        // its own field.
        QCOMPARE(asked.parent, &owner);
        QCOMPARE(asked.title, QString("Title"));
        QCOMPARE(asked.instruction, QString("Instruction"));
        QCOMPARE(asked.content, QString("Content"));
        QCOMPARE(asked.buttons, buttons);
        QCOMPARE(int(asked.icon), icon);
    }

    void lastFolder()
    {
        // The settings are seeded with a command-line value under the very key the edit will use,
        // so the next comparison shows that it is not read.
        TTestSettings settings("/frmImportWizardedDataFile:/from/command/line/");
        QDialog form;
        form.setObjectName("frmImportWizard");
        auto* page = new QWidget(&form);
        page->setObjectName("pgDataFile");
        auto* edit = new QLineEdit(page);
        edit->setObjectName("edDataFile");
        // The key joins the form's object name to the edit's. The page between them adds nothing.
        QCOMPARE(LastFolderKey(edit), QString("frmImportWizardedDataFile"));
        // Stored values only, never the command line.
        QCOMPARE(LoadLastFolder(edit), QString());

        // Only the folder is kept, with its trailing slash: "/data/run1.xls" is stored as
        // "/data/".
        SaveLastFolder("/data/run1.xls", edit);
        QCOMPARE(LoadLastFolder(edit), QString("/data/"));
        std::wstring stored;
        // The value is written under the same key, so it can be read straight back from the
        // settings.
        QVERIFY(settings.Reader().GetValue(L"frmImportWizardedDataFile", stored, L""));
        QCOMPARE(QString::fromStdWString(stored), QString("/data/"));

        SaveLastFolder("run2.xls", edit);  // no folder: unchanged
        QCOMPARE(LoadLastFolder(edit), QString("/data/"));
        // A file at the root keeps "/" as its folder.
        SaveLastFolder("/run3.xls", edit);
        QCOMPARE(LoadLastFolder(edit), QString("/"));

        // A frame marked as owner gives its own name.
        auto* frame = new QWidget(&form);
        frame->setObjectName("frameFiles");
        MarkAsOwner(frame);
        auto* framed = new QLineEdit(frame);
        framed->setObjectName("edSamplesFile");
        // The marked frame's name stands in the key where the form's name would be: "frameFiles"
        // followed by "edSamplesFile".
        QCOMPARE(LastFolderKey(framed), QString("frameFilesedSamplesFile"));

        // Nothing without a component or an owner.
        QLineEdit orphan;
        orphan.setObjectName("edOrphan");
        QCOMPARE(LastFolderKey(&orphan), QString());
        QCOMPARE(LoadLastFolder(nullptr), QString());
        SaveLastFolder("/x/y.txt", nullptr);
        SaveLastFolder("/x/y.txt", &orphan);
        // Neither a null edit nor one with no form above it writes anything, not even under its
        // own name.
        QVERIFY(!settings.Reader().HasValue(L"edOrphan"));
    }

    void dilutionColours_data()
    {
        QTest::addColumn<double>("dilution");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("1") << 1.0 << QColor(255, 255, 255);
        // Only dilutions 1, 2, 5 and 10 have a colour of their own. Every other value, fractional,
        // larger or zero, gets the same fallback colour.
        QTest::newRow("2") << 2.0 << QColor(127, 195, 242);
        QTest::newRow("5") << 5.0 << QColor(156, 245, 118);
        QTest::newRow("10") << 10.0 << QColor(252, 252, 151);
        QTest::newRow("2.5") << 2.5 << QColor(245, 151, 68);
        QTest::newRow("20") << 20.0 << QColor(245, 151, 68);
        QTest::newRow("0") << 0.0 << QColor(245, 151, 68);
    }
    void dilutionColours()
    {
        QFETCH(double, dilution);
        QFETCH(QColor, colour);
        QCOMPARE(DilutionColour(dilution), colour);
        // A sample built with that dilution must give the same row colour as the dilution alone.
        TSample sample(-1, L"S1", 1, 0, dilution, nullptr);
        QCOMPARE(DilutionRowColour(&sample), colour);
    }
    // With no sample the row takes the same white as dilution 1.
    void dilutionOfNoSample() { QCOMPARE(DilutionRowColour(nullptr), QColor(255, 255, 255)); }

    void datesAreWallClockWithoutZone()
    {
        // 2021-03-04 05:06:07 as stored (local time taken as UTC).
        const std::int32_t stored = 1614834367;
        const char* zones[] = {"UTC", "America/New_York", "Asia/Kolkata"};
        // The test process's zone is saved so that it can be put back after the loop.
        const QByteArray old_tz = qgetenv("TZ");
        for (const char* zone : zones) {
            qputenv("TZ", zone);
            // `tzset` makes the C runtime reread `TZ`. Without it, every pass could run under the
            // zone that was in force first.
            tzset();
            // The stored number is read as wall-clock fields with no zone. So in every zone it
            // shows the same time, and it converts back to the same number.
            const QDateTime shown = UnixTimeToQDateTime(stored);
            QCOMPARE(shown.toString("yyyy-MM-dd hh:mm:ss"), QString("2021-03-04 05:06:07"));
            QCOMPARE(QDateTimeToUnixTime(shown), stored);
            // Whatever the zone a date-time carries, its wall-clock fields count.
            QCOMPARE(QDateTimeToUnixTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::LocalTime)), stored);
            const QString text = DateTimeText(stored, "NOT SET");
            QVERIFY2(text.contains("05:06:07"), qPrintable(text));
            // The text must carry no zone marker of any kind.
            QVERIFY2(!text.contains("UTC") && !text.contains("GMT") && !text.endsWith("Z"), qPrintable(text));
        }
        // A `TZ` that was unset before is unset again, not left empty, so later tests run in the
        // zone they started with.
        if (old_tz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", old_tz);
        tzset();
        // -1 stands for "not set": the text becomes the given fallback, and the date-time is
        // invalid. In the other direction, an invalid date-time gives -1.
        QCOMPARE(DateTimeText(-1, "NOT SET"), QString("NOT SET"));
        QVERIFY(!UnixTimeToQDateTime(-1).isValid());
        QCOMPARE(QDateTimeToUnixTime(QDateTime()), -1);
    }
};

QTEST_MAIN(SorbelUiCommonTest)
#include "sorbel_ui_common_test.moc"
