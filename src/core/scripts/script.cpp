/*
 * Interprets command scripts. RunScript reads the text line by line, skips comment lines, lines
 * without a colon and unknown names, parses each line's arguments and calls the handler found in
 * the command map, which is filled once from ScriptCommandTable. While an archive is open,
 * commands that change data are refused before they run. The shared state lasts for one run: the
 * current line and command, which name a refused line; the refusals list, emptied when a run
 * starts; and the temporary files from "@name" arguments, deleted by the watchdog when the run
 * ends. A script can come from a string, a file or an in-memory resource.
 */
#include "core/scripts/script.h"

#include <filesystem>
#include <map>
#include <sstream>
#include <system_error>

#include "core/base/progress.h"
#include "core/readers/text_file.h"
#include "core/scripts/script_database_commands.h"
#include "core/scripts/script_instrument_commands.h"
#include "core/scripts/script_report_commands.h"
#include "core/scripts/script_run_commands.h"
#include "core/base/xlog.h"
#include "core/db/db_session.h"
#include "core/db/xdatabase.h"
#include "core/platform/files.h"
#include "core/platform/termination.h"
#include "core/platform/resources.h"
#include "core/base/resource_files.h"
#include "core/platform/text_encoding.h"

// Lookup goes through CommandMap, built from this table, so a name found here must already be in
// the normalised form NormalizeArgKey gives. If two entries shared a name, the later one would win
// in the map.
const TScriptCommand ScriptCommandTable[ScriptCommandCount] = {
    {L"open_database", open_database_cmd},
    {L"add_instrument", add_instrument_cmd},
    {L"del_instrument", del_instrument_cmd},
    {L"calibrate", calibrate_cmd},
    {L"add_iqc", add_iqc},
    {L"add_run", add_run_cmd},
    {L"del_run", del_run_cmd},
    {L"add_report", add_report_cmd},
    {L"del_report", del_report_cmd},
    {L"report", report_cmd},
    {L"logfile", logfile_cmd},
    {L"sql", sql_cmd},
    {L"set", set_cmd},
};

namespace {

// A function-local static, built on first use and shared by every lookup. It stays empty until
// InitCommandMap fills it.
std::map<std::wstring, TScriptCommandHandler>& CommandMap()
{
    static std::map<std::wstring, TScriptCommandHandler> map;
    return map;
}

// Paths are added by ResolveResourceArgument. They are removed from disk and from the list only by
// TemporaryFilesWatchdog::Cleanup.
std::vector<std::wstring>& TemporaryFiles()
{
    static std::vector<std::wstring> files;
    return files;
}

// The line a script run is at (counted from 0) and its command, for the
// refusals noted while it runs.
int current_line = -1;
std::wstring current_command;

// Emptied at the start of each RunScript and read through ScriptRefusals, so it holds the refusals
// of the latest run only.
std::vector<std::wstring>& Refusals()
{
    static std::vector<std::wstring> refusals;
    return refusals;
}

// Both conditions are needed: archive mode without a live session counts as closed.
bool ArchiveIsOpen()
{
    TXDatabase* db = TXDatabase::Instance();
    return db->archive_mode && db->session;
}

// Notes (and logs) that the opened archive refused the line being run.
void NoteRefusal()
{
    const std::wstring text = std::wstring(ArchiveReadOnlyText) + L": line " +
                              std::to_wstring(current_line + 1) + L" (" + current_command +
                              L") was refused";
    ScriptLog() << text << L"\n";
    Refusals().push_back(text);
}

}  // namespace

const wchar_t* const ArchiveReadOnlyText = L"The opened archive is read-only";

// The comparison is exact, so the name must already be normalised. Commands not listed here, such
// as sql, are refused only after they fail, through LogScriptFailure.
bool CommandChangesDatabase(const std::wstring& name)
{
    static const wchar_t* const changing[] = {L"add_instrument", L"del_instrument", L"calibrate",
                                              L"add_iqc",        L"add_run",        L"del_run",
                                              L"add_report",     L"del_report"};
    for (const wchar_t* command : changing)
        if (name == command)
            return true;
    return false;
}

const std::vector<std::wstring>& ScriptRefusals()
{
    return Refusals();
}

// ----- the frame -----------------------------------------------------------

logstream& ScriptLog()
{
    return TXLog::Instance()->Stream();
}

bool HasArg(const TCmdArgs& args, const wchar_t* key)
{
    return args.arguments.find(key) != args.arguments.end();
}

bool HasArgs(const TCmdArgs& args, std::initializer_list<const wchar_t*> keys)
{
    for (const wchar_t* key : keys)
        if (!HasArg(args, key))
            return false;
    return true;
}

// An empty result does not tell a missing key from one written as "key=". Use HasArg to tell them
// apart.
std::wstring ArgValue(const TCmdArgs& args, const wchar_t* key)
{
    auto found = args.arguments.find(key);
    return found == args.arguments.end() ? std::wstring() : found->second;
}

void LogScriptException(const char* message)
{
    ScriptLog() << L"STD Exception: " << FromUtf8(message) << L"\n";
}

void LogScriptUnknownException()
{
    ScriptLog() << L"Exception!";
}

void LogScriptFailure(const std::exception& error)
{
    LogScriptException(error.what());
    // A refusal is noted only while a line is running (current_line is 0 or more), the error is a
    // refused write and an archive is open.
    if (current_line >= 0 && IsWriteRefused(error) && ArchiveIsOpen())
        NoteRefusal();
}

// ----- temporary files -----------------------------------------------------

TemporaryFilesWatchdog::~TemporaryFilesWatchdog()
{
    Cleanup();
}

