// BIFF8 workbook streams and compound documents, written as real files
// hold them.
#include "core/readers/xls_writer.h"

#include <algorithm>
#include <climits>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "core/platform/text_encoding.h"

namespace {

// ---- Bytes ----------------------------------------------------------------

void Put8(std::string& out, std::uint32_t value) { out.push_back(static_cast<char>(value & 0xFF)); }
// Put8, Put16 and Put32 write little-endian: Put16(out, 0x1234) appends 0x34 and then 0x12. Each
// wider writer is two calls of the narrower one, on the low half and then the high half, and Put8
// drops everything above the low byte.
void Put16(std::string& out, std::uint32_t value) {
    Put8(out, value);
    Put8(out, value >> 8);
}
void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value);
    Put16(out, value >> 16);
}
// Copies the double's bit pattern instead of converting the value, so the eight bytes are the IEEE
// value, low word first; negative zero and NaN payloads come through unchanged.
void PutF64(std::string& out, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Put32(out, static_cast<std::uint32_t>(bits));
    Put32(out, static_cast<std::uint32_t>(bits >> 32));
}
// Overwrites four bytes already in the string, little-endian, for a field whose value is known
// only later; `at + 3` must lie inside `out`.
void Set32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// ---- Records ----------------------------------------------------------------

void Record(std::string& out, std::uint16_t type, const std::string& data) {
    // A record is a u16 type, a u16 data length and the data. 8224 bytes is the largest data
    // length allowed, so longer content must be split by the caller, as SstRecords does with
    // CONTINUE records.
    if (data.size() > 8224) throw std::logic_error("a record longer than the format allows");
    Put16(out, type);
    Put16(out, static_cast<std::uint32_t>(data.size()));
    out += data;
}

