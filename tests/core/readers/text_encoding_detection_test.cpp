// What the bytes of a text file stand for: UTF-8 and UTF-16 by their
// byte-order marks, UTF-8 by the whole file's bytes, cp1252 otherwise; from a
// file on a disk, from a named pipe read once, and from memory; and the
// readers over such files.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/text_encoding.h"
#include "core/readers/import_fixture.h"
#include "core/readers/mxpro_export_fixture.h"
#include "core/readers/text_file.h"
#include "core/support/encoded_text.h"
#include "core/support/foundation_test_util.h"
#include "core/support/named_pipe.h"

namespace {

// Every line `input` gives, in order.
std::vector<std::wstring> AllLines(TTextInput& input)
{
    std::vector<std::wstring> lines;
    std::wstring line;
    while (input.ReadLine(line))
        lines.push_back(line);
    return lines;
}

const std::vector<TForm> AllForms = {TForm::Utf8, TForm::Utf8Mark, TForm::Utf16Le, TForm::Utf16Be, TForm::Cp1252};

struct TLine {
    std::wstring text;
    std::uint64_t position;  // after the line
    bool operator==(const TLine&) const = default;
};

void PrintTo(const TLine& line, std::ostream* os) { *os << WStringToUtf8(line.text) << " @" << line.position; }

std::vector<TLine> WideLines(TTextInput& input)
{
    std::vector<TLine> lines;
    std::wstring line;
    while (input.ReadLine(line))
        lines.push_back({line, input.Position()});
    EXPECT_EQ(line, L"");
    return lines;
}

// The same through the byte view and AssignText, as the run readers read.
std::vector<TLine> ByteLines(TTextInput& input)
{
    std::vector<TLine> lines;
    std::string_view line;
    while (input.ReadLineBytes(line))
        lines.push_back({input.Text(line), input.Position()});
    return lines;
}

// Lines of `text` (LF or CR LF ends) with the positions the file in `form`
// has after each.
std::vector<TLine> ExpectedLines(const std::wstring& text, TForm form)
{
    std::vector<TLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        const bool ended = end != std::wstring::npos;
        if (!ended)
            end = text.size();
        std::wstring line = text.substr(start, end - start);
        if (ended && !line.empty() && line.back() == L'\r')
            line.pop_back();
        lines.push_back({line, Encoded(text.substr(0, ended ? end + 1 : end), form).size()});
        start = end + 1;
    }
    return lines;
}

TTextEncoding ExpectedEncoding(TForm form)
{
    return form == TForm::Cp1252 ? TTextEncoding::Cp1252 : TTextEncoding::Utf8;
}

// The same names file in every form reads as the same lines, with positions
// in bytes of the file, from a file, from a named pipe and from memory.
TEST(TextEncodingDetection, SameTextInEveryForm)
{
    const std::wstring text = L"Well\tSample Name\r\n1\tKuh 3 \u00E4\r\n2\tLehm\u00E4 \u00F6\r\n3\tCaf\u00E9 \u00E9\nEnde";
    // The letters and marks of cp1252's bytes 0x80 to 0x9F.
    const std::wstring code_page = L"\u20AC 5 \u2013 \u201Ex\u201C\r\n\u0160\u017D\u0153\u2019 \u00E4\r\n";
    const std::wstring wide_only = L"\u20AC 5\r\n\U0001F600 \u00E4\r\n";  // beyond cp1252
    TTempFolder folder;
    for (TForm form : AllForms) {
        for (const std::wstring& source : {text, code_page, wide_only}) {
            if (form == TForm::Cp1252 && source == wide_only)
                continue;
            SCOPED_TRACE(FormName(form) + std::string(" ") + WStringToUtf8(source.substr(0, 8)));
            const std::string bytes = Encoded(source, form);
            const std::vector<TLine> expected = ExpectedLines(source, form);
            WriteBytes(folder.File("names.txt"), bytes);

            TTextFileReader file(folder.WFile("names.txt"));
            EXPECT_EQ(file.Size(), bytes.size());
            EXPECT_EQ(WideLines(file), expected);
            EXPECT_EQ(file.Encoding(), ExpectedEncoding(form));
            EXPECT_EQ(file.Position(), bytes.size());
            TTextFileReader file_bytes(folder.WFile("names.txt"));
            EXPECT_EQ(ByteLines(file_bytes), expected);

            {
                TNamedPipe pipe(folder.File("pipe.txt"), bytes);
                TTextFileReader from_pipe(folder.WFile("pipe.txt"));
                EXPECT_EQ(from_pipe.Size(), 0u);
                EXPECT_EQ(ByteLines(from_pipe), expected);
                EXPECT_EQ(from_pipe.Encoding(), ExpectedEncoding(form));
            }

            TTextBytesReader memory(bytes);
            EXPECT_EQ(memory.Size(), bytes.size());
            EXPECT_EQ(memory.Encoding(), ExpectedEncoding(form));
            EXPECT_EQ(WideLines(memory), expected);
            TTextBytesReader memory_bytes(bytes);
            EXPECT_EQ(ByteLines(memory_bytes), expected);

            std::wstring whole = source;
            for (std::size_t at = whole.find(L"\r\n"); at != std::wstring::npos; at = whole.find(L"\r\n", at))
                whole.erase(at, 1);
            EXPECT_EQ(ReadTextFile(folder.WFile("names.txt")), whole);
        }
    }
}

