#pragma once
// Checks on the statements of an SQL script run line by line.
#include <string>

#include <soci/soci.h>

// Throws soci::soci_error unless the UTF-8 text `statement` is a single SQL
// statement as the session's SQLite would run it: it holds no null character
// (SQLite would stop reading there) and nothing but blanks, comments and
// semicolons follows the end of its first statement (SQLite would silently
// run the first statement alone). A statement that begins, commits or rolls
// back a transaction is refused too: a script runs in one transaction that
// its runner commits or rolls back as a whole. A text whose first statement
// does not compile passes: running it reports SQLite's own error.
void CheckScriptStatement(soci::session& session, const std::string& statement);

// A script line as UTF-8 text for running or showing; a null character,
// where the UTF-8 conversion would stop, is written as the two characters
// "\0", so that the text is whole and CheckScriptStatement refuses nothing
// of it silently: the caller refuses lines with null characters.
std::string ScriptLineToUtf8(const std::wstring& line);
