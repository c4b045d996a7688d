#include "core/archives/archive_markers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <locale>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include <soci/soci.h>

#include "core/archives/archive_copy.h"
#include "core/base/app_folder.h"
#include "core/base/xlog.h"
#include "core/db/db_session.h"
#include "core/platform/files.h"
#include "core/platform/text_encoding.h"
#include "core/scripts/database_files.h"

using namespace database_files;

namespace archive {


// Beside an archive, from before it takes its name until the database's
// emptying has committed: ".<archive's name>.sorbelbench-moving", naming
// the database (its device and file number), its change counter as copied,
// its runs and the archive's stamp. A kill in between leaves a whole archive whose runs the
// database still holds; the next archive in that folder finds the marker
// and removes that second copy while the database is still as it was
// copied (SettleEarlierArchives).
const char* const MarkerHead = "Sorbelbench archive being moved";

struct TArchiveMarker {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint32_t counter = 0;
    long long runs = -1;
    long long date = 0;
};

const std::string MarkerEnd = ".sorbelbench-moving";

fs::path MarkerOf(const fs::path& archive)
{
    return archive.parent_path() / ("." + archive.filename().string() + MarkerEnd);
}

std::string MarkerText(const TArchiveMarker& marker)
{
    return std::string(MarkerHead) + "\ndatabase " + std::to_string(marker.device) + " " +
           std::to_string(marker.file) + "\ncounter " + std::to_string(marker.counter) + "\nruns " +
           std::to_string(marker.runs) + "\ndate " + std::to_string(marker.date) + "\nend\n";
}

// The marker the file `path` holds; nothing when it holds no whole marker.
std::optional<TArchiveMarker> ReadMarker(const fs::path& path, std::string& text)
{
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0)
        return std::nullopt;
    text.assign(buffer, static_cast<std::size_t>(got));
    std::istringstream lines(text);
    lines.imbue(std::locale::classic());
    std::string head;
    std::getline(lines, head);
    TArchiveMarker marker;
    std::string key[4];
    std::string end;
    lines >> key[0] >> marker.device >> marker.file >> key[1] >> marker.counter >> key[2] >> marker.runs >> key[3] >>
        marker.date >> end;
    if (!lines || head != MarkerHead || key[0] != "database" || key[1] != "counter" || key[2] != "runs" ||
        key[3] != "date" || end != "end" || MarkerText(marker) != text)
        return std::nullopt;
    return marker;
}

// The device and file number of `path` (followed through links).
bool FileIdentity(const fs::path& path, std::uint64_t& device, std::uint64_t& file)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    device = static_cast<std::uint64_t>(info.st_dev);
    file = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

// Writes the marker of this archive, synced with its folder entry, before
// the archive takes its name.
bool MarkArchive(const TArchiveFiles& files, long long runs, long long date, TArchiveState& state, std::wstring& why)
{
    TArchiveMarker marker;
    marker.runs = runs;
    marker.date = date;
    std::error_code error;
    if (!state.copied_counter || !FileIdentity(files.database, marker.device, marker.file)) {
        error = std::make_error_code(std::errc::io_error);
    } else {
        marker.counter = *state.copied_counter;
        const std::string text = MarkerText(marker);
        const fs::path path = MarkerOf(files.archive);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = LastError();
        } else {
            state.marked = true;
            const ssize_t written = ::write(fd, text.data(), text.size());
            if (written < 0)
                error = LastError();
            else if (written != static_cast<ssize_t>(text.size()))
                error = std::make_error_code(std::errc::no_space_on_device);
            else if (::fsync(fd) != 0)
                error = LastError();
            if (::close(fd) != 0 && !error)
                error = LastError();
            if (!error && !SyncFolder(files.Folder().string()))
                error = LastError();
        }
    }
    if (!error)
        return true;
    LogAt(286) << L"Cannot write the marker of archive file " << files.archive_path << L": "
               << FromUtf8(error.message().c_str()) << L"\n";
    why = error.value() == EEXIST || error.value() == ELOOP
              ? L"a file of the name " + WidePath(MarkerOf(files.archive)) + L" exists already"
              : NewFileErrorText(error.value());
    return false;
}

// Removes this archive's marker, once it says nothing any more.
void Unmark(const TArchiveFiles& files, TArchiveState& state)
{
    if (!state.marked)
        return;
    std::error_code ignored;
    fs::remove(MarkerOf(files.archive), ignored);
    state.marked = false;
}