// UTF-16 code units of UTF-8 text.
std::vector<std::uint16_t> Units(const std::string& utf8) {
    std::vector<std::uint16_t> units;
    // Code points at or above 0x10000 become surrogate pairs: for U+1F600, 0x1F600 - 0x10000 =
    // 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00. Smaller code points
    // are one unit each.
    for (const wchar_t c : FromUtf8(utf8.c_str())) {
        const auto code = static_cast<std::uint32_t>(c);
        if (code >= 0x10000) {
            units.push_back(static_cast<std::uint16_t>(0xD800 + ((code - 0x10000) >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(code));
        }
    }
    return units;
}

// Characters take two bytes each when the option forces it or when any unit from `from` onward is
// above 0xFF; otherwise one byte per unit holds them exactly. Starting at `from` lets the tail of
// a split string choose its own width.
bool NeedsWide(const std::vector<std::uint16_t>& units, std::size_t from, bool wide_strings) {
    return wide_strings || std::any_of(units.begin() + static_cast<std::ptrdiff_t>(from), units.end(),
                                       [](std::uint16_t unit) { return unit > 0xFF; });
}

// Writes units [from, to); in the one-byte form Put8 keeps only the low byte, which is why callers
// decide `wide` with NeedsWide first.
void PutChars(std::string& out, const std::vector<std::uint16_t>& units, std::size_t from, std::size_t to, bool wide) {
    for (std::size_t i = from; i < to; ++i) {
        if (wide) {
            Put16(out, units[i]);
        } else {
            Put8(out, units[i]);
        }
    }
}

// A string with a u8 (`short_count`) or u16 character count, flags, and
// its characters.
std::string RecordText(const std::string& utf8, bool short_count, bool wide_strings) {
    // With `short_count` the count is a single byte, so more than 255 units would wrap; the
    // formula path below checks the length before using it.
    const std::vector<std::uint16_t> units = Units(utf8);
    const bool wide = NeedsWide(units, 0, wide_strings);
    std::string out;
    if (short_count) {
        Put8(out, static_cast<std::uint32_t>(units.size()));
    } else {
        Put16(out, static_cast<std::uint32_t>(units.size()));
    }
    Put8(out, wide ? 1 : 0);
    PutChars(out, units, 0, units.size(), wide);
    return out;
}

// The shared string table: an SST record and the CONTINUE records after it,
// each at most `limit` data bytes long. A string's header (count and flags)
// never splits; its characters do, and go on after a flags byte.
void SstRecords(std::string& out, const std::vector<std::string>& strings, std::size_t total, std::size_t limit,
                bool wide_strings) {
    // records[0] is the SST body and starts with two counts: `total`, the number of cell uses of
    // shared strings, and then the number of distinct strings. Three cells holding "a", "b", "a"
    // give 3 and 2.
    std::vector<std::string> records(1);
    Put32(records[0], static_cast<std::uint32_t>(total));
    Put32(records[0], static_cast<std::uint32_t>(strings.size()));
    // Bytes still free in the current record before it reaches `limit`.
    const auto room = [&] { return limit - records.back().size(); };
    for (const std::string& text : strings) {
        const std::vector<std::uint16_t> units = Units(text);
        bool wide = NeedsWide(units, 0, wide_strings);
        // The header and at least one character start in the same record.
        if (room() < 3 + (wide ? 2 : 1)) records.emplace_back();
        // The count is the whole string's units, even when its characters go on in later records.
        Put16(records.back(), static_cast<std::uint32_t>(units.size()));
        Put8(records.back(), wide ? 1 : 0);
        std::size_t done = 0;
        while (done < units.size()) {
            // Takes as many whole characters as the record has room for. With limit 20 and a wide
            // 8-unit string whose header ends at byte 10, the room is 10, so 5 units go in now and
            // the other 3 follow in the next record.
            const std::size_t fit = std::min(units.size() - done, room() / (wide ? 2 : 1));
            PutChars(records.back(), units, done, done + fit, wide);
            done += fit;
            // A continuation record opens with its own flags byte and may change width: if every
            // unit above 0xFF lies before `done`, the rest is written one byte each.
            if (done < units.size()) {
                records.emplace_back();
                wide = NeedsWide(units, done, wide_strings);
                Put8(records.back(), wide ? 1 : 0);
            }
        }
    }
    // The first record goes out as the SST (0x00FC) and every later one as a CONTINUE (0x003C), in
    // order, so a reader can join them back into one body.
    Record(out, 0x00FC, records[0]);
    for (std::size_t i = 1; i < records.size(); ++i) Record(out, 0x003C, records[i]);
}

// An RK value that gives `value` back exactly, if there is one.
bool ToRk(double value, std::uint32_t& rk) {
    // decode turns an RK back into a double. With bit 1 set, the upper 30 bits are a signed
    // integer (arithmetic shift by 2). Otherwise they are the top 30 bits of a double whose low 34
    // bits are zero. Bit 0 set divides the result by 100.
    const auto decode = [](std::uint32_t r) {
        double v;
        if ((r & 2) != 0) {
            v = static_cast<double>(static_cast<std::int32_t>(r) >> 2);
        } else {
            const std::uint64_t bits = static_cast<std::uint64_t>(r & 0xFFFFFFFCu) << 32;
            std::memcpy(&v, &bits, sizeof v);
        }
        return (r & 1) != 0 ? v / 100 : v;
    };
    // Compares bit patterns, not values, so +0.0 never stands in for -0.0. For -0.0 the integer
    // form 2 decodes to +0.0 and is rejected; the float form 0x80000000 decodes back to -0.0 and
    // is used.
    const auto same = [&](std::uint32_t r) {
        const double back = decode(r);
        return std::memcmp(&back, &value, sizeof value) == 0;
    };
    // Tries the value as it is, then times 100, each time first as a 30-bit integer and then as a
    // truncated double. 7 gives (7 << 2) | 2 = 30; 0.01 times 100 is 1, giving (1 << 2) | 2 | 1 =
    // 7.
    for (const double scale : {1.0, 100.0}) {
        const double scaled = value * scale;
        // The bounds are those of a signed 30-bit integer, -2^29 to 2^29 - 1, so the shift by 2
        // loses no bits.
        if (scaled >= -536870912.0 && scaled <= 536870911.0 && scaled == static_cast<double>(static_cast<long>(scaled))) {
            const std::uint32_t r = (static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled)) << 2) | 2 |
                                    (scale == 100.0 ? 1 : 0);
            if (same(r)) {
                rk = r;
                return true;
            }
        }
        std::uint64_t bits;
        std::memcpy(&bits, &scaled, sizeof bits);
        // The mask covers the low 32 bits plus the two bits of the high word that the flags take.
        // 1.5, with bits 0x3FF8000000000000, passes and gives 0x3FF80000.
        if ((bits & 0x3FFFFFFFFull) == 0) {
            const std::uint32_t r = static_cast<std::uint32_t>(bits >> 32) | (scale == 100.0 ? 1 : 0);
            if (same(r)) {
                rk = r;
                return true;
            }
        }
    }
    // A value with no exact RK form, such as most fractions, is written by the caller as a full
    // eight-byte number instead.
    return false;
}

// XF indexes: 15 is the cell XF with General; 16 to 18 those of the cell
// formats of TXlsOptions.
std::uint16_t XfOf(const TXlsOptions& options, std::pair<int, int> place) {
    // `cell_formats` maps a (row, column) to a format number. A cell without an entry gets XF 15;
    // one with 2 gets XF 17, which the globals tie to number format 164.
    const auto found = options.cell_formats.find(place);
    return static_cast<std::uint16_t>(15 + (found != options.cell_formats.end() ? found->second : 0));
}

// Row, column and XF index, the common start of the cell records built here.
void CellHeader(std::string& data, int row, int column, std::uint16_t xf) {
    Put16(data, static_cast<std::uint32_t>(row));
    Put16(data, static_cast<std::uint32_t>(column));
    Put16(data, xf);
}

