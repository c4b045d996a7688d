// Names as typed: instrument names and calibration notes that look like
// markup show literally in every label that puts them into rich text, and
// add no link; tooltips that hold such a name show it literally too.
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <functional>
#include <memory>

#include "core/catalogue/std_instrument.h"
#include "core/scripts/database_utils.h"
#include "core/db/xdatabase.h"
#include "core/instruments/instrument.h"
#include "ui/instruments/calibration_table_frame.h"
#include "ui/instruments/calibration_wizard.h"
#include "ui/instruments/qc_view_form.h"
#include "ui/instruments/qc_wizard.h"
#include "ui/runs/import_wizard.h"
#include "ui/shell/window_launchers.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/ui_text.h"

namespace {

// The Mx3005P of the standard data: it imports runs and has quality control.
constexpr int QcStdInstrument = 4;

// What a label shows, as plain text, and the links it offers.
struct TShown {
    QString text;
    QStringList links;
};

// Treats text as rich exactly when the format is Qt::RichText, or Qt::AutoText and
// Qt::mightBeRichText agrees; any other format, Markdown included, comes back literally with no
// links. For "Cycler <B>A</B>" as AutoText, the markup is parsed and the shown text is "Cycler A",
// which no longer contains the name.
TShown Shown(const QString& text, Qt::TextFormat format)
{
    TShown shown;
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich) {
        shown.text = text;
        return shown;
    }
    // Parsing through QTextDocument decodes entities and drops tags the way a label would, so an
    // escaped name such as "Cycler &lt;B&gt;A&lt;/B&gt;" gives back the name as typed.
    QTextDocument document;
    document.setHtml(text);
    shown.text = document.toPlainText();
    // Walks every fragment of every block and keeps the href of each anchor, so the link row's
    // "calibrate" shows up here if its markup was honoured.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor()) shown.links << it.fragment().charFormat().anchorHref();
    return shown;
}

// Uses the label's own format, so a label set to plain text is taken literally whatever its text
// looks like.
TShown Shown(const QLabel* label) { return Shown(label->text(), label->textFormat()); }

// A tooltip is rich text exactly when its first line looks like markup.
TShown ShownToolTip(const QString& tip) { return Shown(tip, Qt::AutoText); }

}  // namespace

class RichTextEscapingTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    PTInstrument instrument;

    // Opens a window through `launch`; `look` sees the form while it is open.
    template <class Form>
    bool Open(const std::function<void()>& launch, const std::function<void(Form*)>& look)
    {
        TScriptedDialogHook hook;
        bool seen = false;
        // Every modal dialog shown during launch passes through this script; only one that casts
        // to Form is looked at, and each is answered with mrCancel.
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            if (auto* form = qobject_cast<Form*>(dialog)) {
                seen = true;
                look(form);
            }
            return int(mrCancel);
        });
        launch();
        // False when no dialog of type Form appeared, which the callers' QVERIFY turns into a
        // failure.
        return seen;
    }

