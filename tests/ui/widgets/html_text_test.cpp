// The HTML of the windows' texts as Qt lays it out: sizes, colours, pictures
// from the image lists, indents, links and the warning marker, with the
// markup as the windows write it (unclosed quotes, FONTSIZE, tags left open).
#include <QAbstractTextDocumentLayout>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QtTest>

#include "ui/support/ui_test_support.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/html_text.h"
#include "ui/widgets/image_list.h"

namespace {

// Keeps the laid-out document together with its text, one string per block, so tests can compare
// lines and still query formats.
struct TLaidOut {
    QTextDocument document;
    QStringList lines;  // one per block, pictures as "[img N]"
};

// Converts and lays out `markup`; pictures are named by their list index.
void LayOut(const QString& markup, const TImageList* images, TLaidOut& out)
{
    // HtmlToRichText turns the windows' markup into HTML Qt can read. The image list lets picture
    // references resolve to the resource paths matched below.
    out.document.setHtml(HtmlToRichText(markup, images));
    for (QTextBlock block = out.document.begin(); block.isValid(); block = block.next()) {
        QString line;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // A picture fragment is named by its resource path. The list is scanned to map it back
            // to an index, with the last match winning. Without a list or a match it shows as
            // "[img -1]".
            if (format.isImageFormat()) {
                const QString name = format.toImageFormat().name();
                int index = -1;
                for (int i = 0; images && i < images->Count(); ++i)
                    if (images->ResourcePath(i) == name) index = i;
                line += QStringLiteral("[img %1]").arg(index);
            } else {
                line += fragment.text();
            }
        }
        // Non-breaking spaces become '~' so they can be told from plain blanks in expected lines,
        // for example "&nbsp;&nbsp;" gives "~~".
        out.lines << line.replace(QChar::Nbsp, QLatin1Char('~'));
    }
}

// The character format of the first fragment that holds `text`.
QTextCharFormat FormatOf(const QTextDocument& document, const QString& text)
{
    // The match is by containment within a single fragment, and the first such fragment in
    // document order wins. Text that is not found gives an empty format, on which no property is
    // set.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(text)) return it.fragment().charFormat();
    return QTextCharFormat();
}

// Works like FormatOf but matches a block's whole text and returns the block's format, for margins
// and alignment.
QTextBlockFormat BlockOf(const QTextDocument& document, const QString& text)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        if (block.text().contains(text)) return block.blockFormat();
    return QTextBlockFormat();
}

}  // namespace

