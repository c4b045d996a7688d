#pragma once
// Chart images for reports: a chart rendered to PNG in memory and written
// Base64-encoded into a text stream (the instrument quality report embeds its
// chart this way).
//
// The engine knows no charting library: the windows hand in a renderer that
// draws their chart. These functions add the stream handling, the encoding
// and the log lines, and let no error escape.
#include <array>
#include <iosfwd>
#include <string>

// Draws one chart of the windows as a PNG image. The renderer does not own
// the chart and never changes it.
class TChartRenderer {
public:
    virtual ~TChartRenderer() = default;
    // The PNG file bytes of the chart drawn at `width` x `height` pixels.
    // Throws when it cannot draw or encode the image.
    virtual std::string RenderPng(int width, int height) const = 0;
};

// Renders `chart` at `width` x `height` and appends the PNG bytes to
// `stream`, which is then positioned at its start for reading. Logs
// "Saved chart to a stream (w=W,h= H)" on success; on any failure logs
// "Error saving chart to a stream", writes nothing and returns false.
bool SaveChartPng(const TChartRenderer& chart, int width, int height, std::iostream& stream);

// Reads `stream` from its position to its end and writes the bytes
// Base64-encoded to `out`, with a line end "\n" after every 76 characters.
// Returns the number of Base64 characters written (line ends not counted).
// A read or write failure stops the encoding and is logged.
int WriteBase64(std::istream& stream, std::wostream& out);

// The four Base64 characters (RFC 4648, standard alphabet, "=" as padding) of
// the first `count` bytes (1 to 3) of `bytes`; throws std::invalid_argument
// for another count.
std::array<wchar_t, 4> Base64EncodeTriplet(const unsigned char* bytes, int count);

// Renders `chart` as PNG (SaveChartPng) and writes it Base64-encoded
// (WriteBase64) to `out`. Failures are logged, never thrown. True when at
// least one Base64 character was written.
bool SaveChartBase64(const TChartRenderer& chart, int width, int height, std::wostream& out);
