/*
 * Reads the rows of one SQLite statement and turns their cells into ints, doubles and wide
 * strings, throwing a message that names the table, column and row of a bad value. While a
 * TPumpedRowReads lives on this thread and the thread is the windows' one, the statement is
 * prepared and stepped through RunPumping in batches whose rows Handle copies, and the getters
 * read those copies. Otherwise each Next steps the statement and the getters read it directly.
 * Between batches and every 64 rows, the windows' events are processed once a slice has passed
 * since they last were. A NULL cell takes the value FindNullDefault gives for its table and
 * column, where it has one.
 */
#include "core/db/db_row_reader.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <stdexcept>
#include <vector>

#include <soci/soci.h>
// The back end wraps SQLite's own header in the namespace sqlite_api.
#include <soci/sqlite3/soci-sqlite3.h>

#include "core/db/db_session.h"
#include "core/db/null_defaults.h"
#include "core/base/value_parse.h"
#include "core/platform/message_pump.h"
#include "core/platform/text_encoding.h"

using namespace sqlite_api;

// Holds the statement and, for pumped reads, the copied batch. Type, Int64, Double, Text and Bytes
// read the copy when the batch has a current row and the live statement otherwise, so the getters
// above them work the same in both modes.
struct TDbRowReader::Handle {
    sqlite3* connection = nullptr;
    sqlite3_stmt* statement = nullptr;
    // Pumped: the rows of the last batch, copied (`columns` cells a row,
    // their texts and blobs in `bytes`), the one the getters read, and how
    // the batch ended.
    struct TCell {
        // The SQLITE_* type code; only the field that type uses is filled, the others stay 0.
        int type;
        int size;               // of a text or a blob
        std::int64_t integer;
        double real;
        std::size_t at;         // where its text or blob starts in `bytes`
    };
    bool pumped = false;
    int columns = 0;
    std::vector<TCell> batch;
    std::string bytes;
    // The cell of row r, column c sits at batch[r * columns + c]; current is the row the getters
    // read.
    std::size_t rows = 0;
    std::size_t current = 0;
    // Set when a batch's last step gave SQLITE_DONE; Next reports the end once the rows before it
    // are read.
    bool ended = false;
    // An exception from stepping or copying inside the pumped function, thrown on the calling
    // thread once the rows copied before it have been read.
    std::exception_ptr failure;
    // A copied number's text, made by SQLite as it makes a column's.
    sqlite3_stmt* as_text = nullptr;
    std::string number_text;

