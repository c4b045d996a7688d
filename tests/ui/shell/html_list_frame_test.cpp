// The HTML list frame: instrument items by state (links, quality control,
// archive mode), report template items, the selection after a refill, the
// two closures, and the links.
#include <QtTest>

#include <memory>
#include <vector>

#include "core/support/curve_fixture.h"
#include "core/reports/report.h"
#include "core/scripts/database_utils.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/shell/html_list_frame.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/ui_text.h"

namespace {

// Standard instrument ids for TestInstrument. The tests rely on the first giving items a
// quality-control line and the second not.
constexpr int QcStdInstrument = 4;     // Mx3005P: quality control supported
constexpr int PlainStdInstrument = 10;  // Mx3000P: no quality control

}  // namespace

class HtmlListFrameTest : public QObject {
    Q_OBJECT

private:
    // settings owns the folder holding the database file that init opens. hook records task
    // dialogs. selected and double_clicked collect the indices the frame's two closures report.
    std::unique_ptr<TTestSettings> settings;
    std::unique_ptr<TScriptedDialogHook> hook;
    std::vector<int> selected;
    std::vector<int> double_clicked;

    TXDatabase& Db() { return *TXDatabase::Instance(); }

    // An instrument in the database's list; calibrated unless cal_date is -1.
    PTInstrument AddInstrument(const std::wstring& name, int std_instrument, int cal_date)
    {
        // A cal_date of -1 also empties the calibration data, which is what the fills and item
        // texts below treat as "never calibrated".
        PTInstrument instrument = TestInstrument(std_instrument, cal_date);
        instrument->name = name;
        if (cal_date == -1) instrument->calibration.clear();
        // Appending means an instrument's database index equals the number added before it in the
        // same test, e.g. A=0, B=1, C=2 in fills.
        Db().instruments.push_back(instrument);
        return instrument;
    }

    void Listen(TframeHTMLList& frame)
    {
        // The first closure receives double clicks, the second selection changes; each one records
        // the database index passed to it.
        frame.SetEvents([this](int index) { double_clicked.push_back(index); },
                        [this](int index) { selected.push_back(index); });
    }

    static QString Head(const TInstrument& instrument)
    {
        // Builds the fixed head of an instrument item: icon, HTML-escaped name, model and kit
        // names, and the "Calibrated" label. The date or "Never" and any links follow it. Only the
        // name is escaped here.
        return QStringLiteral("<IMG SRC=\"idx:0\" align=\"bottom\"> <B><FONT SIZE=\"12\">") +
               ToQString(instrument.name).toHtmlEscaped() + QStringLiteral(" (") +
               ToQString(instrument.std_instrument->model->name) + QStringLiteral("), ") +
               ToQString(instrument.std_instrument->kit->name) +
               QStringLiteral("</FONT></B><BR><IND X=\"24\"><B>Calibrated</B>:");
    }

private slots:
    void init()
    {
        // Each test gets a new settings folder and a fresh database file there. open_database must
        // return DatabaseReady, and the instrument list and both recorders start empty.
        settings = std::make_unique<TTestSettings>();
        const std::wstring path = (settings->Folder() + QStringLiteral("/sorbeldb.bin")).toStdWString();
        QCOMPARE(open_database(nullptr, path), DatabaseReady);
        hook = std::make_unique<TScriptedDialogHook>();
        Db().instruments.clear();
        selected.clear();
        double_clicked.clear();
    }

    void cleanup()
    {
        // The link windows are reset first because links installs closures capturing that test's
        // locals. The database is released before the settings whose folder holds its file.
        HtmlListLinkWindows() = THtmlListLinkWindows();
        hook.reset();
        TXDatabase::Release();
        settings.reset();
        TXLog::Release();
    }

