// BIFF8 records of an Excel 97-2003 workbook stream, read into memory with
// every offset and length checked.
#include "core/readers/xls_records.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/readers/memory_workbook.h"
#include "core/platform/text_encoding.h"

namespace {

// ---- Records ----------------------------------------------------------------

enum : std::uint16_t {
    RecordFormula = 0x0006,
    RecordEof = 0x000A,
    RecordDateMode = 0x0022,
    RecordFilePass = 0x002F,
    RecordContinue = 0x003C,
    RecordBoundSheet = 0x0085,
    RecordMulRk = 0x00BD,
    RecordMulBlank = 0x00BE,
    RecordRString = 0x00D6,
    RecordXf = 0x00E0,
    RecordSst = 0x00FC,
    RecordLabelSst = 0x00FD,
    RecordBlank = 0x0201,
    RecordNumber = 0x0203,
    RecordLabel = 0x0204,
    RecordBoolErr = 0x0205,
    RecordString = 0x0207,
    RecordRk = 0x027E,
    RecordFormat = 0x041E,
    RecordBof = 0x0809,
};

// BOF types.
const std::uint16_t GlobalsSubstream = 0x0005;
const std::uint16_t WorksheetSubstream = 0x0010;

const std::uint16_t Biff8Version = 0x0600;
const std::uint16_t Biff5Version = 0x0500;

[[noreturn]] void Damaged(const std::string& detail) { throw TWorkbookError("the file is damaged: " + detail); }

std::string Hex(std::size_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%zX", value);
    return buffer;
}

// The faults that the walk checks for at every record and cell, kept out of
// its way.
[[noreturn, gnu::cold, gnu::noinline]] void RecordTooShort(std::uint16_t type, std::size_t offset);
[[noreturn, gnu::cold, gnu::noinline]] void StreamEndsInRecord(std::size_t offset);
[[noreturn, gnu::cold, gnu::noinline]] void RecordBeyondStream(std::uint16_t type, std::size_t offset);

// One record: its type and its data.
struct TRecord {
    std::uint16_t type = 0;
    // Of the record's header in the stream.
    std::size_t offset = 0;
    std::string_view data;

    // Checked reads within the data.
    std::uint8_t U8(std::size_t at) const {
        Need(at, 1);
        return static_cast<std::uint8_t>(data[at]);
    }
    std::uint16_t U16(std::size_t at) const {
        Need(at, 2);
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(data[at]) |
                                          (static_cast<std::uint8_t>(data[at + 1]) << 8));
    }
    std::uint32_t U32(std::size_t at) const { return U16(at) | (static_cast<std::uint32_t>(U16(at + 2)) << 16); }
    double F64(std::size_t at) const {
        Need(at, 8);
        std::uint64_t bits = 0;
        if constexpr (std::endian::native == std::endian::little) {
            // The record's bytes are the number's: one load.
            std::memcpy(&bits, data.data() + at, sizeof bits);
        } else {
            for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<std::uint8_t>(data[at + i]);
        }
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    void Need(std::size_t at, std::size_t size) const {
        if (at > data.size() || size > data.size() - at) [[unlikely]]
            RecordTooShort(type, offset);
    }
};

void RecordTooShort(std::uint16_t type, std::size_t offset) {
    Damaged("record " + Hex(type) + " at offset " + Hex(offset) + " is too short");
}
void StreamEndsInRecord(std::size_t offset) {
    Damaged("the workbook stream ends inside a record at offset " + Hex(offset));
}
void RecordBeyondStream(std::uint16_t type, std::size_t offset) {
    Damaged("record " + Hex(type) + " at offset " + Hex(offset) + " reaches beyond the workbook stream");
}

// Walks the records of the stream from an offset.
class TRecordCursor {
public:
    TRecordCursor(std::string_view stream, std::size_t at) : stream_(stream), at_(at) {}

    bool AtEnd() const { return at_ >= stream_.size(); }