class HtmlTextTest : public QObject {
    Q_OBJECT
    TImageLists lists;

private slots:
    // Each row gives markup as the windows write it and the block texts it must lay out as. Breaks
    // start new blocks, pictures appear as their list index, and all formatting is dropped.
    void linesAndPictures_data()
    {
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("wizard heading")
            << "<FONT SIZE=\"16\" COLOR=\"clWindowText\">Select instrument</FONT><BR><BR><IMG SRC=\"idx:0\">Instrument "
               "needs to be calibrated before you  can import sample runs.<BR><BR><B>Select calibrated instrument from the "
               "list below:</B>"
            << QStringList{"Select instrument", "",
                           "[img 0]Instrument needs to be calibrated before you  can import sample runs.", "",
                           "Select calibrated instrument from the list below:"};
        // An <IND> right after a break adds no text, and the blanks that follow it are kept.
        QTest::newRow("indent after a break")
            << "<IMG SRC=\"idx:0\" ALIGN=\"BOTTOM\">  The run has data was successfully imported. <BR><IND X=\"24\">   "
               "Press \"Finish\" to save"
            << QStringList{"[img 0]  The run has data was successfully imported. ", "   Press \"Finish\" to save"};
        // The value ALIGN="MIDDLE> lacks its closing quote, yet the tag still ends there and the
        // link text that follows is kept.
        QTest::newRow("unclosed quote") << "<FONT SIZE=\"12\"><b><IMG SRC=\"IDX:1\" ALIGN=\"MIDDLE> <A "
                                           "HREF=\"new\">Add instrument</A></b></FONT>"
                                        << QStringList{"[img 1] Add instrument"};
        QTest::newRow("two blanks before SRC, bold left open")
            << "<FONT SIZE=\"12\"><B><IMG  SRC=\"IDX:0\">Plenar-12</FONT>" << QStringList{"[img 0]Plenar-12"};
        QTest::newRow("blank inside the value") << "<IMG SRC=\"IDX:2\" VALIGN=\"BOTTOM \">Lack of consistency"
                                                << QStringList{"[img 2]Lack of consistency"};
        // "FONTSIZE" with no blank is still read as a font tag, so only its text remains.
        QTest::newRow("FONTSIZE") << "<FONTSIZE=\"20\">No runs in the database. Please use <B>\"Import run\"</B> to add "
                                     "them</FONT>"
                                  << QStringList{"No runs in the database. Please use \"Import run\" to add them"};
        QTest::newRow("BR/ and br/") << "a<BR/>b<br/>c<br>" << QStringList{"a", "b", "c"};
        QTest::newRow("entities") << "Calibrated:Never&nbsp;&nbsp;<A HREF=\"calibrate\">Calibrate</A> &amp; more"
                                  << QStringList{"Calibrated:Never~~Calibrate & more"};
        // A bare "<" or "&" that starts no known tag or entity stays as text, including "a<5".
        QTest::newRow("bare < and &") << "1 < 2 & 3 > 2; a<5" << QStringList{"1 < 2 & 3 > 2; a<5"};
        // Unknown tags, even one holding a blank like "<New instrument>", vanish with nothing in
        // their place, so "x" and "y" join.
        QTest::newRow("unknown tags dropped") << "<New instrument>x<HR>y</Q>" << QStringList{"xy"};
        // Each list item becomes its own line behind a bullet, and the text after the list starts
        // a new line.
        QTest::newRow("list") << "Warnings:<UL><LI>one</LI><LI>two &nbsp;x</LI></UL>after"
                              << QStringList{"Warnings:", "\u2022 one", "\u2022 two ~x", "after"};
        // Text put straight inside <UL> without <LI> becomes its own line with no bullet.
        QTest::newRow("list of a message") << "<BR><BR><IMG SRC=\"idx:3\" ALIGN=\"BOTTOM\"> Error importing data from "
                                              "file:<BR><UL>Calibration run must contain exactly 3 samples!</UL>"
                                           << QStringList{"", "", "[img 3] Error importing data from file:",
                                                          "Calibration run must contain exactly 3 samples!"};
        // Both "\n" and "\r\n" break the line.
        QTest::newRow("line feeds") << "Sample A did not amplify correctly\nSample B did not amplify correctly\r\nend"
                                    << QStringList{"Sample A did not amplify correctly",
                                                   "Sample B did not amplify correctly", "end"};
        // An index past the list's end, or no index at all, leaves the picture out instead of
        // showing "[img -1]".
        QTest::newRow("picture index outside the list") << "<IMG SRC=\"idx:9\">x<IMG SRC=\"idx:\">y"
                                                         << QStringList{"xy"};
        // Empty markup still lays out as a single empty block.
        QTest::newRow("empty") << "" << QStringList{""};
        QTest::newRow("stray closers") << "</FONT></B></A></P></UL>text" << QStringList{"text"};
    }
    void linesAndPictures()
    {
        QFETCH(QString, markup);
        QFETCH(QStringList, lines);
        TLaidOut out;
        LayOut(markup, lists.wizardImages24x24, out);
        QCOMPARE(out.lines, lines);
    }

    // Without an image list, every picture is left out and only the text remains.
    void noImageListLeavesPicturesOut()
    {
        TLaidOut out;
        LayOut("<IMG SRC=\"idx:0\">text", nullptr, out);
        QCOMPARE(out.lines, QStringList{"text"});
    }

