/*
 * Converts the windows' small markup into Qt rich text. TConverter scans the markup one character
 * at a time, escaping plain text and turning each recognised tag into a change of counters, a font
 * stack or the current link. Text is collected as TLine entries, one per output paragraph. Inline
 * state is applied when each run of text is emitted, so bold or a font can continue across line
 * breaks. Finish writes each line as a <p> carrying its margins, alignment and bullet, and link
 * titles are returned in a map keyed by HREF.
 */
#include "ui/widgets/html_text.h"

#include <QColor>
#include <QVector>

#include <optional>

#include "ui/widgets/image_list.h"

namespace {

// One FONT tag's settings; fields left unset inherit from the enclosing FONT tags.
struct TFontState {
    std::optional<double> size;  // points
    QString color;               // "" = unchanged
    QString background;
    QString face;
};

struct TLine {
    // Set by IND's X only while the line is still empty.
    int indent = 0;  // pixels
    QString align;   // "", "center", "right"
    int list_depth = 0;
    bool bullet = false;
    QString content;
    bool has_content = false;
};

QString Escape(const QString& text)
{
    return text.toHtmlEscaped();
}

// The class library's colour names.
QString NamedColour(const QString& name)
{
    // Keys are lower case, matching the lowered value from ParseColour; an unknown "cl" name maps
    // to "".
    static const QHash<QString, QString> colours = {
        {"clblack", "#000000"},  {"clmaroon", "#800000"}, {"clgreen", "#008000"}, {"clolive", "#808000"},
        {"clnavy", "#000080"},   {"clpurple", "#800080"}, {"clteal", "#008080"},  {"clgray", "#808080"},
        {"clgrey", "#808080"},   {"clsilver", "#c0c0c0"}, {"clred", "#ff0000"},   {"cllime", "#00ff00"},
        {"clyellow", "#ffff00"}, {"clblue", "#0000ff"},   {"clfuchsia", "#ff00ff"}, {"claqua", "#00ffff"},
        {"clwhite", "#ffffff"},  {"clmoneygreen", "#c0dcc0"}, {"clskyblue", "#a6caf0"}, {"clcream", "#fffbf0"},
        {"clmedgray", "#a4a0a0"}, {"clhighlight", "#3399ff"}, {"clhotlight", "#0066cc"},
    };
    return colours.value(name);
}

// "" for the normal colour or a colour that cannot be read.
QString ParseColour(const QString& value)
{
    const QString v = value.trimmed().toLower();
    // These names stand for the default text colour, so no colour style is written.
    if (v.isEmpty() || v == "clwindowtext" || v == "clnone" || v == "cldefault" || v == "clbtntext") return QString();
    if (v.startsWith("cl")) return NamedColour(v);
    // Other values go to QColor: "Red" is lowered to "red" and comes back as "#ff0000".
    const QColor colour = QColor::fromString(v);
    return colour.isValid() ? colour.name() : QString();
}

struct TTag {
    QString name;  // upper case
    bool closing = false;
    QHash<QString, QString> attributes;  // upper-case names
};

bool IsNameChar(QChar c)
{
    // ASCII letters only; after the first letter, attribute names also take digits and "-".
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Attributes of the text after the tag name: NAME=VALUE, NAME="VALUE",
// NAME="VALUE (quote left open).
QHash<QString, QString> ParseAttributes(const QString& text)
{
    // Trace: `SIZE=12 COLOR="clRed"` gives SIZE→"12" and COLOR→"clRed"; a bare name is stored with
    // an empty value.
    QHash<QString, QString> attributes;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && !IsNameChar(text[i])) ++i;
        const qsizetype name_start = i;
        while (i < n && (IsNameChar(text[i]) || text[i] == '-' || text[i].isDigit())) ++i;
        const QString name = text.mid(name_start, i - name_start).toUpper();
        while (i < n && text[i].isSpace()) ++i;
        if (i >= n || text[i] != '=') {
            if (!name.isEmpty()) attributes.insert(name, QString());
            continue;
        }
        ++i;
        while (i < n && text[i].isSpace()) ++i;
        QString value;
        if (i < n && (text[i] == '"' || text[i] == '\'')) {
            const QChar quote = text[i++];
            // An unclosed quote runs the value to the end of the tag.
            const qsizetype end = text.indexOf(quote, i);
            value = text.mid(i, end < 0 ? n - i : end - i);
            i = end < 0 ? n : end + 1;
        } else {
            const qsizetype start = i;
            while (i < n && !text[i].isSpace()) ++i;
            value = text.mid(start, i - start);
        }
        // When a name repeats, the first value wins.
        if (!name.isEmpty() && !attributes.contains(name)) attributes.insert(name, value.trimmed());
    }
    return attributes;
}

