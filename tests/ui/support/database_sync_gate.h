#pragma once
// A disk whose database syncs a test holds, as a busy disk holds them: while
// a TDatabaseSyncGate lives it is SQLite's default VFS (over the one that
// was), so that the sessions opened meanwhile (the database object's among
// them) go through it. A sync of a file whose name ends with the held text
// waits until the test lets it go. Every sync is recorded with the thread
// that made it.
#include <string>
#include <thread>
#include <vector>

class TDatabaseSyncGate {
public:
    TDatabaseSyncGate();
    ~TDatabaseSyncGate();
    TDatabaseSyncGate(const TDatabaseSyncGate&) = delete;
    TDatabaseSyncGate& operator=(const TDatabaseSyncGate&) = delete;

    // Holds the syncs of files whose names end with `name_end` until Release.
    void Hold(const std::string& name_end);
    // Lets the held syncs go, and holds no later one until the next Hold.
    void Release();
    // Whether a sync is held now, and the file it is of.
    bool Holding(std::string* name = nullptr) const;

    struct TSync {
        std::string name;
        std::thread::id thread;
    };
    std::vector<TSync> Synced() const;
};