    // No instruments: empty lists; a click reports nothing, a double click
    // reports -1.
    void emptyDatabase()
    {
        TframeHTMLList frame;
        Listen(frame);
        // Tag is -1 before any item has been reported.
        QCOMPARE(frame.Tag(), -1);
        frame.ShowInstruments(true, -1, false);
        QCOMPARE(frame.listbox->count(), 0);
        frame.ShowQcInstruments(-1);
        QCOMPARE(frame.listbox->count(), 0);
        QCOMPARE(frame.listbox->currentRow(), -1);
        frame.listboxClick();
        QVERIFY(selected.empty());
        frame.listboxDblClick();
        QCOMPARE(double_clicked, std::vector<int>{-1});
        // Any row outside the list, including -1, gives -1.
        QCOMPARE(frame.GetItemData(0), -1);
        QCOMPARE(frame.GetItemData(-1), -1);
    }

    // Items by state, exactly: plain lists, the browser, quality control on
    // and off, archive mode.
    void instrumentItems()
    {
        // The angle brackets check that the name is escaped, as the last line of this test
        // verifies.
        PTInstrument never = AddInstrument(L"Never <1>", QcStdInstrument, -1);
        PTInstrument done = AddInstrument(L"Done", QcStdInstrument, 1600000000);
        PTInstrument plain = AddInstrument(L"Plain", PlainStdInstrument, 1600000000);
        const QString date = DateTimeText(1600000000, QString());
        const QString show = QStringLiteral("&nbsp;&nbsp;&nbsp;<A HREF=\"show_calibration\">Show calibration</A>");
        const QString calibrate = QStringLiteral("&nbsp;&nbsp;<A HREF=\"calibrate\">Calibrate</A>");
        const QString qc_line = QStringLiteral(
            "<BR><IND X=\"24\"><B>Quality control status:</B><I>None</I>  <B>Last run:</B> Never"
            "&nbsp;&nbsp;&nbsp;<A HREF=\"show_iq\">Show quality controls</A>");
        const QString add_qc = QStringLiteral("&nbsp;&nbsp;<A HREF=\"add_iq\">Add QC run</A>");

        // Quality control off.
        QCOMPARE(TframeHTMLList::InstrumentItemHtml(0, false), Head(*never) + QStringLiteral("Never"));
        // The second argument adds the Calibrate link. A calibrated item shows its date and a Show
        // calibration link, while an uncalibrated one shows only "Never".
        QCOMPARE(TframeHTMLList::InstrumentItemHtml(1, false), Head(*done) + date + show);
        QCOMPARE(TframeHTMLList::InstrumentItemHtml(1, true), Head(*done) + date + show + calibrate);
        QCOMPARE(TframeHTMLList::InstrumentItemHtml(0, true), Head(*never) + QStringLiteral("Never") + calibrate);

        // With EnableQC stored as "1", items with links gain the quality-control line and Add QC
        // run, but only for the quality-control model; index 2 gets neither.
        TXConfiguration::Instance()->SetStoredValue(L"EnableQC", L"1");
        QCOMPARE(TframeHTMLList::InstrumentItemHtml(1, true), Head(*done) + date + show + calibrate + qc_line + add_qc);
        QCOMPARE(TframeHTMLList::InstrumentItemHtml(0, true),
                 Head(*never) + QStringLiteral("Never") + calibrate + qc_line + add_qc);
        // Without links, no quality-control line appears even with EnableQC on.
        QCOMPARE(TframeHTMLList::InstrumentItemHtml(1, false), Head(*done) + date + show);
        QCOMPARE(TframeHTMLList::InstrumentItemHtml(2, true), Head(*plain) + date + show + calibrate);

        // An archive offers no change.
        Db().archive_mode = true;
        // Archive mode drops Calibrate and Add QC run but keeps the show links and the
        // quality-control line.
        QCOMPARE(TframeHTMLList::InstrumentItemHtml(1, true), Head(*done) + date + show + qc_line);
        Db().archive_mode = false;
        QVERIFY(Head(*never).contains(QStringLiteral("Never &lt;1&gt; (")));
    }