    ~Handle() { sqlite3_finalize(as_text); }
    void Clear()
    {
        batch.clear();
        bytes.clear();
        rows = 0;
        current = 0;
    }
    // Copies the statement's row (on the thread that steps it).
    void Copy()
    {
        for (int column = 0; column < columns; ++column) {
            // at is taken before this cell's bytes are appended, so it points at its first byte;
            // numbers and NULLs keep size 0.
            TCell cell{sqlite3_column_type(statement, column), 0, 0, 0.0, bytes.size()};
            switch (cell.type) {
            case SQLITE_INTEGER:
                cell.integer = sqlite3_column_int64(statement, column);
                break;
            case SQLITE_FLOAT:
                cell.real = sqlite3_column_double(statement, column);
                break;
            case SQLITE_TEXT:
            case SQLITE_BLOB: {
                const void* data = cell.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(statement, column))
                                                            : sqlite3_column_blob(statement, column);
                cell.size = sqlite3_column_bytes(statement, column);
                // A null pointer with a non-zero size means SQLite could not allocate the value.
                if (data == nullptr && cell.size > 0)
                    throw std::bad_alloc();
                bytes.append(static_cast<const char*>(data), static_cast<std::size_t>(cell.size));
                // Read as text, a value ends with a NUL.
                bytes.push_back('\0');
                break;
            }
            default:
                break;
            }
            batch.push_back(cell);
        }
        ++rows;
    }
    const TCell* Cell(int column) const
    {
        // Null when not pumped or when no copied row is current, so the accessors fall back to the
        // statement.
        return pumped && current < rows
                   ? &batch[current * static_cast<std::size_t>(columns) + static_cast<std::size_t>(column)]
                   : nullptr;
    }
    // The value of `column` in the row read, as sqlite3_column_* gives it;
    // a copied value is read only as its own type, or as text.
    int Type(int column) const
    {
        const TCell* cell = Cell(column);
        return cell != nullptr ? cell->type : sqlite3_column_type(statement, column);
    }
    std::int64_t Int64(int column) const
    {
        const TCell* cell = Cell(column);
        return cell != nullptr ? cell->integer : sqlite3_column_int64(statement, column);
    }
    double Double(int column) const
    {
        const TCell* cell = Cell(column);
        return cell != nullptr ? cell->real : sqlite3_column_double(statement, column);
    }
    const unsigned char* Text(int column)
    {
        const TCell* cell = Cell(column);
        if (cell == nullptr)
            return sqlite3_column_text(statement, column);
        switch (cell->type) {
        case SQLITE_NULL:
            return nullptr;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            // The text is rebuilt in number_text on each call, so the pointer holds only until the
            // next Text or Bytes of a number.
            return reinterpret_cast<const unsigned char*>(NumberText(*cell).c_str());
        default:
            return reinterpret_cast<const unsigned char*>(bytes.data() + cell->at);
        }
    }
    int Bytes(int column)
    {
        const TCell* cell = Cell(column);
        if (cell == nullptr)
            return sqlite3_column_bytes(statement, column);
        if (cell->type == SQLITE_INTEGER || cell->type == SQLITE_FLOAT)
            return static_cast<int>(NumberText(*cell).size());
        return cell->size;
    }
    const std::string& NumberText(const TCell& cell)
    {
        // Prepared on first use and reused after each reset.
        if (as_text == nullptr && sqlite3_prepare_v2(connection, "SELECT ?1", -1, &as_text, nullptr) != SQLITE_OK)
            throw std::bad_alloc();
        if (cell.type == SQLITE_INTEGER)
            sqlite3_bind_int64(as_text, 1, cell.integer);
        else
            sqlite3_bind_double(as_text, 1, cell.real);
        number_text.clear();
        // Stepping SELECT ?1 makes SQLite render the number as it renders a column's text: 3 gives
        // "3" and 1.5 gives "1.5".
        if (sqlite3_step(as_text) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(as_text, 0);
            if (text != nullptr)
                number_text.assign(reinterpret_cast<const char*>(text),
                                   static_cast<std::size_t>(sqlite3_column_bytes(as_text, 0)));
        }
        sqlite3_reset(as_text);
        return number_text;
    }
};

namespace {

using Clock = std::chrono::steady_clock;

// The TPumpedRowReads of this thread, and when its events were last
// processed.
thread_local int pumped_reads = 0;
// Read by PumpWhenDue; reset by the first TPumpedRowReads of the thread and after each processing
// of events.
thread_local Clock::time_point last_pumped;

// A batch ends after this many rows or this long, whichever comes first:
// the windows' thread makes its objects between batches.
constexpr std::size_t BatchRows = 4096;
// Half a pump slice, so a batch ends well before the windows' events are due again.
constexpr auto BatchTime = std::chrono::milliseconds(PumpSliceMs / 2);

void Pumped()
{
    last_pumped = Clock::now();
}

// Processes the windows' events when they have waited a slice.
void PumpWhenDue()
{
    // E.g. if a slice has passed since the last processing, events are processed now and the clock
    // starts again.
    if (Clock::now() - last_pumped >= std::chrono::milliseconds(PumpSliceMs)) {
        ProcessApplicationMessages();
        Pumped();
    }
}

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
    // -2^63 fits in int64 but 2^63 does not, hence the exclusive upper bound. 3.0 gives 3; 3.5,
    // infinity and NaN give false.
    if (!std::isfinite(value) || value != std::floor(value) || value < -9223372036854775808.0 ||
        value >= 9223372036854775808.0)
        return false;
    result = static_cast<std::int64_t>(value);
    return true;
}

}  // namespace

TPumpedRowReads::TPumpedRowReads()
{
    // Only the outermost of nested instances marks the events as just processed.
    if (pumped_reads++ == 0)
        Pumped();
}

