#pragma once
// Script commands on the process: open or create the database, run one SQL
// statement, set configuration arguments, switch the log file.
//
// Each handler can also be called directly with arguments built in code, so
// that a value may hold any character (a "," included):
//
//     TCmdArgs args(ScriptSeparators, ScriptKeyValueChar);
//     args.arguments[L"script"] = L"@create_db";
//     args.arguments[L"path"] = path;
//     open_database_cmd(args, progress);
//
// The log lines are the same as when the line comes from a script.
#include "core/base/xconfig.h"

class TXProgressIndicator;

// "path" (required): the database file; opened and loaded when it can be
// read. Otherwise, with "script" (a file, or "@create_db"), the file is
// created, the SQL script is executed in one transaction and the standard
// data are loaded. Then the instruments, runs and report templates of the
// open database are loaded. Failures are logged, never thrown.
void open_database_cmd(TCmdArgs& args, TXProgressIndicator* progress);
// "sql" (required): one statement on the open database.
void sql_cmd(TCmdArgs& args, TXProgressIndicator* progress);
// Every key with a non-empty value becomes a configuration argument for the
// rest of the process. Failures are not captured.
void set_cmd(TCmdArgs& args, TXProgressIndicator* progress);
// "filename" (optional, default "sorbellog.log"): the new log file. Failures
// are not captured.
void logfile_cmd(TCmdArgs& args, TXProgressIndicator* progress);