    // Styles follow tag order in the markup rather than strict nesting. "</B>" ends bold inside
    // the open <I>, so "both" is bold and italic while "italic" is italic only.
    void fontSizesAndStyles()
    {
        TLaidOut out;
        LayOut("<FONT SIZE=\"16\" COLOR=\"clWindowText\">Heading</FONT><BR>plain <B>bold <I>both</B> italic</I> "
               "<FONTSIZE=\"20\">big</FONT><FONT SIZE=\"12\"><B>open</FONT> still",
               nullptr, out);
        QCOMPARE(FormatOf(out.document, "Heading").fontPointSize(), 16.0);
        // The named colour clWindowText sets the size but no foreground, so the text keeps the
        // default colour.
        QVERIFY(!FormatOf(out.document, "Heading").hasProperty(QTextFormat::ForegroundBrush));
        QCOMPARE(FormatOf(out.document, "plain").fontWeight(), int(QFont::Normal));
        QCOMPARE(FormatOf(out.document, "bold").fontWeight(), int(QFont::Bold));
        QVERIFY(FormatOf(out.document, "both").fontItalic());
        QCOMPARE(FormatOf(out.document, "both").fontWeight(), int(QFont::Bold));
        QVERIFY(FormatOf(out.document, "italic").fontItalic());
        QCOMPARE(FormatOf(out.document, "italic").fontWeight(), int(QFont::Normal));
        QCOMPARE(FormatOf(out.document, "big").fontPointSize(), 20.0);
        QCOMPARE(FormatOf(out.document, "open").fontPointSize(), 12.0);
        // The bold tag left open outlives its font.
        QCOMPARE(FormatOf(out.document, "still").fontWeight(), int(QFont::Bold));
        // Its size falls back once the font closes, while the bold stays.
        QVERIFY(FormatOf(out.document, "still").fontPointSize() != 12.0);
    }

    // Windows colour names with the "cl" prefix, plain names and hex values are read. An invalid
    // QColor in a row means the brush must be absent altogether, as for clWindowText and
    // unreadable names.
    void colours_data()
    {
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QColor>("foreground");
        QTest::addColumn<QColor>("background");
        QTest::newRow("clRed") << "<FONT SIZE=\"16\" COLOR=\"clRed\">x</FONT>" << QColor(Qt::red) << QColor();
        QTest::newRow("RED") << "<FONT COLOR=\"RED\">x</FONT>" << QColor(Qt::red) << QColor();
        QTest::newRow("hex") << "<FONT COLOR=\"#008000\">x</FONT>" << QColor(0, 128, 0) << QColor();
        QTest::newRow("BGCOLOR") << "<FONT BGCOLOR=\"#7FC3F2\">x</FONT>" << QColor() << QColor(127, 195, 242);
        QTest::newRow("clWindowText") << "<FONT COLOR=\"clWindowText\">x</FONT>" << QColor() << QColor();
        QTest::newRow("unreadable") << "<FONT COLOR=\"nocolour\">x</FONT>" << QColor() << QColor();
    }
    void colours()
    {
        QFETCH(QString, markup);
        QFETCH(QColor, foreground);
        QFETCH(QColor, background);
        TLaidOut out;
        LayOut(markup, nullptr, out);
        const QTextCharFormat format = FormatOf(out.document, "x");
        if (foreground.isValid())
            QCOMPARE(format.foreground().color(), foreground);
        else
            QVERIFY(!format.hasProperty(QTextFormat::ForegroundBrush));
        if (background.isValid())
            QCOMPARE(format.background().color(), background);
        else
            QVERIFY(!format.hasProperty(QTextFormat::BackgroundBrush));
    }

    // The <E> tag marks a warning as underlined and coloured #d01010 on top of the italic around
    // it. Text outside the tag is not underlined.
    void warningMarker()
    {
        TLaidOut out;
        LayOut("<B>Quality control status:</B><I><E>Warning</E></I>  <B>Last run:</B> Never", nullptr, out);
        const QTextCharFormat marked = FormatOf(out.document, "Warning");
        QVERIFY(marked.fontUnderline());
        QVERIFY(marked.fontItalic());
        QCOMPARE(marked.foreground().color(), QColor("#d01010"));
        QVERIFY(!FormatOf(out.document, "Never").fontUnderline());
    }