TPumpedRowReads::~TPumpedRowReads()
{
    --pumped_reads;
}

TDbRowReader::TDbRowReader(soci::session& session, const std::string& sql, const std::string& table,
                           int id_column)
    : handle_(new Handle), sql_(sql), table_(table), id_column_(id_column)
{
    handle_->connection = GetNativeHandle(session);
    // Fixed for the reader's life: one made with no TPumpedRowReads alive, or off the windows'
    // thread, always steps directly.
    handle_->pumped = pumped_reads > 0 && OnPumpingThread();
    // Logged before preparing, so a statement that fails to prepare still shows in the log.
    session.log_query(sql);
    const auto prepare = [&] {
        if (sqlite3_prepare_v2(handle_->connection, sql.c_str(), static_cast<int>(sql.size()),
                               &handle_->statement, nullptr) != SQLITE_OK)
            FailStatement("preparing");
    };
    if (!handle_->pumped) {
        prepare();
        return;
    }
    PumpWhenDue();
    RunPumping(prepare);
    // Needed only by Copy, which runs for pumped reads.
    handle_->columns = sqlite3_column_count(handle_->statement);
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
    Handle& h = *handle_;
    if (!h.pumped) {
        const int rc = sqlite3_step(h.statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        FailStatement("running");
    }
    // Rows left in the batch are served from the copy; every 64th row gives the windows a chance
    // to run.
    if (h.current + 1 < h.rows) {
        ++h.current;
        if (h.current % 64 == 0)
            PumpWhenDue();
        return true;
    }
    PumpWhenDue();
    if (h.failure)
        std::rethrow_exception(h.failure);
    // The batch ran to SQLITE_DONE and its rows are used up.
    if (h.ended) {
        // As a step after the last row does, the next call starts again.
        h.Clear();
        h.ended = false;
        return false;
    }
    // Only here, with the copy used up, is the statement stepped again.
    FetchBatch();
    if (h.rows > 0)
        return true;
    if (h.failure)
        std::rethrow_exception(h.failure);
    // The batch met SQLITE_DONE before any row, so the end is reported now and ended cleared for
    // the next call.
    h.ended = false;
    return false;
}

void TDbRowReader::FetchBatch()
{
    Handle& h = *handle_;
    h.Clear();
    RunPumping([&] {
        const Clock::time_point end = Clock::now() + BatchTime;
        // Stops at BatchRows rows, at BatchTime, at SQLITE_DONE or at a failure.
        while (h.rows < BatchRows) {
            const int rc = sqlite3_step(h.statement);
            if (rc == SQLITE_DONE) {
                h.ended = true;
                return;
            }
            if (rc != SQLITE_ROW) {
                // Held rather than thrown, so the batch keeps the rows copied before it.
                try {
                    FailStatement("running");
                } catch (...) {
                    h.failure = std::current_exception();
                }
                return;
            }
            try {
                h.Copy();
            } catch (...) {
                h.failure = std::current_exception();
                return;
            }
            if (Clock::now() >= end)
                return;
        }
    });
    h.current = 0;
    // Rows before a failure are read first, as stepping one by one would.
    if (h.failure && h.rows == 0)
        std::rethrow_exception(h.failure);
}

void TDbRowReader::Rewind()
{
    // sqlite3_reset keeps the bound values, so the same Bind calls need not be repeated before the
    // next Next.
    sqlite3_reset(handle_->statement);
    handle_->Clear();
    handle_->ended = false;
    handle_->failure = nullptr;
}

// Reads the connection's message and code at once, before another call can change them.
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
    // A label set by SetRowLabel takes the place of the id; with a negative id_column_ and no
    // label the row is unknown.
    if (!row_label_.empty() || id_column_ < 0)
        return where + (row_label_.empty() ? std::string("row of unknown id") : row_label_);
    return where + "row id " + ShowValue(id_column_);
}

