// The import wizard's error page for Mx3000P files that are not the
// "Amplification Plots" text export (the instrument data text export, an
// Excel workbook) and for a header in a dye the kit does not read: the
// engine's first line, then why, each on a line of its own and literal.
#include <QFile>
#include <QTextDocument>
#include <QtTest>

#include <memory>
#include <string>

#include "core/instruments/instrument.h"
#include "core/catalogue/std_instrument.h"
#include "core/db/xdatabase.h"
#include "core/scripts/database_utils.h"
#include "ui/runs/import_wizard.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/wizard.h"

namespace {

constexpr int MxStdInstrument = 10;  // Mx3000P, kit Cardo-3, single wells

// The label's text as shown, one entry a line, runs of blanks and tabs as
// one blank.
QStringList ShownLines(THtmlLabel* label)
{
    // Setting the label's text as HTML decodes entities, so a literal "<b>ROX</b>" has to arrive
    // escaped to come out as typed.
    QTextDocument document;
    document.setHtml(label->text());
    QString text = document.toPlainText();
    // Paragraph and line separators both become newlines, so each paragraph or <br> gives one
    // entry.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n')).replace(QChar::LineSeparator, QLatin1Char('\n'));
    QStringList lines;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // Object replacement characters are removed and non-breaking spaces become blanks;
        // simplified() then collapses runs of blanks and tabs, so the tab-separated heading is
        // compared with single spaces.
        line = line.remove(QChar::ObjectReplacementCharacter).replace(QChar::Nbsp, QLatin1Char(' ')).simplified();
        // Empty lines are dropped, so blank paragraphs add no entry.
        if (!line.isEmpty()) lines << line;
    }
    return lines;
}

}  // namespace

class ImportWizardMxRefusalTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;

    // Writes the bytes unchanged; an empty path on failure is caught by the QVERIFY in
    // refusalsSayWhy.
    QString WriteFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = settings->Folder() + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return QString();
        file.write(bytes);
        return path;
    }

private slots:
    void init()
    {
        settings = std::make_unique<TTestSettings>();
        QCOMPARE(OpenTestDatabase(*settings), DatabaseReady);
        // Gives the wizard an instrument of MxStdInstrument, with threshold 0.1, for every row.
        AddTestInstrument(MxStdInstrument, L"Bench Mx", 0.1);
    }

    void cleanup() { ReleaseTestDatabase(settings); }

    void refusalsSayWhy_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("reason");
        // Shared last line of the first two rows.
        const QString export_line = QStringLiteral(
            "Runs of the Mx3000P are read from its \"Amplification Plots\" text export: a text file whose first line "
            "is \"Amplification Plots\", followed by a header line for each well and dye and a line for each cycle.");
        const QByteArray heading("Segment\tRamp/Plateau\tRamp/Plateau #\tWell\tDye\tCycle #\tFluorescence\tTemperature");
        // A path line, the tab-separated heading and one data row with a comma decimal.
        QTest::newRow("instrument data export")
            << QStringLiteral("3000 - Instrument Data - Text Format 1.txt")
            << QByteArray("G:\\3000.mxp\r\n" + heading + "\r\n 2\tP\t 2\t 1\t1A1C\t  1\t    13701\t59,6\r\n")
            << QStringList({QStringLiteral("Invalid file format (1)"),
                            QStringLiteral("The file is the instrument data text export (one line per well and cycle, "
                                           "under the heading \"Segment Ramp/Plateau Ramp/Plateau # Well Dye Cycle # "
                                           "Fluorescence Temperature\"), not the amplification plots."),
                            export_line});
        // A workbook of our own generator, as the chart export to Excel is one.
        QFile workbook(QStringLiteral(SORBEL_FIXTURES_DIR "/workbooks/orbi5_full_plate.xls"));
        QVERIFY(workbook.open(QIODevice::ReadOnly));
        // The file name carries markup-like text; since the exact comparison allows no extra
        // lines, nothing from it may appear on the error page as a line of its own.
        QTest::newRow("workbook")
            << QStringLiteral("amplification <b>plots & charts.xls") << workbook.readAll()
            << QStringList({QStringLiteral("Invalid file format (1)"),
                            QStringLiteral("The file is an Excel workbook (such as the amplification plots exported "
                                           "to Excel), not a text export."),
                            export_line});
        QTest::newRow("dye of another kit")
            << QStringLiteral("other kit.txt")
            << QByteArray("Amplification Plots\r\nFluorescence (dR)\r\nA1, Cow <1>, <b>ROX</b>\tCycles\tFluorescence\r\n"
                          "1\t1\r\n")
            << QStringList({QStringLiteral("Cannot find match for channel \"<b>ROX</b>\" and well 1"),
                            QStringLiteral("Line 3 of the file: \"A1, Cow <1>, <b>ROX</b>\""),
                            QStringLiteral("Instrument model: Mx3000P, kit: Cardo-3. Channels expected for this kit:")});
    }

    void refusalsSayWhy()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, reason);
        const QString path = WriteFile(name, bytes);
        QVERIFY(!path.isEmpty());
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmImportWizard*>(dialog);
            form->edDataFile->SetFileName(path);
            form->wizard->Next();
            // A refused file must take the first Next straight to pgError.
            check(form->ActivePage() == form->pgError, "the error page: " + form->ActivePage()->objectName());
            QStringList shown = ShownLines(form->lblErrorText);
            // The kit's channels are the standard data's; the line begins as given.
            if (shown.size() == reason.size() + 1 && shown.last().startsWith(reason.last()))
                shown.last() = reason.last();
            check(shown == QStringList(QStringLiteral("Error importing data:")) + reason,
                  "shown: " + shown.join(QStringLiteral(" | ")));
            // The shot is named by the data tag with blanks as underscores, for example
            // "import_wizard_mx_dye_of_another_kit".
            SaveShot(form, QStringLiteral("import_wizard_mx_") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
            // Queued before Cancel so that the next task dialog is answered Yes.
            hook.task_answers.push_back(mrYes);
            form->wizard->Cancel();
            return int(mrCancel);
        });
        QCOMPARE(RunImportWizard(nullptr), int(mrCancel));
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        // A refused import must leave no run in the database's list.
        QCOMPARE(TXDatabase::Instance()->runs.size(), size_t(0));
    }
};

QTEST_MAIN(ImportWizardMxRefusalTest)
#include "import_wizard_mx_refusal_test.moc"
