// Archiving a database of years of runs, and opening such an archive, with
// the progress dialog (offscreen) showing the work: the whole time; the
// longest time the dialog's text and bar stand still (the same task, step
// text and position), in which the user sees nothing move; the longest time
// between two progress reports, in which the windows cannot repaint; and,
// for archiving, the peak disk use beyond the database against the
// database's size, 1.0 being the copy alone (the free room of the disk lost
// at worst, sampled every 10 ms while it runs, so other writers on the disk
// add to it; and the most that the files of the database's folder and the
// files the process holds open, SQLite's nameless temporary files among
// them, grew).
// The argument is the number of runs (13 samples each, 16 targets a sample,
// 45 curve values a target: 20,000 runs make about 7 GB). The database is
// generated once per run count and kept in the temporary folder
// ("sorbel-archive-bench-cache"); each archiving works on a copy of it.
// Opening is measured with the archive in the disk cache and, as archives
// usually are, out of it (its pages dropped from the cache first).
// Archiving is also measured with the copy's writes slowed to those of a
// slow disk. Archiving starts with the database out of the disk cache and is
// set against what the disk takes for the least an archive must do, measured
// in the same run: copying the file (out of the cache, synced) and reading
// the copy once (out of the cache); ratio_x is the whole archive's time over
// that (copy_s + read_s). The counters step_<stage>_s give the seconds of
// each stage of the archive, as the archive tells their ends: the start
// (finding the files and the room, closing the database), the journal's
// check and the database's write lock, the copy, the check of the copy, the
// stamp, the markers and the naming, the read-back, the emptying's end (the
// deletion runs from the copy on), the compaction of the emptied database,
// and its reload; hold_s the time the write lock was held (from the end of
// the journal's stage to the emptying's commit), which another program's
// write waits for; user_s and system_s the processor seconds the
// archive took (every thread of it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "ui_bench_support.h"
#include "core/base/progress.h"
#include "core/db/xdatabase.h"
#include "core/platform/message_pump.h"
#include "core/archives/archives.h"
#include "ui/shell/progress_dialog.h"

namespace {

using namespace bench_support;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path CacheFolder()
{
    const fs::path folder = fs::temp_directory_path() / "sorbel-archive-bench-cache";
    fs::create_directories(folder);
    return folder;
}

// The database of `runs` runs with full curves, kept in the cache.
std::string YearsDatabase(int runs)
{
    return FullCurvesDatabase("sorbel-archive-bench-cache", runs);
}

// An archive of that database, made once by the program itself.
std::string YearsArchive(int runs)
{
    const fs::path archive = CacheFolder() / ("years-" + std::to_string(runs) + "-archive.bin");
    if (fs::exists(archive)) return archive.string();
    TBenchFolder work("sorbel_archive_bench");
    const fs::path live = fs::path(work.path) / "sorbeldb.bin";
    fs::copy_file(YearsDatabase(runs), live);
    InitLogAndSettings(work.path);
    TXDatabase::Instance()->LoadConfiguration(nullptr, FromUtf8(live.string().c_str()), false, false);
    std::wstring made = FromUtf8((work.path + "/archive.bin").c_str());
    if (!CreateArchive(made, nullptr)) throw std::runtime_error("the archive could not be made");
    CloseAll();
    fs::rename(work.path + "/archive.bin", archive);
    return archive.string();
}

// Writes the file's pages to the disk, as for a database at rest; with
// `drop`, drops them from the disk cache too, as after a restart.
void SettleOnDisk(const std::string& path, bool drop)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    if (drop) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Copies the file `from` to `to` and syncs the copy, then reads the copy
// once, in order, from the disk; both out of the disk cache. The seconds each
// took.
std::pair<double, double> CopyAndReadOnce(const std::string& from, const std::string& to)
{
    SettleOnDisk(from, true);
    Clock::time_point start = Clock::now();
    fs::copy_file(from, to);
    SettleOnDisk(to, false);
    const double copy_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    SettleOnDisk(to, true);
    start = Clock::now();
    const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("the copy cannot be read");
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buffer(1024 * 1024);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
    const double read_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fs::remove(to);
    return {copy_seconds, read_seconds};
}

// The progress dialog's indicator, timing the reports it is given.
class TTimedIndicator : public TXProgressIndicator {
public:
    TTimedIndicator() : dialog(CreateProgressDialogIndicator()) {}

