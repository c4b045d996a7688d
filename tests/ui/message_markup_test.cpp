// Engine messages in rich-text windows: the markup of the windows' own texts
// renders (non-breaking spaces, the support mail link, line breaks), while the
// sample and target names inside them show as written. Checked through the
// calibration wizard, the quality-control wizard's last page and the run and
// sample viewers' hints, at the default font and a 25% larger one.
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "core/readers/mxpro_export_fixture.cpp"
#include "core/readers/zkt_export_fixture.cpp"
#include "core/support/curve_fixture.h"
#include "core/catalogue/std_instrument.h"
#include "core/catalogue/std_target.h"
#include "core/db/xdatabase.h"
#include "core/instruments/calibration.h"
#include "core/instruments/instrument.h"
#include "core/instruments/instrument_quality_run.h"
#include "core/runs/run.h"
#include "core/runs/target.h"
#include "core/scripts/database_utils.h"
#include "core/base/xlog.h"
#include "ui/instruments/calibration_wizard.h"
#include "ui/instruments/qc_wizard.h"
#include "ui/runs/run_viewer_form.h"
#include "ui/runs/sample_viewer_form.h"
#include "ui/support/calibration_export.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/wizard.h"

namespace {

// "ZKT4100 v1.4" of the standard data: calibration runs of three samples.
constexpr int ZktStdInstrument = 1;
// The Mx3005P of the standard data: quality control.
constexpr int QcStdInstrument = 4;
// Mx3000P / Cardo-3: single wells.
constexpr int PlainStdInstrument = 10;

// A name with markup and an entity in it: it must show exactly so.
const QString MarkedName = QStringLiteral("Bovis <b>x</b> &amp; y");

const QChar Nbsp(0x00A0);

// What rich text shows: its text as the document holds it (non-breaking
// spaces kept), one entry per line (block or line break), and its links.
struct TShown {
    QString raw;
    QStringList lines;
    QStringList links;
};

TShown ShownRich(const QString& rich)
{
    TShown shown;
    QTextDocument document;
    document.setHtml(rich);
    shown.raw = document.toRawText();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A <br> inside a block is U+2028; a list item starts with its
        // bullet and blanks, which are left out here.
        for (QString line : block.text().split(QChar(0x2028))) {
            while (!line.isEmpty() && (line[0].isSpace() || line[0] == QChar(0x2022))) line.remove(0, 1);
            if (!line.isEmpty()) shown.lines << line;
        }
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor()) shown.links << it.fragment().charFormat().anchorHref();
    }
    return shown;
}

TShown Shown(const QLabel* label)
{
    if (label->textFormat() == Qt::PlainText) return {label->text(), label->text().split(QLatin1Char('\n')), {}};
    return ShownRich(label->text());
}

// A tooltip as Qt shows it: rich exactly when its first line looks like markup.
TShown ShownToolTip(const QString& tip)
{
    if (Qt::mightBeRichText(tip)) return ShownRich(tip);
    return {tip, tip.split(QLatin1Char('\n')), {}};
}

}  // namespace

class MessageMarkupTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    QFont default_font;
    QString failure;  // the first check that failed inside a modal script

    bool Check(bool good, const QString& what)
    {
        if (!good && failure.isEmpty()) failure = what;
        return good;
    }

    void UseFontScale(double scale)
    {
        QFont font = default_font;
        font.setPointSizeF(default_font.pointSizeF() * scale);
        QApplication::setFont(font);
    }

    PTInstrument AddInstrument(const std::wstring& name, int std_instrument)
    {
        auto created = std::make_shared<TInstrument>(name, TXDatabase::Instance()->GetStdInstrumentByRowid(std_instrument));
        created->Save();
        created->quality.Load();
        TXDatabase::Instance()->instruments.push_back(created);
        return created;
    }

    QString WriteFile(const QString& name, const std::string& bytes)
    {
        const QString path = settings->Folder() + QLatin1Char('/') + name;
        std::ofstream(path.toStdString(), std::ios::binary) << bytes;
        return path;
    }

