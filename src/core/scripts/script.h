#pragma once
// The command-script interpreter: plain text of one command a line,
// "name: key=value, key=value", each line dispatched to the handler of its
// command with the line's arguments.
//
// Grammar of a line (lines end at LF; a CR before it stays in the line):
// - a line whose first character is "#" is a comment;
// - a line without ":" is ignored, and so is a command name (the text before
//   the first ":", trimmed and lower-cased) that no command bears;
// - the text after the first ":" is split at every ","; a piece with "="
//   gives one argument, its key trimmed and lower-cased, its value exactly as
//   written; pieces without "=" are dropped; the first of two equal keys
//   wins. Nothing quotes or escapes: a value cannot hold a ",".
// - a line whose text gives no argument is not run ("Warning! Line ...").
//
// A value "@name" where a handler resolves it (ResolveResourceArgument) names
// a text resource of the program, written to a temporary file that is
// deleted when the script run ends. A script named so (OpenScriptSource) is
// read from the resource in memory instead: no file is written for it.
#include <exception>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "core/base/xconfig.h"
#include "core/readers/text_file.h"

class TXProgressIndicator;
class logstream;

// A command handler: the line's arguments (they live for that line only) and
// the progress indicator the script was started with (may be null).
typedef void (*TScriptCommandHandler)(TCmdArgs& args, TXProgressIndicator* progress);

struct TScriptCommand {
    const wchar_t* name;
    TScriptCommandHandler handler;
};

constexpr int ScriptCommandCount = 13;
// The thirteen commands in their fixed order.
extern const TScriptCommand ScriptCommandTable[ScriptCommandCount];

// Fills the command map from ScriptCommandTable on the first call.
void InitCommandMap();
// The handler of a normalised command name, or null.
TScriptCommandHandler FindScriptCommand(const std::wstring& name);

// Runs the script text read from `script`. Failures that a handler lets
// escape leave this function (after the temporary files were deleted), and
// so does a read that the user cancelled (TTextReadCancelled): the lines
// after it are not run. Once the program is asked to end
// (TerminationRequested) no further line runs; the log says so.
void RunScript(std::wistream& script, TXProgressIndicator* progress);
// Runs the script held in `text`; an empty text does nothing at all.
void RunScriptText(const std::wstring& text, TXProgressIndicator* progress);
// Runs the script file `path` ("@name" for a text resource); an empty path
// does nothing, a file that does not open runs nothing and logs nothing.
void RunScriptFile(const std::wstring& path, TXProgressIndicator* progress);
// Appends every line of the script `path` (as OpenScriptSource reads it, a
// text input deciding between UTF-8, UTF-16 and cp1252, CR LF
// read as one line end), followed by "\n", to
// `stream`. False when the file does not open or cannot be read; a read
// that the user cancelled while it waited for a pipe throws
// TTextReadCancelled.
bool LoadScriptFile(const std::wstring& path, std::wostream& stream);
// The text of the script that `value` names, to be read line by line: for
// "@name" of a text resource of the program (found without regard to case),
// the resource's bytes in memory; for any other value, and for "@name" that
// no resource bears, the file that ResolveResourceArgument gives. Throws
// std::invalid_argument when that file does not open.
std::unique_ptr<TTextInput> OpenScriptSource(const std::wstring& value);

// "@name": the path of a new temporary file holding the text resource
// `name` (found without regard to case), registered for deletion. Any other
// value, and "@name" when the resource cannot be written, is returned as it
// is (the reserved temporary file is still registered).
std::wstring ResolveResourceArgument(const std::wstring& value);

// Deletes the registered temporary files when a script run ends.
class TemporaryFilesWatchdog {
public:
    TemporaryFilesWatchdog() = default;
    ~TemporaryFilesWatchdog();
    TemporaryFilesWatchdog(const TemporaryFilesWatchdog&) = delete;
    TemporaryFilesWatchdog& operator=(const TemporaryFilesWatchdog&) = delete;

    // Deletes every registered file (ignoring those that cannot be deleted)
    // and empties the list.
    static void Cleanup();
};
// The registered temporary files, in order of registration.
const std::vector<std::wstring>& TemporaryScriptFiles();

// ----- the frame every command handler follows ---------------------------
//
// 1. its opening line to the log; 2. when a required key is missing, straight
// to 4; 3. its body under ScriptCapture; 4. its closing line.

// The log stream the handlers write to.
logstream& ScriptLog();
// Whether the line holds the (lower-case) key.
bool HasArg(const TCmdArgs& args, const wchar_t* key);
// Whether the line holds every one of the keys.
bool HasArgs(const TCmdArgs& args, std::initializer_list<const wchar_t*> keys);
// The value of the key; empty when the line does not hold it.
std::wstring ArgValue(const TCmdArgs& args, const wchar_t* key);

// Runs `body`; a standard exception is logged as "STD Exception: " + its
// message + "\n", anything else as "Exception!" (no line end). True when the
// body ran through. A read that the user cancelled while it waited for a
// pipe (TTextReadCancelled) is logged so too and goes on: it ends the run.
template <typename Body>
bool ScriptCapture(Body&& body);

void LogScriptException(const char* message);
void LogScriptUnknownException();
// LogScriptException with the failure's message; a change that the opened
// archive refused is also noted for the person who ran the script.
void LogScriptFailure(const std::exception& error);

// ----- an opened archive ---------------------------------------------------
//
// An archive is opened read-only. While it is, the commands that store or
// delete data are not run, and a statement of the `sql` command that would
// change it fails; each such line is logged and noted as
// "The opened archive is read-only: line <n> (<command>) was refused", with
// lines counted from 1 as an editor shows them.

extern const wchar_t* const ArchiveReadOnlyText;  // "The opened archive is read-only"
// Whether the command (normalised name) stores or deletes data.
bool CommandChangesDatabase(const std::wstring& name);
// The lines the opened archive refused during the latest script run, in
// order; emptied when a run starts.
const std::vector<std::wstring>& ScriptRefusals();

template <typename Body>
bool ScriptCapture(Body&& body)
{
    try {
        body();
        return true;
    } catch (const TTextReadCancelled& error) {
        LogScriptException(error.what());
        throw;
    } catch (const std::exception& error) {
        LogScriptFailure(error);
    } catch (...) {
        LogScriptUnknownException();
    }
    return false;
}