    // An <IND> at the start of a line sets that block's left margin, and tag names and values are
    // read in any case. A <P ALIGN> centres its own block only, so the text after it is
    // left-aligned again.
    void indentsAndAlignment()
    {
        TLaidOut out;
        LayOut("<IMG SRC=\"idx:0\" align=\"bottom\"> <B><FONT SIZE=\"12\">Lab 1 (Mx3005P), Plenar-12</FONT></B><BR>"
               "<IND X=\"24\"><B>Calibrated</B>:Never<BR><ind x=\"26\">lower case<BR>mid <IND X=\"40\">line"
               "<P ALIGN=\"center\">centred</P><P align=\"CENTER\">Instrument: x</P>left",
               lists.wizardImages16x16, out);
        QCOMPARE(BlockOf(out.document, "Lab 1").leftMargin(), 0.0);
        QCOMPARE(BlockOf(out.document, "Calibrated").leftMargin(), 24.0);
        QCOMPARE(BlockOf(out.document, "lower case").leftMargin(), 26.0);
        QCOMPARE(BlockOf(out.document, "mid").leftMargin(), 0.0);  // an indent inside a line only spaces
        QCOMPARE(BlockOf(out.document, "centred").alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        QCOMPARE(BlockOf(out.document, "Instrument: x").alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        QVERIFY((BlockOf(out.document, "left").alignment() & Qt::AlignHCenter) == 0);
    }

    // The ALIGN value maps to the picture's vertical alignment, even with the unclosed quote, and
    // no ALIGN gives AlignNormal. Only the first block is scanned, so all three pictures must stay
    // on one line.
    void pictureAlignment()
    {
        TLaidOut out;
        LayOut("<IMG SRC=\"IDX:1\" ALIGN=\"MIDDLE>a<IMG SRC=\"idx:1\" ALIGN=\"top\">b<IMG SRC=\"idx:1\">c",
               lists.wizardImages24x24, out);
        QVector<QTextCharFormat::VerticalAlignment> alignments;
        for (auto it = out.document.begin().begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                alignments << it.fragment().charFormat().verticalAlignment();
        QCOMPARE(alignments, (QVector<QTextCharFormat::VerticalAlignment>{
                                 QTextCharFormat::AlignMiddle, QTextCharFormat::AlignTop, QTextCharFormat::AlignNormal}));
    }

    void linksAndTitles()
    {
        // ConvertHtml returns the HTML together with a map from each link's HREF to its TITLE. A
        // link without a title gets no entry.
        const TRichText rich = ConvertHtml(
            "<B><A HREF=\"Show\" TITLE=\"Show the run\">Show</A>  <A HREF=\"Report\" TITLE=\"Create report for the "
            "run\">Report</A></B>       <A HREF=\"Delete\" TITLE=\"Remove run from database\">Delete</A> "
            "<A HREF=\"plain\">plain</A>");
        QCOMPARE(rich.titles.value("Show"), QString("Show the run"));
        QCOMPARE(rich.titles.value("Report"), QString("Create report for the run"));
        QCOMPARE(rich.titles.value("Delete"), QString("Remove run from database"));
        QVERIFY(!rich.titles.contains("plain"));
        QTextDocument document;
        document.setHtml(rich.html);
        QCOMPARE(FormatOf(document, "Show").anchorHref(), QString("Show"));
        QCOMPARE(FormatOf(document, "Delete").anchorHref(), QString("Delete"));
        QCOMPARE(FormatOf(document, "Report").fontWeight(), int(QFont::Bold));
        // The titles add no text, and runs of blanks between links survive in the plain text.
        QCOMPARE(document.toPlainText(), QString("Show  Report       Delete plain"));
    }

    // THtmlLabel forwards linkActivated as anchorClicked with the same href. Html() gives back the
    // markup as it was passed, not the converted form.
    void labelReportsLinks()
    {
        THtmlLabel label("<FONT SIZE=\"11\"><IMG SRC=\"idx:1\"> <A HREF=\"Show\">View Run</A>", lists.wizardImages24x24);
        QSignalSpy clicked(&label, &THtmlLabel::anchorClicked);
        // Emitting the label's own signal checks the forwarding without a mouse.
        emit label.linkActivated("Show");
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked[0][0].toString(), QString("Show"));
        QCOMPARE(label.Html(), QString("<FONT SIZE=\"11\"><IMG SRC=\"idx:1\"> <A HREF=\"Show\">View Run</A>"));
        label.SetHtml("");
        QVERIFY(label.text().isEmpty());
    }

    void listBoxItemsAndLinks()
    {
        // AddItem returns the new row and stores the number passed with it. ItemData gives -1 for
        // rows out of range on either side, and SetItemData replaces a stored number.
        THtmlListBox list;
        list.SetImages(lists.wizardImages16x16);
        list.resize(420, 200);
        QCOMPARE(list.AddItem("<IMG SRC=\"idx:0\" align=\"bottom\"> <B><FONT SIZE=\"12\">Lab 1 (Mx3005P), "
                              "Plenar-12</FONT></B><BR><IND X=\"24\"><B>Calibrated</B>:Never&nbsp;&nbsp;"
                              "<A HREF=\"calibrate\">Calibrate</A>",
                              4),
                 0);
        QCOMPARE(list.AddItem("<B>second</B>", 7), 1);
        QCOMPARE(list.count(), 2);
        QCOMPARE(list.ItemData(0), 4);
        QCOMPARE(list.ItemData(1), 7);
        QCOMPARE(list.ItemData(2), -1);
        QCOMPARE(list.ItemData(-1), -1);
        list.SetItemData(1, 9);
        QCOMPARE(list.ItemData(1), 9);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));

        // Find the link on the item's second line and click it.
        const QRect rect = list.visualRect(list.model()->index(0, 0));
        QPoint hit;
        for (int y = rect.top(); y < rect.bottom() && hit.isNull(); y += 2)
            for (int x = rect.left(); x < rect.right(); x += 2)
                if (list.AnchorAt(QPoint(x, y)) == "calibrate") {
                    hit = QPoint(x, y);
                    break;
                }
        QVERIFY(!hit.isNull());
        QSignalSpy clicked(&list, &THtmlListBox::anchorClicked);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, hit);
        QCOMPARE(clicked.size(), 1);
        // anchorClicked carries the item's row, then the href.
        QCOMPARE(clicked[0][0].toInt(), 0);
        QCOMPARE(clicked[0][1].toString(), QString("calibrate"));
        // Text that is no link reports nothing.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rect.topLeft() + QPoint(30, 6));
        QCOMPARE(clicked.size(), 1);