std::string TDbRowReader::ShowValue(int column) const
{
    switch (handle_->Type(column)) {
    case SQLITE_NULL:
        return "NULL";
    case SQLITE_INTEGER:
        return std::to_string(handle_->Int64(column));
    case SQLITE_FLOAT:
        return FormatReal(handle_->Double(column));
    case SQLITE_BLOB:
        return "a blob of " + std::to_string(handle_->Bytes(column)) + " bytes";
    default: {
        const char* text = reinterpret_cast<const char*>(handle_->Text(column));
        const std::size_t size = static_cast<std::size_t>(handle_->Bytes(column));
        std::string shown;
        // At most ShownTextLimit bytes, with each NUL shown as a space: a 75-byte text shows 60
        // bytes and "...".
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
    return handle_->Type(column) == SQLITE_NULL;
}

const TNullDefault* TDbRowReader::NullDefault(int column) const
{
    const char* name = sqlite3_column_name(handle_->statement, column);
    // Keyed by the column's result name, so an aliased column finds the default of its alias.
    return name != nullptr ? FindNullDefault(table_, name) : nullptr;
}

bool TDbRowReader::TryGetInt64(int column, std::int64_t& value) const
{
    switch (handle_->Type(column)) {
    case SQLITE_INTEGER:
        value = handle_->Int64(column);
        return true;
    case SQLITE_FLOAT:
        // Text is never taken as a number here, unlike GetInt.
        return WholeNumber(handle_->Double(column), value);
    default:
        return false;
    }
}

int TDbRowReader::GetInt(int column, int min, int max) const
{
    std::int64_t value = 0;
    switch (handle_->Type(column)) {
    case SQLITE_NULL: {
        const TNullDefault* stored = NullDefault(column);
        // A NULL with a text default, or none, has no integer to give.
        if (stored == nullptr || stored->IsText())
            FailNull(column);
        value = ParseInt(stored->value);
        break;
    }
    case SQLITE_INTEGER:
        value = handle_->Int64(column);
        break;
    case SQLITE_FLOAT:
        if (!WholeNumber(handle_->Double(column), value))
            FailInvalid(column, ShowValue(column), "not a whole number");
        break;
    case SQLITE_TEXT: {
        const char* text = reinterpret_cast<const char*>(handle_->Text(column));
        const int size = handle_->Bytes(column);
        try {
            // A parse failure becomes FailInvalid, naming the cell and the range asked for.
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
    // Checked for every source, defaults and whole doubles included: 300 with max 255 fails.
    if (value < min || value > max)
        FailInvalid(column, ShowValue(column),
                    "outside " + std::to_string(min) + " to " + std::to_string(max));
    return static_cast<int>(value);
}

double TDbRowReader::GetDouble(int column) const
{
    double value = 0.0;
    switch (handle_->Type(column)) {
    case SQLITE_NULL: {
        const TNullDefault* stored = NullDefault(column);
        if (stored == nullptr || stored->IsText())
            FailNull(column);
        return ParseDouble(stored->value);
    }
    case SQLITE_INTEGER:
        // An int64 always gives a finite double, so it skips the finite check.
        return static_cast<double>(handle_->Int64(column));
    case SQLITE_FLOAT:
        value = handle_->Double(column);
        break;
    case SQLITE_TEXT: {
        const char* text = reinterpret_cast<const char*>(handle_->Text(column));
        const int size = handle_->Bytes(column);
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
    // Parsed or stored infinities and NaN are refused here.
    if (!std::isfinite(value))
        FailInvalid(column, ShowValue(column), "not a finite number");
    return value;
}

std::wstring TDbRowReader::GetWString(int column) const
{
    if (handle_->Type(column) == SQLITE_NULL) {
        const TNullDefault* stored = NullDefault(column);
        if (stored == nullptr)
            FailNull(column);
        // The empty text, or a number's literal as its text.
        return stored->IsText() ? std::wstring() : FromUtf8(stored->value);
    }
    const char* text = reinterpret_cast<const char*>(handle_->Text(column));
    const std::size_t size = static_cast<std::size_t>(handle_->Bytes(column));
    if (text == nullptr)
        return std::wstring();
    // FromUtf8 stops at a NUL: decode the pieces between NULs and keep them.
    std::wstring result;
    std::size_t start = 0;
    // E.g. bytes "a\0b" of size 3: piece "a", start 1, a NUL added, start 2, piece "b", start 3,
    // stop.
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