    void StartTask(const std::wstring& name) override
    {
        dialog->StartTask(name);
        Report(L"start " + name);
    }
    void EndTask(const std::wstring& name) override
    {
        dialog->EndTask(name);
        Report(L"end " + name);
    }
    void SetPosition(int percent) override
    {
        dialog->SetPosition(percent);
        position = percent;
        fine_position = percent * (FinePositionSteps / 100);
        Report(std::wstring());
    }
    // A fine position is movement too.
    void SetFinePosition(int fine) override
    {
        dialog->SetFinePosition(fine);
        position = fine * 100 / FinePositionSteps;
        fine_position = fine;
        Report(std::wstring());
    }
    void SetStep(const std::wstring& text, int step, int count) override
    {
        dialog->SetStep(text, step, count);
        Report(text);
    }
    void StartBusy() override { dialog->StartBusy(); }
    void EndBusy() override { dialog->EndBusy(); }
    void BusyTick() override { dialog->BusyTick(); }

    int reports = 0;
    double longest_gap = 0.0;
    // The step, and the position its bar showed, when the longest gap ended.
    std::string longest_gap_step;
    int longest_gap_position = 0;
    // The longest time the dialog showed the same task, step text and bar,
    // with what it showed.
    double longest_still = 0.0;
    // The time spent in each step text (the task's name before the first).
    std::map<std::string, double> step_seconds;
    std::string longest_still_step;
    int longest_still_position = 0;

private:
    void Report(const std::wstring& step)
    {
        const Clock::time_point now = Clock::now();
        if (reports > 0) {
            const double gap = std::chrono::duration<double>(now - last).count();
            if (gap > longest_gap) {
                longest_gap = gap;
                longest_gap_position = position;
                longest_gap_step = Narrow(current_step);
            }
        }
        if (reports > 0) step_seconds[Narrow(current_step)] += std::chrono::duration<double>(now - last).count();
        if (!step.empty()) current_step = step;
        last = now;
        ++reports;
        // What the dialog shows now.
        const std::wstring shown = current_step + L"|" + std::to_wstring(fine_position);
        if (reports == 1 || shown != shown_state) {
            if (reports > 1) {
                const double still = std::chrono::duration<double>(now - shown_since).count();
                if (still > longest_still) {
                    longest_still = still;
                    longest_still_step = Narrow(shown_step);
                    longest_still_position = shown_position;
                }
            }
            shown_state = shown;
            shown_step = current_step;
            shown_position = position;
            shown_since = now;
        }
    }

    static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

public:
    // The step text it shows now.
    std::string Step() const { return Narrow(current_step); }

private:
    std::unique_ptr<TProgressDlgIndicator> dialog;
    Clock::time_point last;
    std::wstring current_step;
    int position = 0;
    int fine_position = 0;
    std::wstring shown_state;
    std::wstring shown_step;
    int shown_position = 0;
    Clock::time_point shown_since;
};

// When each stage of the archive being made ended, in order.
std::vector<std::pair<std::string, Clock::time_point>> stage_ends;

void StageEnded(const char* stage)
{
    stage_ends.emplace_back(stage, Clock::now());
}

// The seconds of each stage since the one before (the first since `start`)
// as the counters step_<stage>_s.
void RecordStages(benchmark::State& state, Clock::time_point start)
{
    std::map<std::string, Clock::time_point> ends;
    for (const auto& [stage, end] : stage_ends) {
        state.counters["step_" + stage + "_s"] = std::chrono::duration<double>(end - start).count();
        start = end;
        ends[stage] = end;
    }
    if (ends.count("journal") != 0 && ends.count("empty") != 0)
        state.counters["hold_s"] = std::chrono::duration<double>(ends["empty"] - ends["journal"]).count();
}

// The processor seconds the process has taken so far, in user and in system
// mode (all its threads: the disk use sampler's take little).
std::pair<double, double> ProcessorSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// The bytes that the files directly in `folder` and the files this process
// holds open on the folder's disk (SQLite's temporary files among them,
// which have no name) take on the disk, each file once.
std::uint64_t OwnBytes(const fs::path& folder)
{
    struct stat where {};
    if (::stat(folder.c_str(), &where) != 0) return 0;
    std::set<std::pair<dev_t, ino_t>> seen;
    std::uint64_t bytes = 0;
    const auto add = [&](const fs::path& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != where.st_dev) return;
        if (seen.insert({info.st_dev, info.st_ino}).second) bytes += static_cast<std::uint64_t>(info.st_blocks) * 512;
    };
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        add(entry->path());
    for (fs::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end; entry.increment(error))
        add(entry->path());
    return bytes;
}