// The decision is taken on all the bytes of a file, also those beyond the
// first reads, read once from a disk or from a named pipe.
TEST(TextEncodingDetection, DecidedOnTheWholeFile)
{
    const std::string middle(6u << 20, 'x');
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::wstring> lines;
    };
    const std::vector<Case> cases = {
        {"UTF-8 only in the last line", "Well\r\n" + middle + "\r\nKuh \xC3\xA4",
         {L"Well", std::wstring(middle.size(), L'x'), L"Kuh \u00E4"}},
        {"a cp1252 byte after UTF-8", "Kuh \xC3\xA4\r\n" + middle + "\r\nK\xE4\x93",
         {L"Kuh \u00C3\u00A4", std::wstring(middle.size(), L'x'), L"K\u00E4\u201C"}},
        {"a cut sequence at the very end", "Kuh \xC3\xA4\r\n" + middle + "\xC3",
         {L"Kuh \u00C3\u00A4", std::wstring(middle.size(), L'x') + L"\u00C3"}},
    };
    TTempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(folder.File("big.txt"), c.bytes);
        TTextFileReader file(folder.WFile("big.txt"));
        EXPECT_EQ(AllLines(file), c.lines);
        EXPECT_EQ(file.Position(), c.bytes.size());
        {
            TNamedPipe pipe(folder.File("pipe.txt"), c.bytes);
            TTextFileReader from_pipe(folder.WFile("pipe.txt"));
            EXPECT_EQ(AllLines(from_pipe), c.lines);
            EXPECT_EQ(from_pipe.Position(), c.bytes.size());
        }
        TTextBytesReader memory(c.bytes);
        EXPECT_EQ(AllLines(memory), c.lines);
    }
}

// A pipe hands its bytes over in pieces that fall anywhere: inside a UTF-16
// unit, between the two halves of a surrogate pair, inside the byte-order
// mark, inside a UTF-8 character or a CR LF. Lines and positions are those of
// the whole text.
TEST(TextEncodingDetection, PiecesOfAPipe)
{
    const std::vector<std::vector<std::size_t>> cuts = {{1, 4, 7, 12}, {2, 5, 9, 11}, {3, 6, 8, 10, 13}};
    TTempFolder folder;
    for (TForm form : AllForms) {
        // cp1252 has no character beyond U+FFFF.
        const std::wstring text =
            form == TForm::Cp1252 ? L"a\r\nb\u0153\n\u00E4\u20AC\r\nc" : L"a\r\nb\U0001F600\n\u00E4\u20AC\r\nc";
        const std::string bytes = Encoded(text, form);
        const std::vector<TLine> expected = ExpectedLines(text, form);
        for (const std::vector<std::size_t>& cut : cuts) {
            SCOPED_TRACE(FormName(form) + std::string(" cut at ") + std::to_string(cut.front()));
            std::vector<std::string> pieces;
            std::size_t from = 0;
            for (std::size_t at : cut) {
                if (at >= bytes.size())
                    break;
                pieces.push_back(bytes.substr(from, at - from));
                from = at;
            }
            pieces.push_back(bytes.substr(from));
            TNamedPipe pipe(folder.File("pieces.txt"), pieces);
            TTextFileReader reader(folder.WFile("pieces.txt"));
            EXPECT_EQ(WideLines(reader), expected);
            EXPECT_EQ(reader.Position(), bytes.size());
        }
    }
}