    // The next record; damaged when its header or data reach beyond the end
    // of the stream.
    TRecord Next() {
        const TRecord record = Peek();
        at_ = record.offset + 4 + record.data.size();
        return record;
    }

    TRecord Peek() const {
        if (at_ > stream_.size() || stream_.size() - at_ < 4) [[unlikely]]
            StreamEndsInRecord(at_);
        TRecord record;
        record.offset = at_;
        record.type = static_cast<std::uint16_t>(static_cast<std::uint8_t>(stream_[at_]) |
                                                 (static_cast<std::uint8_t>(stream_[at_ + 1]) << 8));
        const std::size_t size = static_cast<std::uint8_t>(stream_[at_ + 2]) |
                                 (static_cast<std::size_t>(static_cast<std::uint8_t>(stream_[at_ + 3])) << 8);
        if (stream_.size() - at_ - 4 < size) [[unlikely]]
            RecordBeyondStream(record.type, at_);
        record.data = std::string_view(stream_.data() + at_ + 4, size);
        return record;
    }

private:
    std::string_view stream_;
    std::size_t at_;
};

// ---- Text -------------------------------------------------------------------

void AppendUtf8(std::uint32_t c, std::string& out) {
    char bytes[4];
    out.append(bytes, EncodeUtf8Char(c, bytes));
}

// Builds UTF-8 from UTF-16 code units, which may arrive in pieces: a
// surrogate pair split between two pieces still makes one character. An
// unpaired surrogate becomes U+FFFD.
class TUtf16ToUtf8 {
public:
    explicit TUtf16ToUtf8(std::string& out) : out_(out) {}

    void Unit(std::uint16_t unit) {
        if (high_ != 0) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                AppendUtf8(0x10000 + ((static_cast<std::uint32_t>(high_) - 0xD800) << 10) + (unit - 0xDC00u), out_);
                high_ = 0;
                return;
            }
            AppendUtf8(0xFFFD, out_);
            high_ = 0;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            high_ = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            AppendUtf8(0xFFFD, out_);
        } else {
            AppendUtf8(unit, out_);
        }
    }
    void Finish() {
        if (high_ != 0) AppendUtf8(0xFFFD, out_);
        high_ = 0;
    }

private:
    std::string& out_;
    std::uint16_t high_ = 0;
};

// Appends `count` characters from `bytes` (one byte a character when
// `wide` is false, a UTF-16LE unit otherwise).
void AppendChars(std::string_view bytes, bool wide, std::size_t count, TUtf16ToUtf8& out) {
    for (std::size_t i = 0; i < count; ++i) {
        if (wide) {
            out.Unit(static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                                (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8)));
        } else {
            out.Unit(static_cast<std::uint8_t>(bytes[i]));
        }
    }
}

// Reads a record and the CONTINUE records after it as one run of data. A
// string's characters that go on in the next record start there with a new
// flags byte, which says whether they go on in one or two bytes each.
class TContinuedReader {
public:
    TContinuedReader(const TRecord& first, TRecordCursor& cursor) {
        parts_.push_back(first);
        while (!cursor.AtEnd() && cursor.Peek().type == RecordContinue) parts_.push_back(cursor.Next());
    }

    // Whether the data end here.
    bool AtEnd() {
        while (at_ == parts_[part_].data.size() && part_ + 1 < parts_.size()) {
            ++part_;
            at_ = 0;
        }
        return at_ == parts_[part_].data.size();
    }

