#include "core/scripts/script_database_commands.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/readers/text_file.h"
#include "core/scripts/database_utils.h"
#include "core/scripts/script.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "core/platform/text_encoding.h"

namespace {

// The log file a "logfile" line without a file name switches to.
const wchar_t* const StandardLogFileName = L"sorbellog.log";

// The lines of the script `value` names ("@name" for a text resource), each
// followed by "\n"; nothing when the file does not open.
void ReadScriptLines(const std::wstring& value, std::wstringstream& text)
{
    std::unique_ptr<TTextInput> reader;
    try {
        reader = OpenScriptSource(value);
    } catch (const std::invalid_argument&) {
        return;
    }
    std::wstring line;
    while (reader->ReadLine(line))
        text << line << L"\n";
}

}  // namespace

void open_database_cmd(TCmdArgs& args, TXProgressIndicator* progress)
{
    ScriptLog() << L"*** Command: open_database_cmd\n";
    if (HasArg(args, L"path")) {
        ScriptCapture([&] {
            const std::wstring path = ArgValue(args, L"path");
            TXDatabase* db = TXDatabase::Instance();
            if (db->IsFileAccessible(path)) {
                ScriptLog() << L"Loading database " << path << L"\n";
                // Nothing is written to a file that is not proven first:
                // the load would add the start's index and journal mode.
                std::wstring why;
                if (!ProveDatabaseFile(progress, path, why))
                    throw std::runtime_error(WStringToUtf8(L"Cannot open database " + path + L": " + why));
                db->LoadConfiguration(progress, path, false, false);
            } else if (HasArg(args, L"script")) {
                const std::wstring script_value = ArgValue(args, L"script");
                std::wstringstream script;
                ReadScriptLines(script_value, script);
                ScriptLog() << L"Creating database " << path << L"\n";
                db->OpenOrDefault(path);
                ScriptLog() << L"Populating using script file " << script_value << L"\n";
                // One transaction: a failing statement leaves none of the
                // script's statements in the file.
                db->ExecuteSqlScript(script);
                ScriptLog() << L"Loading database\n";
                db->LoadConfiguration(nullptr, L"", true, false);
            }
            db->LoadDatabase(progress);
        });
    }
    ScriptLog() << L"*** Done: open_database_cmd\n";
}

void sql_cmd(TCmdArgs& args, TXProgressIndicator* /*progress*/)
{
    ScriptLog() << L"*** Command: SQL \n";
    if (HasArg(args, L"sql")) {
        const std::wstring sql = ArgValue(args, L"sql");
        ScriptLog() << L"Executing " << sql << L"\n";
        ScriptCapture([&] {
            // The statement would end at a null character and run cut short.
            if (sql.find(L'\0') != std::wstring::npos)
                throw std::invalid_argument("Null character in a statement");
            TXDatabase::Instance()->Execute(WStringToUtf8(sql));
        });
    }
    ScriptLog() << L"*** Done: SQL \n";
}

void set_cmd(TCmdArgs& args, TXProgressIndicator* /*progress*/)
{
    ScriptLog() << L"*** Command: set \n";
    std::vector<std::wstring> keys;
    args.GetKeys(keys);
    for (const std::wstring& key : keys) {
        const std::wstring value = ArgValue(args, key.c_str());
        if (!value.empty())
            TXConfiguration::Instance()->SetArgument(key, value);
    }
    ScriptLog() << L"*** Done: set \n";
}

void logfile_cmd(TCmdArgs& args, TXProgressIndicator* /*progress*/)
{
    const bool named = HasArg(args, L"filename");
    const std::wstring file_name = ArgValue(args, L"filename");
    TXLog::Instance()->SetDestination(file_name.empty() ? std::wstring(StandardLogFileName)
                                                        : file_name);
    ScriptLog() << L"*** Done: Open Log " << (named ? file_name : std::wstring(L"Standard"))
                << L"\n";
}