// The tag inside "<" and ">", or nothing when the text is no tag.
std::optional<TTag> ParseTag(const QString& inner)
{
    TTag tag;
    qsizetype i = 0;
    if (i < inner.size() && inner[i] == '/') {
        tag.closing = true;
        ++i;
    }
    const qsizetype start = i;
    while (i < inner.size() && IsNameChar(inner[i])) ++i;
    // The name must follow "<" or "</" directly, so "< b>" is no tag and its "<" is kept as text.
    if (i == start) return std::nullopt;
    tag.name = inner.mid(start, i - start).toUpper();
    QString rest = inner.mid(i);
    if (tag.name.size() > 4 && tag.name.startsWith("FONT")) {
        // FONTSIZE="20": the attribute name run into the tag name.
        rest = tag.name.mid(4) + rest;
        tag.name = "FONT";
    }
    tag.attributes = ParseAttributes(rest);
    return tag;
}

class TConverter {
public:
    // One empty line from the start, so Line() always has a target.
    TConverter(const TImageList* images) : images(images) { lines.push_back(TLine()); }

    TRichText Run(const QString& markup)
    {
        qsizetype i = 0;
        const qsizetype n = markup.size();
        QString text;
        while (i < n) {
            const QChar c = markup[i];
            if (c == '<') {
                const qsizetype end = markup.indexOf('>', i + 1);
                std::optional<TTag> tag;
                // With no later ">", the "<" is escaped and scanning goes on after it.
                if (end > 0) tag = ParseTag(markup.mid(i + 1, end - i - 1));
                if (tag) {
                    // Pending text is flushed with the styling in force before the tag changes it.
                    Text(text);
                    text.clear();
                    Tag(*tag);
                    i = end + 1;
                    continue;
                }
                text += "&lt;";
            } else if (c == '&') {
                const qsizetype semi = markup.indexOf(';', i + 1);
                // An entity of up to 9 letters, digits or "#" between "&" and ";" passes through:
                // "&nbsp;" and "&#8226;" are kept, while "& b;" becomes "&amp; b;".
                const QString entity = semi > 0 && semi - i <= 10 ? markup.mid(i + 1, semi - i - 1) : QString();
                bool ok = !entity.isEmpty();
                for (QChar e : entity) ok = ok && (e.isLetterOrNumber() || e == '#');
                if (ok) {
                    text += markup.mid(i, semi - i + 1);
                    i = semi + 1;
                    continue;
                }
                text += "&amp;";
            } else if (c == '>') {
                text += "&gt;";
            } else if (c == '\r') {
                // CR LF is one line end; a lone CR too.
                if (i + 1 < n && markup[i + 1] == '\n') ++i;
                Text(text);
                text.clear();
                Break();
            } else if (c == '\n') {
                Text(text);
                text.clear();
                Break();
            } else if (c == '"') {
                text += "&quot;";
            } else {
                text += c;
            }
            ++i;
        }
        Text(text);
        return Finish();
    }

private:
    TLine& Line() { return lines.back(); }

    void Break()
    {
        // The new line inherits the current block alignment and list depth, but not indent or
        // bullet.
        TLine next;
        next.align = block_align;
        next.list_depth = list_depth;
        lines.push_back(next);
    }

    void NewBlock()
    {
        // A new line is started only after content, so a P or LI at the start or right after a
        // break adds no blank line.
        if (Line().has_content || !Line().content.isEmpty()) Break();
        Line().align = block_align;
        Line().list_depth = list_depth;
    }