std::string SheetStream(const TXlsSheet& sheet, const TXlsOptions& options, std::map<std::string, std::uint32_t>& sst,
                        std::vector<std::string>& sst_strings, std::size_t& sst_uses) {
    std::string out;
    std::string bof;
    Put16(bof, 0x0600);
    Put16(bof, 0x0010);
    Put16(bof, 0x0DBB);
    Put16(bof, 0x07CC);
    Put32(bof, 0x000000C1);
    Put32(bof, 0x00000406);
    Record(out, 0x0809, bof);

    // The used range covers value cells and blanks alike; on an empty sheet both stay -1, which
    // gives 0 below.
    int last_row = -1;
    int last_column = -1;
    for (const auto& [place, value] : sheet.cells) {
        last_row = std::max(last_row, place.first);
        last_column = std::max(last_column, place.second);
    }
    for (const auto& place : sheet.blanks) {
        last_row = std::max(last_row, place.first);
        last_column = std::max(last_column, place.second);
    }
    std::string dimension;
    // The range's end row and column are one past the last used ones. Cells up to row 9, column 4
    // give 10 and 5, or 9 and 4 with `short_dimension`.
    const int short_by = options.short_dimension ? 1 : 0;
    Put32(dimension, 0);
    Put32(dimension, static_cast<std::uint32_t>(std::max(0, last_row + 1 - short_by)));
    Put16(dimension, 0);
    Put16(dimension, static_cast<std::uint32_t>(std::max(0, last_column + 1 - short_by)));
    Put16(dimension, 0);
    Record(out, 0x0200, dimension);

    int numbers = 0;
    int texts = 0;
    // Counts the cells of one kind and returns true on every `formula_every`-th one. With 3, the
    // third, sixth and later number cells become formulas; text cells keep their own count. Zero
    // or less never makes a formula.
    const auto formula_now = [&](int& count) {
        ++count;
        return options.formula_every > 0 && count % options.formula_every == 0;
    };
    // Writes the blank cells before `place`.
    auto blank = sheet.blanks.begin();
    // Walks `sheet.blanks` in order with one iterator shared across calls, so each call writes
    // only the blanks sorted before `place` that no earlier call wrote. This keeps all cell
    // records in row and column order.
    const auto blanks_before = [&](std::pair<int, int> place) {
        while (blank != sheet.blanks.end() && *blank < place) {
            const auto [row, column] = *blank;
            int last = column;
            auto next = std::next(blank);
            // Blanks in one row at consecutive columns merge: (3,1), (3,2) and (3,3) become one
            // 0x00BE record with three XFs and last column 3, while a lone (4,0) becomes a single
            // 0x0201 record.
            while (next != sheet.blanks.end() && next->first == row && next->second == last + 1) {
                ++last;
                ++next;
            }
            std::string data;
            Put16(data, static_cast<std::uint32_t>(row));
            Put16(data, static_cast<std::uint32_t>(column));
            if (last == column) {
                Put16(data, XfOf(options, *blank));
                Record(out, 0x0201, data);
            } else {
                for (int c = column; c <= last; ++c) Put16(data, XfOf(options, {row, c}));
                Put16(data, static_cast<std::uint32_t>(last));
                Record(out, 0x00BE, data);
            }
            blank = next;
        }
    };
    // The body advances the iterator itself, because an RK run uses up several cells and jumps
    // past them.
    for (auto cell = sheet.cells.begin(); cell != sheet.cells.end();) {
        blanks_before(cell->first);
        const auto [row, column] = cell->first;
        const std::uint16_t xf = XfOf(options, cell->first);
        if (const double* number = std::get_if<double>(&cell->second)) {
            std::uint32_t rk = 0;
            // The formula is 9 bytes long, the token 0x1F followed by the eight-byte number, and
            // its cached result is that same number.
            if (formula_now(numbers)) {
                std::string data;
                CellHeader(data, row, column, xf);
                PutF64(data, *number);
                Put16(data, 0);  // flags
                Put32(data, 0);
                Put16(data, 9);  // the formula: the number as a constant
                Put8(data, 0x1F);
                PutF64(data, *number);
                Record(out, 0x0006, data);
            } else if (options.rk_numbers && ToRk(*number, rk)) {
                // A run of RK numbers in adjacent columns is one MULRK.
                std::vector<std::pair<std::uint16_t, std::uint32_t>> run = {{xf, rk}};
                auto next = std::next(cell);
                // The run grows only while the next cell is in the same row at the next column and
                // is a number with an RK form; a text cell, a gap or a non-RK number ends it.
                while (next != sheet.cells.end() && next->first.first == row &&
                       next->first.second == column + static_cast<int>(run.size())) {
                    const double* more = std::get_if<double>(&next->second);
                    std::uint32_t more_rk = 0;
                    if (more == nullptr || !ToRk(*more, more_rk)) break;
                    // The formula counter sees this cell too.
                    if (formula_now(numbers)) {
                        // Undoing the count lets the main loop count this cell again and get true.
                        // With `formula_every` 3, cells one and two form the run; the third is
                        // counted, uncounted, and then written as a formula on its own.
                        --numbers;
                        break;
                    }
                    run.push_back({XfOf(options, next->first), more_rk});
                    ++next;
                }
                std::string data;
                Put16(data, static_cast<std::uint32_t>(row));
                Put16(data, static_cast<std::uint32_t>(column));
                // A run of one cell is a plain RK record (0x027E); a longer run lists an XF and an
                // RK for each cell and ends with the last column.
                if (run.size() == 1) {
                    Put16(data, xf);
                    Put32(data, rk);
                    Record(out, 0x027E, data);
                } else {
                    for (const auto& [run_xf, run_rk] : run) {
                        Put16(data, run_xf);
                        Put32(data, run_rk);
                    }
                    Put16(data, static_cast<std::uint32_t>(column + static_cast<int>(run.size()) - 1));
                    Record(out, 0x00BD, data);
                }
                // `next` is the first cell outside the run, and `continue` skips the `++cell` at
                // the bottom.
                cell = next;
                continue;
            } else {
                std::string data;
                CellHeader(data, row, column, xf);
                PutF64(data, *number);
                Record(out, 0x0203, data);
            }
        } else {
            const std::string& text = std::get<std::string>(cell->second);
            const std::string short_text = RecordText(text, true, options.wide_strings);
            // The formula's string token carries a one-byte count, so only texts of at most 255
            // units become formulas. Longer ones go to the other forms, though the text counter
            // has already advanced.
            if (formula_now(texts) && Units(text).size() <= 255) {
                std::string data;
                CellHeader(data, row, column, xf);
                // A text result: the text follows in a STRING record.
                Put8(data, 0);
                Put8(data, 0);
                Put8(data, 0);
                Put8(data, 0);
                Put8(data, 0);
                Put8(data, 0);
                // The eight-byte cached result is a 0 type byte, five zero bytes and 0xFFFF,
                // marking a text result whose value comes in the record after the formula.
                Put16(data, 0xFFFF);
                Put16(data, 0);
                Put32(data, 0);
                // The formula length counts the 0x17 token byte plus the short-count string that
                // follows it.
                Put16(data, static_cast<std::uint32_t>(1 + short_text.size()));
                Put8(data, 0x17);
                data += short_text;
                Record(out, 0x0006, data);
                // Record 0x0207 repeats the text with a two-byte count and must come right after
                // its formula.
                Record(out, 0x0207, RecordText(text, false, options.wide_strings));
            } else if (options.label_records) {
                std::string data;
                CellHeader(data, row, column, xf);
                data += RecordText(text, false, options.wide_strings);
                Record(out, 0x0204, data);
            } else {
                // Shared strings are numbered in the order first seen across all sheets, because
                // every SheetStream call shares `sst` and `sst_strings`. A repeated text reuses
                // its number but still adds to `sst_uses`.
                auto [at, added] = sst.emplace(text, static_cast<std::uint32_t>(sst_strings.size()));
                if (added) sst_strings.push_back(text);
                ++sst_uses;
                std::string data;
                CellHeader(data, row, column, xf);
                Put32(data, at->second);
                Record(out, 0x00FD, data);
            }
        }
        ++cell;
    }
    // A place beyond every real one writes the blanks after the last cell, or all of them on a
    // sheet with no cells.
    blanks_before({INT_MAX, INT_MAX});

    if (options.embedded_chart) {
        // A drawing object and the chart substream; its own records include
        // a cached series value and a DIMENSION of its own, neither of them
        // the sheet's.
        Record(out, 0x00EC, std::string(8, '\0'));
        Record(out, 0x005D, std::string(26, '\0'));
        std::string chart_bof;
        Put16(chart_bof, 0x0600);
        Put16(chart_bof, 0x0020);
        Put16(chart_bof, 0x0DBB);
        Put16(chart_bof, 0x07CC);
        Put32(chart_bof, 0);
        Put32(chart_bof, 0x00000406);
        Record(out, 0x0809, chart_bof);
        Record(out, 0x1002, std::string(16, '\0'));  // CHART
        std::string chart_dimension;
        Put32(chart_dimension, 0);
        // The chart's own range spans rows 0 to 2 and column 0, and its cached number 987654.5
        // sits at row 0, column 0. Both lie inside the chart substream, so they must not count
        // toward the sheet's values.
        Put32(chart_dimension, 3);
        Put16(chart_dimension, 0);
        Put16(chart_dimension, 1);
        Put16(chart_dimension, 0);
        Record(out, 0x0200, chart_dimension);
        std::string cached;
        CellHeader(cached, 0, 0, 15);
        PutF64(cached, 987654.5);
        Record(out, 0x0203, cached);
        Record(out, 0x1033, "");  // BEGIN
        Record(out, 0x1034, "");  // END
        // This end record closes only the chart substream; the sheet's own window records follow
        // it.
        Record(out, 0x000A, "");
    }
    // The sheet ends with its window and selection records and then its own end record, 0x000A.
    std::string window;
    Put16(window, 0x06B6);
    Put16(window, 0);
    Put16(window, 0);
    Put32(window, 64);
    Put16(window, 0);
    Put16(window, 0);
    Put32(window, 0);
    Record(out, 0x023E, window);
    std::string selection;
    Put8(selection, 3);
    Put16(selection, 0);
    Put16(selection, 0);
    Put16(selection, 0);
    Put16(selection, 1);
    Put16(selection, 0);
    Put16(selection, 0);
    Put8(selection, 0);
    Put8(selection, 0);
    Record(out, 0x001D, selection);
    Record(out, 0x000A, "");
    return out;
}