// The database's change counter as it is now; `session` is open on it.
std::optional<std::uint32_t> CurrentCounter(soci::session& session)
{
    try {
        soci::transaction transaction(session);
        long long tables = 0;
        session << "SELECT COUNT(*) FROM sqlite_master", soci::into(tables);
        return ChangeCounter(session);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether `archive` is a file of this user, not a link, stamped with
// `date` and holding `runs` runs: the archive a marker speaks of.
bool IsMarkedArchive(const fs::path& archive, long long runs, long long date)
{
    struct stat info {};
    if (::lstat(archive.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    try {
        std::unique_ptr<soci::session> session(CreateReadOnlySession(WidePath(archive)));
        long long stamps = -1;
        long long dated = -1;
        *session << "SELECT COUNT(*) FROM SBENCH_ARCHIVE", soci::into(stamps);
        *session << "SELECT COUNT(*) FROM SBENCH_ARCHIVE WHERE date = :date", soci::use(date), soci::into(dated);
        return stamps == 1 && dated == 1 && CountRuns(*session) == runs;
    } catch (const std::exception&) {
        return false;
    }
}

// What earlier archives of this database that ended before their runs left
// it left in `folder`: a marker whose archive never took its name, or whose
// emptying committed, goes; so does an archive whose runs the database
// still holds, unchanged since it was copied, with its marker; one of a
// database that changed since is kept, and said so. Markers of other
// databases, and files that are not ours, stay.
void SettleEarlierArchives(const TArchiveFiles& files, soci::session& session)
{
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    if (!FileIdentity(files.database, device, file))
        return;
    std::optional<std::uint32_t> counter;
    long long runs = -1;
    std::error_code error;
    std::vector<fs::path> markers;
    for (fs::directory_iterator entry(files.Folder().empty() ? fs::path(".") : files.Folder(), error), end;
         !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.size() > MarkerEnd.size() + 1 && name[0] == '.' &&
            name.compare(name.size() - MarkerEnd.size(), MarkerEnd.size(), MarkerEnd) == 0)
            markers.push_back(entry->path());
    }
    for (const fs::path& path : markers) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        const std::string name = path.filename().string();
        const fs::path archive = path.parent_path() / name.substr(1, name.size() - 1 - MarkerEnd.size());
        std::string text;
        const std::optional<TArchiveMarker> marker = ReadMarker(path, text);
        std::error_code ignored;
        if (!marker) {
            // Cut off as it was written (empty, or the start of a marker):
            // its archive never took its name.
            const std::string head = std::string(MarkerHead) + "\n";
            if (!NameTaken(archive) && head.compare(0, std::min(text.size(), head.size()),
                                                    text.substr(0, std::min(text.size(), head.size()))) == 0) {
                LogAt(171) << L"Removing the unfinished marker " << WidePath(path) << L"\n";
                fs::remove(path, ignored);
            }
            continue;
        }
        if (marker->device != device || marker->file != file)
            continue;
        if (!NameTaken(archive)) {
            fs::remove(path, ignored);
            continue;
        }
        if (!counter) {
            counter = CurrentCounter(session);
            try {
                runs = CountRuns(session);
            } catch (const std::exception&) {
            }
        }
        if (!counter)
            continue;
        if (*counter != marker->counter) {
            // Its emptying committed, or another program changed the
            // database since: the archive may hold the only copy.
            if (runs == 0)
                LogAt(180) << L"The archive file " << WidePath(archive) << L" keeps the runs of the database\n";
            else
                LogAt(181) << L"The archive file " << WidePath(archive) << L" of an archive that was cut off is "
                           << L"kept: the database has changed since it was copied, and may still hold its runs\n";
        } else if (runs == marker->runs && IsMarkedArchive(archive, marker->runs, marker->date)) {
            LogAt(176) << L"Removing the archive file " << WidePath(archive) << L" of an archive that was cut off: "
                       << L"the database still holds its " << marker->runs << L" runs\n";
            if (::unlink(archive.c_str()) != 0) {
                LogAt(178) << L"Cannot remove the archive file " << WidePath(archive) << L": "
                           << ErrorText(LastError()) << L"\n";
                continue;
            }
        } else {
            LogAt(183) << L"The file " << WidePath(archive) << L" is not the archive its marker names; "
                       << L"it is left alone\n";
        }
        fs::remove(path, ignored);
    }
}
}  // namespace archive
