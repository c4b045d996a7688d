#pragma once
// What the two workbook reader fuzz targets share: a standard database in a
// temporary folder, an instrument of the reader's model, and the import of
// one input written to a temporary ".xls" file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/instrument.h"
#include "core/readers/text_file.h"
#include "core/run.h"
#include "core/sample.h"
#include "core/target.h"
#include "core/xconfig.h"
#include "core/xdatabase.h"
#include "core/xlog.h"
#include "vcl/config_registry_reader.h"
#include "vcl/resources.h"
#include "vcl/text_encoding.h"

namespace workbook_fuzz {

inline const char*& Name()
{
    static const char* name = "workbook_fuzz";
    return name;
}

[[noreturn]] inline void Fail(const char* what)
{
    std::fprintf(stderr, "%s: %s\n", Name(), what);
    std::abort();
}

inline std::wstringbuf& LogBuffer()
{
    static std::wstringbuf buffer;
    return buffer;
}

inline PTInstrument& Instrument()
{
    static PTInstrument instrument;
    return instrument;
}

inline std::string& DataFile()
{
    static std::string path;
    return path;
}

inline std::string MakeFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = base != nullptr && base[0] == '/' ? base
                          : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                             : "/tmp";
    pattern += "/workbook_fuzz.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        Fail("cannot make a temporary folder");
    return pattern;
}

inline void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)))
        Fail("cannot write a file");
    ::close(fd);
}

}  // namespace workbook_fuzz

// Opens a standard database in a new temporary folder and makes the
// instrument over its standard instrument `std_instrument_rowid`, which must
// be of `model`.
inline void WorkbookFuzzInitialize(const char* name, int std_instrument_rowid, int model)
{
    using namespace workbook_fuzz;
    Name() = name;
    const std::string folder = MakeFolder();
    TXConfiguration::Init(std::make_shared<TRegistryReader>(L"", FromUtf8(folder.c_str())), L"");
    TXLog::Instance()->SetStream(new logstream(&LogBuffer()));
    const std::wstring path = FromUtf8((folder + "/std.db").c_str());
    std::string script;
    if (!GetResourceBytes(L"CREATE_DB", script))
        Fail("no CREATE_DB resource");
    TXDatabase::Instance()->OpenOrDefault(path);
    std::wistringstream lines(std::wstring(script.begin(), script.end()));
    TXDatabase::Instance()->ExecuteSqlScript(lines);
    TXDatabase::Release();
    TXDatabase::Instance()->LoadConfiguration(nullptr, path, false, false);
    PTStdInstrument std_instrument = TXDatabase::Instance()->GetStdInstrumentByRowid(std_instrument_rowid);
    if (std_instrument->model->model != model)
        Fail("the standard instrument is of another model");
    Instrument() = std::make_shared<TInstrument>(L"Fuzz instrument", std_instrument);
    DataFile() = folder + "/data.xls";
}

// Imports the input; `is_reader` tells whether a run is of the model's
// reader class.
inline void WorkbookFuzzImport(const std::uint8_t* data, std::size_t size,
                               const std::function<bool(const TRun&)>& is_reader)
{
    using namespace workbook_fuzz;
    WriteFile(DataFile(), data, size);
    const std::wstring path = FromUtf8(DataFile().c_str());
    PTRun run;
    try {
        run = TRun::Import(path, Instrument(), nullptr);
    } catch (const std::exception&) {
        // A bad file.
    }
    if (run) {
        if (!is_reader(*run))
            Fail("the model's reader is not the expected one");
        for (const PTSample& sample : run->samples)
            for (const PTTarget& target : sample->targets)
                if (target->values.size() != 40)
                    Fail("a kept curve of another length than 40");
        std::wstringstream warnings;
        try {
            run->ApplySampleNamesFile(path, warnings, nullptr);
        } catch (const std::exception&) {
        }
        // The names the reader hands back cover the plate.
        std::vector<std::wstring> names(1);
        TTextBytesReader stream("");
        run->ReadSampleNames(stream, 0, nullptr, names, warnings);
        if (names.size() != static_cast<std::size_t>(Instrument()->std_instrument->layout->GetWellCount()))
            Fail("names by well of another size than the plate");
    }
    LogBuffer().str(std::wstring());
}
