#pragma once
// The removal of what an archive that was cut off left (an unfinished copy,
// a whole copy whose runs never left the database), a file of up to the
// database's size: the room it takes is given back in parts, each reported,
// so that the bar moves while a large file goes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/archives/archive_progress.h"

class TXProgressIndicator;

namespace archive {

// The progress of the settling of what earlier archives left: its steps
// within an archive's task, or in a task of their own ("Settling earlier
// archives") that begins with the first step, so that a start with nothing
// to settle shows nothing.
class TSettlingProgress {
public:
    explicit TSettlingProgress(TXProgressIndicator* indicator) : indicator_(indicator) {}
    explicit TSettlingProgress(TArchiveProgress& report) : outer_(&report) {}
    TSettlingProgress(const TSettlingProgress&) = delete;
    TSettlingProgress& operator=(const TSettlingProgress&) = delete;

    // Begins a step, its bar at the start.
    void Step(const wchar_t* text);
    // `done` of `total` bytes of the step.
    void Share(std::uint64_t done, std::uint64_t total);
    void StepDone();

private:
    TArchiveProgress* Report();

    TXProgressIndicator* indicator_ = nullptr;
    TArchiveProgress* outer_ = nullptr;
    std::optional<TArchiveProgress> own_;
    int steps_ = 0;
};

// A write lease on the file open as `fd`, held while it lives: the kernel
// grants it only while no other open file leads to the file (in another
// process or in this one), and breaks it as soon as someone opens or
// shortens the file. Where it cannot be had (another program has the file
// open, a file system without leases, a program that handles the lease's
// signal) nobody can be shown not to have the file open.
class TWriteLease {
public:
    explicit TWriteLease(int fd);
    ~TWriteLease();
    TWriteLease(const TWriteLease&) = delete;
    TWriteLease& operator=(const TWriteLease&) = delete;

    // Whether the lease is held and nobody has asked for the file since:
    // once another opener waits, the lease shows the state it is to be
    // broken to.
    bool Unbroken() const;

private:
    int fd_;
    bool held_ = false;
};

// Removes the regular file open for writing as `fd` whose name is `path`,
// once judged: its name goes first, while it still names that file (another
// file that took the name meanwhile stays); then the room it takes is given
// back in parts, a bar's step `step` moving after each, unless another name
// still leads to it or another open file does (another program reading it,
// or another descriptor of this process): such a file is never shortened,
// and its room is given back once the last of them closes it. The
// shortening stops as soon as someone opens the file. Without `fd` open for
// writing (-1, or a file opened for reading only) the name alone goes.
// False with `error` when the name no longer names that file or cannot be
// removed; the caller closes `fd`.
bool RemoveJudgedFile(int fd, const std::filesystem::path& path, TSettlingProgress& progress, const wchar_t* step,
                      std::error_code& error);

// Removes the unfinished file `path` that an ended process of this program
// left, a regular file of this user (RemoveUnfinished), as RemoveJudgedFile
// does; `progress` may be null.
bool RemoveUnfinishedInParts(const std::filesystem::path& path, TSettlingProgress* progress,
                             std::error_code& error);

// For tests: called with the name of a copy that an archive left once it
// has been judged and before it is removed or kept (another program's
// rename at that moment). Not set as the program runs.
inline void (*LeftoverJudged)(const char* archive) = nullptr;

// For tests: called with the settling name under which the archive's file
// that a settling set aside lies, just before it is moved to take a name
// back or to be removed (another program's rename onto that name at that
// moment). Not set as the program runs.
inline void (*SettlingNameGivenBack)(const char* settling) = nullptr;

}  // namespace archive
