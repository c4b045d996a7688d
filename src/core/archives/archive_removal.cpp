#include "core/archives/archive_removal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/platform/termination.h"

namespace archive {

namespace fs = std::filesystem;

namespace {

// The parts a file is shortened by: between a mebibyte and a hundredth of
// the file, grown while a part takes the file system little time and made
// smaller while it takes long, so that the bar moves several times a second
// on a slow disk or share and a fast one is not held up by many small parts.
constexpr std::uint64_t SmallestPart = std::uint64_t(1) << 20;
constexpr std::uint64_t FirstPart = std::uint64_t(16) << 20;
constexpr auto QuickPart = std::chrono::milliseconds(50);
constexpr auto SlowPart = std::chrono::milliseconds(200);

std::error_code LastErrorCode()
{
    return std::error_code(errno, std::generic_category());
}

// The signal the kernel sends when another process opens the file that a
// lease is held on: one whose default is to be ignored (the default, SIGIO,
// would end the program). The holder asks for the lease's state instead.
constexpr int LeaseBreakSignal = SIGURG;

}  // namespace

TWriteLease::TWriteLease(int fd) : fd_(fd)
{
    struct sigaction current {};
    if (::sigaction(LeaseBreakSignal, nullptr, &current) != 0 ||
        (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
        return;
    if (::fcntl(fd_, F_SETSIG, LeaseBreakSignal) != 0)
        return;
    held_ = ::fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
}

TWriteLease::~TWriteLease()
{
    if (held_)
        ::fcntl(fd_, F_SETLEASE, F_UNLCK);
}

bool TWriteLease::Unbroken() const
{
    return held_ && ::fcntl(fd_, F_GETLEASE) == F_WRLCK;
}

TArchiveProgress* TSettlingProgress::Report()
{
    if (outer_ != nullptr)
        return outer_;
    if (indicator_ == nullptr)
        return nullptr;
    if (!own_)
        own_.emplace(indicator_, L"Settling earlier archives");
    return &*own_;
}

void TSettlingProgress::Step(const wchar_t* text)
{
    TArchiveProgress* report = Report();
    if (report == nullptr)
        return;
    // Within an archive, before its own numbered steps.
    ++steps_;
    if (outer_ != nullptr)
        report->Step(text, 0, 0);
    else
        report->Step(text, steps_, steps_);
    report->Share(0, 1);
}

void TSettlingProgress::Share(std::uint64_t done, std::uint64_t total)
{
    if (TArchiveProgress* report = Report())
        report->Share(done, total);
}

void TSettlingProgress::StepDone()
{
    if (TArchiveProgress* report = Report())
        report->StepDone();
}

bool RemoveJudgedFile(int fd, const fs::path& path, TSettlingProgress& progress, const wchar_t* step,
                      std::error_code& error)
{
    error.clear();
    struct stat judged {};
    struct stat named {};
    if (fd >= 0 && ::fstat(fd, &judged) != 0) {
        error = LastErrorCode();
        return false;
    }
    if (::lstat(path.c_str(), &named) != 0) {
        error = LastErrorCode();
        return false;
    }
    if (fd >= 0 && (named.st_dev != judged.st_dev || named.st_ino != judged.st_ino)) {
        error = std::make_error_code(std::errc::file_exists);
        return false;
    }
    progress.Step(step);
    if (::unlink(path.c_str()) != 0) {
        error = LastErrorCode();
        return false;
    }
    // The file lives on, nameless, while `fd` holds it: its room is given
    // back in parts, unless another name leads to it (its data stay there)
    // or it cannot be written. And only while nobody else has it open: a
    // program that reads it (a copy, a database connection that holds no
    // lock between its reads) keeps reading it whole, and its room is given
    // back when that program closes it. A lease proves nobody has; once
    // someone opens it (by then only through this process's descriptor) the
    // shortening stops, before that opener can read it.
    const int mode = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
    if (fd < 0 || mode < 0 || (mode & O_ACCMODE) == O_RDONLY || ::fstat(fd, &judged) != 0 || judged.st_nlink != 0 ||
        !S_ISREG(judged.st_mode)) {
        progress.StepDone();
        return true;
    }
    const TWriteLease lease(fd);
    const std::uint64_t size = static_cast<std::uint64_t>(judged.st_size);
    const std::uint64_t largest = std::max(SmallestPart, size / 100);
    std::uint64_t part = std::min(FirstPart, largest);
    std::uint64_t left = size;
    // A termination signal stops the shortening: the nameless file's room
    // is given back as a whole once `fd` is closed.
    while (left > 0 && lease.Unbroken() && !TerminationRequested()) {
        const auto start = std::chrono::steady_clock::now();
        const std::uint64_t shorter = left - std::min(part, left);
        if (::ftruncate(fd, static_cast<off_t>(shorter)) != 0) {
            if (errno == EINTR)
                continue;
            // Nameless, the file goes as a whole once `fd` is closed.
            break;
        }
        left = shorter;
        progress.Share(size - left, size);
        const auto took = std::chrono::steady_clock::now() - start;
        if (took < QuickPart)
            part = std::min(part * 2, largest);
        else if (took > SlowPart)
            part = std::max(part / 2, SmallestPart);
    }
    progress.StepDone();
    return true;
}

bool RemoveUnfinishedInParts(const fs::path& path, TSettlingProgress* progress, std::error_code& error)
{
    // Opened without following a link or waiting on a pipe, for writing
    // where it can be, to give its room back in parts.
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())) {
        ::close(fd);
        fd = -1;
    }
    TSettlingProgress silent(nullptr);
    const bool removed = RemoveJudgedFile(fd, path, progress != nullptr ? *progress : silent,
                                          L"Removing an unfinished archive...", error);
    if (fd >= 0)
        ::close(fd);
    return removed;
}

}  // namespace archive
