#pragma once
// What the fuzz targets share: the target's name in their reports, a
// temporary folder, file writing, the settings and log set-up, a standard
// database, steps whose exceptions are expected, a progress indicator that
// checks its positions and the numbered seed files.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/base/progress.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "core/base/config_registry_reader.h"
#include "core/platform/resources.h"
#include "core/platform/text_encoding.h"

namespace fuzz_support {

// The target's name, set once by SetTarget before anything else is used.
inline const char*& TargetName()
{
    static const char* name = "fuzz";
    return name;
}

inline void SetTarget(const char* name)
{
    TargetName() = name;
}

// Prints "<target>: <what>" and aborts, so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what)
{
    std::fprintf(stderr, "%s: %s\n", TargetName(), what);
    std::abort();
}

// A new folder "<target>.XXXXXX" under $TMPDIR, /dev/shm or /tmp.
inline std::string MakeFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = base != nullptr && base[0] == '/' ? base
                          : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                             : "/tmp";
    pattern += "/";
    pattern += TargetName();
    pattern += ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        Fail("cannot make a temporary folder");
    return pattern;
}

// The target's one temporary folder, made on first use.
inline const std::string& Folder()
{
    static const std::string folder = MakeFolder();
    return folder;
}

inline void WriteFile(const std::string& path, const void* data, std::size_t size,
                      const char* failure = "cannot write a file")
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)))
        Fail(failure);
    ::close(fd);
}

inline void WriteFile(const std::string& path, const std::string& bytes,
                      const char* failure = "cannot write a file")
{
    WriteFile(path, bytes.data(), bytes.size(), failure);
}

// The log goes here; ClearLog empties it after each input.
inline std::wstringbuf& LogBuffer()
{
    static std::wstringbuf buffer;
    return buffer;
}

inline void ClearLog()
{
    LogBuffer().str(std::wstring());
}

// Settings kept in the temporary folder, with the command-line `options`,
// and the log into LogBuffer.
inline void InitConfigurationAndLog(const wchar_t* options = L"")
{
    TXConfiguration::Init(std::make_shared<TRegistryReader>(L"", FromUtf8(Folder().c_str())), options);
    TXLog::Instance()->SetStream(new logstream(&LogBuffer()));
}

// Makes "std.db" in the temporary folder with the built-in creation script
// and loads its standard data.
inline void OpenStandardDatabase()
{
    const std::wstring path = FromUtf8((Folder() + "/std.db").c_str());
    std::string script;
    if (!GetResourceBytes(L"CREATE_DB", script))
        Fail("no CREATE_DB resource");
    TXDatabase::Instance()->OpenOrDefault(path);
    std::wistringstream lines(std::wstring(script.begin(), script.end()));
    TXDatabase::Instance()->ExecuteSqlScript(lines);
    TXDatabase::Release();
    TXDatabase::Instance()->LoadConfiguration(nullptr, path, false, false);
}

// Runs one step; its exceptions are the expected outcome of a bad input.
template <typename F>
bool Step(F&& f)
{
    try {
        f();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A progress indicator that fails on a position outside 0 to 100.
class TCheckingProgress : public TXProgressIndicator {
public:
    void StartTask(const std::wstring&) override {}
    void EndTask(const std::wstring&) override {}
    void SetPosition(int percent) override
    {
        if (percent < 0 || percent > 100)
            Fail("progress position out of range");
    }
    void SetStep(const std::wstring&, int, int) override {}
    void StartBusy() override {}
    void EndBusy() override {}
    void BusyTick() override {}
};

// New samples 1 to `count` of `run`, each with its default targets, for a
// reader to parse into.
inline std::vector<PTSample> NewPlateSamples(TRun* run, int count)
{
    std::vector<PTSample> samples;
    for (int n = 1; n <= count; ++n) {
        PTSample sample = std::make_shared<TSample>(InvalidRowId, L"", n, 0u, 1.0, run);
        sample->SetDefaultTargets();
        samples.push_back(sample);
    }
    return samples;
}

// Writes seed files "seed0", "seed1", ... into a corpus folder.
class TSeedWriter {
public:
    explicit TSeedWriter(std::string folder) : folder_(std::move(folder)) {}
    void operator()(const std::string& bytes) { WriteFile(folder_ + "/seed" + std::to_string(n_++), bytes); }

private:
    std::string folder_;
    int n_ = 0;
};

}  // namespace fuzz_support