    std::uint8_t U8() {
        if (AtEnd()) Damaged("record " + Hex(parts_[0].type) + " at offset " + Hex(parts_[0].offset) + " ends early");
        return static_cast<std::uint8_t>(parts_[part_].data[at_++]);
    }
    std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | (U8() << 8)); }
    std::uint32_t U32() { return U16() | (static_cast<std::uint32_t>(U16()) << 16); }

    void Skip(std::size_t size) {
        while (size > 0) {
            if (AtEnd())
                Damaged("record " + Hex(parts_[0].type) + " at offset " + Hex(parts_[0].offset) + " ends early");
            const std::size_t part = std::min(size, parts_[part_].data.size() - at_);
            at_ += part;
            size -= part;
        }
    }

    // Reads `count` characters that start in the current record with the
    // width that `wide` gives.
    void Chars(std::size_t count, bool wide, std::string& out) {
        TUtf16ToUtf8 text(out);
        while (count > 0) {
            if (at_ == parts_[part_].data.size()) {
                if (part_ + 1 == parts_.size())
                    Damaged("a string of record " + Hex(parts_[0].type) + " at offset " + Hex(parts_[0].offset) +
                            " ends early");
                ++part_;
                at_ = 0;
                // The characters go on after a new flags byte.
                wide = (U8() & 0x01) != 0;
                continue;
            }
            const std::string_view data = parts_[part_].data.substr(at_);
            const std::size_t width = wide ? 2 : 1;
            const std::size_t here = std::min(count, data.size() / width);
            if (here == 0)
                Damaged("a string of record " + Hex(parts_[0].type) + " at offset " + Hex(parts_[0].offset) +
                        " splits a character");
            AppendChars(data, wide, here, text);
            at_ += here * width;
            count -= here;
        }
        text.Finish();
    }

    // A string as the shared string table and the STRING record hold it:
    // u16 character count, flags, [u16 rich-text runs], [u32 phonetic
    // bytes], the characters, the runs (4 bytes each), the phonetic bytes.
    std::string UnicodeString() {
        const std::uint16_t count = U16();
        const std::uint8_t flags = U8();
        const std::uint16_t runs = (flags & 0x08) != 0 ? U16() : 0;
        const std::uint32_t phonetic = (flags & 0x04) != 0 ? U32() : 0;
        std::string text;
        Chars(count, (flags & 0x01) != 0, text);
        Skip(std::size_t{runs} * 4);
        Skip(phonetic);
        return text;
    }

private:
    std::vector<TRecord> parts_;
    std::size_t part_ = 0;
    std::size_t at_ = 0;
};

// A string of one record at `at`: a u8 (`short_count`) or u16 character
// count, flags, and the characters; `end` is set after it. Rich-text runs
// and phonetic data after the characters are passed over.
std::string TextAt(const TRecord& record, std::size_t at, bool short_count, std::size_t* end = nullptr) {
    std::size_t count;
    if (short_count) {
        count = record.U8(at);
        at += 1;
    } else {
        count = record.U16(at);
        at += 2;
    }
    const std::uint8_t flags = record.U8(at);
    at += 1;
    std::size_t runs = 0;
    std::size_t phonetic = 0;
    if ((flags & 0x08) != 0) {
        runs = record.U16(at);
        at += 2;
    }
    if ((flags & 0x04) != 0) {
        phonetic = record.U32(at);
        at += 4;
    }
    const bool wide = (flags & 0x01) != 0;
    const std::size_t bytes = count * (wide ? 2 : 1);
    record.Need(at, bytes);
    std::string text;
    TUtf16ToUtf8 out(text);
    AppendChars(record.data.substr(at, bytes), wide, count, out);
    out.Finish();
    at += bytes;
    if (end != nullptr) {
        record.Need(at, runs * 4);
        at += runs * 4;
        record.Need(at, phonetic);
        *end = at + phonetic;
    }
    return text;
}

// ---- Numbers that are dates --------------------------------------------------

enum class TDateForm { None, Date, Time, DateTime };

