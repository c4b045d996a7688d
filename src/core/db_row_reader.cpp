/*
 * Reads one column of a fetched SOCI row, either as wide text or as a double converted according
 * to the column's reported data type.
 */
#include "core/db_row_reader.h"

#include <stdexcept>

#include "core/sorbel_core_common.h"
#include "vcl/sorbel_vcl_common.h"

std::wstring RowGetWString(const soci::row& row, std::size_t pos)
{
    std::string text = row.get<std::string>(pos);
    return FromUtf8(text.c_str());
}

double RowGetDouble(const soci::row& row, std::size_t pos)
{
    switch (row.get_properties(pos).get_data_type()) {
    case soci::dt_string:
        // Text columns are read through RowGetWString and then parsed, so a column holding "2.5"
        // yields 2.5.
        return ParseDouble(WStringToUtf8(RowGetWString(row, pos)));
    case soci::dt_date:
        // Date columns are refused. Integer kinds below are widened to double, and any other type
        // also throws.
        throw std::logic_error("Badly broken conversion");
    case soci::dt_double:
        return row.get<double>(pos);
    case soci::dt_integer:
        return static_cast<double>(row.get<int>(pos));
    case soci::dt_long_long:
        return static_cast<double>(row.get<long long>(pos));
    case soci::dt_unsigned_long_long:
        return static_cast<double>(row.get<unsigned long long>(pos));
    default:
        throw std::logic_error("Badly broken conversion");
    }
}