// Static and shared, so any watchdog empties the whole list. Paths that cannot be converted to
// UTF-8 are skipped but still dropped from the list. The error_code overload keeps remove from
// throwing inside the destructor.
void TemporaryFilesWatchdog::Cleanup()
{
    std::vector<std::wstring>& files = TemporaryFiles();
    for (const std::wstring& file : files) {
        std::string narrow;
        if (!PathToUtf8(file, narrow))
            continue;
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(narrow), ignored);
    }
    files.clear();
}

const std::vector<std::wstring>& TemporaryScriptFiles()
{
    return TemporaryFiles();
}

std::wstring ResolveResourceArgument(const std::wstring& value)
{
    if (value.empty() || value[0] != L'@')
        return value;
    // The temporary path is reserved before the save, so it exists whether or not the resource is
    // written.
    const std::wstring path = GetTempFilePath();
    const bool saved = SaveResourceToFile(value.substr(1), path);
    // Registered either way, so that the reserved file goes with the others.
    TemporaryFiles().push_back(path);
    return saved ? path : value;
}

// ----- the interpreter ------------------------------------------------------

void InitCommandMap()
{
    std::map<std::wstring, TScriptCommandHandler>& map = CommandMap();
    // A non-empty map means it was already filled, so later calls do nothing.
    if (!map.empty())
        return;
    for (const TScriptCommand& command : ScriptCommandTable)
        map[command.name] = command.handler;
}

TScriptCommandHandler FindScriptCommand(const std::wstring& name)
{
    InitCommandMap();
    auto found = CommandMap().find(name);
    return found == CommandMap().end() ? nullptr : found->second;
}

void RunScript(std::wistream& script, TXProgressIndicator* progress)
{
    InitCommandMap();
    // Its destructor deletes the run's temporary files when RunScript exits, including when a
    // handler's exception escapes.
    TemporaryFilesWatchdog watchdog;
    Refusals().clear();
    // The line being run is known only while the run lasts.
    struct TLineReset {
        ~TLineReset()
        {
            current_line = -1;
            current_command.clear();
        }
    } line_reset;
    if (progress)
        progress->StartTask(L"Running script");

    std::wstring line;
    int line_number = -1;
    while (std::getline(script, line, L'\n')) {
        ++line_number;
        // The program is ending: the lines not yet run are left, each line
        // run being whole (its waits end at once meanwhile).
        if (TerminationRequested()) {
            ScriptLog() << L"The program is ending: the script stops before line " << line_number + 1 << L"\n";
            break;
        }
        // A comment needs "#" as its very first character. "  # text" is not a comment.
        if (!line.empty() && line[0] == L'#')
            continue;
        // Only the first colon splits the line. In "sql: sql=select 'a:b'", the name is "sql" and
        // everything after that first colon is the argument text.
        const std::size_t colon = line.find(L':');
        if (colon == std::wstring::npos)
            continue;
        std::wstring name = line.substr(0, colon);
        NormalizeArgKey(name);
        TScriptCommandHandler handler = FindScriptCommand(name);
        if (handler == nullptr)
            continue;

        TCmdArgs args(ScriptSeparators, ScriptKeyValueChar);
        if (progress) {
            progress->SetStep(L"Executing " + name, 0, 1);
            ScriptLog() << L"Executing " << name << L"\n";
        }
        if (args.Parse(line.substr(colon + 1), false) == 0) {
            // This warning prints the line counted from 0, unlike refusal notes.
            ScriptLog() << L"Warning! Line " << line_number << L"Command \"" << name
                        << L"\": No arguments \n";
            continue;
        }
        // Set before the refusal check so that NoteRefusal, and any failure the handler logs, name
        // this line.
        current_line = line_number;
        current_command = name;
        // An opened archive is not changed: such a command does not run.
        if (CommandChangesDatabase(name) && ArchiveIsOpen()) {
            NoteRefusal();
            continue;
        }
        handler(args, progress);
        // Reset only after a normal return. If the handler throws, TLineReset resets it on exit.
        current_line = -1;
    }

    if (progress)
        progress->EndTask(L"Running script");
}

void RunScriptText(const std::wstring& text, TXProgressIndicator* progress)
{
    if (text.empty())
        return;
    InitCommandMap();
    std::wistringstream script(text);
    RunScript(script, progress);
}

// A lone "@" is too short to name a resource and goes to the file path below.
std::unique_ptr<TTextInput> OpenScriptSource(const std::wstring& value)
{
    // A built-in script is read where it is: a temporary copy would be left
    // behind by a process that ends before its script run does.
    if (value.size() > 1 && value[0] == L'@') {
        std::string bytes;
        if (GetResourceBytes(value.substr(1), bytes))
            return std::make_unique<TTextBytesReader>(std::move(bytes));
    }
    // An "@name" that no resource bears ends up here and is opened through
    // ResolveResourceArgument.
    return std::make_unique<TTextFileReader>(ResolveResourceArgument(value));
}

bool LoadScriptFile(const std::wstring& path, std::wostream& stream)
{
    std::unique_ptr<TTextInput> reader;
    try {
        reader = OpenScriptSource(path);
    } catch (const TTextReadCancelled&) {
        throw;
    } catch (...) {
        return false;
    }
    // A read error partway through is logged by ScriptCapture and gives false, after the lines
    // read so far were already appended to the stream.
    return ScriptCapture([&] {
        std::wstring line;
        while (reader->ReadLine(line))
            stream << line << L"\n";
    });
}

void RunScriptFile(const std::wstring& path, TXProgressIndicator* progress)
{
    if (path.empty())
        return;
    InitCommandMap();
    std::wstringstream script;
    // The whole script is read before any line runs, so a read failure runs none of it.
    if (LoadScriptFile(path, script))
        RunScript(script, progress);
}
