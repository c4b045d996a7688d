#pragma once
// A test VFS over SQLite's default one that makes the file system fail the
// way a full disk or a failing medium does: from the N-th counted call on,
// every write and truncate fails with SQLITE_FULL and every sync and delete
// with an I/O error. Counted are the writes, truncates, syncs and deletes
// of every file that SQLite opens through it. Syncs that do not fail are not
// passed to the disk (the tests do not cut the power), which keeps the
// trials fast.
//
// While a TFaultyVfs lives it is SQLite's default VFS, so that the database
// object's session opens its file through it; every connection opened in
// that time goes through it, and fails only while a fault is armed.
class TFaultyVfs {
public:
    TFaultyVfs();
    ~TFaultyVfs();
    TFaultyVfs(const TFaultyVfs&) = delete;
    TFaultyVfs& operator=(const TFaultyVfs&) = delete;

    // Counts from now on without failing.
    void Count();
    // Fails every counted call from the `n`-th from now on (1 is the next).
    void FailFrom(long n);
    // Neither counts nor fails.
    void Disarm();

    // Counted calls since the last Count or FailFrom.
    long Calls() const;
    // Calls that failed since the last Count or FailFrom.
    long Failures() const;
};