    // The fills: only calibrated ones, one index, quality-control models
    // (whatever EnableQC says), and each item's database index.
    void fills()
    {
        AddInstrument(L"A", QcStdInstrument, -1);
        AddInstrument(L"B", PlainStdInstrument, 1600000000);
        AddInstrument(L"C", QcStdInstrument, 1600000000);
        TframeHTMLList frame;
        // The first argument limits the list to calibrated instruments, so A is left out.
        // GetItemData returns database indices (1, 2), not rows.
        frame.ShowInstruments(true, -1, false);
        QCOMPARE(frame.listbox->count(), 2);
        QCOMPARE(frame.GetItemData(0), 1);
        QCOMPARE(frame.GetItemData(1), 2);
        // A single index picks A even though it is uncalibrated.
        frame.ShowInstruments(true, 0, false);  // one index: calibration not asked
        QCOMPARE(frame.listbox->count(), 1);
        QCOMPARE(frame.GetItemData(0), 0);
        // The first argument now admits uncalibrated instruments too, so all three are listed.
        frame.ShowInstruments(false, -1, true);
        QCOMPARE(frame.listbox->count(), 3);
        // Only A and C, the quality-control model, are listed. Their items carry no Calibrate
        // link, and an index restricts the list to that instrument.
        frame.ShowQcInstruments(-1);
        QCOMPARE(frame.listbox->count(), 2);
        QCOMPARE(frame.GetItemData(0), 0);
        QCOMPARE(frame.GetItemData(1), 2);
        QVERIFY(!frame.listbox->ItemHtml(1).contains(QStringLiteral("HREF=\"calibrate\"")));
        frame.ShowQcInstruments(2);
        QCOMPARE(frame.listbox->count(), 1);
        QCOMPARE(frame.GetItemData(0), 2);
    }

    // The item index stays where it still exists, else the first; a refill
    // calls no closure; the reported item is not reported again.
    void selectionAndClosures()
    {
        for (int i = 0; i < 3; ++i) AddInstrument(L"I" + std::to_wstring(i), PlainStdInstrument, 1600000000);
        TframeHTMLList frame;
        Listen(frame);
        // The fill makes row 0 current without calling the selection closure.
        frame.ShowInstruments(false, -1, false);
        QCOMPARE(frame.listbox->currentRow(), 0);
        QVERIFY(selected.empty());

        // Setting the row reports index 2 at once, and Tag follows it.
        frame.listbox->setCurrentRow(2);  // as a click or arrow key does
        QCOMPARE(selected, std::vector<int>{2});
        QCOMPARE(frame.Tag(), 2);
        // A click on the item already reported adds nothing; a double click reports it.
        frame.listboxClick();
        QCOMPARE(selected, std::vector<int>{2});
        frame.listboxDblClick();
        QCOMPARE(double_clicked, std::vector<int>{2});

        // A refill keeps row 2 because index 2 is still listed.
        frame.ShowInstruments(false, -1, false);
        QCOMPARE(frame.listbox->currentRow(), 2);
        // Restricting to index 1 leaves one row, so row 0 becomes current. Nothing is reported and
        // Tag keeps 2.
        frame.ShowInstruments(false, 1, false);
        QCOMPARE(frame.listbox->currentRow(), 0);
        QCOMPARE(selected, std::vector<int>{2});
        QCOMPARE(frame.Tag(), 2);
        Db().instruments.clear();
        // An empty list leaves no current row.
        frame.ShowInstruments(false, -1, false);
        QCOMPARE(frame.listbox->currentRow(), -1);
    }