// A property set stream with one section that holds the code page only.
std::string PropertySet(const unsigned char (&format_id)[16]) {
    // The header gives byte order 0xFFFE, version 0, a system identifier, a zero class id and a
    // section count of 1.
    std::string out;
    Put16(out, 0xFFFE);
    Put16(out, 0);
    Put32(out, 0x00020006);
    out += std::string(16, '\0');
    Put32(out, 1);
    out.append(reinterpret_cast<const char*>(format_id), 16);
    // The section offset 48 is the 28-byte header plus one 20-byte entry holding the format id and
    // this offset.
    Put32(out, 48);
    // The section: its size, one property (the code page, 1200).
    Put32(out, 24);
    // The section's 24 bytes hold its size and property count, one id/offset pair placing property
    // 1 at offset 16, and then the typed value with padding.
    Put32(out, 1);
    Put32(out, 1);
    Put32(out, 16);
    Put16(out, 2);  // VT_I2
    Put16(out, 0);
    Put16(out, 1200);
    Put16(out, 0);
    return out;
}

}  // namespace

// Sheets are built first so that the shared string table is complete when the globals, which come
// before the sheets in the stream, are written.
std::string XlsWorkbookStreamBytes(const std::vector<TXlsSheet>& sheets, const TXlsOptions& options) {
    std::map<std::string, std::uint32_t> sst;
    std::vector<std::string> sst_strings;
    std::size_t sst_uses = 0;
    std::vector<std::string> sheet_streams;
    for (const TXlsSheet& sheet : sheets) sheet_streams.push_back(SheetStream(sheet, options, sst, sst_strings, sst_uses));

    std::string globals;
    std::string bof;
    Put16(bof, 0x0600);
    Put16(bof, 0x0005);
    Put16(bof, 0x0DBB);
    Put16(bof, 0x07CC);
    Put32(bof, 0x000000C1);
    Put32(bof, 0x00000406);
    Record(globals, 0x0809, bof);
    // With `file_pass`, a 0x002F record with fixed contents follows the BOF; nothing else written
    // here depends on it.
    if (options.file_pass) {
        std::string file_pass;
        Put16(file_pass, 0);
        Put16(file_pass, 0x1234);
        Put16(file_pass, 0x5678);
        Record(globals, 0x002F, file_pass);
    }
    Record(globals, 0x00E1, std::string("\xB0\x04", 2));  // INTERFACEHDR
    Record(globals, 0x00C1, std::string(2, '\0'));        // MMS
    Record(globals, 0x00E2, "");                          // INTERFACEEND
    // The name string is padded with spaces to 112 bytes of record data.
    std::string access = RecordText("Sorbelbench", false, false);
    access.resize(112, ' ');
    Record(globals, 0x005C, access);  // WRITEACCESS
    Record(globals, 0x0042, std::string("\xB0\x04", 2));  // CODEPAGE 1200
    std::string window;
    for (const std::uint32_t value : {0x0168u, 0x001Eu, 0x1D1Eu, 0x1860u, 0x0038u, 0u, 0u, 1u, 0x0258u})
        Put16(window, value);
    Record(globals, 0x003D, window);  // WINDOW1
    std::string date_mode;
    Put16(date_mode, options.base_1904 ? 1 : 0);
    Record(globals, 0x0022, date_mode);
    // Four identical font records.
    for (int font = 0; font < 4; ++font) {
        std::string data;
        for (const std::uint32_t value : {200u, 0u, 0x7FFFu, 400u, 0u}) Put16(data, value);
        Put8(data, 0);
        Put8(data, 0);
        Put8(data, 0);
        Put8(data, 0);
        data += RecordText("Arial", true, false);
        Record(globals, 0x0031, data);
    }
    // Number formats 164 and 165 are defined here so that XFs 17 and 18 below can refer to them.
    std::string date_time_format;
    Put16(date_time_format, 164);
    date_time_format += RecordText("yyyy\\-mm\\-dd\\ hh:mm:ss", false, false);
    Record(globals, 0x041E, date_time_format);
    std::string time_format;
    Put16(time_format, 165);
    time_format += RecordText("h:mm", false, false);
    Record(globals, 0x041E, time_format);
    // 15 style XFs, the cell XF with General, then the cell XFs of the
    // formats of TXlsOptions.
    for (int xf = 0; xf < 19; ++xf) {
        // formats[xf - 15] gives XF 15 format 0, XF 16 format 14, XF 17 format 164 and XF 18
        // format 165, matching XfOf's 15 plus the option's format number.
        static const std::uint16_t formats[] = {0, 14, 164, 165};
        std::string data;
        Put16(data, 0);
        Put16(data, xf < 15 ? 0 : formats[xf - 15]);
        Put16(data, xf < 15 ? 0xFFF5 : 0x0001);
        Put16(data, 0x0020);
        Put16(data, 0);
        Put32(data, 0);
        Put32(data, 0);
        Put16(data, 0x20C0);
        Record(globals, 0x00E0, data);
    }
    Record(globals, 0x0293, std::string("\x00\x80\x00\xFF", 4));  // STYLE
    std::vector<std::size_t> offset_fields;
    for (const TXlsSheet& sheet : sheets) {
        std::string data;
        Put32(data, 0);
        Put8(data, 0);
        Put8(data, 0);
        data += RecordText(sheet.name, true, options.wide_strings);
        // The sheet's position field is the first four data bytes of this record, just after its
        // four-byte header. It is written as 0 now and patched once the sheet's place in the
        // stream is known.
        offset_fields.push_back(globals.size() + 4);
        Record(globals, 0x0085, data);
    }
    Record(globals, 0x008C, std::string("\x01\x00\x31\x00", 4));  // COUNTRY
    // The SST total passed here is `sst_uses`, every shared-string cell across all sheets.
    SstRecords(globals, sst_strings, sst_uses, options.sst_record_limit, options.wide_strings);
    std::string extsst;
    Put16(extsst, 8);
    Record(globals, 0x00FF, extsst);
    Record(globals, 0x000A, "");

    // The globals come first, so each sheet's field is the stream size just before its substream
    // is appended. With 1200 bytes of globals and a 3000-byte first sheet, the second sheet's
    // field becomes 4200.
    std::string stream = globals;
    for (std::size_t i = 0; i < sheet_streams.size(); ++i) {
        Set32(stream, offset_fields[i], static_cast<std::uint32_t>(stream.size()));
        stream += sheet_streams[i];
    }
    // Padding only lengthens the stream and never cuts it. A target of 4096 or more also sends the
    // stream to regular sectors in XlsCompoundFile.
    if (stream.size() < options.pad_stream_to) stream.resize(options.pad_stream_to, '\0');
    return stream;
}