    QString Style() const
    {
        QStringList style;
        TFontState font;
        // The stack is folded from the outermost tag inward: [{10pt, red}, {blue}] gives 10pt in
        // blue.
        for (const TFontState& f : fonts) {
            if (f.size) font.size = f.size;
            if (!f.color.isEmpty()) font.color = f.color;
            if (!f.background.isEmpty()) font.background = f.background;
            if (!f.face.isEmpty()) font.face = f.face;
        }
        if (font.size) style << QStringLiteral("font-size:%1pt").arg(*font.size);
        if (!font.face.isEmpty()) style << QStringLiteral("font-family:'%1'").arg(font.face);
        QString color = font.color;
        // Inside E, the text is red-toned and underlined, whatever the font colour.
        if (marker > 0) color = "#d01010";
        if (!color.isEmpty()) style << "color:" + color;
        if (!font.background.isEmpty()) style << "background-color:" + font.background;
        if (bold > 0) style << "font-weight:bold";
        if (italic > 0) style << "font-style:italic";
        QStringList decoration;
        if (underline > 0 || marker > 0) decoration << "underline";
        if (strike > 0) decoration << "line-through";
        if (!decoration.isEmpty()) style << "text-decoration:" + decoration.join(' ');
        return style.join(';');
    }

    void Emit(const QString& piece)
    {
        QString out = piece;
        const QString style = Style();
        // The style span sits inside the link's anchor.
        if (!style.isEmpty()) out = "<span style=\"" + style + "\">" + out + "</span>";
        if (!link.isNull()) out = "<a href=\"" + Escape(link) + "\">" + out + "</a>";
        Line().content += out;
        Line().has_content = true;
    }

    void Text(const QString& text)
    {
        if (!text.isEmpty()) Emit(text);
    }

    void Image(const TTag& tag)
    {
        const QString src = tag.attributes.value("SRC").trimmed();
        QString path;
        if (src.startsWith("idx:", Qt::CaseInsensitive)) {
            bool ok = false;
            const int index = src.mid(4).trimmed().toInt(&ok);
            // "idx:N" resolves through the image list; with no list or no path, nothing is
            // emitted.
            if (ok && images) path = images->ResourcePath(index);
            if (path.isEmpty()) return;
        } else if (!src.isEmpty()) {
            path = src;
        } else {
            return;
        }
        // VALIGN is read when ALIGN is missing; "middle" or "center" maps to middle, "top" to top,
        // and anything else adds no alignment.
        QString align = tag.attributes.value("ALIGN", tag.attributes.value("VALIGN")).trimmed().toLower();
        QString img = "<img src=\"" + Escape(path) + "\"";
        if (align == "middle" || align == "center")
            img += " align=\"middle\"";
        else if (align == "top")
            img += " align=\"top\"";
        img += ">";
        if (!link.isNull()) img = "<a href=\"" + Escape(link) + "\">" + img + "</a>";
        Line().content += img;
        Line().has_content = true;
    }

    static void Count(int& counter, bool closing)
    {
        // Closing tags never take a counter below 0, so a stray close cannot cancel the next
        // opening tag.
        counter = closing ? std::max(0, counter - 1) : counter + 1;
    }