private slots:
    void init()
    {
        settings = std::make_unique<TTestSettings>();
        QCOMPARE(OpenTestDatabase(*settings), DatabaseReady);
    }

    void cleanup()
    {
        // Drops the test's reference to the instrument before the database is released.
        instrument.reset();
        ReleaseTestDatabase(settings);
    }

    void namesShowLiterally_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("bold") << "Cycler <B>A</B>";
        // The href "calibrate" is what the link check below looks for.
        QTest::newRow("link") << "Lab <A HREF=\"calibrate\">calibrate</A>";
        // The entity "&amp;" must stay as typed rather than become "&", and the bare ">" must stay
        // too.
        QTest::newRow("picture and entity") << "<IMG SRC=\"idx:0\"> R&D &amp; 5 > 4";
        QTest::newRow("line break and font") << "Bench<BR><FONT SIZE=\"30\">2</FONT>";
    }

    void namesShowLiterally()
    {
        QFETCH(QString, name);
        // The name is also the calibration's notes.
        PTStdInstrument std_instrument = TXDatabase::Instance()->GetStdInstrumentByRowid(QcStdInstrument);
        instrument = std::make_shared<TInstrument>(ToWString(name), std_instrument);
        instrument->Save();
        TStdTargetValueMap thresholds;
        // Every target of the standard instrument gets the threshold 0.1.
        for (const PTStdInstrumentTarget& mapping : std_instrument->targets) thresholds[mapping->std_target.get()] = 0.1;
        // The notes argument is the name, so the notes label in the calibration table is checked
        // with the same text.
        instrument->SetCalibration(thresholds, ToWString(name), 1600000000);
        instrument->quality.Load();
        // The windows below are opened without the instrument, so it is added to the database's
        // list here.
        TXDatabase::Instance()->instruments.push_back(instrument);

        struct TLabelSeen {
            QString where;
            TShown shown;
        };
        QList<TLabelSeen> labels;
        TShown heading;
        // Converts the label at once, while its form is still open.
        auto keep = [&](const QString& where, const QLabel* label) { labels.append({where, Shown(label)}); };

        QVERIFY(Open<TfrmImportWizard>([] { RunImportWizard(nullptr); },
                                       [&](TfrmImportWizard* form) { keep("import wizard data file", form->lblDataFile); }));
        QVERIFY(Open<TfrmCalibrationWizard>([] { RunCalibrationWizard(nullptr, 0); },
                                            [&](TfrmCalibrationWizard* form) {
                                                keep("calibration wizard data file", form->lblDataFile);
                                            }));
        QVERIFY(Open<TfrmIQWizard>([] { StartInstrumentQualityWizard(nullptr, 0); }, [&](TfrmIQWizard* form) {
            keep("quality wizard data file", form->lblDataFile);
            keep("quality wizard date", form->lblImportDate);
        }));
        QVERIFY(Open<TfrmIQView>([] { ShowInstrumentQualityView(nullptr, 0); },
                                 [&](TfrmIQView* form) { keep("quality view", form->lblInstrumentName); }));
        QVERIFY(Open<TfrmInstrumentTable>([&] { ShowInstrumentThresholdsForListItem(nullptr, *instrument); },
                                          [&](TfrmInstrumentTable* form) {
                                              // The heading may be cut to its width: its
                                              // tooltip holds the whole of it.
                                              heading = Shown(form->lblFormTitle);
                                              labels.append({"calibration table heading tooltip",
                                                             ShownToolTip(form->lblFormTitle->toolTip())});
                                              keep("calibration table notes", form->lblTitle);
                                          }));
        // The heading joins the standard instrument's model and the name; markup in the name must
        // survive in it literally.
        const QString whole_heading = "Calibration thresholds for: Mx3005P (" + name + ")";
        QString cut = heading.text;
        // An elided heading ends in U+2026; after dropping it, what is left must be a non-empty
        // prefix of the whole heading.
        if (cut.endsWith(QChar(0x2026))) cut.chop(1);
        QVERIFY2(!cut.isEmpty() && whole_heading.startsWith(cut), qPrintable(heading.text));
        // Seven entries: one each from the import and calibration wizards, two from the quality
        // wizard, one from the quality view and two from the calibration table; the heading is
        // checked apart.
        QCOMPARE(labels.size(), 7);
        for (const TLabelSeen& label : labels) {
            // contains(name) demands the exact typed text, tags and entities included.
            QVERIFY2(label.shown.text.contains(name), qPrintable(label.where + ": " + label.shown.text));
            QVERIFY2(!label.shown.links.contains("calibrate"), qPrintable(label.where));
        }

        // A tooltip whose first line holds the name.
        const QString tip = QStringLiteral("Sample %1\nno bacterial targets detected").arg(name);
        // PlainToolTip must make the tip show, under AutoText, exactly as written, newline
        // included.
        QCOMPARE(ShownToolTip(PlainToolTip(tip)).text, tip);
        QVERIFY(ShownToolTip(PlainToolTip(tip)).links.isEmpty());
    }

    // The design's own markup stays markup, and a plain tooltip stays as it is.
    void designMarkupStays()
    {
        PTStdInstrument std_instrument = TXDatabase::Instance()->GetStdInstrumentByRowid(QcStdInstrument);
        TInstrument plain(L"Bench 1", std_instrument);
        // The format's own <B> stays markup while the two %s are filled with the model and then
        // the instrument name.
        QCOMPARE(FormatForInstrumentHtml("Select run data file for <B>%s (%s)</B>", plain),
                 QString("Select run data file for <B>Mx3005P (Bench 1)</B>"));
        TInstrument marked(L"A<B>\"&\"", std_instrument);
        // The name's <, > and & are escaped but its quotes are left as they are.
        QCOMPARE(FormatForInstrumentHtml("<B>%s (%s)</B>", marked), QString("<B>Mx3005P (A&lt;B&gt;\"&amp;\")</B>"));
        QCOMPARE(PlainToolTip("Sample 1\nno bacterial targets detected"),
                 QString("Sample 1\nno bacterial targets detected"));
    }
};

QTEST_MAIN(RichTextEscapingTest)
#include "rich_text_escaping_test.moc"
