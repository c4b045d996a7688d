/*
 * Renders a chart to PNG bytes and re-encodes them as Base64 text. SaveChartBase64 drives the
 * path: SaveChartPng fills an in-memory binary stringstream and rewinds it, WriteBase64 reads it
 * back three bytes at a time, and Base64EncodeTriplet turns each group into four characters. Each
 * of the three stream functions catches its own exceptions and logs them, so callers see only a
 * bool or a character count.
 */
#include "core/reports/chart_export.h"

#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "core/base/xlog.h"

namespace {

constexpr wchar_t Base64Alphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// 76 characters are 19 groups of four, so the line end follows every 19th group of three bytes.
constexpr int Base64LineLength = 76;

}  // namespace

std::array<wchar_t, 4> Base64EncodeTriplet(const unsigned char* bytes, int count)
{
    if (count < 1 || count > 3)
        throw std::invalid_argument("Base64EncodeTriplet: 1 to 3 bytes expected");
    // The 24-bit group puts the first byte highest; missing bytes stay zero and are answered by
    // "=" padding below. Example: one byte 0x4D gives group 0x4D0000, whose top two 6-bit fields
    // 19 and 16 index the alphabet, then "==".
    unsigned long group = static_cast<unsigned long>(bytes[0]) << 16;
    if (count > 1)
        group |= static_cast<unsigned long>(bytes[1]) << 8;
    if (count > 2)
        group |= bytes[2];
    return {Base64Alphabet[(group >> 18) & 0x3F], Base64Alphabet[(group >> 12) & 0x3F],
            count > 1 ? Base64Alphabet[(group >> 6) & 0x3F] : L'=',
            count > 2 ? Base64Alphabet[group & 0x3F] : L'='};
}

int WriteBase64(std::istream& stream, std::wostream& out)
{
    int count = 0;
    try {
        unsigned char group[3];
        for (;;) {
            // A short read at the end of the stream sets eof and fail but not bad, so gcount still
            // holds the bytes read; only bad() is a read failure.
            stream.read(reinterpret_cast<char*>(group), sizeof group);
            const auto read = static_cast<int>(stream.gcount());
            if (stream.bad())
                throw std::runtime_error("cannot read the image");
            if (read == 0)
                break;
            const std::array<wchar_t, 4> chars = Base64EncodeTriplet(group, read);
            out.write(chars.data(), static_cast<std::streamsize>(chars.size()));
            if (!out)
                throw std::runtime_error("cannot write the Base64 text");
            count += static_cast<int>(chars.size());
            // Counted in characters, so the check fires exactly at 76, 152 and so on; a final
            // short group never ends on a multiple of four that would not already have been
            // checked.
            if (count % Base64LineLength == 0) {
                out << L'\n';
                if (!out)
                    throw std::runtime_error("cannot write the Base64 text");
            }
            // A group of fewer than three bytes can only be the last, since the stream has then
            // reached its end.
            if (read < static_cast<int>(sizeof group))
                break;
        }
    } catch (...) {
        // Also catches a throw from Base64EncodeTriplet or the stream; the count written so far is
        // still returned.
        TXLog::Instance()->Stream() << L"Error saving B64 chart to a stream\n";
    }
    return count;
}

bool SaveChartPng(const TChartRenderer& chart, int width, int height, std::iostream& stream)
{
    try {
        const std::string png = chart.RenderPng(width, height);
        if (png.empty())
            throw std::runtime_error("the chart renderer made no image");
        stream.write(png.data(), static_cast<std::streamsize>(png.size()));
        // Rewinds the read position so WriteBase64 starts at the first PNG byte; the single stream
        // check covers both the write and the seek.
        stream.seekg(0);
        if (!stream)
            throw std::runtime_error("cannot store the image");
        TXLog::Instance()->Stream() << L"Saved chart to a stream (w=" << width << L",h= " << height << L")\n";
        return true;
    } catch (...) {
        TXLog::Instance()->Stream() << L"Error saving chart to a stream\n";
        return false;
    }
}

bool SaveChartBase64(const TChartRenderer& chart, int width, int height, std::wostream& out)
{
    int count = 0;
    try {
        // Binary mode keeps the PNG bytes exactly as rendered while they pass from SaveChartPng to
        // WriteBase64.
        std::stringstream png(std::ios::in | std::ios::out | std::ios::binary);
        if (SaveChartPng(chart, width, height, png)) {
            count = WriteBase64(png, out);
            TXLog::Instance()->Stream() << L"Saving chart to file stream: " << count
                                        << L" bytes written Base64-encoded\n";
        }
    } catch (...) {
        TXLog::Instance()->Stream() << L"Error saving B64 chart to a stream\n";
    }
    // An empty or unreadable PNG writes no characters and so reports failure even when
    // SaveChartPng succeeded.
    return count > 0;
}
