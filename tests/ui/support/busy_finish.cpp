/*
 * Runs a step that syncs the database and then the settings file while those syncs are held back,
 * and records how the window behaved meanwhile. RunOnBusyDisk holds the database file's sync
 * through the TDatabaseSyncGate. A 10 ms ticker, whose turns come when the step's message pumping
 * lets timers run, asks for repaints and measures the gaps between its turns. Once a sync has been
 * held long enough, the ticker releases it and holds the settings file's sync in a local
 * TSyncGate. FinishWizardOnBusyDisk runs a wizard's Finish this way with input queued into its
 * dialog, and BusyFinishFailure turns the record into the first unmet expectation.
 */
#include "ui/support/busy_finish.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <thread>

#include "core/platform/message_pump.h"
#include "core/support/sync_gate.h"
#include "ui/shell/progress_dialog.h"
#include "ui/support/database_sync_gate.h"
#include "ui/support/paint_counter.h"
#include "ui/support/queued_input.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/wizard.h"

namespace {

// Matches by suffix with the leading slash, so "/data/sorbeldb.bin" counts but "xsorbeldb.bin" or
// a bare "sorbeldb.bin" does not.
bool IsDatabaseFile(const std::string& name)
{
    static const std::string end = "/sorbeldb.bin";
    return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

TBusyFinish RunOnBusyDisk(QWidget* form, TDatabaseSyncGate& gate, const std::string& settings_file,
                          const std::function<void()>& step, const std::function<void()>& queue_input)
{
    TBusyFinish seen;
    // Set before anything is held and cleared only after the leftover events are processed below,
    // so every pump during the step goes through ProcessPaintAndTimerEvents.
    SetProcessMessagesHook(&ProcessPaintAndTimerEvents);
    TSyncGate file_syncs;
    // Synced() keeps every sync since the gate was made, so only entries from this index on belong
    // to this run.
    const std::size_t syncs_before = gate.Synced().size();
    // Held before the step starts, so the step's first database sync already waits.
    gate.Hold("/sorbeldb.bin");
    TPaintCounter paints(form);
    int held_ticks = 0;
    int paints_at_hold = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 last_tick = -1;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        // A window whose widgets cover it whole paints only them.
        form->update();
        for (QWidget* widget : form->findChildren<QWidget*>()) widget->update();
        std::string holding;
        // A tick with nothing held resets last_tick, so a measured gap never spans a time when no
        // sync was held.
        if (!gate.Holding(&holding) && !file_syncs.Holding(&holding)) {
            last_tick = -1;
            return;
        }
        // Turns at 100 ms and 260 ms while a sync is held give a gap of 160 ms; only the longest
        // such gap is kept.
        if (last_tick >= 0) seen.longest_gap_ms = std::max(seen.longest_gap_ms, now - last_tick);
        last_tick = now;
        // The first held tick only marks the paint count to compare against later; input is queued
        // only during the first held sync, while seen.held is still empty.
        if (++held_ticks == 1) {
            paints_at_hold = paints.count;
            if (seen.held.isEmpty() && queue_input) queue_input();
            return;
        }
        // Let go some 300 ms on (a sync of a busy disk), once the window
        // painted (or never).
        if (held_ticks < 30 || (paints.count == paints_at_hold && held_ticks < 1000)) return;
        // Reached after 30 held ticks (about 300 ms) once a paint has come, or after 1000 ticks
        // (about 10 s) without one; only the last path part is kept, so "/tmp/a/sorbeldb.bin"
        // becomes "sorbeldb.bin painted".
        seen.held << QString::fromStdString(holding).section(QLatin1Char('/'), -1) +
                         (paints.count > paints_at_hold ? QStringLiteral(" painted") : QStringLiteral(" not painted"));
        held_ticks = 0;
        last_tick = -1;
        // The database sync goes first and the settings file's sync is held next; releasing that
        // one leaves nothing held.
        if (gate.Holding()) {
            gate.Release();
            // Then the settings' sync.
            file_syncs.Hold(settings_file);
        } else {
            file_syncs.Release();
        }
    });
    ticker.start();
    step();
    ticker.stop();
    // Both gates are let go after the step as well, so a sync still waiting on another thread goes
    // on and later syncs are not held.
    gate.Release();
    file_syncs.Release();
    // What input was taken meanwhile never acts.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    SetProcessMessagesHook(nullptr);

    const std::vector<TDatabaseSyncGate::TSync> synced = gate.Synced();
    for (std::size_t i = syncs_before; i < synced.size(); ++i) {
        if (!IsDatabaseFile(synced[i].name)) continue;
        ++seen.database_syncs;
        // Syncs made on the calling thread, which runs the windows, are counted apart;
        // BusyFinishFailure expects none.
        if (synced[i].thread == std::this_thread::get_id()) ++seen.database_syncs_here;
    }
    const std::vector<std::string> files = file_syncs.Synced();
    // Records of the settings file's name in the local gate's list are taken as its writes.
    seen.settings_writes = static_cast<int>(std::count(files.begin(), files.end(), settings_file));
    qInfo("Longest time without answering while a sync was held: %lld ms", static_cast<long long>(seen.longest_gap_ms));
    return seen;
}

TBusyFinish FinishWizardOnBusyDisk(TWizard* wizard, QAbstractButton* back, TDatabaseSyncGate& gate,
                                   const std::string& settings_file)
{
    auto* form = qobject_cast<QDialog*>(wizard->window());
    // The spies count clicked signals from here on, so any queued click that acts shows up in
    // seen.clicks.
    QSignalSpy finish_clicks(wizard->Button(wbFinish), &QAbstractButton::clicked);
    QSignalSpy back_clicks(back, &QAbstractButton::clicked);
    TBusyFinish seen = RunOnBusyDisk(form, gate, settings_file, [&] { wizard->Finish(); },
                                     [&] {
                                         QueueClick(wizard->Button(wbFinish));
                                         QueueClick(back);
                                         QueueKey(form, Qt::Key_Escape);
                                         QueueClose(form);
                                     });
    seen.clicks = int(finish_clicks.count() + back_clicks.count());
    // A form that is not a QDialog counts as not closed.
    seen.closed = form != nullptr && !form->isVisible() && form->result() == mrOk;
    return seen;
}

QString BusyFinishFailure(const TBusyFinish& seen)
{
    // The expected order: the database file's sync first, then the settings file's, each with the
    // window painting while it was held.
    const QStringList held = {QStringLiteral("sorbeldb.bin painted"), QStringLiteral("Sorbelbench.ini painted")};
    // The checks run in this order and the first unmet one is returned; an empty text means all of
    // them held.
    if (seen.held != held) return QStringLiteral("syncs held: ") + seen.held.join(QStringLiteral(", "));
    if (seen.database_syncs == 0) return QStringLiteral("the database file was not synced");
    if (seen.database_syncs_here != 0) return QStringLiteral("the database file synced on the windows' thread");
    if (seen.settings_writes != 1) return QStringLiteral("settings written %1 times").arg(seen.settings_writes);
    if (seen.clicks != 0) return QStringLiteral("%1 queued clicks acted").arg(seen.clicks);
    if (!seen.closed) return QStringLiteral("the wizard did not close with OK");
    return QString();
}