std::string XlsCompoundFile(const std::vector<std::pair<std::string, std::string>>& streams, bool reverse_first) {
    const std::uint32_t EndOfChain = 0xFFFFFFFE;
    const std::uint32_t FatSector = 0xFFFFFFFD;
    const std::uint32_t Free = 0xFFFFFFFF;
    const std::size_t Sector = 512;
    const std::size_t MiniSector = 64;
    // Ceiling division: 1000 bytes in 512-byte sectors gives 2, and 0 bytes gives 0.
    const auto sectors_for = [](std::size_t bytes, std::size_t size) { return (bytes + size - 1) / size; };

    // Where each stream goes: its first sector (or mini sector).
    std::vector<std::uint32_t> starts(streams.size(), EndOfChain);
    std::vector<std::uint32_t> fat;
    std::vector<std::string> sector_data;
    // Appends sectors for `bytes` to the FAT and the sector list and returns the first sector of
    // the chain; empty input adds nothing and returns EndOfChain. A reversed chain runs downward:
    // three sectors from base 0 are linked 2 → 1 → 0, with sector 2 holding the first 512 bytes.
    const auto add_chain = [&](const std::string& bytes, bool reversed) {
        const std::size_t count = sectors_for(bytes.size(), Sector);
        if (count == 0) return EndOfChain;
        const auto base = static_cast<std::uint32_t>(fat.size());
        fat.resize(fat.size() + count, EndOfChain);
        sector_data.resize(sector_data.size() + count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t at = reversed ? base + static_cast<std::uint32_t>(count - 1 - i) : base + static_cast<std::uint32_t>(i);
            std::string chunk = bytes.substr(i * Sector, Sector);
            // The last sector of a chain is zero-padded to full size.
            chunk.resize(Sector, '\0');
            sector_data[at] = chunk;
            if (i + 1 < count) fat[at] = reversed ? at - 1 : at + 1;
        }
        return reversed ? base + static_cast<std::uint32_t>(count - 1) : base;
    };

    // Big streams, then the mini stream, the mini allocation table and the
    // directory.
    std::string mini_stream;
    std::vector<std::uint32_t> mini_fat;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const std::string& bytes = streams[i].second;
        // Streams of 4096 bytes or more get regular sectors. Smaller non-empty ones go into the
        // mini stream in 64-byte pieces, and empty ones keep EndOfChain with size 0. Only the
        // first stream may be reversed.
        if (bytes.size() >= 4096) {
            starts[i] = add_chain(bytes, reverse_first && i == 0);
        } else if (!bytes.empty()) {
            const std::size_t count = sectors_for(bytes.size(), MiniSector);
            // Mini sectors are numbered from the start of the mini stream. A 150-byte stream after
            // 2 used mini sectors takes sectors 2, 3 and 4, linked 2 → 3 → 4 → EndOfChain, and is
            // padded to 192 bytes.
            starts[i] = static_cast<std::uint32_t>(mini_fat.size());
            for (std::size_t k = 0; k < count; ++k)
                mini_fat.push_back(k + 1 < count ? static_cast<std::uint32_t>(mini_fat.size() + 1) : EndOfChain);
            std::string padded = bytes;
            padded.resize(count * MiniSector, '\0');
            mini_stream += padded;
        }
    }
    // The mini stream and then its table go in regular sectors after all big streams; the root
    // entry points to the mini stream's chain.
    const std::uint32_t mini_stream_start = add_chain(mini_stream, false);
    std::string mini_fat_bytes;
    for (const std::uint32_t entry : mini_fat) Put32(mini_fat_bytes, entry);
    const std::uint32_t mini_fat_start = add_chain(mini_fat_bytes, false);
    const std::size_t mini_fat_sectors = sectors_for(mini_fat_bytes.size(), Sector);

    // The directory: the root, then the streams as a balanced tree ordered
    // by name length, then by upper-case name.
    const std::size_t entries = streams.size() + 1;
    // Under this order, "Workbook" (8 characters) sorts before "\x05SummaryInformation" (19
    // characters).
    std::vector<std::size_t> order(streams.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto upper = [](const std::string& name) {
        std::string out = name;
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const std::string& x = streams[a].first;
        const std::string& y = streams[b].first;
        if (x.size() != y.size()) return x.size() < y.size();
        return upper(x) < upper(y);
    });
    std::vector<std::uint32_t> left(entries, Free);
    std::vector<std::uint32_t> right(entries, Free);
    // Takes the middle of the sorted range as a subtree root and recurses on both halves. Entry
    // numbers are stream index plus one, because entry 0 is the root. With 3 streams, order[1] is
    // the top, with order[0] on its left and order[2] on its right.
    const auto build = [&](auto&& self, std::size_t from, std::size_t to) -> std::uint32_t {
        if (from >= to) return Free;
        const std::size_t middle = (from + to) / 2;
        const auto entry = static_cast<std::uint32_t>(order[middle] + 1);
        left[entry] = self(self, from, middle);
        right[entry] = self(self, middle + 1, to);
        return entry;
    };
    const std::uint32_t tree = build(build, 0, order.size());
    std::string directory;
    // Each entry is 128 bytes: the UTF-16 name in 64 bytes, the name's byte length, a type, a byte
    // 1, and the left, right and child ids. Zeros follow up to byte 116, then the start sector,
    // the size and four zero bytes.
    const auto put_entry = [&](const std::string& name, std::uint8_t type, std::uint32_t l, std::uint32_t r,
                               std::uint32_t child, std::uint32_t start, std::size_t size) {
        std::string entry;
        const std::vector<std::uint16_t> units = Units(name);
        for (const std::uint16_t unit : units) Put16(entry, unit);
        entry.resize(64, '\0');
        // An 8-unit name gives 18: two bytes per unit plus two for the terminator, which the zero
        // fill supplies.
        Put16(entry, static_cast<std::uint32_t>(units.size() * 2 + 2));
        Put8(entry, type);
        Put8(entry, 1);
        Put32(entry, l);
        Put32(entry, r);
        Put32(entry, child);
        entry.resize(116, '\0');
        Put32(entry, start);
        Put32(entry, static_cast<std::uint32_t>(size));
        Put32(entry, 0);
        directory += entry;
    };
    // The root entry (type 5) has the tree's top as its child; its start and size describe the
    // mini stream, and the streams follow as type 2 entries.
    put_entry("Root Entry", 5, Free, Free, tree, mini_stream.empty() ? EndOfChain : mini_stream_start,
              mini_stream.size());
    for (std::size_t i = 0; i < streams.size(); ++i)
        put_entry(streams[i].first, 2, left[i + 1], right[i + 1], Free, starts[i], streams[i].second.size());
    // Unused entries fill the directory's last sector.
    while (directory.size() % Sector != 0) {
        // Each filler entry is zero except for its left, right and child ids, set to Free at bytes
        // 68 to 79. A sector holds four entries, so the root plus three streams fill exactly one.
        std::string unused(64 + 4, '\0');
        for (int i = 0; i < 3; ++i) Put32(unused, Free);
        unused.resize(128, '\0');
        directory += unused;
    }
    // The directory is the last data chain, so its sectors follow the mini table's.
    const std::uint32_t directory_start = add_chain(directory, false);

    // The allocation table takes the sectors after all others.
    std::size_t fat_sectors = 1;
    while (fat.size() + fat_sectors > fat_sectors * (Sector / 4)) ++fat_sectors;
    // The loop above counted enough FAT sectors to hold every entry, their own included, at 128
    // entries per sector: 10 data sectors need 1 FAT sector, while 128 need 2, since 128 + 1 >
    // 128. The header lists at most 109 FAT sectors and no further table sectors are written,
    // hence the limit.
    if (fat_sectors > 109) throw std::logic_error("a compound file too large for the header's table");
    // The FAT sectors take the indexes right after the data sectors and are marked FatSector; the
    // rest of the table is filled with Free.
    const auto first_fat = static_cast<std::uint32_t>(fat.size());
    for (std::size_t i = 0; i < fat_sectors; ++i) fat.push_back(FatSector);
    fat.resize(fat_sectors * (Sector / 4), Free);

    // The 512-byte header holds the signature and a zero class id, the versions and byte order,
    // and sector shifts 9 and 6 (512 and 64 bytes). Then come the counts and start sectors, the
    // 4096 cutoff matching the split above, no extra table, and 109 slots for FAT sector numbers.
    std::string file;
    file += std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    file += std::string(16, '\0');
    Put16(file, 0x003E);
    Put16(file, 0x0003);
    Put16(file, 0xFFFE);
    Put16(file, 9);
    Put16(file, 6);
    file += std::string(6, '\0');
    Put32(file, 0);
    Put32(file, static_cast<std::uint32_t>(fat_sectors));
    Put32(file, directory_start);
    Put32(file, 0);
    Put32(file, 4096);
    Put32(file, mini_fat_sectors > 0 ? mini_fat_start : EndOfChain);
    Put32(file, static_cast<std::uint32_t>(mini_fat_sectors));
    Put32(file, EndOfChain);
    Put32(file, 0);
    for (std::size_t i = 0; i < 109; ++i) Put32(file, i < fat_sectors ? first_fat + static_cast<std::uint32_t>(i) : Free);
    // Sector n lies at file offset 512 × (n + 1), after the header, so data sectors are written in
    // index order and the FAT sectors last.
    for (const std::string& data : sector_data) file += data;
    for (const std::uint32_t entry : fat) Put32(file, entry);
    return file;
}

