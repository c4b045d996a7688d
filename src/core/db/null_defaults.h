#pragma once
// Stored NULLs that stand for a value. Older versions of the program could
// leave NULL in some columns that the loaders read: the text columns (read
// as the empty text) and the columns that have a default in the schema (read
// as that default). Copying an older file writes these values in place of
// its NULLs, and the row reader reads a NULL of these columns as the same
// value, so a file of either kind loads alike. A NULL anywhere else is no
// value.
#include <string_view>

struct TNullDefault {
    const char* table;
    const char* column;
    // The value as an SQL literal: '' for the empty text, else a number.
    const char* value;

    constexpr bool IsText() const { return value[0] == '\''; }
};

// Every such column, in the order in which the copy replaces their NULLs.
inline constexpr TNullDefault NullDefaults[] = {
    {"INSTRUMENT", "name", "''"},
    {"INSTRUMENT", "cal_comments", "''"},
    {"INSTRUMENT", "qc_date_ref", "-1"},
    {"QC_RUN", "qc_filename", "''"},
    {"QC_RUN", "qc_warnings", "''"},
    {"QC_RUN", "is_reference", "0"},
    {"RUN", "name", "''"},
    {"RUN", "xblank_sample_rowid", "-1"},
    {"SAMPLE", "name", "''"},
    {"SAMPLE", "dilution", "1.0"},
};

// The entry of `column` of `table` (the names as the schema writes them), or
// null when a NULL there stands for no value.
inline const TNullDefault* FindNullDefault(std::string_view table, std::string_view column)
{
    for (const TNullDefault& entry : NullDefaults)
        if (table == entry.table && column == entry.column)
            return &entry;
    return nullptr;
}