// What a number format shows of a date: scans the first section of the
// format for date letters (y, d, and m for months) and time letters (h, s,
// and m for minutes: after an h or before an s), passing over quoted text,
// escaped characters and colour and condition brackets ([h], [m] and [s]
// count as time).
TDateForm FormForFormat(const std::string& format) {
    bool date = false;
    bool time = false;
    char previous = 0;  // the last date or time letter
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
        if (c == ';') break;
        if (c == '"') {
            const std::size_t close = format.find('"', i + 1);
            if (close == std::string::npos) break;
            i = close;
            continue;
        }
        if (c == '\\' || c == '_' || c == '*') {
            ++i;
            continue;
        }
        if (c == '[') {
            const std::size_t close = format.find(']', i + 1);
            if (close == std::string::npos) break;
            const char first = close > i + 1 ? static_cast<char>(std::tolower(static_cast<unsigned char>(format[i + 1])))
                                             : 0;
            if (first == 'h' || first == 'm' || first == 's') {
                time = true;
                previous = first;
            }
            i = close;
            continue;
        }
        if (c == 'y' || c == 'd') {
            date = true;
            previous = c;
        } else if (c == 'h' || c == 's') {
            time = true;
            previous = c;
        } else if (c == 'm') {
            bool minutes = previous == 'h';
            if (!minutes) {
                // Minutes when the next date or time letter is an s.
                for (std::size_t j = i + 1; j < format.size(); ++j) {
                    const char n = static_cast<char>(std::tolower(static_cast<unsigned char>(format[j])));
                    if (n == 'm') continue;
                    if (n == 's') minutes = true;
                    if (n == 'y' || n == 'd' || n == 'h' || n == 's' || n == ';') break;
                }
            }
            (minutes ? time : date) = true;
            previous = 'm';
            while (i + 1 < format.size() && std::tolower(static_cast<unsigned char>(format[i + 1])) == 'm') ++i;
        }
    }
    if (date && time) return TDateForm::DateTime;
    if (date) return TDateForm::Date;
    if (time) return TDateForm::Time;
    return TDateForm::None;
}

// The built-in number formats that show dates or times.
TDateForm FormForBuiltInFormat(std::uint16_t format) {
    if (format >= 14 && format <= 17) return TDateForm::Date;
    if (format >= 18 && format <= 21) return TDateForm::Time;
    if (format == 22) return TDateForm::DateTime;
    if (format >= 45 && format <= 47) return TDateForm::Time;
    return TDateForm::None;
}

// The civil date of a day count from 1970-01-01.
void CivilFromDays(long long days, long long& year, unsigned& month, unsigned& day) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<long long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// The text of a date serial number in the form, or "" when the number is no
// date the format can show (negative, or after the year 9999).
std::string DateText(double serial, TDateForm form, bool base_1904) {
    if (!(serial >= 0.0 && serial < 2958466.0)) return std::string();
    long long whole = static_cast<long long>(std::floor(serial));
    long long seconds = std::llround((serial - static_cast<double>(whole)) * 86400.0);
    if (seconds >= 86400) {
        ++whole;
        seconds -= 86400;
    }
    char date[32];
    if (!base_1904 && whole == 60) {
        // The 29th of February 1900 that the 1900 date system counts.
        std::snprintf(date, sizeof date, "1900-02-29");
    } else {
        // Days from 1970-01-01: serial 25569 in the 1900 system (which counts
        // the day above from 61 on), 24107 in the 1904 system.
        long long days;
        if (base_1904) {
            days = whole - 24107;
        } else {
            days = whole < 60 ? whole - 25568 : whole - 25569;
        }
        long long year = 0;
        unsigned month = 0;
        unsigned day = 0;
        CivilFromDays(days, year, month, day);
        std::snprintf(date, sizeof date, "%04lld-%02u-%02u", year, month, day);
    }
    char time[64];
    std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    switch (form) {
        case TDateForm::Date:
            return date;
        case TDateForm::Time:
            return time;
        case TDateForm::DateTime:
            return std::string(date) + " " + time;
        default:
            return std::string();
    }
}

// ---- The walk ---------------------------------------------------------------

// What the globals give the sheets.
struct TGlobals {
    struct TBoundSheet {
        std::string name;
        std::uint32_t offset;
    };
    std::vector<TBoundSheet> sheets;
    // The number format of each XF record, in their order.
    std::vector<std::uint16_t> xf_formats;
    std::map<std::uint16_t, std::string> formats;
    bool base_1904 = false;
    // The date form of each XF, worked out once.
    std::vector<TDateForm> xf_forms;

