// Workbook cells, and ".xls" workbooks read with FreeXL in a worker process.
#include "core/readers/workbook.h"

#include <freexl.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/readers/workbook_process.h"
#include "vcl/text_encoding.h"

TCell TCell::FromNumber(double number) {
    TCell cell;
    cell.kind_ = TCellKind::Number;
    cell.number_ = number;
    return cell;
}

TCell TCell::FromText(std::string text) {
    TCell cell;
    cell.kind_ = TCellKind::Text;
    cell.text_ = std::move(text);
    return cell;
}

std::string TCell::Text() const {
    if (kind_ != TCellKind::Number) return text_;
    // std::to_chars with a precision writes what printf's "%.15g" writes in
    // the "C" locale; whole numbers of up to 15 digits come out in decimal.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, number_, std::chars_format::general, 15);
    return std::string(buffer, result.ptr);
}

bool TCell::TextEquals(const std::string& text) const {
    if (kind_ == TCellKind::Number) return Text() == text;
    return text_ == text;
}

namespace {

std::string OpenErrorText(int code) {
    switch (code) {
        case FREEXL_FILE_NOT_FOUND:
            return "the file cannot be opened";
        case FREEXL_INSUFFICIENT_MEMORY:
            return "not enough memory";
        case FREEXL_CRAFTED_FILE:
            return "the file is damaged";
        default:
            return "not an Excel 97-2003 workbook (error " + std::to_string(code) + ")";
    }
}

std::uint32_t Le32(const unsigned char* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// FreeXL hands the name of a compound-file directory entry to iconv with the
// length that the entry states, and reads beyond the 64 bytes of the name
// when that length is larger. False when an entry of the directory chain
// states such a length, or when the chain leads beyond the end of the file;
// a file that is no compound file at all is left to FreeXL to refuse.
bool DirectoryNamesFit(const std::string& utf8_path) {
    std::ifstream file(utf8_path, std::ios::binary);
    unsigned char header[512];
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return true;
    static const unsigned char Signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (!std::equal(Signature, Signature + 8, header)) return true;
    const unsigned shift = header[0x1E] | (header[0x1F] << 8);
    if (shift != 9 && shift != 12) return true;
    const std::size_t sector_size = std::size_t{1} << shift;
    std::vector<unsigned char> sector(sector_size);
    auto read_sector = [&](std::uint32_t index) {
        file.clear();
        file.seekg(static_cast<std::streamoff>((static_cast<std::uint64_t>(index) + 1) << shift));
        return static_cast<bool>(file.read(reinterpret_cast<char*>(sector.data()), sector_size));
    };
    // The FAT sectors that the header lists (enough for files of up to
    // about 7 MB with 512-byte sectors).
    std::vector<std::uint32_t> fat_sectors;
    for (int i = 0; i < 109; ++i) {
        const std::uint32_t index = Le32(header + 0x4C + 4 * i);
        if (index >= 0xFFFFFFFAu) break;
        fat_sectors.push_back(index);
    }
    const std::size_t entries_per_fat_sector = sector_size / 4;
    std::uint32_t current = Le32(header + 0x30);
    for (int count = 0; count < 65536 && current < 0xFFFFFFFAu; ++count) {
        // A directory sector beyond the end of the file: FreeXL's offset
        // arithmetic may wrap around and read some other sector instead.
        if (!read_sector(current)) return false;
        for (std::size_t entry = 0; entry + 128 <= sector_size; entry += 128) {
            const unsigned name_length = sector[entry + 64] | (sector[entry + 65] << 8);
            if (name_length > 64) return false;
        }
        const std::size_t fat_index = current / entries_per_fat_sector;
        if (fat_index >= fat_sectors.size()) return true;
        if (!read_sector(fat_sectors[fat_index])) return false;
        current = Le32(sector.data() + 4 * (current % entries_per_fat_sector));
    }
    return true;
}

// The texts of the shared string table that a walk has sent, by their
// address: FreeXL hands out the same string for every cell that shows it.
// A text whose slot another took is sent again.
struct TSentTexts {
    static const std::size_t Slots = 4096;
    std::vector<std::pair<const char*, std::uint32_t>> slots{Slots, {nullptr, 0}};

    std::pair<const char*, std::uint32_t>& Slot(const char* text) {
        return slots[(reinterpret_cast<std::uintptr_t>(text) >> 3) % Slots];
    }
};

// Closes a FreeXL handle as it goes out of scope.
class TFreeXLHandle {
public:
    TFreeXLHandle() = default;
    TFreeXLHandle(const TFreeXLHandle&) = delete;
    TFreeXLHandle& operator=(const TFreeXLHandle&) = delete;
    ~TFreeXLHandle() {
        if (handle != nullptr) freexl_close(handle);
    }
    const void* handle = nullptr;
};

// Opens the workbook with FreeXL and writes every sheet's name, dimensions
// and cells to `out`. Runs in the worker, which reads one workbook after
// another: the handle is closed before the next.
int WalkXlsWorkbook(const char* path, TWorkbookStreamWriter& out) {
    // FreeXL's texts are known by their address, which another workbook may
    // use again: each workbook starts without any.
    TSentTexts sent;
    TFreeXLHandle open;
    const int result = freexl_open(path, &open.handle);
    if (result != FREEXL_OK) {
        // What a failed open leaves is FreeXL's to free.
        open.handle = nullptr;
        out.OpenFailed(OpenErrorText(result).c_str());
        return 0;
    }
    const void* const handle = open.handle;
    // A password-protected workbook opens, but its cells are enciphered.
    unsigned password = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &password) != FREEXL_OK ||
        password == FREEXL_BIFF_OBFUSCATED) {
        out.OpenFailed("the workbook is password-protected");
        return 0;
    }
    unsigned sheet_count = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheet_count) != FREEXL_OK) sheet_count = 0;
    out.Workbook(sheet_count);
    for (unsigned index = 0; index < sheet_count && index <= 0xFFFF && !out.Failed(); ++index) {
        const auto sheet = static_cast<unsigned short>(index);
        const char* name = nullptr;
        if (freexl_get_worksheet_name(handle, sheet, &name) != FREEXL_OK || name == nullptr) name = "";
        unsigned rows = 0;
        unsigned short columns = 0;
        // A sheet that cannot be selected reads as a sheet without cells.
        if (freexl_select_active_worksheet(handle, sheet) != FREEXL_OK ||
            freexl_worksheet_dimensions(handle, &rows, &columns) != FREEXL_OK) {
            rows = 0;
            columns = 0;
        }
        // An Excel 97-2003 sheet has at most 65536 rows and 256 columns;
        // FreeXL takes the dimensions that the file states.
        if (rows > 65536 || columns > 256) {
            out.OpenFailed("the file is damaged");
            return 0;
        }
        out.Sheet(name, rows, columns);
        for (unsigned row = 0; row < rows && !out.Failed(); ++row) {
            bool row_sent = false;
            for (unsigned short column = 0; column < columns; ++column) {
                FreeXL_CellValue value;
                if (freexl_get_cell_value(handle, row, column, &value) != FREEXL_OK) continue;
                const bool number = value.type == FREEXL_CELL_INT || value.type == FREEXL_CELL_DOUBLE;
                const bool text = (value.type == FREEXL_CELL_TEXT || value.type == FREEXL_CELL_SST_TEXT ||
                                   value.type == FREEXL_CELL_DATE || value.type == FREEXL_CELL_DATETIME ||
                                   value.type == FREEXL_CELL_TIME) &&
                                  value.value.text_value != nullptr;
                if (!number && !text) continue;
                if (!row_sent) {
                    out.Row(row);
                    row_sent = true;
                }
                const auto cell_column = static_cast<std::uint8_t>(column);
                if (value.type == FREEXL_CELL_INT) {
                    out.Number(cell_column, value.value.int_value);
                } else if (value.type == FREEXL_CELL_DOUBLE) {
                    out.Number(cell_column, value.value.double_value);
                } else if (value.type == FREEXL_CELL_SST_TEXT) {
                    auto& slot = sent.Slot(value.value.text_value);
                    if (slot.first == value.value.text_value) {
                        out.TextAgain(cell_column, slot.second);
                    } else {
                        slot = {value.value.text_value, out.Text(cell_column, value.value.text_value)};
                    }
                } else {
                    out.Text(cell_column, value.value.text_value);
                }
            }
        }
    }
    out.End();
    return 0;
}

// The worker that reads ".xls" files, started on the first one.
TWorkbookWorker& XlsWorker() {
    static TWorkbookWorker worker(
        [](const char* path, TWorkbookStreamWriter& out) { return WalkXlsWorkbook(path, out); });
    return worker;
}

}  // namespace

std::unique_ptr<TWorkbook> OpenXlsWorkbook(const std::wstring& path) {
    std::string utf8_path;
    if (!PathToUtf8(path, utf8_path)) throw TWorkbookError("Invalid file name");
    if (!DirectoryNamesFit(utf8_path)) throw TWorkbookError("the file is damaged");
    // FreeXL may crash or run away on a damaged file: it reads the file in a
    // worker process, which hands over the sheets and their cells.
    return XlsWorker().Read(utf8_path);
}

pid_t XlsWorkbookWorkerPid() { return XlsWorker().WorkerPid(); }
