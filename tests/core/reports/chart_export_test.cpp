// Chart images: Base64 text and its lines, the log lines, and failures of the
// renderer that the windows hand in.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "core/reports/chart_export.h"
#include "core/base/xlog.h"

namespace {

// Bytes 0, 1, 2, ... (mod 256): every byte value, high ones included.
std::string Bytes(size_t count)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(i % 256);
    return bytes;
}

// Hands back fixed bytes as the "PNG", or throws; records the size asked for.
class FakeRenderer : public TChartRenderer {
public:
    explicit FakeRenderer(std::string image, bool fail = false) : image(std::move(image)), fail(fail) {}
    std::string RenderPng(int width, int height) const override
    {
        // The size is recorded even when the call then throws.
        asked_width = width;
        asked_height = height;
        if (fail)
            throw std::runtime_error("no display");
        return image;
    }
    std::string image;
    bool fail;
    // Mutable because RenderPng is const and still records the size asked for.
    mutable int asked_width = 0;
    mutable int asked_height = 0;
};

class ChartExportTest : public ::testing::Test {
protected:
    // log_buffer belongs to this test's fixture object; TearDown releases the log singleton so the
    // next SetUp installs a fresh stream.
    void SetUp() override { TXLog::Instance()->SetStream(new logstream(&log_buffer)); }
    void TearDown() override { TXLog::Release(); }

    std::wstring Log() const { return log_buffer.str(); }

    // WriteBase64 of `bytes`: the text and the count it returned.
    static std::pair<std::wstring, int> Encode(const std::string& bytes)
    {
        std::istringstream in(bytes, std::ios::binary);
        std::wostringstream out;
        // The count is what WriteBase64 returns; the tests compare it with the text written.
        const int count = WriteBase64(in, out);
        return {out.str(), count};
    }

    std::wstringbuf log_buffer;
};

