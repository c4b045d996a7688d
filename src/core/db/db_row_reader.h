#pragma once
// Reading stored rows: one prepared query on the session's connection, read
// row by row with typed getters that look at the type each value is stored
// as and refuse what does not fit the field it is read into.
//
// Every refusal is a std::logic_error that names the table, the column and
// the row, in one of two forms:
//   Null value not allowed for this type in table RUN, column flags, row id 3
//   Invalid value in table INSTRUMENT, column cal_date, row id 3: "yesterday"
// A statement that SQLite cannot prepare or run fails with soci::soci_error.
//
// While a TPumpedRowReads lives on the windows' thread, the readers made
// there prepare and step their statements through RunPumping (a batch of
// rows at a time, copied), so that a read waiting on the disk does not keep
// the windows from painting; what the getters give and how they fail are
// the same.
//
// A NULL in one of the columns of null_defaults.h (named by the reader's
// table and the column's name in the query) is read by the getters as the
// value it stands for there; IsNull, TryGetInt64 and ShowValue still see it
// as NULL.
#include <climits>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace soci {
class session;
}
struct TNullDefault;

// Marks the calling thread's readers as pumped while it lives (see above);
// on any other thread than the windows' it changes nothing. Nests.
class TPumpedRowReads {
public:
    TPumpedRowReads();
    ~TPumpedRowReads();
    TPumpedRowReads(const TPumpedRowReads&) = delete;
    TPumpedRowReads& operator=(const TPumpedRowReads&) = delete;
};

class TDbRowReader {
public:
    // Prepares `sql` on the session's connection (and hands it to the
    // session's statement log). `table` names the rows' table in errors;
    // `id_column` is the column that holds the row id, -1 when the query
    // selects none (see SetRowLabel).
    TDbRowReader(soci::session& session, const std::string& sql, const std::string& table,
                 int id_column = 0);
    ~TDbRowReader();
    TDbRowReader(const TDbRowReader&) = delete;
    TDbRowReader& operator=(const TDbRowReader&) = delete;

    // Binds an integer to the 1-based parameter `index` ("?").
    void Bind(int index, std::int64_t value);
    // Steps to the next row; false after the last one.
    bool Next();
    // Starts the query again (with the bindings it holds) before the first row.
    void Rewind();

    bool IsNull(int column) const;
    // An integer within [min, max]. A value stored as text is read by the
    // strict number rules (ParseInt); a real counts only when it is a whole
    // number.
    int GetInt(int column, int min = INT_MIN, int max = INT_MAX) const;
    // The value when it is stored as a whole number (integer, or a real that
    // is one); false for NULL, text, blobs and fractions. Never fails.
    bool TryGetInt64(int column, std::int64_t& value) const;
    // A finite number. A value stored as text is read by the number rules
    // (ParseDouble, a decimal comma read as a point).
    double GetDouble(int column) const;
    // The text, decoded from UTF-8 in full (a NUL character included).
    std::wstring GetWString(int column) const;

    // Fails naming table, column and row, with `shown` as the value's text
    // and `reason`, when not empty, in brackets after it.
    [[noreturn]] void FailInvalid(int column, const std::string& shown,
                                  const std::string& reason = std::string()) const;
    // Runs `look_up` (which finds what the column's value refers to) and
    // returns its result; a std::logic_error it throws fails naming the row,
    // with the error's message as the reason.
    template <typename F>
    auto Check(int column, F&& look_up) const
    {
        try {
            return look_up();
        } catch (const std::logic_error& error) {
            FailInvalid(column, ShowValue(column), error.what());
        }
    }
    // The stored value as an error message shows it.
    std::string ShowValue(int column) const;
    // Rows without an id column are named by this text instead of
    // "row id <n>" (for example "row with sample_rowid 5").
    void SetRowLabel(const std::string& label);

private:
    [[noreturn]] void FailNull(int column) const;
    // The value a NULL in `column` stands for; null when it stands for none.
    const TNullDefault* NullDefault(int column) const;
    [[noreturn]] void FailStatement(const char* doing) const;
    // Steps the statement off the calling thread for the next batch of rows.
    void FetchBatch();
    std::string Where(int column) const;

    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::string sql_;
    std::string table_;
    std::string row_label_;
    int id_column_;
};
