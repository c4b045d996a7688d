#include "core/db/db_row_reader.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <soci/soci.h>
// The back end wraps SQLite's own header in the namespace sqlite_api.
#include <soci/sqlite3/soci-sqlite3.h>

#include "core/db/db_session.h"
#include "core/db/null_defaults.h"
#include "core/base/value_parse.h"
#include "core/platform/text_encoding.h"

using namespace sqlite_api;

struct TDbRowReader::Handle {
    sqlite3* connection = nullptr;
    sqlite3_stmt* statement = nullptr;
};

namespace {

// Longest stored text an error message quotes in full.
constexpr std::size_t ShownTextLimit = 60;

std::string FormatReal(double value)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.precision(17);
    text << value;
    return text.str();
}

// A double that is a whole number within the range of int64.
bool WholeNumber(double value, std::int64_t& result)
{
    if (!std::isfinite(value) || value != std::floor(value) || value < -9223372036854775808.0 ||
        value >= 9223372036854775808.0)
        return false;
    result = static_cast<std::int64_t>(value);
    return true;
}

}  // namespace

TDbRowReader::TDbRowReader(soci::session& session, const std::string& sql, const std::string& table,
                           int id_column)
    : handle_(new Handle), sql_(sql), table_(table), id_column_(id_column)
{
    handle_->connection = GetNativeHandle(session);
    session.log_query(sql);
    if (sqlite3_prepare_v2(handle_->connection, sql.c_str(), static_cast<int>(sql.size()),
                           &handle_->statement, nullptr) != SQLITE_OK)
        FailStatement("preparing");
}

TDbRowReader::~TDbRowReader()
{
    sqlite3_finalize(handle_->statement);
}

void TDbRowReader::Bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(handle_->statement, index, value) != SQLITE_OK)
        FailStatement("binding");
}

bool TDbRowReader::Next()
{
    const int rc = sqlite3_step(handle_->statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    FailStatement("running");
}

void TDbRowReader::Rewind()
{
    sqlite3_reset(handle_->statement);
}

void TDbRowReader::FailStatement(const char* doing) const
{
    std::string message = sqlite3_errmsg(handle_->connection);
    // SQLite's result code goes with the text: callers tell a damaged file
    // or a locked one by it.
    throw soci::sqlite3_soci_error(message + " while " + doing + " \"" + sql_ + "\".",
                                   sqlite3_extended_errcode(handle_->connection));
}

void TDbRowReader::SetRowLabel(const std::string& label)
{
    row_label_ = label;
}

std::string TDbRowReader::Where(int column) const
{
    const char* name = sqlite3_column_name(handle_->statement, column);
    std::string where = "table " + table_ + ", column " + (name != nullptr ? name : "?") + ", ";
    if (!row_label_.empty() || id_column_ < 0)
        return where + (row_label_.empty() ? std::string("row of unknown id") : row_label_);
    return where + "row id " + ShowValue(id_column_);
}

std::string TDbRowReader::ShowValue(int column) const
{
    sqlite3_stmt* statement = handle_->statement;
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
        return "NULL";
    case SQLITE_INTEGER:
        return std::to_string(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return FormatReal(sqlite3_column_double(statement, column));
    case SQLITE_BLOB:
        return "a blob of " + std::to_string(sqlite3_column_bytes(statement, column)) + " bytes";
    default: {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        const std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        std::string shown;
        for (std::size_t i = 0; i < size && i < ShownTextLimit; ++i)
            shown += text[i] == '\0' ? ' ' : text[i];
        return "\"" + shown + (size > ShownTextLimit ? "..." : "") + "\"";
    }
    }
}

void TDbRowReader::FailNull(int column) const
{
    throw std::logic_error("Null value not allowed for this type in " + Where(column));
}

void TDbRowReader::FailInvalid(int column, const std::string& shown, const std::string& reason) const
{
    std::string message = "Invalid value in " + Where(column) + ": " + shown;
    if (!reason.empty())
        message += " (" + reason + ")";
    throw std::logic_error(message);
}

bool TDbRowReader::IsNull(int column) const
{
    return sqlite3_column_type(handle_->statement, column) == SQLITE_NULL;
}

const TNullDefault* TDbRowReader::NullDefault(int column) const
{
    const char* name = sqlite3_column_name(handle_->statement, column);
    return name != nullptr ? FindNullDefault(table_, name) : nullptr;
}

bool TDbRowReader::TryGetInt64(int column, std::int64_t& value) const
{
    sqlite3_stmt* statement = handle_->statement;
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        value = sqlite3_column_int64(statement, column);
        return true;
    case SQLITE_FLOAT:
        return WholeNumber(sqlite3_column_double(statement, column), value);
    default:
        return false;
    }
}

int TDbRowReader::GetInt(int column, int min, int max) const
{
    sqlite3_stmt* statement = handle_->statement;
    std::int64_t value = 0;
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL: {
        const TNullDefault* stored = NullDefault(column);
        if (stored == nullptr || stored->IsText())
            FailNull(column);
        value = ParseInt(stored->value);
        break;
    }
    case SQLITE_INTEGER:
        value = sqlite3_column_int64(statement, column);
        break;
    case SQLITE_FLOAT:
        if (!WholeNumber(sqlite3_column_double(statement, column), value))
            FailInvalid(column, ShowValue(column), "not a whole number");
        break;
    case SQLITE_TEXT: {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        try {
            value = ParseInt(std::string(text, static_cast<std::size_t>(size)));
        } catch (const std::logic_error&) {
            FailInvalid(column, ShowValue(column), "not a whole number within " +
                                                       std::to_string(min) + " to " +
                                                       std::to_string(max));
        }
        break;
    }
    default:
        FailInvalid(column, ShowValue(column), "not a number");
    }
    if (value < min || value > max)
        FailInvalid(column, ShowValue(column),
                    "outside " + std::to_string(min) + " to " + std::to_string(max));
    return static_cast<int>(value);
}

double TDbRowReader::GetDouble(int column) const
{
    sqlite3_stmt* statement = handle_->statement;
    double value = 0.0;
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL: {
        const TNullDefault* stored = NullDefault(column);
        if (stored == nullptr || stored->IsText())
            FailNull(column);
        return ParseDouble(stored->value);
    }
    case SQLITE_INTEGER:
        return static_cast<double>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        value = sqlite3_column_double(statement, column);
        break;
    case SQLITE_TEXT: {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        try {
            value = ParseDouble(std::string(text, static_cast<std::size_t>(size)));
        } catch (const std::logic_error&) {
            FailInvalid(column, ShowValue(column), "not a number");
        }
        break;
    }
    default:
        FailInvalid(column, ShowValue(column), "not a number");
    }
    if (!std::isfinite(value))
        FailInvalid(column, ShowValue(column), "not a finite number");
    return value;
}

std::wstring TDbRowReader::GetWString(int column) const
{
    sqlite3_stmt* statement = handle_->statement;
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
        const TNullDefault* stored = NullDefault(column);
        if (stored == nullptr)
            FailNull(column);
        // The empty text, or a number's literal as its text.
        return stored->IsText() ? std::wstring() : FromUtf8(stored->value);
    }
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    const std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
    if (text == nullptr)
        return std::wstring();
    // FromUtf8 stops at a NUL: decode the pieces between NULs and keep them.
    std::wstring result;
    std::size_t start = 0;
    while (true) {
        const char* piece = text + start;
        result += FromUtf8(piece);
        start += std::char_traits<char>::length(piece);
        if (start >= size)
            break;
        result += L'\0';
        ++start;
    }
    return result;
}