    void WorkOutForms() {
        xf_forms.reserve(xf_formats.size());
        for (const std::uint16_t format : xf_formats) {
            const auto custom = formats.find(format);
            xf_forms.push_back(custom != formats.end() ? FormForFormat(custom->second) : FormForBuiltInFormat(format));
        }
    }
    TDateForm FormOf(std::uint16_t xf) const { return xf < xf_forms.size() ? xf_forms[xf] : TDateForm::None; }
};

// Reads a BOF record: its version and substream type.
void ReadBof(const TRecord& record, std::uint16_t& version, std::uint16_t& type) {
    version = record.U16(0);
    type = record.U16(2);
}

void ReadGlobals(std::string_view stream, TGlobals& globals, TMemoryWorkbook& workbook) {
    TRecordCursor cursor(stream, 0);
    const TRecord bof = cursor.Next();
    std::uint16_t version = 0;
    std::uint16_t type = 0;
    if (bof.type != RecordBof || bof.data.size() < 4) {
        // BIFF5 and older start with a BOF of other numbers.
        if (bof.type == 0x0009 || bof.type == 0x0209 || bof.type == 0x0409)
            throw TWorkbookError(OldBiffWorkbookReason);
        throw TWorkbookError("not an Excel 97-2003 workbook (the workbook stream starts with record " +
                             Hex(bof.type) + ")");
    }
    ReadBof(bof, version, type);
    if (version == Biff5Version) throw TWorkbookError(Biff5WorkbookReason);
    if (version != Biff8Version) throw TWorkbookError("not an Excel 97-2003 workbook (BIFF version " + Hex(version) + ")");
    if (type != GlobalsSubstream) Damaged("the workbook stream does not start with the workbook globals");
    int depth = 1;
    bool sst_read = false;
    while (depth > 0) {
        if (cursor.AtEnd()) Damaged("the workbook globals end without their EOF record");
        const TRecord record = cursor.Next();
        if (record.type == RecordBof) {
            ++depth;
            continue;
        }
        if (record.type == RecordEof) {
            --depth;
            continue;
        }
        if (depth != 1) continue;
        switch (record.type) {
            case RecordFilePass:
                throw TWorkbookError(EncryptedWorkbookReason);
            case RecordDateMode:
                globals.base_1904 = record.U16(0) == 1;
                break;
            case RecordBoundSheet: {
                const std::uint32_t offset = record.U32(0);
                const std::uint8_t kind = record.U8(5);
                std::string name = TextAt(record, 6, true);
                // Worksheets (and dialog sheets, which hold no cells) have
                // cells; chart sheets, macro sheets and modules are kept as
                // sheets without cells.
                globals.sheets.push_back({std::move(name), kind == 0 ? offset : UINT32_MAX});
                break;
            }
            case RecordXf:
                globals.xf_formats.push_back(record.U16(2));
                break;
            case RecordFormat: {
                const std::uint16_t index = record.U16(0);
                globals.formats[index] = TextAt(record, 2, false);
                break;
            }
            case RecordSst: {
                if (sst_read) Damaged("a second shared string table at offset " + Hex(record.offset));
                sst_read = true;
                TContinuedReader in(record, cursor);
                in.U32();  // the number of cells that use a shared string
                const std::uint32_t unique = in.U32();
                // A table may state more strings than it holds; those are
                // missing only if a cell asks for them.
                for (std::uint32_t i = 0; i < unique && !in.AtEnd(); ++i) workbook.texts.push_back(in.UnicodeString());
                break;
            }
            default:
                break;
        }
    }
    globals.WorkOutForms();
}

// Collects the cells of one sheet.
class TCellCollector {
public:
    TCellCollector(const TGlobals& globals, TTextTable& texts, std::size_t shared_strings)
        : globals_(globals), texts_(texts), shared_strings_(shared_strings) {}