    void Tag(const TTag& tag)
    {
        const QString& name = tag.name;
        if (name == "B") {
            Count(bold, tag.closing);
        } else if (name == "I") {
            Count(italic, tag.closing);
        } else if (name == "U") {
            Count(underline, tag.closing);
        } else if (name == "S") {
            Count(strike, tag.closing);
        } else if (name == "E") {
            Count(marker, tag.closing);
        } else if (name == "BR") {
            if (!tag.closing) Break();
        } else if (name == "FONT") {
            if (tag.closing) {
                // Closing FONT drops the innermost font; an unmatched close is ignored.
                if (!fonts.isEmpty()) fonts.pop_back();
                return;
            }
            TFontState font;
            bool ok = false;
            const double size = tag.attributes.value("SIZE").toDouble(&ok);
            // A SIZE that is not a number, or is 0 or less, leaves the size to the outer fonts.
            if (ok && size > 0) font.size = size;
            font.color = ParseColour(tag.attributes.value("COLOR"));
            font.background = ParseColour(tag.attributes.value("BGCOLOR"));
            font.face = tag.attributes.value("FACE");
            fonts.push_back(font);
        } else if (name == "IMG") {
            if (!tag.closing) Image(tag);
        } else if (name == "IND") {
            if (tag.closing) return;
            const int x = tag.attributes.value("X").toInt();
            // At the line start, IND sets the indent in pixels (negative gives 0); after content,
            // it adds two non-breaking spaces instead.
            if (!Line().has_content)
                Line().indent = std::max(0, x);
            else
                Line().content += "&nbsp;&nbsp;";
        } else if (name == "A") {
            if (tag.closing) {
                link = QString();
                return;
            }
            link = tag.attributes.value("HREF");
            // A missing HREF still counts as a link, with an empty HREF, since a null link means
            // outside any link.
            if (link.isNull()) link = QString("");
            // Titles are keyed by HREF; a later link with the same HREF replaces the title.
            if (tag.attributes.contains("TITLE")) titles.insert(link, tag.attributes.value("TITLE"));
        } else if (name == "P") {
            if (tag.closing) {
                block_align.clear();
                if (Line().has_content) Break();
                // Closing P clears alignment from the current line and from the lines that follow.
                Line().align.clear();
                return;
            }
            const QString align = tag.attributes.value("ALIGN").trimmed().toLower();
            block_align = align == "center" || align == "right" ? align : QString();
            NewBlock();
        } else if (name == "UL") {
            if (tag.closing) {
                list_depth = std::max(0, list_depth - 1);
                if (Line().has_content) Break();
                // The line after a closing UL takes the outer depth and has no bullet.
                Line().list_depth = list_depth;
                Line().bullet = false;
            } else {
                ++list_depth;
                NewBlock();
            }
        } else if (name == "LI") {
            if (tag.closing) {
                if (Line().has_content) Break();
                return;
            }
            NewBlock();
            Line().bullet = true;
            // An LI outside any UL is still indented one level.
            Line().list_depth = std::max(1, list_depth);
        }
        // Anything else is dropped.
    }

    TRichText Finish()
    {
        TRichText out;
        out.titles = titles;
        // A break at the very end adds no line of its own.
        if (lines.size() > 1 && !lines.back().has_content && lines.back().content.isEmpty()) lines.pop_back();
        for (const TLine& line : lines) {
            QString style = "margin:0px;white-space:pre-wrap";
            // Qt drops a paragraph without content unless it is marked empty.
            const bool empty = line.content.isEmpty() && !line.bullet;
            if (empty) style += ";-qt-paragraph-type:empty";
            // Each list level adds 16 pixels: IND X=10 inside one UL gives 26px.
            const int indent = line.indent + line.list_depth * 16;
            if (indent > 0) style += QStringLiteral(";margin-left:%1px").arg(indent);
            out.html += "<p style=\"" + style + "\"";
            if (!line.align.isEmpty()) out.html += " align=\"" + line.align + "\"";
            out.html += ">";
            if (line.bullet) out.html += QStringLiteral("\u2022 ");
            out.html += empty ? QStringLiteral("<br />") : line.content;
            out.html += "</p>";
        }
        return out;
    }

    const TImageList* images;
    QVector<TLine> lines;
    QVector<TFontState> fonts;
    QHash<QString, QString> titles;
    // Null outside a link; empty but not null inside a link that has no HREF.
    QString link;  // null outside a link
    QString block_align;
    int list_depth = 0;
    // Nesting counts; formatting applies while a count is above 0.
    int bold = 0, italic = 0, underline = 0, strike = 0, marker = 0;
};

}  // namespace

TRichText ConvertHtml(const QString& markup, const TImageList* images)
{
    // A fresh converter for each call, since its state builds up as it runs.
    return TConverter(images).Run(markup);
}

QString HtmlToRichText(const QString& markup, const TImageList* images)
{
    return ConvertHtml(markup, images).html;
}