// Each group of three bytes gives four characters, and a short last group is padded with "=". For
// "foob", "foo" becomes "Zm9v" and "b" becomes "Yg==", 8 characters in all.
TEST_F(ChartExportTest, EncodesTheRfc4648VectorsAndHighBytes)
{
    const struct {
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {"", L""},
        {"f", L"Zg=="},
        {"fo", L"Zm8="},
        {"foo", L"Zm9v"},
        {"foob", L"Zm9vYg=="},
        {"fooba", L"Zm9vYmE="},
        {"foobar", L"Zm9vYmFy"},
        {"\xFB\xFF", L"+/8="},
        {"\xFF\xFF\xFF", L"////"},
        {std::string("\0\0\0\0", 4), L"AAAAAA=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto [text, count] = Encode(c.bytes);
        EXPECT_EQ(text, c.text);
        // No case here reaches 76 characters, so there is no line end and the count equals the
        // text length.
        EXPECT_EQ(count, static_cast<int>(c.text.size()));
    }
    EXPECT_EQ(Log(), L"");
}

// 57 bytes are 19 groups, exactly 76 characters: one full line followed by "\n". 58 bytes add a
// padded group on a second line with no line end. Their count of 80 shows that line ends are not
// counted.
TEST_F(ChartExportTest, BreaksLinesAfterEvery76Characters)
{
    const std::wstring line1 =
        L"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4";
    const struct {
        size_t bytes;
        std::wstring text;
        int count;
    } cases[] = {
        {56, line1.substr(0, 72) + L"Njc=\n", 76},  // a padded last group that fills the line ends it too
        {57, line1 + L"\n", 76},
        {58, line1 + L"\nOQ==", 80},
        {59, line1 + L"\nOTo=", 80},
        {114, line1 + L"\n" +
                  L"OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3Bx\n",
         152},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto [text, count] = Encode(Bytes(c.bytes));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(count, c.count);
    }
}

TEST_F(ChartExportTest, ReadsFromTheStreamPositionOn)
{
    std::istringstream in("xyfoo", std::ios::binary);
    // The two bytes before the read position are not encoded.
    in.seekg(2);
    std::wostringstream out;
    EXPECT_EQ(WriteBase64(in, out), 4);
    EXPECT_EQ(out.str(), L"Zm9v");
}

TEST_F(ChartExportTest, AnOutputStreamThatCannotBeWrittenGivesNoCount)
{
    std::istringstream in(Bytes(10), std::ios::binary);
    std::wostringstream out;
    out.setstate(std::ios::badbit);
    // A stream in a bad state makes the count 0 and logs an error instead of throwing.
    EXPECT_EQ(WriteBase64(in, out), 0);
    EXPECT_EQ(Log(), L"Error saving B64 chart to a stream\n");
}

TEST_F(ChartExportTest, SavesTheRenderedImageBase64EncodedAndLogsBothSteps)
{
    FakeRenderer renderer(Bytes(3000));
    std::wostringstream out;
    EXPECT_TRUE(SaveChartBase64(renderer, 1024, 768, out));
    EXPECT_EQ(renderer.asked_width, 1024);
    EXPECT_EQ(renderer.asked_height, 768);
    EXPECT_EQ(Log(), L"Saved chart to a stream (w=1024,h= 768)\n"
                     L"Saving chart to file stream: 4000 bytes written Base64-encoded\n");
    // 4000 characters: 52 full lines and one of 48 without a line end.
    const std::wstring text = out.str();
    // 3000 bytes are 1000 groups, or 4000 characters. 52 × 76 = 3952 leaves 48 for the last line,
    // so 52 line ends are added.
    EXPECT_EQ(text.size(), 4000u + 52u);
    EXPECT_EQ(text, Encode(Bytes(3000)).first);
    EXPECT_NE(text.back(), L'\n');
}

TEST_F(ChartExportTest, KeepsThePngInTheMemoryStreamFromItsStart)
{
    const std::string png = "\x89PNG\r\n\x1a\n" + Bytes(20);
    FakeRenderer renderer(png);
    std::stringstream stream(std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(SaveChartPng(renderer, 300, 200, stream));
    std::ostringstream read;
    // Reading through rdbuf starts at the get position, so getting the whole image back shows that
    // position was left at the start.
    read << stream.rdbuf();
    EXPECT_EQ(read.str(), png);
    EXPECT_EQ(Log(), L"Saved chart to a stream (w=300,h= 200)\n");
}

// A throwing renderer and one that returns no bytes are both failures: they give the same log
// line, and neither stream gets any byte.
TEST_F(ChartExportTest, AFailedRenderingWritesNothingAndReportsFailure)
{
    const struct {
        const char* name;
        FakeRenderer renderer;
    } cases[] = {
        {"renderer throws", FakeRenderer("ignored", true)},
        {"renderer makes no image", FakeRenderer("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared so each case's check sees only its own lines.
        log_buffer.str(std::wstring());
        std::wostringstream out;
        EXPECT_FALSE(SaveChartBase64(c.renderer, 1024, 768, out));
        EXPECT_EQ(out.str(), L"");
        EXPECT_EQ(Log(), L"Error saving chart to a stream\n");

        std::stringstream stream(std::ios::in | std::ios::out | std::ios::binary);
        EXPECT_FALSE(SaveChartPng(c.renderer, 1024, 768, stream));
        EXPECT_EQ(stream.str(), "");
    }
}

TEST_F(ChartExportTest, AGroupHoldsOneToThreeBytes)
{
    const unsigned char bytes[4] = {'a', 'b', 'c', 'd'};
    EXPECT_THROW(Base64EncodeTriplet(bytes, 0), std::invalid_argument);
    EXPECT_THROW(Base64EncodeTriplet(bytes, 4), std::invalid_argument);
    const auto three = Base64EncodeTriplet(bytes, 3);
    EXPECT_EQ(std::wstring(three.begin(), three.end()), L"YWJj");
}

}  // namespace