std::uint64_t FreeBytes(const fs::path& folder)
{
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) return 0;
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

// The disk use of an operation on the database in `folder`, sampled every
// 10 ms from another thread while the object lives: the most free room lost
// since the start, and the most bytes the process's own files took.
class TDiskUseSampler {
public:
    explicit TDiskUseSampler(const fs::path& folder)
        : folder_(folder), free_at_start_(FreeBytes(folder)), lowest_free_(free_at_start_),
          in_folder_at_start_(OwnBytes(folder)), most_in_folder_(in_folder_at_start_),
          thread_([this] { Sample(); })
    {
    }
    ~TDiskUseSampler() { Stop(); }
    void Stop()
    {
        if (!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
    }
    std::uint64_t LostFreeRoom() const { return free_at_start_ > lowest_free_ ? free_at_start_ - lowest_free_ : 0; }
    // The most the folder's files and the files the process held open took
    // beyond what they took at the start.
    std::uint64_t MostAddedOwn() const { return most_in_folder_ - in_folder_at_start_; }

private:
    void Sample()
    {
        while (!stop_) {
            lowest_free_ = std::min(lowest_free_, FreeBytes(folder_));
            most_in_folder_ = std::max(most_in_folder_, OwnBytes(folder_));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    fs::path folder_;
    std::uint64_t free_at_start_;
    std::uint64_t lowest_free_;
    std::uint64_t in_folder_at_start_;
    std::uint64_t most_in_folder_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What the dialog showed longest, where the reports stood apart longest, and
// the time of every step, the longest first.
std::string Label(const TTimedIndicator& indicator)
{
    std::vector<std::pair<double, std::string>> steps;
    for (const auto& [step, step_time] : indicator.step_seconds) steps.push_back({step_time, step});
    std::sort(steps.rbegin(), steps.rend());
    std::string longest_steps;
    for (std::size_t i = 0; i < steps.size(); ++i)
        longest_steps += "; " + steps[i].second + " " + std::to_string(steps[i].first).substr(0, 5) + " s";
    return "longest still: " + indicator.longest_still_step + " at " + std::to_string(indicator.longest_still_position) +
           "%; longest gap in: " + indicator.longest_gap_step + " at " + std::to_string(indicator.longest_gap_position) +
           "%" + longest_steps;
}

void Record(benchmark::State& state, const TTimedIndicator& indicator, double seconds, int runs)
{
    state.SetIterationTime(seconds);
    state.counters["runs"] = runs;
    state.counters["total_s"] = seconds;
    state.counters["longest_gap_ms"] = 1000.0 * indicator.longest_gap;
    state.counters["longest_still_ms"] = 1000.0 * indicator.longest_still;
    state.counters["reports"] = indicator.reports;
    state.SetLabel(Label(indicator));
}

// An archive of the open database in `folder` that a kill cut off between
// its name and the emptying's commit: the copy whole under its name with its
// markers, every run still in the database, which is loaded again.
void CutOffArchive(const std::string& folder, const fs::path& live)
{
    ArchiveBeforeEmptying = [] { throw std::runtime_error("cut off"); };
    std::wstring archive = FromUtf8((folder + "/cut-off.bin").c_str());
    bool cut = false;
    try {
        CreateArchive(archive, nullptr);
    } catch (const std::runtime_error&) {
        cut = true;
    }
    ArchiveBeforeEmptying = nullptr;
    if (!cut) throw std::runtime_error("the archive to cut off was not cut off");
    TXDatabase::Release();
    TXDatabase::Instance()->LoadConfiguration(nullptr, FromUtf8(live.string().c_str()), false, false);
    TXDatabase::Instance()->LoadDatabase(nullptr);
}

// Archives a database of `state.range(0)` runs; with `disk_bytes_per_second`
// the copy's writes reach the disk at that pace. With `cut_off_first`, an
// earlier archive of it was cut off in the same folder, so that this one
// first judges that copy (reading it whole) and removes it.
void CreateArchiveOf(benchmark::State& state, double disk_bytes_per_second, bool cut_off_first = false)
{
    EnsureApplication();
    const int runs = static_cast<int>(state.range(0));
    const std::string source = YearsDatabase(runs);
    for (auto _ : state) {
        TBenchFolder work("sorbel_archive_bench");
        const fs::path live = fs::path(work.path) / "sorbeldb.bin";
        fs::copy_file(source, live);
        SettleOnDisk(live.string(), false);
        const auto [copy_seconds, read_seconds] = CopyAndReadOnce(live.string(), work.path + "/baseline.bin");
        InitLogAndSettings(work.path);
        TXDatabase::Instance()->LoadConfiguration(nullptr, FromUtf8(live.string().c_str()), false, false);
        TXDatabase::Instance()->LoadDatabase(nullptr);
        if (cut_off_first) {
            CutOffArchive(work.path, live);
            SettleOnDisk(work.path + "/cut-off.bin", true);
        }
        SettleOnDisk(live.string(), true);
        const double size = static_cast<double>(fs::file_size(live));
        TTimedIndicator indicator;
        std::wstring archive;
        TDiskUseSampler disk(work.path);
        ArchiveDiskBytesPerSecond = disk_bytes_per_second;
        stage_ends.clear();
        ArchiveStageEnded = StageEnded;
        const std::pair<double, double> cpu_before = ProcessorSeconds();
        const Clock::time_point start = Clock::now();
        const bool done = CreateArchive(archive, &indicator);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const std::pair<double, double> cpu_after = ProcessorSeconds();
        ArchiveStageEnded = nullptr;
        ArchiveDiskBytesPerSecond = 0;
        disk.Stop();
        if (!done) state.SkipWithError("the archive could not be made");
        Record(state, indicator, seconds, runs);
        RecordStages(state, start);
        state.counters["user_s"] = cpu_after.first - cpu_before.first;
        state.counters["system_s"] = cpu_after.second - cpu_before.second;
        state.counters["file_GB"] = size / 1e9;
        state.counters["copy_s"] = copy_seconds;
        state.counters["read_s"] = read_seconds;
        state.counters["ratio_x"] = seconds / (copy_seconds + read_seconds);
        // Beyond the database itself: the copy and what else archiving takes.
        state.counters["disk_peak_x"] = static_cast<double>(disk.LostFreeRoom()) / size;
        state.counters["own_peak_x"] = static_cast<double>(disk.MostAddedOwn()) / size;
        CloseAll();
    }
}

void BM_CreateArchive(benchmark::State& state)
{
    CreateArchiveOf(state, 0);
}
BENCHMARK(BM_CreateArchive)->Arg(1000)->Arg(4000)->Arg(20000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Archiving on a slow disk (a USB stick, a network share): the copy's writes
// reach the disk at 8 MB/s (the archive's own disk model; reads keep the
// disk's pace). longest_still_ms is the longest time the progress dialog
// showed the same thing; on such a disk it should stay within a second (a
// percent of the copy of 4000 runs takes longer than that here).
void BM_CreateArchiveSlowDisk(benchmark::State& state)
{
    CreateArchiveOf(state, 8e6);
}
BENCHMARK(BM_CreateArchiveSlowDisk)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(20000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Archiving that first settles the copy an earlier archive left when it was
// cut off (the program was ended between the archive's name and the
// emptying's commit): the copy is read whole to judge it and its room given
// back in parts before this archive's own copy begins. Arguments: runs, and
// 1 for the slow disk of BM_CreateArchiveSlowDisk.
void BM_CreateArchiveAfterCutOff(benchmark::State& state)
{
    CreateArchiveOf(state, state.range(1) != 0 ? 8e6 : 0, true);
}
BENCHMARK(BM_CreateArchiveAfterCutOff)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Arguments: runs, and 1 for an archive out of the disk cache.
void BM_OpenArchive(benchmark::State& state)
{
    EnsureApplication();
    const int runs = static_cast<int>(state.range(0));
    const bool cold = state.range(1) != 0;
    const std::string archive = YearsArchive(runs);
    for (auto _ : state) {
        TBenchFolder work("sorbel_archive_bench");
        OpenStandardDatabase(work.path);
        SettleOnDisk(archive, cold);
        TTimedIndicator indicator;
        std::wstring error;
        const Clock::time_point start = Clock::now();
        const bool done = OpenArchive(FromUtf8(archive.c_str()), error, &indicator);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!done) state.SkipWithError("the archive could not be opened");
        Record(state, indicator, seconds, runs);
        state.counters["file_GB"] = static_cast<double>(fs::file_size(archive)) / 1e9;
        CloseAll();
    }
}
BENCHMARK(BM_OpenArchive)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({4000, 0})
    ->Args({4000, 1})
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The windows' thread through an archive made from it, as the main window
// makes one: the message-pump hook is set on the benchmark's thread and
// processes the windows' paint and timer events as the program's does;
// still_thread_ms is the longest time between two of its calls (the window
// does not answer meanwhile), longest_still_ms the longest time the
// progress dialog showed the same thing. Arguments: runs, and the archive:
// 0 whole; 1 failed (the copy's final sync fails: the whole copy is removed
// in parts); 2 waiting for another program (a child process) that holds the
// database's write lock for 15 s as the archive begins, then lets go; 3
// refused (that program holds it past the wait, here lowered to 5 s).
Clock::time_point last_pump;
double longest_pump_gap = 0.0;
long pump_calls = 0;
// The indicator of the archive, and the step it showed as the longest time
// between two calls of the hook ended.
const TTimedIndicator* pumped_indicator = nullptr;
std::string longest_pump_gap_step;

void TimedPump()
{
    const Clock::time_point now = Clock::now();
    const double gap = std::chrono::duration<double>(now - last_pump).count();
    if (gap > longest_pump_gap && pumped_indicator != nullptr) longest_pump_gap_step = pumped_indicator->Step();
    longest_pump_gap = std::max(longest_pump_gap, gap);
    last_pump = now;
    ++pump_calls;
    ProcessPaintAndTimerEvents();
}

// Another program (a child process) holding SQLite's write lock on `path`
// (its shared and reserved lock bytes), from now until `seconds` after a
// byte is written to `go`. Made before the database is loaded: a child
// that shares the loaded database's pages would make every page the
// program frees meanwhile a copy.
pid_t HoldWriteLock(const std::string& path, int seconds, int& go)
{
    int told[2];
    int start[2];
    if (::pipe(told) != 0 || ::pipe(start) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(told[0]);
        ::close(start[1]);
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct flock shared {};
        shared.l_type = F_RDLCK;
        shared.l_whence = SEEK_SET;
        shared.l_start = 0x40000002;
        shared.l_len = 510;
        struct flock reserved = shared;
        reserved.l_type = F_WRLCK;
        reserved.l_start = 0x40000001;
        reserved.l_len = 1;
        const char took = fd >= 0 && ::fcntl(fd, F_SETLK, &shared) == 0 && ::fcntl(fd, F_SETLK, &reserved) == 0;
        if (::write(told[1], &took, 1) != 1) ::_exit(1);
        char ignored;
        if (::read(start[0], &ignored, 1) != 1) ::_exit(0);
        ::sleep(static_cast<unsigned>(seconds));
        ::_exit(0);
    }
    ::close(told[1]);
    ::close(start[0]);
    go = start[1];
    char took = 0;
    const bool held = child > 0 && ::read(told[0], &took, 1) == 1 && took == 1;
    ::close(told[0]);
    return held ? child : -1;
}

void BM_CreateArchiveWindowsThread(benchmark::State& state)
{
    EnsureApplication();
    const int runs = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    const std::string source = YearsDatabase(runs);
    for (auto _ : state) {
        TBenchFolder work("sorbel_archive_bench");
        const fs::path live = fs::path(work.path) / "sorbeldb.bin";
        fs::copy_file(source, live);
        SettleOnDisk(live.string(), false);
        pid_t other = -1;
        int go = -1;
        const int lock_wait = ArchiveLockWaitMs;
        if (kind == 2 || kind == 3) {
            // The index the program's loads make, as a database that was
            // loaded before has it: a load while the other program holds
            // the lock cannot make it.
            sqlite3* db = nullptr;
            if (sqlite3_open(live.c_str(), &db) == SQLITE_OK)
                ExecOn(db, "CREATE INDEX IF NOT EXISTS IDX_SAMPLE_BY_RUN_ROWID ON SAMPLE(run_rowid)");
            sqlite3_close(db);
            if (kind == 3) ArchiveLockWaitMs = 5000;
            other = HoldWriteLock(live.string(), kind == 2 ? 15 : 30, go);
            if (other < 0) state.SkipWithError("the write lock could not be held");
        }
        InitLogAndSettings(work.path);
        TXDatabase::Instance()->LoadConfiguration(nullptr, FromUtf8(live.string().c_str()), false, false);
        TXDatabase::Instance()->LoadDatabase(nullptr);
        SettleOnDisk(live.string(), true);
        const unsigned long long size = fs::file_size(live);
        if (kind == 1) {
            // The sync of the copy's end, which comes after every part.
            static unsigned long long copy_end = 0;
            copy_end = size;
            ArchiveBeforeDiskSend = [](unsigned long long offset) { return offset >= copy_end ? EIO : 0; };
        }
        TTimedIndicator indicator;
        std::wstring archive;
        TArchiveOutcome outcome;
        longest_pump_gap = 0.0;
        pump_calls = 0;
        pumped_indicator = &indicator;
        longest_pump_gap_step.clear();
        last_pump = Clock::now();
        SetProcessMessagesHook(&TimedPump);
        if (go >= 0 && ::write(go, "g", 1) != 1) state.SkipWithError("the other program was not told to go on");
        const Clock::time_point start = Clock::now();
        const bool done = CreateArchive(archive, &indicator, outcome);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        TimedPump();
        SetProcessMessagesHook(nullptr);
        pumped_indicator = nullptr;
        ArchiveBeforeDiskSend = nullptr;
        ArchiveLockWaitMs = lock_wait;
        if (go >= 0) ::close(go);
        if (other > 0) {
            ::kill(other, SIGKILL);
            int status = 0;
            ::waitpid(other, &status, 0);
        }
        if (done != (kind == 0 || kind == 2)) state.SkipWithError("the archive did not end as expected");
        Record(state, indicator, seconds, runs);
        state.counters["still_thread_ms"] = 1000.0 * longest_pump_gap;
        state.SetLabel("thread still longest ending in: " + longest_pump_gap_step + "; " + Label(indicator));
        state.counters["pumps"] = static_cast<double>(pump_calls);
        state.counters["file_GB"] = static_cast<double>(size) / 1e9;
        CloseAll();
    }
}
BENCHMARK(BM_CreateArchiveWindowsThread)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({1000, 2})
    ->Args({1000, 3})
    ->Args({12800, 0})
    ->Args({12800, 1})
    ->Args({12800, 2})
    ->Args({12800, 3})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The reload of the whole database on the windows' thread, as after a failed
// or refused archive: still_thread_ms is the longest time between two calls
// of the message-pump hook. Arguments: runs; 1 when the file's pages were
// dropped from the disk cache first (as after a restart), 0 when they are
// in it (as right after an archive read them); 0 for a load without the
// hook (as a script loads), 1 with it.
void BM_ReloadDatabaseWindowsThread(benchmark::State& state)
{
    EnsureApplication();
    const int runs = static_cast<int>(state.range(0));
    const bool cold = state.range(1) != 0;
    const bool windows = state.range(2) != 0;
    const std::string source = YearsDatabase(runs);
    for (auto _ : state) {
        TBenchFolder work("sorbel_archive_bench");
        const fs::path live = fs::path(work.path) / "sorbeldb.bin";
        fs::copy_file(source, live);
        InitLogAndSettings(work.path);
        // Loaded once first: the index the loads make is in the file.
        TXDatabase::Instance()->LoadConfiguration(nullptr, FromUtf8(live.string().c_str()), false, false);
        TXDatabase::Instance()->LoadDatabase(nullptr);
        TXDatabase::Release();
        SettleOnDisk(live.string(), cold);
        longest_pump_gap = 0.0;
        pump_calls = 0;
        last_pump = Clock::now();
        if (windows) SetProcessMessagesHook(&TimedPump);
        const Clock::time_point start = Clock::now();
        TXDatabase::Instance()->LoadConfiguration(nullptr, FromUtf8(live.string().c_str()), false, false);
        const double configuration_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        TXDatabase::Instance()->LoadDatabase(nullptr);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["configuration_ms"] = 1000.0 * configuration_seconds;
        TimedPump();
        SetProcessMessagesHook(nullptr);
        state.SetIterationTime(seconds);
        state.counters["still_thread_ms"] = 1000.0 * longest_pump_gap;
        state.counters["pumps"] = static_cast<double>(pump_calls);
        state.counters["runs_loaded"] = static_cast<double>(TXDatabase::Instance()->runs.size());
        CloseAll();
    }
}
BENCHMARK(BM_ReloadDatabaseWindowsThread)
    ->Args({1000, 0, 1})
    ->Args({1000, 1, 1})
    ->Args({12800, 0, 0})
    ->Args({12800, 0, 1})
    ->Args({12800, 1, 0})
    ->Args({12800, 1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