        // The row is made current so the saved picture shows the selection.
        list.setCurrentRow(0);
        SaveShot(&list, "html_list_box");
    }

    void shots()
    {
        // Pictures for a person to look at (SORBEL_SHOTS_DIR); nothing is checked.
        THtmlLabel label("<FONT SIZE=\"16\" COLOR=\"clWindowText\">Select data file to import</FONT><BR><BR>"
                         "<IMG SRC=\"idx:0\" ALIGN=\"BOTTOM\"> Data file must be exported from the instrument software"
                         "<BR><IND X=\"25\"> according to the instructions in users' manual<BR><BR>"
                         "<FONT SIZE=\"12\"><b><IMG SRC=\"IDX:1\" ALIGN=\"MIDDLE> <A HREF=\"new\">Add instrument</A>"
                         "</b></FONT><BR><IMG SRC=\"IDX:2\" VALIGN=\"BOTTOM \">Lack of consistency is being seen.<BR>"
                         "<IND x=\"26\">Please redo the quality control run. Status: <I><E>Warning</E></I><BR>"
                         "<FONT SIZE=\"16\" COLOR=\"clRed\">Error importing data</FONT><BR>"
                         "<IMG SRC=\"idx:3\" align=\"middle\"> Warnings occured during Ct calculation:"
                         "<UL><LI>The First calibration sample, target IAC has failed.</LI><LI>Second</LI></UL>"
                         "<FONT BGCOLOR=\"#7FC3F2\">1:2</FONT> <FONT BGCOLOR=\"#F59744\">Custom, 1:</FONT>",
                         lists.wizardImages24x24);
        // The label gets a white background and a fixed size so the saved picture has a plain
        // backdrop and room for every line.
        label.setStyleSheet("background: white");
        label.resize(520, 330);
        SaveShot(&label, "html_label");
    }
};

QTEST_MAIN(HtmlTextTest)
#include "html_text_test.moc"