// The Workbook stream is always present; `summary_streams` adds two property set streams beside
// it.
std::string XlsFile(const std::vector<TXlsSheet>& sheets, const TXlsOptions& options) {
    std::vector<std::pair<std::string, std::string>> streams = {{"Workbook", XlsWorkbookStreamBytes(sheets, options)}};
    if (options.summary_streams) {
        static const unsigned char summary[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                                  0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
        static const unsigned char document_summary[16] = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                                           0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
        streams.push_back({"\x05SummaryInformation", PropertySet(summary)});
        // The literal is split so that the escape ends after 05; written as one literal, the D
        // would be read as a further hex digit of the escape.
        streams.push_back({"\x05" "DocumentSummaryInformation", PropertySet(document_summary)});
    }
    // `scattered_sectors` reverses the Workbook's sectors, which only takes effect when the stream
    // is at least 4096 bytes.
    return XlsCompoundFile(streams, options.scattered_sectors);
}

// ---- The plates ---------------------------------------------------------------

namespace {

// Target names, indexed by the channel number m in both plate builders.
const char* const Channels[4] = {"S.aga", "IAC", "M.bov", "S.aur"};

// Wells count from 1 in rows of 12: 1 is A1, 12 is A12, 13 is B1 and 96 is H12.
std::string Label(int well) {
    return std::string(1, static_cast<char>('A' + (well - 1) / 12)) + std::to_string((well - 1) % 12 + 1);
}

// Packs well, channel and cycle into one value: well 5, m 2, k 7 gives 5.0207.
double Reading(int well, int m, int k) { return well + m / 100.0 + k / 10000.0; }

// Wells 95 and 94 get numeric sample names; every other well gets a text.
TXlsValue SampleName(int well) {
    if (well == 95) return 12345.0;
    if (well == 94) return 2.5;
    return "Probe " + Label(well) + " \xE2\x80\x93 Kuh";
}

// Rows of run information: a text, its row number and half of it.
TXlsCells InfoRows(int count) {
    // Row r gets a text in column 0, r in column 1 and r × 0.5 in column 2, so row 3 holds 3.0 and
    // 1.5.
    TXlsCells cells;
    for (int row = 0; row < count; ++row) {
        cells[{row, 0}] = "Run information " + std::to_string(row);
        cells[{row, 1}] = static_cast<double>(row);
        cells[{row, 2}] = row * 0.5;
    }
    return cells;
}

// A later value at the same place replaces the earlier one.
void PutRow(TXlsCells& cells, int row, const std::vector<std::pair<int, TXlsValue>>& values) {
    for (const auto& [column, value] : values) cells[{row, column}] = value;
}

}  // namespace

// Both sheets start with 7 info rows (0 to 6) and a header in row 7. The setup sheet has one row
// per well from row 8; the data sheet has 160 rows per well (4 channels × 40 cycles), so two wells
// fill rows 8 to 327. Column 3 stays empty in data rows.
std::vector<TXlsSheet> ZktxPlateSheets(const std::vector<int>& wells) {
    TXlsSheet setup{"Sample Setup", InfoRows(7)};
    PutRow(setup.cells, 7, {{0, "Well"}, {1, "Sample Name"}});
    int row = 8;
    for (const int well : wells) PutRow(setup.cells, row++, {{0, Label(well)}, {1, SampleName(well)}, {2, "FAM"}, {3, "Unknown"}});
    TXlsSheet data{"Amplification Data", InfoRows(7)};
    PutRow(data.cells, 7, {{0, "Well"}, {1, "Cycle"}, {2, "Detector"}, {3, "Task"}, {4, "Rn"}});
    row = 8;
    for (const int well : wells)
        for (int m = 0; m < 4; ++m)
            for (int k = 0; k < 40; ++k)
                PutRow(data.cells, row++, {{0, Label(well)}, {1, k + 1.0}, {2, Channels[m]}, {4, Reading(well, m, k)}});
    return {setup, data};
}

// The 11 info rows (0 to 10) leave row 11 empty before the header in row 12. The data sheet's 41
// info rows leave row 41 empty before its header in row 42. Wells are numbers in column 0 and
// labels in column 1.
std::vector<TXlsSheet> Orbi5PlateSheets(const std::vector<int>& wells) {
    TXlsSheet setup{"Sample Setup", InfoRows(11)};
    PutRow(setup.cells, 12,
           {{0, "Well"}, {1, "Well Position"}, {2, "Sample Name"}, {3, "Sample Color"}, {4, "Target Name"}});
    int row = 13;
    for (const int well : wells)
        PutRow(setup.cells, row++,
               {{0, static_cast<double>(well)}, {1, Label(well)}, {2, SampleName(well)}, {3, "RGB(0,0,0)"}, {4, "S.aga"}});
    TXlsSheet data{"Amplification Data", InfoRows(41)};
    PutRow(data.cells, 42,
           {{0, "Well"}, {1, "Well Position"}, {2, "Cycle"}, {3, "Target Name"}, {4, "Rn"}, {5, "Delta Rn"}});
    row = 43;
    for (const int well : wells)
        for (int m = 0; m < 4; ++m)
            for (int i = 0; i < 40; ++i) {
                // Odd wells give their cycles backwards.
                const int k = well % 2 == 0 ? i : 39 - i;
                // For an odd well such as 3, the first row has k = 39, cycle 40, counting down to
                // cycle 1. Column 4 repeats the cycle number from column 2.
                PutRow(data.cells, row++,
                       {{0, static_cast<double>(well)}, {1, Label(well)}, {2, k + 1.0}, {3, Channels[m]},
                        {4, k + 1.0}, {5, Reading(well, m, k)}});
            }
    return {setup, data};
}