    [[gnu::always_inline]] void Number(const TRecord& record, std::uint32_t row, std::uint32_t column,
                                       std::uint16_t xf, double number) {
        const TDateForm form = globals_.FormOf(xf);
        if (form != TDateForm::None && DateNumber(record, row, column, form, number)) [[unlikely]]
            return;
        Add(record, row, column, NumberCell, number);
    }
    void Text(const TRecord& record, std::uint32_t row, std::uint32_t column, std::string text) {
        const auto index = static_cast<std::uint32_t>(texts_.size());
        texts_.push_back(text);
        Add(record, row, column, index, 0.0);
    }
    void SharedText(const TRecord& record, std::uint32_t row, std::uint32_t column, std::uint32_t index) {
        if (index >= shared_strings_) [[unlikely]]
            SharedStringMissing(record, index);
        Add(record, row, column, index, 0.0);
    }

    // A cell that holds nothing but its format: no cell of its own, but the
    // sheet reaches as far as it.
    void Blank(const TRecord& record, std::uint32_t row, std::uint32_t column) {
        CheckColumn(record, column);
        blank_rows_ = std::max(blank_rows_, row + 1);
        blank_columns_ = std::max(blank_columns_, column + 1);
    }

    void Reserve(std::size_t count) { cells_.reserve(count); }

    // The sheet's cells in order, the later of two cells at one place kept.
    std::shared_ptr<TSheetCells> Finish() {
        auto sheet = std::make_shared<TSheetCells>();
        if (!in_order_) {
            const auto by_key = [](const TStoredCell& a, const TStoredCell& b) { return a.key < b.key; };
            std::stable_sort(cells_.begin(), cells_.end(), by_key);
            std::size_t kept = 0;
            for (const TStoredCell& cell : cells_) {
                if (kept > 0 && cells_[kept - 1].key == cell.key) {
                    cells_[kept - 1] = cell;
                } else {
                    cells_[kept++] = cell;
                }
            }
            cells_.resize(kept);
        }
        sheet->rows = std::max(rows_, blank_rows_);
        sheet->columns = std::max(columns_, blank_columns_);
        sheet->cells = std::move(cells_);
        return sheet;
    }

private:
    // Adds a number that its format shows as a date as the date's text;
    // false when it is no date that the format can show.
    [[gnu::noinline]] bool DateNumber(const TRecord& record, std::uint32_t row, std::uint32_t column, TDateForm form,
                                      double number) {
        std::string text = DateText(number, form, globals_.base_1904);
        if (text.empty()) return false;
        Text(record, row, column, std::move(text));
        return true;
    }
    static void CheckColumn(const TRecord& record, std::uint32_t column) {
        if (column > 255) [[unlikely]]
            ColumnBeyondSheet(record, column);
    }
    [[noreturn, gnu::cold, gnu::noinline]] static void ColumnBeyondSheet(const TRecord& record, std::uint32_t column) {
        Damaged("the cell at offset " + Hex(record.offset) + " lies in column " + std::to_string(column) +
                ", beyond the 256 columns of a sheet");
    }
    [[noreturn, gnu::cold, gnu::noinline]] void SharedStringMissing(const TRecord& record, std::uint32_t index) const {
        Damaged("the cell at offset " + Hex(record.offset) + " asks for shared string " + std::to_string(index) +
                " of " + std::to_string(shared_strings_));
    }
    [[gnu::always_inline]] void Add(const TRecord& record, std::uint32_t row, std::uint32_t column,
                                    std::uint32_t text, double number) {
        CheckColumn(record, column);
        const std::uint32_t key = CellKey(row, column);
        // Cells come in order in the files of spreadsheet programs; others
        // are sorted at the end.
        if (key <= last_key_) in_order_ = false;
        last_key_ = key;
        rows_ = std::max(rows_, row + 1);
        columns_ = std::max(columns_, column + 1);
        cells_.emplace_back(key, text, number);
    }

    const TGlobals& globals_;
    TTextTable& texts_;
    std::size_t shared_strings_;
    std::vector<TStoredCell> cells_;
    bool in_order_ = true;
    // The place of the last cell; below every place before the first.
    std::int64_t last_key_ = -1;
    // The extent of the cells, and of the blank cells.
    std::uint32_t rows_ = 0;
    std::uint32_t columns_ = 0;
    std::uint32_t blank_rows_ = 0;
    std::uint32_t blank_columns_ = 0;
};