// Malformed text never fails: a byte-order mark decides, its text's faults
// read as U+FFFD; without a mark, anything short of well-formed UTF-8 reads
// one byte per character.
TEST(TextEncodingDetection, MalformedText)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::wstring> lines;
    };
    const std::vector<Case> cases = {
        {"UTF-8 mark, invalid byte", "\xEF\xBB\xBF" "a\xFF" "b\r\nc\xC3", {L"a\uFFFDb", L"c\uFFFD"}},
        {"UTF-8 mark only", "\xEF\xBB\xBF", {}},
        {"UTF-8 mark, then a line end", "\xEF\xBB\xBF\r\nx", {L"", L"x"}},
        {"no mark, invalid byte after UTF-8", "a\xC3\xA4\xFF", {L"a\u00C3\u00A4\u00FF"}},
        {"no mark, overlong form", "\xC0\xAF\n", {L"\u00C0\u00AF"}},
        {"no mark, encoded surrogate", "\xED\xA0\x80", {L"\u00ED\u00A0\u20AC"}},
        // 0x90 is one of the five bytes cp1252 leaves undefined.
        {"no mark, beyond U+10FFFF", "\xF4\x90\x80\x80", {L"\u00F4\u0090\u20AC\u20AC"}},
        {"no mark, ASCII only", "Amplification Plots\r\n", {L"Amplification Plots"}},
        {"UTF-16LE lone high surrogate", std::string("\xFF\xFE\x00\xD8x\x00", 6), {L"\uFFFDx"}},
        {"UTF-16LE lone low surrogate", std::string("\xFF\xFE\x00\xDC", 4), {L"\uFFFD"}},
        {"UTF-16LE high surrogate at the end", std::string("\xFF\xFE" "a\x00\x3D\xD8", 6), {L"a\uFFFD"}},
        {"UTF-16LE odd byte count", std::string("\xFF\xFE" "a\x00" "b", 5), {L"a\uFFFD"}},
        {"UTF-16LE mark only", "\xFF\xFE", {}},
        {"UTF-16LE null character", std::string("\xFF\xFE\x00\x00" "a\x00", 6), {std::wstring(L"\0a", 2)}},
        {"UTF-16BE CR alone and CR LF", std::string("\xFE\xFF\x00" "a\x00\r\x00" "b\x00\r\x00\n\x00\n", 14),
         {L"a\rb", L""}},
    };
    TTempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(folder.File("bad.txt"), c.bytes);
        TTextFileReader file(folder.WFile("bad.txt"));
        EXPECT_EQ(AllLines(file), c.lines);
        EXPECT_EQ(file.Position(), c.bytes.size());
        TTextBytesReader memory(c.bytes);
        EXPECT_EQ(AllLines(memory), c.lines);
        EXPECT_EQ(memory.Position(), c.bytes.size());
    }
}

// What a reader quotes of a line: a cut never splits a UTF-8 character.
TEST(TextEncodingDetection, PrefixKeepsCharactersWhole)
{
    TTextBytesReader utf8("\xC3\xA4\xC3\xA4\n");
    std::string_view line;
    ASSERT_TRUE(utf8.ReadLineBytes(line));
    EXPECT_EQ(utf8.Prefix(line, 3), "\xC3\xA4");
    EXPECT_EQ(utf8.Prefix(line, 4), line);
    EXPECT_EQ(utf8.TextUtf8(line), "\xC3\xA4\xC3\xA4");
    TTextBytesReader bytes("\xC3\xA4\xFF\n");
    ASSERT_TRUE(bytes.ReadLineBytes(line));
    EXPECT_EQ(bytes.Prefix(line, 1), "\xC3");
    EXPECT_EQ(bytes.TextUtf8(line), "\xC3\x83\xC2\xA4\xC3\xBF");
}

class EncodedExportTest : public ImportTest {};

// An Mx export saved with a byte-order mark or as UTF-16: the first line
// still reads "Amplification Plots", the names keep their letters, and every
// value reads as from the plain file.
TEST_F(EncodedExportTest, MxExportInEveryForm)
{
    PTStdInstrument std_instrument = Db()->GetStdInstrumentByRowid(4);  // Mx3005P, 96 one-well samples
    std::vector<TMxBlock> blocks = MxPlateBlocks(*std_instrument, 3);
    for (TMxBlock& block : blocks) {
        if (block.name == "Sample 1") block.name = "Kuh 3 \xC3\xA4";
        if (block.name == "Sample 2") block.name = "Lehm\xC3\xA4 \xC3\xB6";
    }
    const std::wstring text = FromUtf8(MxExportFile(blocks).c_str());
    PTRun reference;
    for (TForm form : AllForms) {
        SCOPED_TRACE(FormName(form));
        PTRun run = TRun::Import(WriteFile("data.txt", Encoded(text, form)), Instrument(std_instrument), nullptr);
        std::wstringstream warnings;
        EXPECT_TRUE(run->ApplySampleNamesFile(WPath("data.txt"), warnings, nullptr));
        ASSERT_EQ(run->samples.size(), 3u);
        EXPECT_EQ(run->samples[0]->name, L"Kuh 3 \u00E4");
        EXPECT_EQ(run->samples[1]->name, L"Lehm\u00E4 \u00F6");
        EXPECT_EQ(run->samples[2]->name, L"Sample 3");
        if (!reference) {
            reference = run;
            continue;
        }
        for (std::size_t s = 0; s < run->samples.size(); ++s)
            for (std::size_t t = 0; t < run->samples[s]->targets.size(); ++t)
                EXPECT_EQ(run->samples[s]->targets[t]->values, reference->samples[s]->targets[t]->values);
    }
}

}  // namespace