private slots:
    void initTestCase() { default_font = QApplication::font(); }

    void init()
    {
        failure.clear();
        settings = std::make_unique<TTestSettings>();
        const std::wstring path = (settings->Folder() + QStringLiteral("/sorbeldb.bin")).toStdWString();
        QCOMPARE(open_database(nullptr, path), DatabaseReady);
    }

    void cleanup()
    {
        QApplication::setFont(default_font);
        TXDatabase::Release();
        settings.reset();
        TXLog::Release();
    }

    void calibrationMessages_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("late");
        QTest::newRow("deviation") << 1.0 << false;
        QTest::newRow("deviation, larger font") << 1.25 << false;
        QTest::newRow("late") << 1.0 << true;
        QTest::newRow("late, larger font") << 1.25 << true;
    }

    // A calibration whose second and third samples deviate for a target
    // named with markup: each warning is its own list item, reads "from
    // averaged Ct" with non-breaking spaces and names the target as written;
    // a late calibration leads with the failure text and its mail link.
    void calibrationMessages()
    {
        QFETCH(double, scale);
        QFETCH(bool, late);
        UseFontScale(scale);
        const TStdInstrument& std_instrument = *TXDatabase::Instance()->GetStdInstrumentByRowid(ZktStdInstrument);
        UseSixteenthLevels(std_instrument);
        // Mapping 0 deviates; with `late` mapping 1 crosses late everywhere.
        TStdTarget& marked = *std_instrument.targets[0]->std_target;
        QVERIFY(marked.iac_kind == 0);
        marked.name = ToWString(MarkedName);
        AddInstrument(L"Bench <i>&amp;</i>", ZktStdInstrument);
        const QString file = WriteFile(QStringLiteral("calibration.csv"),
                                       CalibrationExportBytes(std_instrument, [&](int s, std::size_t m) {
                                           if (m == 0) return s == 1 ? 21 : 25;
                                           if (m == 1 && late) return 34;
                                           return 25;
                                       }));
        const QString shot = QStringLiteral("calibration_messages_%1_%2")
                                 .arg(late ? QStringLiteral("late") : QStringLiteral("deviation"))
                                 .arg(qRound(scale * 100));
        TShown list;
        TShown heading;
        TScriptedDialogHook hook;
        hook.task_answers = {mrYes};
        hook.modal_scripts.push_back([&](QDialog* form) {
            auto* wizard = qobject_cast<TfrmCalibrationWizard*>(form);
            if (!Check(wizard != nullptr, "not the calibration wizard")) return int(mrCancel);
            wizard->edDataFile->SetFileName(file);
            wizard->wizard->Next();
            if (late) {
                Check(wizard->wizard->ActivePage() == wizard->pgError, "late: the error page");
                list = Shown(wizard->lblErrorText);
            } else {
                Check(wizard->wizard->ActivePage() == wizard->pgLast, "deviation: the last page");
                heading = Shown(wizard->lblFinalWarning);
                list = Shown(wizard->lblFinalWarningDetails);
            }
            // As the user sees it: after the layouts have settled.
            for (int i = 0; i < 5; ++i) QApplication::processEvents();
            SaveShot(wizard, shot);
            wizard->wizard->Cancel();
            return int(mrCancel);
        });
        RunCalibrationWizard(nullptr, -1);
        QCOMPARE(failure, QString());

        if (!late) QVERIFY2(heading.raw.contains(QStringLiteral("Warnings occured during Ct calculation:")), qPrintable(heading.raw));
        const QString deviation = QStringLiteral(", target ") + MarkedName + QStringLiteral(" has large deviation (");
        const QString averaged = QStringLiteral(") from") + Nbsp + QStringLiteral("averaged") + Nbsp + QStringLiteral("Ct") +
                                 Nbsp + QStringLiteral("(");
        QStringList deviations;
        for (const QString& line : list.lines)
            if (line.contains(deviation)) deviations << line;
        QCOMPARE(deviations.size(), 2);
        QVERIFY2(deviations[0].startsWith(QStringLiteral("The Second calibration sample")), qPrintable(deviations[0]));
        QVERIFY2(deviations[1].startsWith(QStringLiteral("The Third calibration sample")), qPrintable(deviations[1]));
        for (const QString& line : deviations) QVERIFY2(line.contains(averaged), qPrintable(line));
        QVERIFY2(!list.raw.contains(QStringLiteral("&nbsp;")), qPrintable(list.raw));
        QVERIFY2(!list.raw.contains(QStringLiteral("&lt;")), qPrintable(list.raw));

        const QString address = QString::fromWCharArray(CalibrationSupportEmail);
        if (late) {
            QVERIFY2(list.lines.size() >= 3, qPrintable(list.lines.join('|')));
            // The heading, then the failure text as the first item.
            QVERIFY2(list.lines[0].contains(QStringLiteral("Warnings occured during Ct calculation:")), qPrintable(list.lines[0]));
            QCOMPARE(list.lines[1], QStringLiteral("Calibration has failed due to late Ct values with the amplification "
                                                   "control. Please repeat the calibration run or contact ") +
                                        address + QStringLiteral(" for technical support."));
            QCOMPARE(list.links, QStringList{QStringLiteral("mailto:") + address});
        } else {
            QCOMPARE(list.lines.size(), 2);
            QVERIFY(list.links.isEmpty());
        }
    }

    void qcWarningLines_data()
    {
        AddFontScaleRows();
    }

    // Two replicates amplify late: the last page shows the notice, the
    // heading of the problems and then each warning on a line of its own.
    void qcWarningLines()
    {
        QFETCH(double, scale);
        UseFontScale(scale);
        AddInstrument(L"Mx <b>one</b> &amp;", QcStdInstrument);
        const std::set<int> late_wells = {0, 5};
        const QString plate = WriteFile(QStringLiteral("qc plate.txt"), MxExportFile(MxQcPlateBlocks([&](int w) {
            // 40 values ending at 250 that cross 7 % of it at 30, or at 35.
            const int ct = late_wells.count(w) ? 35 : 30;
            const double end = 250.0, threshold = end * 0.07;
            std::vector<double> curve(40, 0.5);
            curve[ct - 2] = threshold - 1.0;
            for (int k = ct - 1; k < 40; ++k) curve[k] = threshold + (end - threshold) * (k - ct + 1) / (40 - ct + 1);
            curve[39] = end;
            return curve;
        })));
        TShown shown;
        QStringList warnings;
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            auto* wizard = qobject_cast<TfrmIQWizard*>(form);
            if (!Check(wizard != nullptr, "not the quality-control wizard")) return int(mrCancel);
            wizard->edDataFile->SetFileName(plate);
            wizard->wizard->Next();
            if (!Check(wizard->wizard->ActivePage() == wizard->pgLast, "the last page")) return int(mrCancel);
            shown = Shown(wizard->lblWarnings);
            for (const QString& line : ToQString(wizard->ImportedRun()->qc_warnings).split('\n', Qt::SkipEmptyParts))
                warnings << line;
            SaveShot(wizard, QStringLiteral("qc_wizard_warnings_%1").arg(qRound(scale * 100)));
            return int(mrCancel);
        });
        StartInstrumentQualityWizard(nullptr, 0);
        QCOMPARE(failure, QString());
        QCOMPARE(warnings.size(), 2);
        const QString address = QString::fromWCharArray(CalibrationSupportEmail);
        const QStringList expected = {
            QStringLiteral("One or more of the replicate reactions has failed to amplify correctly.Please repeat the "
                           "quality control run. If the problem persists, contact ") +
                address + QStringLiteral("."),
            QStringLiteral("There were following problems:"),
            warnings[0],
            warnings[1],
            QStringLiteral("You can save the Instrument Quality measurements"),
        };
        QCOMPARE(shown.lines, expected);
        QVERIFY2(warnings[0].startsWith(QStringLiteral("Sample ")) && warnings[0].endsWith(QStringLiteral(" did not amplify correctly")),
                 qPrintable(warnings[0]));
    }

    // The run viewer's balloons and the sample viewer's hints: a sample and
    // a target named with markup show as written, the hints' lines break.
    void viewerHints()
    {
        PTInstrument instrument = TestInstrument(PlainStdInstrument);
        instrument->name = L"Cycler";
        instrument->Save();
        instrument->SaveCalibration();
        TXDatabase::Instance()->instruments.push_back(instrument);
        PTRun run = TestRun(instrument, PlateSamples(4), L"Run <b>1</b>");
        for (int i = 0; i < 4; ++i) {
            run->samples[i]->name = i == 2 ? ToWString(MarkedName) : L"S" + std::to_wstring(i + 1);
            SetIacCurves(*run->samples[i]);
        }
        SetCurve(*run->samples[2], L"M. bovis", 20.0);
        run->samples[2]->dilution = 5.0;
        run->Calculate(nullptr);
        TSample* sample = run->samples[2].get();
        const TTarget* bovis_result = sample->GetTargetByName(L"M. bovis");
        TStdTarget* bovis = const_cast<TStdTarget*>(&bovis_result->GetStdTarget());
        const QString target_name = QStringLiteral("M. <b>bovis</b> &amp;");
        bovis->name = ToWString(target_name);

        // The run viewer: the balloon over the marked sample's name cell and
        // over its M. bovis cell, as the grid shows it on a tooltip event.
        {
            TfrmRunViewer viewer(nullptr, *run, TfrmRunViewer::rvNormal, nullptr);
            viewer.show();
            QVERIFY(QTest::qWaitForWindowExposed(&viewer));
            int row = -1;
            for (int r = 1; r <= viewer.grid->rowCount(); ++r)
                if (viewer.gridGetDisplText(0, r) == MarkedName) row = r - 1;
            QVERIFY(row >= 0);
            int column = -1;
            for (int c = 0; c < viewer.grid->columnCount(); ++c)
                if (viewer.grid->horizontalHeaderItem(c)->text() == target_name) column = c;
            QVERIFY(column > 0);
            auto balloon = [&](int c) {
                QToolTip::hideText();
                const QRect cell = viewer.grid->visualRect(viewer.grid->model()->index(row, c));
                QHelpEvent event(QEvent::ToolTip, cell.center(), viewer.grid->viewport()->mapToGlobal(cell.center()));
                QApplication::sendEvent(viewer.grid->viewport(), &event);
                return ShownToolTip(QToolTip::text());
            };
            const TShown name_cell = balloon(0);
            QVERIFY2(name_cell.lines.size() >= 3, qPrintable(name_cell.lines.join('|')));
            QCOMPARE(name_cell.lines[0], QStringLiteral("Sample %1(%2)").arg(MarkedName, ToQString(sample->GetWellsText())));
            QCOMPARE(name_cell.lines.last(), QStringLiteral("Diluted 1:5.0"));
            const TShown target_cell = balloon(column);
            QVERIFY2(!target_cell.lines.isEmpty(), "no balloon");
            QCOMPARE(target_cell.lines[0],
                     QStringLiteral("%1, sample %2 (%3)").arg(target_name, MarkedName, ToQString(sample->GetWellsText())));
            QVERIFY(target_cell.links.isEmpty());
            QToolTip::hideText();
        }

        // The sample viewer: the sample list's hint and the target row's hint.
        {
            TfrmSampleView form(run.get(), sample, false, nullptr, true, nullptr);
            form.FormShow();  // as its launcher does
            const TShown list_hint = ShownToolTip(form.cbSamples->toolTip());
            QVERIFY2(list_hint.lines.value(0).startsWith(QStringLiteral("Sample ") + MarkedName), qPrintable(list_hint.raw));
            QVERIFY(list_hint.lines.size() >= 3);
            QCOMPARE(list_hint.lines.last(), QStringLiteral("Diluted 1:5.0"));
            bool seen = false;
            for (int r = 0; r < form.grid->rowCount(); ++r) {
                const QTableWidgetItem* item = form.grid->item(r, 0);
                if (item == nullptr || item->text() != target_name) continue;
                seen = true;
                const TShown hint = ShownToolTip(item->toolTip());
                QCOMPARE(hint.lines.join(QLatin1Char('\n')),
                         target_name + QStringLiteral(":") + ToQString(bovis_result->GetHint(L"\n")));
            }
            QVERIFY(seen);
        }
    }
};

QTEST_MAIN(MessageMarkupTest)
#include "message_markup_test.moc"