double RkNumber(std::uint32_t rk) {
    double value;
    if ((rk & 0x02) != 0) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 0x01) != 0 ? value / 100.0 : value;
}

std::string ErrorText(std::uint8_t code) {
    switch (code) {
        case 0x00:
            return "#NULL!";
        case 0x07:
            return "#DIV/0!";
        case 0x0F:
            return "#VALUE!";
        case 0x17:
            return "#REF!";
        case 0x1D:
            return "#NAME?";
        case 0x24:
            return "#NUM!";
        default:
            return "#N/A";
    }
}

std::string BooleanText(std::uint8_t value) { return value != 0 ? "TRUE" : "FALSE"; }

// `span` is how many bytes of the stream the sheet may take at most: from its
// offset to the next sheet's or the end.
std::shared_ptr<TSheetCells> ReadSheetCells(std::string_view stream, std::uint32_t offset, std::size_t span,
                                            const TGlobals& globals, TMemoryWorkbook& workbook,
                                            std::size_t shared_strings) {
    if (offset >= stream.size()) Damaged("a sheet starts at offset " + Hex(offset) + ", beyond the workbook stream");
    TRecordCursor cursor(stream, offset);
    const TRecord bof = cursor.Next();
    if (bof.type != RecordBof) Damaged("the sheet at offset " + Hex(offset) + " does not start with a BOF record");
    std::uint16_t version = 0;
    std::uint16_t type = 0;
    ReadBof(bof, version, type);
    if (type != WorksheetSubstream) return nullptr;
    TCellCollector cells(globals, workbook.texts, shared_strings);
    // Room for as many cells as its bytes can hold in records of one cell
    // (12 bytes at least); more in MULRK records are made room for as they
    // come.
    cells.Reserve(std::min<std::size_t>(span / 12, std::size_t{65536} * 256));
    // A formula whose text result the next STRING record holds.
    bool string_pending = false;
    std::uint32_t pending_row = 0;
    std::uint32_t pending_column = 0;
    TRecord pending_record;
    int depth = 1;
    while (depth > 0) {
        if (cursor.AtEnd()) Damaged("the sheet at offset " + Hex(offset) + " ends without its EOF record");
        const TRecord record = cursor.Next();
        if (record.type == RecordBof) {
            ++depth;
            continue;
        }
        if (record.type == RecordEof) {
            --depth;
            continue;
        }
        if (depth != 1) continue;
        switch (record.type) {
            case RecordLabelSst:
                cells.SharedText(record, record.U16(0), record.U16(2), record.U32(6));
                break;
            case RecordLabel:
            case RecordRString:
                cells.Text(record, record.U16(0), record.U16(2), TextAt(record, 6, false));
                break;
            case RecordNumber:
                cells.Number(record, record.U16(0), record.U16(2), record.U16(4), record.F64(6));
                break;
            case RecordRk:
                cells.Number(record, record.U16(0), record.U16(2), record.U16(4), RkNumber(record.U32(6)));
                break;
            case RecordMulRk: {
                const std::uint16_t row = record.U16(0);
                const std::uint16_t first = record.U16(2);
                if (record.data.size() < 6 || (record.data.size() - 6) % 6 != 0)
                    Damaged("record " + Hex(record.type) + " at offset " + Hex(record.offset) + " has a broken length");
                const std::size_t count = (record.data.size() - 6) / 6;
                const std::uint16_t last = record.U16(record.data.size() - 2);
                if (last < first || static_cast<std::size_t>(last - first + 1) != count)
                    Damaged("record " + Hex(record.type) + " at offset " + Hex(record.offset) +
                            " states other columns than it holds");
                for (std::size_t i = 0; i < count; ++i)
                    cells.Number(record, row, static_cast<std::uint32_t>(first + i), record.U16(4 + 6 * i),
                                 RkNumber(record.U32(6 + 6 * i)));
                break;
            }
            case RecordBlank:
                cells.Blank(record, record.U16(0), record.U16(2));
                break;
            case RecordMulBlank: {
                const std::uint16_t row = record.U16(0);
                const std::uint16_t first = record.U16(2);
                if (record.data.size() < 6 || (record.data.size() - 6) % 2 != 0)
                    Damaged("record " + Hex(record.type) + " at offset " + Hex(record.offset) + " has a broken length");
                const std::size_t count = (record.data.size() - 6) / 2;
                const std::uint16_t last = record.U16(record.data.size() - 2);
                if (last < first || static_cast<std::size_t>(last - first + 1) != count)
                    Damaged("record " + Hex(record.type) + " at offset " + Hex(record.offset) +
                            " states other columns than it holds");
                cells.Blank(record, row, last);
                break;
            }
            case RecordBoolErr: {
                const std::uint8_t value = record.U8(6);
                cells.Text(record, record.U16(0), record.U16(2), record.U8(7) != 0 ? ErrorText(value) : BooleanText(value));
                break;
            }
            case RecordFormula: {
                const std::uint16_t row = record.U16(0);
                const std::uint16_t column = record.U16(2);
                string_pending = false;
                if (record.U16(12) != 0xFFFF) {
                    cells.Number(record, row, column, record.U16(4), record.F64(6));
                    break;
                }
                const std::uint8_t kind = record.U8(6);
                const std::uint8_t value = record.U8(8);
                if (kind == 0) {
                    string_pending = true;
                    pending_row = row;
                    pending_column = column;
                    pending_record = record;
                } else if (kind == 1) {
                    cells.Text(record, row, column, BooleanText(value));
                } else if (kind == 2) {
                    cells.Text(record, row, column, ErrorText(value));
                } else if (kind == 3) {
                    cells.Text(record, row, column, std::string());
                }
                break;
            }
            case RecordString:
                if (string_pending) {
                    // The walk's own cursor is never handed out, so that it
                    // can stay in a register.
                    TRecordCursor continued = cursor;
                    TContinuedReader in(record, continued);
                    const std::uint16_t count = in.U16();
                    const std::uint8_t flags = in.U8();
                    std::string text;
                    in.Chars(count, (flags & 0x01) != 0, text);
                    cells.Text(pending_record, pending_row, pending_column, std::move(text));
                    string_pending = false;
                    cursor = continued;
                }
                break;
            default:
                break;
        }
    }
    return cells.Finish();
}

}  // namespace

