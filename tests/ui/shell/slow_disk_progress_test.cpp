// A disk whose syncs take 400 ms each: the program stands in front of the C
// library's fsync and fdatasync, which wait that long while a test has
// slowed them. A removal of runs (its groups' commits) and an archive (its
// commits and the syncs of its files) wait on such a disk for seconds at a
// time; the progress window shows that the work goes on at least every
// second meanwhile (its picture changes), the window answering throughout.
#include <QImage>
#include <QLabel>
#include <QtTest>

#include <soci/soci.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/archives/archives.h"
#include "core/base/xlog.h"
#include "core/db/xdatabase.h"
#include "core/runs/run.h"
#include "core/scripts/database_utils.h"
#include "core/instruments/instrument.h"
#include "core/support/next_symbol.h"
#include "ui/shell/main_form.h"
#include "ui/shell/progress_dialog.h"
#include "ui/shell/run_list_frame.h"
#include "ui/support/answer_watch.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"

namespace {

constexpr int PlainStdInstrument = 10;
constexpr int SlowSyncMs = 400;

// How long each sync takes now beyond the disk's own time; 0: as the disk
// takes it.
std::atomic<int> sync_delay_ms{0};
std::atomic<int> slowed_syncs{0};

void SlowSync()
{
    const int delay = sync_delay_ms.load();
    if (delay <= 0) return;
    ++slowed_syncs;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

// Slows the syncs while it lives.
class TSlowDisk {
public:
    explicit TSlowDisk(int ms) { sync_delay_ms = ms; }
    ~TSlowDisk() { sync_delay_ms = 0; }
    TSlowDisk(const TSlowDisk&) = delete;
    TSlowDisk& operator=(const TSlowDisk&) = delete;
};

// The longest time the progress window showed the same picture while it
// was on the screen, looked at each turn of the windows' timer, beside how
// long the window went without answering.
class TStillWatch : public TAnswerWatch {
public:
    TStillWatch()
    {
        clock.start();
        on_turn = [this] { Look(); };
    }

    // The longest stretch without a change so far, in milliseconds; the
    // step shown at its end in `step`.
    qint64 LongestStillMs(QString* step = nullptr)
    {
        Look();
        if (step != nullptr) *step = longest_step;
        return longest;
    }
    int Looks() const { return looks; }

private:
    void Look()
    {
        const qint64 now = clock.elapsed();
        if (frmProgressDlg == nullptr || !frmProgressDlg->isVisible()) {
            shown = QImage();
            return;
        }
        ++looks;
        const QImage picture = frmProgressDlg->grab().toImage();
        if (shown.isNull() || picture != shown) {
            shown = picture;
            since = now;
            return;
        }
        if (now - since > longest) {
            longest = now - since;
            longest_step = frmProgressDlg->lblStep->text();
        }
    }

    QElapsedTimer clock;
    QImage shown;
    qint64 since = 0;
    qint64 longest = 0;
    QString longest_step;
    int looks = 0;
};

}  // namespace

extern "C" {

int fsync(int fd)
{
    static const auto next = NextSymbol<int (*)(int)>("fsync");
    SlowSync();
    return next(fd);
}

int fdatasync(int fd)
{
    static const auto next = NextSymbol<int (*)(int)>("fdatasync");
    SlowSync();
    return next(fd);
}

}  // extern "C"

class SlowDiskProgressTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    PTInstrument instrument;
    int group_runs = RunRemovalGroupRuns;

    QString Database() const { return settings->Folder() + "/sorbeldb.bin"; }
    int StoredRuns()
    {
        int count = -1;
        TXDatabase::Instance()->GetSession() << "SELECT COUNT(*) FROM RUN", soci::into(count);
        return count;
    }

    // The progress window stood still for at most a second (beyond the
    // machine's own stalls), and the window answered within 0.3 s.
    static void CheckMoving(TStillWatch& watch)
    {
        QString step;
        const qint64 still = watch.LongestStillMs(&step);
        qInfo("The progress window stood still for %lld ms at most (\"%s\")", static_cast<long long>(still),
              qPrintable(step));
        QVERIFY2(watch.Looks() > 0, "the progress window was never seen");
        QVERIFY2(still <= 1000 + watch.MachineStallMs(),
                 qPrintable(QStringLiteral("the progress window showed \"%1\" unchanged for %2 ms (allowed 1000 ms "
                                           "beyond the machine's own longest stall of %3 ms)")
                                .arg(step)
                                .arg(still)
                                .arg(watch.MachineStallMs())));
        QString slow;
        QVERIFY2(watch.AnsweredWithin(300, slow), qPrintable(slow));
    }

private slots:
    void init()
    {
        slowed_syncs = 0;
        settings = std::make_unique<TTestSettings>();
        QCOMPARE(open_database(nullptr, Database().toStdWString()), DatabaseReady);
        instrument = StoreNumberedRuns(PlainStdInstrument, 12);
    }

    void cleanup()
    {
        sync_delay_ms = 0;
        RunRemovalGroupRuns = group_runs;
        instrument.reset();
        TXDatabase::Release();
        delete frmProgressDlg.data();
        settings.reset();
        TXLog::Release();
    }

    // Two groups of four runs each commit on the slow disk (a commit
    // syncs the journal, the file and the folder: well over a second).
    void removalShowsItsWorkThroughEachCommit()
    {
        RunRemovalGroupRuns = 4;
        TScriptedDialogHook hook;
        hook.task_answers = {mrYes};
        TCorvoMainForm form;
        form.show();
        QVector<int> rows;
        for (int row = 1; row <= 8; ++row) rows << row;
        form.runList->SelectRows(rows);
        TPumpHook pumping;
        TStillWatch watch;
        {
            TSlowDisk slow(SlowSyncMs);
            QVERIFY(form.runList->gridAnchorClick(1, QStringLiteral("Delete")));
        }
        QVERIFY(slowed_syncs.load() >= 4);
        QCOMPARE(StoredRuns(), 4);
        QCOMPARE(form.runList->RowCount(), 1 + 4);
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        CheckMoving(watch);
    }

    // The archive's commits and the syncs of its copy, its marker and its
    // name each wait on the slow disk.
    void archiveShowsItsWorkThroughEachSync()
    {
        TScriptedDialogHook hook;
        hook.task_answers = {mrYes, mrOk};
        TCorvoMainForm form;
        form.show();
        TPumpHook pumping;
        TStillWatch watch;
        {
            TSlowDisk slow(SlowSyncMs);
            form.create_archive->trigger();
        }
        QVERIFY(slowed_syncs.load() >= 4);
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        QCOMPARE(hook.task_dialogs[1].instruction, QString("The database archive has been successfully created"));
        QCOMPARE(StoredRuns(), 0);
        CheckMoving(watch);
    }
};

QTEST_MAIN(SlowDiskProgressTest)
#include "slow_disk_progress_test.moc"
