#include "ui/support/busy_finish.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <thread>

#include "core/platform/message_pump.h"
#include "core/support/sync_gate.h"
#include "ui/shell/progress_dialog.h"
#include "ui/support/database_sync_gate.h"
#include "ui/support/paint_counter.h"

namespace {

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
    SetProcessMessagesHook(&ProcessPaintAndTimerEvents);
    TSyncGate file_syncs;
    const std::size_t syncs_before = gate.Synced().size();
    gate.Hold("/sorbeldb.bin");
    TPaintCounter paints(form);
    int held_ticks = 0;
    int paints_at_hold = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // A window whose widgets cover it whole paints only them.
        form->update();
        for (QWidget* widget : form->findChildren<QWidget*>()) widget->update();
        std::string holding;
        if (!gate.Holding(&holding) && !file_syncs.Holding(&holding)) return;
        if (++held_ticks == 1) {
            paints_at_hold = paints.count;
            if (seen.held.isEmpty() && queue_input) queue_input();
            return;
        }
        // Let go a few ticks on, once the window painted (or never).
        if (held_ticks < 5 || (paints.count == paints_at_hold && held_ticks < 1000)) return;
        seen.held << QString::fromStdString(holding).section(QLatin1Char('/'), -1) +
                         (paints.count > paints_at_hold ? QStringLiteral(" painted") : QStringLiteral(" not painted"));
        held_ticks = 0;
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
    gate.Release();
    file_syncs.Release();
    // What input was taken meanwhile never acts.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    SetProcessMessagesHook(nullptr);

    const std::vector<TDatabaseSyncGate::TSync> synced = gate.Synced();
    for (std::size_t i = syncs_before; i < synced.size(); ++i) {
        if (!IsDatabaseFile(synced[i].name)) continue;
        ++seen.database_syncs;
        if (synced[i].thread == std::this_thread::get_id()) ++seen.database_syncs_here;
    }
    const std::vector<std::string> files = file_syncs.Synced();
    seen.settings_writes = static_cast<int>(std::count(files.begin(), files.end(), settings_file));
    return seen;
}
