#pragma once
// A window's step that commits to the database and then writes the settings
// (a wizard's Finish), run on a busy disk: the database file's sync is held
// until the window has painted, then the settings file's; input is queued
// into the window while the first is held.
#include <QStringList>

#include <functional>
#include <string>

class QWidget;
class TDatabaseSyncGate;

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
};

// Runs `step` on `form` (shown), the program's message pump set as the
// program sets it. The database file is "sorbeldb.bin" (its syncs pass
// through `gate`), the settings file `settings_file`. `queue_input` is
// called once the first sync is held.
TBusyFinish RunOnBusyDisk(QWidget* form, TDatabaseSyncGate& gate, const std::string& settings_file,
                          const std::function<void()>& step, const std::function<void()>& queue_input);
