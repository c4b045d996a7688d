#pragma once
// Reading the columns of fetched database rows.
#include <cstddef>
#include <string>

#include <soci/soci.h>

// The column's UTF-8 text as a wide string.
std::wstring RowGetWString(const soci::row& row, std::size_t pos);
// The column's value as a number, by the column's SOCI data type.
double RowGetDouble(const soci::row& row, std::size_t pos);

// Integer columns of a fetched row. The SQLite back end reports a column as
// int or 64-bit by its declared type; both are read as int here. A NULL fails
// with the database library's "Null value not allowed for this type", a
// column of another kind with std::bad_cast.
inline int RowReadInt(const soci::row& row, std::size_t pos) {
    switch (row.get_properties(pos).get_data_type()) {
    case soci::dt_long_long:
        return static_cast<int>(row.get<long long>(pos));
    case soci::dt_unsigned_long_long:
        return static_cast<int>(row.get<unsigned long long>(pos));
    default:
        return row.get<int>(pos);
    }
}