std::unique_ptr<TWorkbook> ReadXlsWorkbookStream(std::string_view stream) {
    auto workbook = std::make_unique<TMemoryWorkbook>();
    TGlobals globals;
    ReadGlobals(stream, globals, *workbook);
    const std::size_t shared_strings = workbook->texts.size();
    // Sheets that start at one offset are read once.
    std::map<std::uint32_t, std::shared_ptr<const TSheetCells>> read;
    std::vector<std::uint32_t> offsets;
    for (const TGlobals::TBoundSheet& bound : globals.sheets) offsets.push_back(bound.offset);
    std::sort(offsets.begin(), offsets.end());
    for (TGlobals::TBoundSheet& bound : globals.sheets) {
        TMemorySheet& sheet = workbook->sheets.emplace_back();
        sheet.name = std::move(bound.name);
        if (bound.offset == UINT32_MAX) continue;
        const auto known = read.find(bound.offset);
        if (known != read.end()) {
            sheet.cells = known->second;
        } else {
            const auto next = std::upper_bound(offsets.begin(), offsets.end(), bound.offset);
            const std::size_t end = next != offsets.end() && *next != UINT32_MAX ? std::min<std::size_t>(*next, stream.size())
                                                                              : stream.size();
            const std::size_t span = end > bound.offset ? end - bound.offset : 0;
            sheet.cells = ReadSheetCells(stream, bound.offset, span, globals, *workbook, shared_strings);
            read.emplace(bound.offset, sheet.cells);
        }
    }
    return workbook;
}
