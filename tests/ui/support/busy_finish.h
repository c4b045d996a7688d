#pragma once
// A window's step that commits to the database and then writes the settings
// (a wizard's Finish), run on a busy disk: the database file's sync is held
// for some 300 ms and until the window has painted, then the settings
// file's; input is queued into the window while the first is held.
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <string>

class QAbstractButton;
class QWidget;
class TDatabaseSyncGate;
class TWizard;

struct TBusyFinish {
    // Each sync held, in order: the file's name and " painted" or " not
    // painted" (whether the window painted while it was held).
    QStringList held;
    // Syncs of the database file while the step ran, and how many of them
    // were made on the windows' thread.
    int database_syncs = 0;
    int database_syncs_here = 0;
    // Writes of the settings file while the step ran.
    int settings_writes = 0;
    // The longest time between two turns of the ticker (every 10 ms) while
    // a sync was held, in milliseconds: how long the window went without
    // answering (told in the test's output, not judged).
    qint64 longest_gap_ms = 0;
    // For a wizard's Finish: clicks queued meanwhile that acted, and whether
    // the wizard's window closed with OK.
    int clicks = 0;
    bool closed = false;
};

// Runs `step` on `form` (shown), the program's message pump set as the
// program sets it. The database file is "sorbeldb.bin" (its syncs pass
// through `gate`), the settings file `settings_file`. `queue_input` is
// called once the first sync is held.
TBusyFinish RunOnBusyDisk(QWidget* form, TDatabaseSyncGate& gate, const std::string& settings_file,
                          const std::function<void()>& step, const std::function<void()>& queue_input);

// A wizard's Finish on a busy disk (RunOnBusyDisk): a click on Finish and
// on `back`, Escape and the close box are queued into its window (a dialog)
// meanwhile.
TBusyFinish FinishWizardOnBusyDisk(TWizard* wizard, QAbstractButton* back, TDatabaseSyncGate& gate,
                                   const std::string& settings_file);
// What a Finish on a busy disk should have been, the first thing it was
// not, or an empty text: the database file's sync and then the settings
// file's held with the window painting, the database synced off the
// windows' thread only, the settings written once, no queued click acted
// and the window closed with OK.
QString BusyFinishFailure(const TBusyFinish& seen);