    // Links: only the four names on an index inside the list act;
    // "calibrate" rebuilds its item with links; a missing window says so.
    void links()
    {
        PTInstrument instrument = AddInstrument(L"Linked", QcStdInstrument, -1);
        QStringList calls;
        auto& windows = HtmlListLinkWindows();
        // The wizard stub calibrates the instrument, so the rebuilt item must now differ; the
        // frame must pass itself or another widget as owner.
        windows.RunCalibrationWizard = [&](QWidget* owner, int index) {
            calls << QStringLiteral("calibrate %1").arg(index);
            QVERIFY(owner != nullptr);
            Db().instruments[index]->cal_date = 1600000000;
            Db().instruments[index]->calibration = TestInstrument(QcStdInstrument)->calibration;
        };
        windows.ShowInstrumentQualityView = [&](QWidget*, int index) { calls << QStringLiteral("show_iq %1").arg(index); };
        windows.StartInstrumentQualityWizard = [&](QWidget*, int index) { calls << QStringLiteral("add_iq %1").arg(index); };
        TframeHTMLList frame;
        frame.ShowInstruments(false, -1, false);
        // None of these act: names are case-sensitive, an empty name is ignored, and row 5 is
        // outside the one-item list.
        frame.listboxAnchorClick(0, QStringLiteral("Calibrate"));
        frame.listboxAnchorClick(0, QString());
        frame.listboxAnchorClick(5, QStringLiteral("calibrate"));
        QVERIFY(calls.empty());

        frame.listboxAnchorClick(0, QStringLiteral("calibrate"));
        QCOMPARE(calls, QStringList{QStringLiteral("calibrate 0")});
        // After "calibrate" the item is rebuilt with links. It now shows "Show calibration", so it
        // used the stub's updated data.
        QCOMPARE(frame.listbox->ItemHtml(0), TframeHTMLList::InstrumentItemHtml(0, true));
        QVERIFY(frame.listbox->ItemHtml(0).contains(QStringLiteral("Show calibration")));
        frame.listboxAnchorClick(0, QStringLiteral("show_iq"));
        frame.listboxAnchorClick(0, QStringLiteral("add_iq"));
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls[2], QStringLiteral("add_iq 0"));

        // A window not installed yet is announced instead of opened.
        windows.StartInstrumentQualityWizard = nullptr;
        // With this window cleared, the hook must record one task dialog instead.
        frame.listboxAnchorClick(0, QStringLiteral("add_iq"));
        QCOMPARE(hook->task_dialogs.size(), size_t(1));

        // A stale index (the list changed) does nothing.
        Db().instruments.clear();
        // Index 0 no longer exists in the database, so the link is ignored.
        frame.listboxAnchorClick(0, QStringLiteral("show_iq"));
        QCOMPARE(calls.size(), 3);
    }

    // Report templates in database order; an empty name shows the parent's.
    void reportTemplates()
    {
        auto parent = std::make_shared<TReport>(InvalidRowId, L"Parent <p>", 0, 0ul);
        auto child = std::make_shared<TReport>(InvalidRowId, L"", 4, 0ul);
        // The child points at its parent through a raw pointer; the shared_ptr stored in
        // Db().reports keeps the parent alive.
        child->parent = parent.get();
        auto orphan = std::make_shared<TReport>(InvalidRowId, L"", 1, 0ul);
        Db().reports = {parent, child, orphan};
        TframeHTMLList frame;
        frame.ShowReportTemplates();
        QCOMPARE(frame.listbox->count(), 3);
        const QString format = QStringLiteral(
            "<IMG SRC=\"idx:0\" align=\"bottom\"> <B><FONT SIZE=\"12\">%1</FONT></B><BR><IND X=\"24\"><B>Options</B>: %2");
        // The child's empty name is replaced by the parent's escaped name. The orphan has no
        // parent, so its name stays empty.
        QCOMPARE(frame.listbox->ItemHtml(1),
                 format.arg(QStringLiteral("Parent &lt;p&gt;"), ToQString(child->OptionsSummary()).toHtmlEscaped()));
        QCOMPARE(frame.listbox->ItemHtml(2), format.arg(QString(), ToQString(orphan->OptionsSummary()).toHtmlEscaped()));
        // Item data is the report's position in Db().reports.
        QCOMPARE(frame.GetItemData(2), 2);
    }

    void screenshot()
    {
        // Two instruments, one calibrated quality-control model and one uncalibrated plain one,
        // are listed with links on a fixed-size frame and saved as "html_list_frame".
        TXConfiguration::Instance()->SetStoredValue(L"EnableQC", L"1");
        AddInstrument(L"Cycler one", QcStdInstrument, 1600000000);
        AddInstrument(L"Cycler two", PlainStdInstrument, -1);
        TframeHTMLList frame;
        frame.resize(560, 200);
        frame.ShowInstruments(false, -1, true);
        SaveShot(&frame, QStringLiteral("html_list_frame"));
    }
};

QTEST_MAIN(HtmlListFrameTest)
#include "html_list_frame_test.moc"
